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

std::optional<QString> addonName(const POSProductAddon& addon) {
    const QJsonValue v = addon.map.value(QStringLiteral("name"));
    if (v.isNull() || v.isUndefined()) return std::nullopt;
    return json::textOf(v);
}

double addonPrice(const POSProductAddon& addon) { return json::asDouble(addon.map.value(QStringLiteral("price")), 0); }

}  // namespace

QCoro::Task<void> refreshProduct(CatalogueDeps deps, QString productId, std::function<void(const POSProduct&)> onChanged) {
    std::optional<POSProduct> fresh;
    try {
        PosProducts client(deps.server, &deps.cache, deps.licenseNumber());
        auto request = client.getProduct(productId);
        fresh = co_await std::move(request);
    } catch (const std::exception&) {
        fresh.reset();  // the list stays as it was
    }
    if (fresh && onChanged) onChanged(*fresh);
}

QCoro::Task<void> deleteAndRefresh(QPointer<QWidget> owner, CatalogueDeps deps,
                                   std::function<QCoro::Task<JsonReply>(PosProducts&)> send, QString failure, QString done,
                                   std::function<QCoro::Task<void>()> refresh) {
    JsonReply reply;
    try {
        PosProducts client(deps.server, &deps.cache, deps.licenseNumber());
        auto request = send(client);
        reply = co_await std::move(request);
    } catch (const std::exception& e) {
        reply = failureReply(e);
    }
    if (!owner) co_return;
    if (!ProductPermissions::isSuccessResponse(reply)) {
        showFailureSnack(ProductPermissions::extractErrorMessage(reply, failure), owner);
        co_return;
    }
    auto task = refresh();
    co_await std::move(task);
    if (owner) snack(done, std::nullopt, std::nullopt, owner);
}

// --- dialog --------------------------------------------------------------------------------------

AddonDialog::AddonDialog(CatalogueDeps deps, QString productId, std::optional<POSProductAddon> addon,
                         std::function<void()> refresh, QWidget* parent)
    : QDialog(parent),
      deps_(std::move(deps)),
      productId_(std::move(productId)),
      addon_(std::move(addon)),
      refresh_(std::move(refresh)) {
    setObjectName(QStringLiteral("addonDialog"));
    const QString title = addon_ ? QStringLiteral("Edit Addon") : QStringLiteral("Add Addon");
    setWindowTitle(title);
    setModal(true);
    setFixedWidth(400);
    const qint64 multiplier = MainDB(deps_.configs).priceMultiplier();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    auto* heading = new QLabel(title, this);
    heading->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 800;"));
    layout->addWidget(heading);
    name_ = new QLineEdit(addon_ ? addonName(*addon_).value_or(QString()) : QString(), this);
    layout->addWidget(labelledField(QStringLiteral("Addon Name *"), name_, this, &nameError_));
    price_ = new QLineEdit(addon_ ? toDisplayPrice(addonPrice(*addon_), multiplier) : QString(), this);
    price_->setValidator(priceFormatter(multiplier, price_));
    layout->addWidget(labelledField(QStringLiteral("Price *"), price_, this, &priceError_));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = outlineButton(QStringLiteral("Cancel"), this);
    save_ = brandButton(QStringLiteral("Save"), this);
    buttons->addWidget(cancel);
    buttons->addWidget(save_);
    layout->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_, &QPushButton::clicked, this, [this] { save(); });
}

QString AddonDialog::nameError() const { return nameError_->isHidden() ? QString() : nameError_->text(); }
QString AddonDialog::priceError() const { return priceError_->isHidden() ? QString() : priceError_->text(); }

QJsonObject AddonDialog::body() const {
    return {{QStringLiteral("name"), name_->text().trimmed()},
            {QStringLiteral("price"), parseDisplayAmountToMinorUnits(price_->text(), MainDB(deps_.configs).priceMultiplier())}};
}

QCoro::Task<void> AddonDialog::save() {
    if (busy_) co_return;
    const bool nameBad = name_->text().isEmpty();
    const bool priceBad = price_->text().isEmpty();
    nameError_->setText(QStringLiteral("Required"));
    nameError_->setVisible(nameBad);
    priceError_->setText(QStringLiteral("Required"));
    priceError_->setVisible(priceBad);
    if (nameBad || priceBad) co_return;
    busy_ = true;
    save_->setEnabled(false);
    QPointer<AddonDialog> self(this);
    CatalogueDeps deps = deps_;
    const bool editing = addon_.has_value();
    const QString target = editing ? json::textOf(addon_->map.value(QStringLiteral("id"))) : productId_;
    const QJsonObject sent = body();
    JsonReply reply;
    try {
        PosProducts client(deps.server, &deps.cache, deps.licenseNumber());
        if (editing) {
            auto request = client.updateAddon(target, sent);
            reply = co_await std::move(request);
        } else {
            auto request = client.addAddon(target, sent);
            reply = co_await std::move(request);
        }
    } catch (const std::exception& e) {
        reply = failureReply(e);
    }
    if (!self) co_return;
    busy_ = false;
    save_->setEnabled(true);
    if (!ProductPermissions::isSuccessResponse(reply)) {
        // The add-on was not stored: the dialog keeps the input for another try.
        showFailureSnack(ProductPermissions::extractErrorMessage(reply, QStringLiteral("Addon save failed")), this);
        emit saveFinished();
        co_return;
    }
    auto refresh = refresh_;
    QWidget* window = parentWidget() ? parentWidget()->window() : nullptr;
    emit saveFinished();
    accept();
    if (refresh) refresh();
    snack(editing ? QStringLiteral("Addon Updated") : QStringLiteral("Addon Added"), std::nullopt, std::nullopt, window);
}

