/*
 * Shows a product's add-ons as cards and lets the user add, edit or delete them, with a
 * name-and-price dialog for the first two. The tab draws its cards from product_, and each card's
 * buttons carry their own copy of the add-on into openDialog() or requestDelete(). The dialog's
 * save() packs the target id, the client call and the messages into one PartSave for storePart(),
 * while a confirmed delete goes through deletePart(). The dialog also gets a refresh callback,
 * which does nothing once the tab is gone.
 */
#include "screens/products/addons_tab.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "components/common/toast.h"
#include "components/widgets/currency.h"
#include "components/widgets/decimal_input.h"
#include "core/formats/json_reader.h"
#include "core/session/product_permissions.h"
#include "screens/products/catalogue_dialogs.h"
#include "screens/products/product_editor_kit.h"
#include "services/main_db.h"
#include "services/pos_products.h"
#include "theme/theme.h"
#include "utils/price.h"

namespace kelvora::app {
namespace {

// A missing key and a JSON null both give nullopt, so each caller picks its own fallback: an empty
// field, "Unnamed Addon" or "this addon". A name that is present but empty does not trigger these
// fallbacks.
std::optional<QString> addonName(const POSProductAddon& addon) {
    const QJsonValue v = addon.map.value(QStringLiteral("name"));
    if (v.isNull() || v.isUndefined()) return std::nullopt;
    return json::textOf(v);
}

// The price stays in the minor units that body() sends. The fallback of 0 makes an add-on without
// a price show as "Free".
double addonPrice(const POSProductAddon& addon) { return json::asDouble(addon.map.value(QStringLiteral("price")), 0); }

}  // namespace

// --- dialog --------------------------------------------------------------------------------------

AddonDialog::AddonDialog(CatalogueDeps deps, QString productId, std::optional<POSProductAddon> addon,
                         std::function<void()> refresh, QWidget* parent)
    : ProductPartDialog(std::move(deps), std::move(productId), std::move(refresh), QStringLiteral("addonDialog"),
                        addon ? QStringLiteral("Edit Addon") : QStringLiteral("Add Addon"), parent),
      addon_(std::move(addon)) {
    // Reads addon_ and not the parameter, which has been moved from by now. The base class could
    // still test the parameter for its title, because bases are initialised before members.
    addNameField(QStringLiteral("Addon Name *"), addon_ ? addonName(*addon_).value_or(QString()) : QString());
    // A new add-on starts with an empty price, not with 0. An existing one is converted for
    // display, so with a multiplier of 100 a stored 1250 stands for 12.50; body() must convert
    // back with the same multiplier.
    form()->addWidget(makePriceField(QStringLiteral("Price *"),
                                     addon_ ? toDisplayPrice(addonPrice(*addon_), priceMultiplier()) : QString()));
    addButtons();
}

// Holds no id: save() hands over the product or add-on id separately, as the target.
QJsonObject AddonDialog::body() const {
    return {{QStringLiteral("name"), name_->text().trimmed()},
            {QStringLiteral("price"), parseDisplayAmountToMinorUnits(price_->text(), priceMultiplier())}};
}

QCoro::Task<void> AddonDialog::save() {
    if (isBusy()) co_return;
    if (!checkRequired()) co_return;
    const bool editing = addon_.has_value();
    // The target depends on the mode: an edit addresses the add-on by its own id, a new add-on is
    // sent to the product's id. The target and the client call must switch together on the same
    // flag.
    PartSave part{editing,
                  editing ? json::textOf(addon_->map.value(QStringLiteral("id"))) : productId_,
                  [editing](PosProducts& client, QString target, QJsonObject body) {
                      return editing ? client.updateAddon(std::move(target), std::move(body))
                                     : client.addAddon(std::move(target), std::move(body));
                  },
                  QStringLiteral("Addon save failed"),
                  QStringLiteral("Addon Added"),
                  QStringLiteral("Addon Updated")};
    // The add-on's Save is off while the server answers, so that one click stores it once.
    auto task = storePart(std::move(part), true);
    co_await std::move(task);
}

// --- tab -----------------------------------------------------------------------------------------

AddonsTab::AddonsTab(CatalogueDeps deps, POSProduct product, std::function<void(const POSProduct&)> onChanged,
                     QWidget* parent)
    : ProductPartsTab(std::move(deps), std::move(product), std::move(onChanged),
                      {QStringLiteral("addonsTab"), QStringLiteral("Add Modifier"), QStringLiteral("Addons & Modifiers"),
                       QStringLiteral("Offer optional add-ons or modifiers with pricing.")},
                      parent) {
    // Called here because a virtual call from the base constructor would not reach this class's
    // override.
    rebuild();
}

QString AddonsTab::cardName(const POSProductAddon& addon) {
    return addonName(addon).value_or(QStringLiteral("Unnamed Addon"));
}

// An add-on named Olives gives: Remove "Olives" from the product?
QString AddonsTab::deleteQuestion(const POSProductAddon& addon) {
    return QStringLiteral("Remove \"") + addonName(addon).value_or(QStringLiteral("this addon")) +
           QStringLiteral("\" from the product?");
}

void AddonsTab::rebuild() {
    addons_ = product_.productAddons;
    clearList();
    // The early return skips both the card loop and endList().
    if (addons_.isEmpty()) {
        showEmptyState({QStringLiteral("createFirstModifier"), QStringLiteral("Create First Modifier"), LineIcon::Plus,
                        QStringLiteral("No modifiers yet"),
                        QStringLiteral("Create optional extras customers can attach to the base "
                                       "product during billing.")});
        return;
    }
    for (const POSProductAddon& a : std::as_const(addons_)) {
        // newCard() fills these two layouts, which the lines below need for the texts and buttons.
        QHBoxLayout* row = nullptr;
        QVBoxLayout* texts = nullptr;
        QWidget* card = newCard(QStringLiteral("addonCard"), LineIcon::Plus, theme::kWarning,
                                QStringLiteral("background: rgba(251, 140, 0, 0.10); border-radius: 12px;"), &row, &texts);
        texts->addWidget(cardTitle(cardName(a), QStringLiteral("addonName"), card));
        const double price = addonPrice(a);
        // Zero, missing and negative prices all take the "Free" branch, so a card has either an
        // addonPrice or an addonFree widget.
        if (price > 0) {
            auto* amount = new Currency(&deps_.configs, card);
            amount->setObjectName(QStringLiteral("addonPrice"));
            amount->setAmount(price);
            texts->addWidget(amount, 0, Qt::AlignLeft);
        } else {
            auto* free = new QLabel(QStringLiteral("Free"), card);
            free->setObjectName(QStringLiteral("addonFree"));
            free->setStyleSheet(QStringLiteral("color: #388E3C; font-weight: 600;"));
            texts->addWidget(free);
        }
        row->addLayout(texts, 1);
        auto* edit = editorCardButton(QStringLiteral("editAddon"), QStringLiteral("Edit"), false, card);
        // The add-on is captured by value, since the next rebuild() replaces addons_ and a
        // reference into the list would dangle.
        connect(edit, &QToolButton::clicked, this, [this, a] { openDialog(a); });
        row->addWidget(edit);
        auto* del = editorCardButton(QStringLiteral("deleteAddon"), QStringLiteral("Delete"), true, card);
        connect(del, &QToolButton::clicked, this, [this, a] { requestDelete(a); });
        row->addWidget(del);
        addCard(card);
    }
    endList();
}

// Without an add-on the dialog opens empty to create one, which is how openNew() uses it. A
// product without an id passes an empty string on.
AddonDialog* AddonsTab::openDialog(std::optional<POSProductAddon> addon) {
    QPointer<AddonsTab> self(this);
    auto* dialog = new AddonDialog(deps_, product_.id.value_or(QString()), std::move(addon), [self] {
        if (self) self->refresh();
    }, this);
    // The dialog deletes itself on closing, so the returned pointer must not be used after that.
    // open() returns at once and does not wait for the user.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    return dialog;
}

void AddonsTab::requestDelete(const POSProductAddon& addon) {
    auto* confirm = new ConfirmDialog(this, QStringLiteral("Delete Addon"), deleteQuestion(addon), QStringLiteral("Delete"),
                                      true, [this, addon] { runDelete(addon); });
    confirm->setObjectName(QStringLiteral("deleteAddonConfirm"));
    confirm->open();
}

// The add-on is taken by value so that the coroutine owns it; a reference could dangle once the
// coroutine is suspended.
QCoro::Task<void> AddonsTab::runDelete(POSProductAddon addon) {
    const QString id = json::textOf(addon.map.value(QStringLiteral("id")));
    auto task = deletePart([id](PosProducts& client) { return client.deleteAddon(id); },
                           QStringLiteral("Addon deletion failed"), QStringLiteral("Addon Deleted"));
    co_await std::move(task);
}

}  // namespace kelvora::app
