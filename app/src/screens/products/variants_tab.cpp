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
#include "screens/products/addons_tab.h"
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
    : QDialog(parent),
      deps_(std::move(deps)),
      productId_(std::move(productId)),
      variant_(std::move(variant)),
      refresh_(std::move(refresh)),
      unitCode_(variant_ ? variant_->unit.value_or(QString()) : QStringLiteral("pc")) {
    setObjectName(QStringLiteral("variantDialog"));
    const QString title = variant_ ? QStringLiteral("Edit Variant") : QStringLiteral("Add Variant");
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

    name_ = new QLineEdit(variant_ ? variant_->name : QString(), this);
    layout->addWidget(labelledField(QStringLiteral("Variant Name *"), name_, this, &nameError_));
    auto* row = new QHBoxLayout;
    const auto shown = [multiplier](const std::optional<double>& v) {
        return v ? toDisplayPrice(*v, multiplier) : QString();
    };
    price_ = new QLineEdit(variant_ ? shown(variant_->sellingPrice) : QString(), this);
    price_->setValidator(priceFormatter(multiplier, price_));
    row->addWidget(labelledField(QStringLiteral("Price *"), price_, this, &priceError_), 1);
    cost_ = new QLineEdit(variant_ ? shown(variant_->costPrice) : QString(), this);
    cost_->setValidator(priceFormatter(multiplier, cost_));
    row->addWidget(labelledField(QStringLiteral("Cost Price"), cost_, this), 1);
    layout->addLayout(row);

    // The variant's own stock: without it a tracked product's new variant could not be sold.
    if (variant_) {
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

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = outlineButton(QStringLiteral("Cancel"), this);
    save_ = brandButton(QStringLiteral("Save"), this);
    const auto session = deps_.auth.currentSession();
    save_->setEnabled(variant_ ? ProductPermissions::canUpdateVariant(session) : ProductPermissions::canCreateVariant(session));
    buttons->addWidget(cancel);
    buttons->addWidget(save_);
    layout->addLayout(buttons);

    connect(unit_, &QComboBox::activated, this, [this](int i) { unitCode_ = unit_->itemData(i).toString(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_, &QPushButton::clicked, this, [this] { save(); });
}

QString VariantDialog::nameError() const { return nameError_->isHidden() ? QString() : nameError_->text(); }
QString VariantDialog::priceError() const { return priceError_->isHidden() ? QString() : priceError_->text(); }
QString VariantDialog::stockError() const { return stockError_->isHidden() ? QString() : stockError_->text(); }

QJsonObject VariantDialog::body() const {
    const qint64 multiplier = MainDB(deps_.configs).priceMultiplier();
    QJsonObject out{{QStringLiteral("name"), name_->text().trimmed()},
                    {QStringLiteral("sellingPrice"), parseDisplayAmountToMinorUnits(price_->text(), multiplier)},
                    {QStringLiteral("costPrice"), parseDisplayAmountToMinorUnits(cost_->text(), multiplier)},
                    {QStringLiteral("unit"), unitCode_},
                    {QStringLiteral("isDefault"), default_->isChecked()}};
    // An edit sends the stock only when it was changed, so that sales booked since the dialog
    // opened are not written over by the figure it showed.
    const QString typed = stock_->text().trimmed();
    const bool changed = variant_ ? typed != initialStock_ : !typed.isEmpty();
    if (const auto stock = wholeNumber(typed); stock && *stock >= 0 && changed) out.insert(QStringLiteral("stock"), *stock);
    return out;
}

QCoro::Task<void> VariantDialog::save() {
    if (busy_ || !save_->isEnabled()) co_return;
    const bool nameBad = name_->text().isEmpty();
    const bool priceBad = price_->text().isEmpty();
    const std::optional<qint64> typedStock = wholeNumber(stock_->text());
    const bool stockBad = !stock_->text().trimmed().isEmpty() && (!typedStock || *typedStock < 0);
    nameError_->setText(QStringLiteral("Required"));
    nameError_->setVisible(nameBad);
    priceError_->setText(QStringLiteral("Required"));
    priceError_->setVisible(priceBad);
    stockError_->setText(QStringLiteral("Enter a valid whole number"));
    stockError_->setVisible(stockBad);
    if (nameBad || priceBad || stockBad) co_return;
    busy_ = true;
    QPointer<VariantDialog> self(this);
    CatalogueDeps deps = deps_;
    const bool editing = variant_.has_value();
    const QString target = editing ? variant_->id.value_or(QString()) : productId_;
    const QJsonObject sent = body();
    JsonReply reply;
    try {
        PosProducts client(deps.server, &deps.cache, deps.licenseNumber());
        if (editing) {
            auto request = client.updateVariant(target, sent);
            reply = co_await std::move(request);
        } else {
            auto request = client.addVariant(target, sent);
            reply = co_await std::move(request);
        }
    } catch (const std::exception& e) {
        reply = failureReply(e);
    }
    if (!self) co_return;
    busy_ = false;
    if (!ProductPermissions::isSuccessResponse(reply)) {
        showFailureSnack(ProductPermissions::extractErrorMessage(
                             reply, editing ? QStringLiteral("Unable to update variant. Please check your permissions.")
                                            : QStringLiteral("Unable to add variant. Please check your permissions.")),
                         this);
        emit saveFinished();
        co_return;
    }
    auto refresh = refresh_;
    QWidget* window = parentWidget() ? parentWidget()->window() : nullptr;
    emit saveFinished();
    accept();
    if (refresh) refresh();
    snack(editing ? QStringLiteral("Variant Updated") : QStringLiteral("Variant Added"), std::nullopt, std::nullopt, window);
}

// --- tab -----------------------------------------------------------------------------------------

VariantsTab::VariantsTab(CatalogueDeps deps, POSProduct product, std::function<void(const POSProduct&)> onChanged,
                         QWidget* parent)
    : QWidget(parent), deps_(std::move(deps)), product_(std::move(product)), onChanged_(std::move(onChanged)) {
    setObjectName(QStringLiteral("variantsTab"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(4, 12, 4, 4);
    auto* card = new EditorSurface(this);
    add_ = brandButton(QStringLiteral("Add Variant"), nullptr);
    add_->setIcon(lineIcon(LineIcon::Plus, Qt::white, 18));
    card->layout()->addWidget(editorSectionTitle(QStringLiteral("Variants"),
                                                 QStringLiteral("Use variants when a product has different prices, sizes, or units."),
                                                 add_, card));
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
    connect(&deps_.auth, &AuthRepository::currentSessionChanged, this, &VariantsTab::rebuild);
    rebuild();
}

void VariantsTab::setProduct(const POSProduct& product) {
    product_ = product;
    rebuild();
}

void VariantsTab::rebuild() {
    variants_ = product_.productVariants;
    const auto session = deps_.auth.currentSession();
    const bool canCreate = ProductPermissions::canCreateVariant(session);
    const bool canUpdate = ProductPermissions::canUpdateVariant(session);
    const bool canDelete = ProductPermissions::canDeleteVariant(session);
    add_->setEnabled(canCreate);
    clearEditorList(list_);
    cards_.clear();
    if (variants_.isEmpty()) {
        auto* first = brandButton(QStringLiteral("Create First Variant"), nullptr);
        first->setObjectName(QStringLiteral("createFirstVariant"));
        first->setEnabled(canCreate);
        connect(first, &QPushButton::clicked, this, [this] { openDialog(std::nullopt); });
        list_->addWidget(editorEmptyState(LineIcon::Settings, QStringLiteral("No variants yet"),
                                          QStringLiteral("Create variants when this product needs multiple sizes, "
                                                         "units, or price points."),
                                          first, this));
        list_->addStretch(1);
        return;
    }
    for (int i = 0; i < variants_.size(); ++i) {
        const POSProductVariant v = variants_[i];
        if (i > 0) addEditorListRule(list_, this);
        auto* card = new QWidget(this);
        card->setObjectName(QStringLiteral("variantCard"));
        QHBoxLayout* row = editorCardRow(card, LineIcon::Badge, theme::kBrand,
                                         QStringLiteral("background: #EEF5F1; border-radius: 12px;"));
        auto* texts = new QVBoxLayout;
        auto* nameRow = new QHBoxLayout;
        auto* name = new QLabel(v.name, card);
        name->setObjectName(QStringLiteral("variantName"));
        name->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 800;"));
        nameRow->addWidget(name);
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
        price->setAmount(v.sellingPrice ? QVariant(*v.sellingPrice) : QVariant());
        texts->addWidget(price, 0, Qt::AlignLeft);
        row->addLayout(texts, 1);
        auto* edit = editorCardButton(QStringLiteral("editVariant"), QStringLiteral("Edit"), false, card);
        edit->setEnabled(canUpdate);
        connect(edit, &QToolButton::clicked, this, [this, v] { openDialog(v); });
        row->addWidget(edit);
        if (!v.isDefault && canDelete) {
            auto* del = editorCardButton(QStringLiteral("deleteVariant"), QStringLiteral("Delete"), true, card);
            connect(del, &QToolButton::clicked, this, [this, v] { requestDelete(v); });
            row->addWidget(del);
        }
        list_->addWidget(card);
        cards_ << card;
    }
    list_->addStretch(1);
}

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
    QPointer<VariantsTab> self(this);
    auto* dialog = new VariantDialog(deps_, product_.id.value_or(QString()), std::move(variant), [self] {
        if (self) self->refresh();
    }, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    return dialog;
}

void VariantsTab::requestDelete(const POSProductVariant& variant) {
    if (!ProductPermissions::canDeleteVariant(deps_.auth.currentSession())) {
        showLockedSnack(QStringLiteral("You do not have permission to delete variants."), this);
        return;
    }
    auto* confirm = new ConfirmDialog(this, QStringLiteral("Delete Variant"),
                                      QStringLiteral("Remove \"") + variant.name + QStringLiteral("\" from this product?"),
                                      QStringLiteral("Delete"), true, [this, variant] { runDelete(variant); });
    confirm->setObjectName(QStringLiteral("deleteVariantConfirm"));
    confirm->open();
}

QCoro::Task<void> VariantsTab::runDelete(POSProductVariant variant) {
    QPointer<VariantsTab> self(this);
    const QString id = variant.id.value_or(QString());
    auto task = deleteAndRefresh(
        this, deps_, [id](PosProducts& client) { return client.deleteVariant(id); }, QStringLiteral("Variant deletion failed"),
        QStringLiteral("Variant Deleted"), [self]() -> QCoro::Task<void> {
            if (self) co_await self->refresh();
        });
    co_await std::move(task);
    if (self) emit self->deleteFinished();
}

QCoro::Task<void> VariantsTab::refresh() {
    QPointer<VariantsTab> self(this);
    auto onChanged = [self](const POSProduct& p) {
        if (self && self->onChanged_) self->onChanged_(p);
    };
    auto task = refreshProduct(deps_, product_.id.value_or(QString()), onChanged);
    co_await std::move(task);
    if (self) emit self->refreshed();
}

}  // namespace kelvora::app