// --- tab -----------------------------------------------------------------------------------------

AddonsTab::AddonsTab(CatalogueDeps deps, POSProduct product, std::function<void(const POSProduct&)> onChanged,
                     QWidget* parent)
    : QWidget(parent), deps_(std::move(deps)), product_(std::move(product)), onChanged_(std::move(onChanged)) {
    setObjectName(QStringLiteral("addonsTab"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(4, 12, 4, 4);
    auto* card = new EditorSurface(this);
    add_ = brandButton(QStringLiteral("Add Modifier"), nullptr);
    add_->setIcon(lineIcon(LineIcon::Plus, Qt::white, 18));
    card->layout()->addWidget(editorSectionTitle(QStringLiteral("Addons & Modifiers"),
                                                 QStringLiteral("Offer optional add-ons or modifiers with pricing."), add_,
                                                 card));
    auto* scroll = new QScrollArea(card);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* holder = new QWidget(scroll);
    list_ = new QVBoxLayout(holder);
    list_->setContentsMargins(0, 0, 0, 0);
    scroll->setWidget(holder);
    whiteScrollArea(scroll, holder);
    card->layout()->addWidget(scroll);
    outer->addWidget(card, 1);
    connect(add_, &QPushButton::clicked, this, [this] { openDialog(std::nullopt); });
    rebuild();
}

QString AddonsTab::cardName(const POSProductAddon& addon) {
    return addonName(addon).value_or(QStringLiteral("Unnamed Addon"));
}

QString AddonsTab::deleteQuestion(const POSProductAddon& addon) {
    return QStringLiteral("Remove \"") + addonName(addon).value_or(QStringLiteral("this addon")) +
           QStringLiteral("\" from the product?");
}

void AddonsTab::setProduct(const POSProduct& product) {
    product_ = product;
    rebuild();
}

void AddonsTab::rebuild() {
    addons_ = product_.productAddons;
    clearEditorList(list_);
    cards_.clear();
    if (addons_.isEmpty()) {
        auto* first = brandButton(QStringLiteral("Create First Modifier"), nullptr);
        first->setObjectName(QStringLiteral("createFirstModifier"));
        connect(first, &QPushButton::clicked, this, [this] { openDialog(std::nullopt); });
        list_->addWidget(editorEmptyState(LineIcon::Plus, QStringLiteral("No modifiers yet"),
                                          QStringLiteral("Create optional extras customers can attach to the base "
                                                         "product during billing."),
                                          first, this));
        list_->addStretch(1);
        return;
    }
    for (int i = 0; i < addons_.size(); ++i) {
        const POSProductAddon a = addons_[i];
        if (i > 0) addEditorListRule(list_, this);
        auto* card = new QWidget(this);
        card->setObjectName(QStringLiteral("addonCard"));
        QHBoxLayout* row = editorCardRow(card, LineIcon::Plus, theme::kWarning,
                                         QStringLiteral("background: rgba(251, 140, 0, 0.10); border-radius: 12px;"));
        auto* texts = new QVBoxLayout;
        auto* name = new QLabel(cardName(a), card);
        name->setObjectName(QStringLiteral("addonName"));
        name->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 800;"));
        texts->addWidget(name);
        const double price = addonPrice(a);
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
        connect(edit, &QToolButton::clicked, this, [this, a] { openDialog(a); });
        row->addWidget(edit);
        auto* del = editorCardButton(QStringLiteral("deleteAddon"), QStringLiteral("Delete"), true, card);
        connect(del, &QToolButton::clicked, this, [this, a] { requestDelete(a); });
        row->addWidget(del);
        list_->addWidget(card);
        cards_ << card;
    }
    list_->addStretch(1);
}

AddonDialog* AddonsTab::openDialog(std::optional<POSProductAddon> addon) {
    QPointer<AddonsTab> self(this);
    auto* dialog = new AddonDialog(deps_, product_.id.value_or(QString()), std::move(addon), [self] {
        if (self) self->refresh();
    }, this);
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

QCoro::Task<void> AddonsTab::runDelete(POSProductAddon addon) {
    QPointer<AddonsTab> self(this);
    const QString id = json::textOf(addon.map.value(QStringLiteral("id")));
    auto task = deleteAndRefresh(
        this, deps_, [id](PosProducts& client) { return client.deleteAddon(id); }, QStringLiteral("Addon deletion failed"),
        QStringLiteral("Addon Deleted"), [self]() -> QCoro::Task<void> {
            if (self) co_await self->refresh();
        });
    co_await std::move(task);
    if (self) emit self->deleteFinished();
}

QCoro::Task<void> AddonsTab::refresh() {
    QPointer<AddonsTab> self(this);
    auto onChanged = [self](const POSProduct& p) {
        if (self && self->onChanged_) self->onChanged_(p);
    };
    auto task = refreshProduct(deps_, product_.id.value_or(QString()), onChanged);
    co_await std::move(task);
    if (self) emit self->refreshed();
}

}  // namespace kelvora::app
