/*
 * Builds the tab that lists a product's variants as cards and the dialog that adds or edits one of
 * them. The tab redraws its list from the product it holds, once at construction and again
 * whenever the session changes, because the session's rights decide which buttons work. Add and
 * edit both go through openDialog(), and the dialog collects its fields in body() and stores them
 * with a coroutine. Deletion first asks for confirmation and then runs as a coroutine of its own.
 * After a save the dialog calls back into the tab to refresh it.
 */
#include "screens/products/variants_tab.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "components/common/toast.h"
#include "components/widgets/currency.h"
#include "components/widgets/decimal_input.h"
#include "core/session/auth_repository.h"
#include "core/session/product_permissions.h"
#include "screens/products/catalogue_dialogs.h"
#include "screens/products/product_editor_kit.h"
#include "services/main_db.h"
#include "services/pos_products.h"
#include "theme/theme.h"
#include "utils/price.h"

namespace kelvora::app {

// --- dialog --------------------------------------------------------------------------------------

VariantDialog::VariantDialog(CatalogueDeps deps, QString productId, std::optional<POSProductVariant> variant,
                             std::function<void()> refresh, QWidget* parent)
    : ProductPartDialog(std::move(deps), std::move(productId), std::move(refresh), QStringLiteral("variantDialog"),
                        variant ? QStringLiteral("Edit Variant") : QStringLiteral("Add Variant"), parent),
      variant_(std::move(variant)),
      unitCode_(variant_ ? variant_->unit.value_or(QString()) : QStringLiteral("pc")) {
    // The constructor argument has been moved into variant_ by now, so the body reads variant_
    // only. An empty variant_ means a new variant throughout this class.
    const qint64 multiplier = priceMultiplier();
    QVBoxLayout* layout = form();

    addNameField(QStringLiteral("Variant Name *"), variant_ ? variant_->name : QString());
    auto* row = new QHBoxLayout;
    // A missing price gives an empty field rather than a zero. The multiplier used here must be
    // the one body() parses with, or an untouched price would change on save.
    const auto shown = [multiplier](const std::optional<double>& v) {
        return v ? toDisplayPrice(*v, multiplier) : QString();
    };
    row->addWidget(makePriceField(QStringLiteral("Price *"), variant_ ? shown(variant_->sellingPrice) : QString()), 1);
    cost_ = new QLineEdit(variant_ ? shown(variant_->costPrice) : QString(), this);
    cost_->setValidator(priceFormatter(multiplier, cost_));
    row->addWidget(labelledField(QStringLiteral("Cost Price"), cost_, this), 1);
    layout->addLayout(row);

    // The variant's own stock: without it a tracked product's new variant could not be sold.
    if (variant_) {
        // The stock may be held as a JSON number or as text. A number is written without decimals
        // first, so 7.0 becomes "7", and text goes to wholeNumber() as it is. What cannot be read
        // as a whole number shows as 0. The resulting text is kept in initialStock_, which body()
        // compares with the field. For a new variant initialStock_ stays empty and only the
        // placeholder shows.
        const QJsonValue held = variant_->inventory ? variant_->inventory->value(QStringLiteral("stock")) : QJsonValue();
        initialStock_ = QString::number(wholeNumber(held.isDouble() ? QString::number(held.toDouble(), 'f', 0)
                                                                    : held.toString())
                                            .value_or(0));
    }
    stock_ = new QLineEdit(initialStock_, this);
    stock_->setObjectName(QStringLiteral("variantStock"));
    stock_->setPlaceholderText(QStringLiteral("0"));
    stock_->setInputMethodHints(Qt::ImhDigitsOnly);
    layout->addWidget(labelledField(QStringLiteral("Stock Quantity"), stock_, this, &stockError_));

    unit_ = new QComboBox(this);
    for (const MeasureUnit& u : measureUnits()) unit_->addItem(u.name, u.code);
    // findData() returns -1 for a code that is not in the list, which clears the selection while
    // unitCode_ keeps the stored code.
    unit_->setCurrentIndex(unit_->findData(unitCode_));  // an unknown code shows nothing and stays
    layout->addWidget(labelledField(QStringLiteral("Measure Unit *"), unit_, this));

    auto* tint = new QFrame(this);
    tint->setObjectName(QStringLiteral("defaultTint"));
    tint->setStyleSheet(QStringLiteral("#defaultTint { background: #EEF5F1; border-radius: 12px; }"));
    auto* tv = new QVBoxLayout(tint);
    default_ = new QCheckBox(QStringLiteral("Default Variant"), tint);
    default_->setChecked(variant_ && variant_->isDefault);
    tv->addWidget(default_);
    auto* hint = new QLabel(QStringLiteral("Use this as the primary option in billing"), tint);
    hint->setStyleSheet(QStringLiteral("color: #616161; font-size: 12px;"));
    tv->addWidget(hint);
    layout->addWidget(tint);

    addButtons();
    // The variant's Save stands for the right to add or change it, so a save leaves it as it is.
    const auto session = deps_.auth.currentSession();
    // save() returns at once while this button is disabled, so the right checked here also holds
    // for calls that do not come from a click.
    save_->setEnabled(variant_ ? ProductPermissions::canUpdateVariant(session) : ProductPermissions::canCreateVariant(session));
    // activated fires only when the user picks an entry, not on setCurrentIndex(), so an unknown
    // unit code survives until a real choice replaces it.
    connect(unit_, &QComboBox::activated, this, [this](int i) { unitCode_ = unit_->itemData(i).toString(); });
}

// The text alone does not tell whether there is an error, because save() writes the message on
// every attempt and then shows or hides the label. isHidden() is used since isVisible() would also
// be false while the dialog itself is not on screen.
QString VariantDialog::stockError() const { return stockError_->isHidden() ? QString() : stockError_->text(); }

QJsonObject VariantDialog::body() const {
    const qint64 multiplier = priceMultiplier();
    QJsonObject out{{QStringLiteral("name"), name_->text().trimmed()},
                    {QStringLiteral("sellingPrice"), parseDisplayAmountToMinorUnits(price_->text(), multiplier)},
                    {QStringLiteral("costPrice"), parseDisplayAmountToMinorUnits(cost_->text(), multiplier)},
                    {QStringLiteral("unit"), unitCode_},
                    {QStringLiteral("isDefault"), default_->isChecked()}};
    // An edit sends the stock only when it was changed, so that sales booked since the dialog
    // opened are not written over by the figure it showed.
    const QString typed = stock_->text().trimmed();
    // The comparison is between texts. With 12 shown at opening, saving only a new name leaves the
    // stock out, while typing 15 sends 15. For a new variant a figure of 0 is sent too, since only
    // an empty field counts as not given.
    const bool changed = variant_ ? typed != initialStock_ : !typed.isEmpty();
    if (const auto stock = wholeNumber(typed); stock && *stock >= 0 && changed) out.insert(QStringLiteral("stock"), *stock);
    return out;
}

QCoro::Task<void> VariantDialog::save() {
    if (isBusy() || !save_->isEnabled()) co_return;
    // The result is kept instead of returning at once, so that a missing required field and a bad
    // stock figure are reported in the same attempt.
    const bool required = checkRequired();
    const std::optional<qint64> typedStock = wholeNumber(stock_->text());
    // An empty stock field is accepted. Text that is not a whole number, or a negative one such as
    // -3, stops the save.
    const bool stockBad = !stock_->text().trimmed().isEmpty() && (!typedStock || *typedStock < 0);
    stockError_->setText(QStringLiteral("Enter a valid whole number"));
    stockError_->setVisible(stockBad);
    if (!required || stockBad) co_return;
    const bool editing = variant_.has_value();
    // The target id depends on the mode: an edit addresses the variant, an addition addresses the
    // product it belongs to. The lambda takes that id as an argument and captures only the flag,
    // so it does not depend on the dialog's members.
    PartSave part{editing,
                  editing ? variant_->id.value_or(QString()) : productId_,
                  [editing](PosProducts& client, QString target, QJsonObject body) {
                      return editing ? client.updateVariant(std::move(target), std::move(body))
                                     : client.addVariant(std::move(target), std::move(body));
                  },
                  editing ? QStringLiteral("Unable to update variant. Please check your permissions.")
                          : QStringLiteral("Unable to add variant. Please check your permissions."),
                  QStringLiteral("Variant Added"),
                  QStringLiteral("Variant Updated")};
    auto task = storePart(std::move(part), false);
    co_await std::move(task);
}

// --- tab -----------------------------------------------------------------------------------------

VariantsTab::VariantsTab(CatalogueDeps deps, POSProduct product, std::function<void(const POSProduct&)> onChanged,
                         QWidget* parent)
    : ProductPartsTab(std::move(deps), std::move(product), std::move(onChanged),
                      {QStringLiteral("variantsTab"), QStringLiteral("Add Variant"), QStringLiteral("Variants"),
                       QStringLiteral("Use variants when a product has different prices, sizes, or units.")},
                      parent) {
    connect(&deps_.auth, &AuthRepository::currentSessionChanged, this, &VariantsTab::rebuild);
    // The call is made here because a virtual call from the base constructor would not yet reach
    // this class's rebuild().
    rebuild();
}

void VariantsTab::rebuild() {
    // The list is copied afresh from the product, so variants() and the cards below describe the
    // same state.
    variants_ = product_.productVariants;
    const auto session = deps_.auth.currentSession();
    const bool canCreate = ProductPermissions::canCreateVariant(session);
    const bool canUpdate = ProductPermissions::canUpdateVariant(session);
    const bool canDelete = ProductPermissions::canDeleteVariant(session);
    addButton()->setEnabled(canCreate);
    clearList();
    if (variants_.isEmpty()) {
        QPushButton* first = showEmptyState({QStringLiteral("createFirstVariant"), QStringLiteral("Create First Variant"),
                                             LineIcon::Settings, QStringLiteral("No variants yet"),
                                             QStringLiteral("Create variants when this product needs multiple sizes, "
                                                            "units, or price points.")});
        first->setEnabled(canCreate);
        return;
    }
    for (const POSProductVariant& v : std::as_const(variants_)) {
        // newCard() hands back the card's row and text column through these two pointers, which
        // are filled in below.
        QHBoxLayout* row = nullptr;
        QVBoxLayout* texts = nullptr;
        QWidget* card = newCard(QStringLiteral("variantCard"), LineIcon::Badge, theme::kBrand,
                                QStringLiteral("background: #EEF5F1; border-radius: 12px;"), &row, &texts);
        auto* nameRow = new QHBoxLayout;
        nameRow->addWidget(cardTitle(v.name, QStringLiteral("variantName"), card));
        if (v.isDefault) {
            auto* pill = new QLabel(QStringLiteral("Default"), card);
            pill->setObjectName(QStringLiteral("defaultPill"));
            pill->setStyleSheet(QStringLiteral("background: #E8F5E9; color: #2E7D32; border-radius: 9px; padding: 2px 8px;"
                                               " font-size: 11px; font-weight: 700;"));
            nameRow->addWidget(pill);
        }
        nameRow->addStretch(1);
        texts->addLayout(nameRow);
        auto* price = new Currency(&deps_.configs, card);
        // A variant without a price passes an invalid QVariant, which keeps it distinct from a
        // price of zero.
        price->setAmount(v.sellingPrice ? QVariant(*v.sellingPrice) : QVariant());
        texts->addWidget(price, 0, Qt::AlignLeft);
        row->addLayout(texts, 1);
        auto* edit = editorCardButton(QStringLiteral("editVariant"), QStringLiteral("Edit"), false, card);
        edit->setEnabled(canUpdate);
        // The variant is captured by value. The next rebuild() replaces variants_, so a reference
        // into the list would dangle.
        connect(edit, &QToolButton::clicked, this, [this, v] { openDialog(v); });
        row->addWidget(edit);
        // Edit is greyed out without the right, but Delete is left out altogether, both without
        // the right and on the default variant.
        if (!v.isDefault && canDelete) {
            auto* del = editorCardButton(QStringLiteral("deleteVariant"), QStringLiteral("Delete"), true, card);
            connect(del, &QToolButton::clicked, this, [this, v] { requestDelete(v); });
            row->addWidget(del);
        }
        addCard(card);
    }
    endList();
}

// Without a variant the dialog adds a new one. Returns null when the right is missing, so callers
// must check the result. The right is read again here because the buttons only reflect the session
// at the last rebuild.
VariantDialog* VariantsTab::openDialog(std::optional<POSProductVariant> variant) {
    const auto session = deps_.auth.currentSession();
    if (!variant && !ProductPermissions::canCreateVariant(session)) {
        showLockedSnack(QStringLiteral("You do not have permission to create variants."), this);
        return nullptr;
    }
    if (variant && !ProductPermissions::canUpdateVariant(session)) {
        showLockedSnack(QStringLiteral("You do not have permission to update variants."), this);
        return nullptr;
    }
    // The callback is handed to the dialog and may run later, so it checks that the tab still
    // exists before refreshing it.
    QPointer<VariantsTab> self(this);
    auto* dialog = new VariantDialog(deps_, product_.id.value_or(QString()), std::move(variant), [self] {
        if (self) self->refresh();
    }, this);
    // The dialog deletes itself on closing, so the returned pointer is good only until then.
    // open() does not wait for the user, which is why the caller receives a dialog that is still
    // showing.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    return dialog;
}

void VariantsTab::requestDelete(const POSProductVariant& variant) {
    if (!ProductPermissions::canDeleteVariant(deps_.auth.currentSession())) {
        showLockedSnack(QStringLiteral("You do not have permission to delete variants."), this);
        return;
    }
    // The confirmation outlives this call, so its action holds a copy of the variant rather than
    // the reference passed in. The task returned by runDelete() is dropped, and the coroutine runs
    // on without it.
    auto* confirm = new ConfirmDialog(this, QStringLiteral("Delete Variant"),
                                      QStringLiteral("Remove \"") + variant.name + QStringLiteral("\" from this product?"),
                                      QStringLiteral("Delete"), true, [this, variant] { runDelete(variant); });
    confirm->setObjectName(QStringLiteral("deleteVariantConfirm"));
    confirm->open();
}

// The variant is taken by value because a coroutine keeps its parameters across suspensions,
// whereas a reference could outlive what it points to.
QCoro::Task<void> VariantsTab::runDelete(POSProductVariant variant) {
    const QString id = variant.id.value_or(QString());
    auto task = deletePart([id](PosProducts& client) { return client.deleteVariant(id); },
                           QStringLiteral("Variant deletion failed"), QStringLiteral("Variant Deleted"));
    co_await std::move(task);
}

}  // namespace kelvora::app
