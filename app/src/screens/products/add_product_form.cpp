/*
 * Builds the form for a new product, checks it, sends it and reports the outcome. addProduct tests
 * the permission and opens the form in a side panel. On save, validate marks the wrong fields,
 * buildProduct turns the widgets into a product with one default variant, and requestBody makes
 * the JSON from that. A success closes the panel and hands the product to the caller's callback,
 * while a failure leaves the form open with its texts. An eatery gets no stock widgets, so code
 * that runs for both kinds of shop tests those pointers first.
 */
#include "screens/products/add_product_form.h"

#include <QComboBox>
#include <cmath>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "components/common/side_panel.h"
#include "components/common/toast.h"
#include "components/widgets/decimal_input.h"
#include "core/session/auth_repository.h"
#include "core/formats/json_reader.h"
#include "core/session/product_permissions.h"
#include "screens/products/product_editor_kit.h"
#include "services/main_db.h"
#include "services/pos_products.h"
#include "services/tax_configs.h"
#include "theme/theme.h"
#include "utils/business_terms.h"
#include "utils/price.h"

namespace kelvora::app {
namespace {

// Empty text hides the label, and the error getters below read a hidden label as no error.
void setError(QLabel* label, const QString& text) {
    label->setText(text);
    label->setVisible(!text.isEmpty());
}

}  // namespace

// The initial category only preselects an entry, while the initial mode is kept, because
// buildProduct falls back on it when there is no mode box. The clock is held as a function and
// read when a product is built.
AddProduct::AddProduct(CatalogueDeps deps, QList<POSCategory> categories, std::function<void(const POSProduct&)> onAdded,
                       std::optional<QString> initialCategoryId, QString initialInventoryMode, QWidget* parent)
    : QWidget(parent),
      deps_(std::move(deps)),
      categories_(std::move(categories)),
      onAdded_(std::move(onAdded)),
      initialMode_(std::move(initialInventoryMode)),
      now_([] { return QDateTime::currentDateTime(); }),
      eatery_(isEatery(deps_.configs)) {
    setObjectName(QStringLiteral("addProductForm"));
    const qint64 multiplier = MainDB(deps_.configs).priceMultiplier();
    const bool allowed = ProductPermissions::canCreateProduct(deps_.auth);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget(scroll);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(14);
    scroll->setWidget(body);
    whiteScrollArea(scroll, body);
    outer->addWidget(scroll, 1);

    name_ = new QLineEdit(body);
    name_->setPlaceholderText(QStringLiteral("Product name"));
    column->addWidget(labelledField(QStringLiteral("Product Name *"), name_, body, &nameError_));

    price_ = new QLineEdit(body);
    price_->setValidator(priceFormatter(multiplier, price_));
    price_->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    column->addWidget(labelledField(QStringLiteral("Selling Price *"), price_, body, &priceError_));

    cost_ = new QLineEdit(body);
    cost_->setValidator(priceFormatter(multiplier, cost_));
    cost_->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    auto* costBox = labelledField(QStringLiteral("Cost Price (optional)"), cost_, body, &costError_);
    auto* costHint = new QLabel(QStringLiteral("Saved for profit calculations."), costBox);
    costHint->setStyleSheet(QStringLiteral("color: #9E9E9E; font-size: 11px;"));
    costBox->layout()->addWidget(costHint);
    column->addWidget(costBox);

    category_ = new QComboBox(body);
    category_->setPlaceholderText(QStringLiteral("Select Category"));
    for (const POSCategory& c : categories_) category_->addItem(c.name, c.id.value_or(QString()));
    // findData gives -1 for an id that is not in the list, and -1 shows the placeholder. An
    // unknown category therefore looks like none, and buildProduct then sets no category.
    category_->setCurrentIndex(initialCategoryId ? category_->findData(*initialCategoryId) : -1);
    column->addWidget(labelledField(QStringLiteral("Category"), category_, body));

    taxGroup_ = new QComboBox(body);
    taxGroup_->setPlaceholderText(QStringLiteral("Use branch default"));
    // The invalid QVariant marks the default, which buildProduct reads as no tax group. This entry
    // is there whatever the cache holds, so index 0 below is valid.
    taxGroup_->addItem(QStringLiteral("Use branch default"), QVariant());
    {
        TaxConfigs taxes(deps_.configs, deps_.main);
        QList<TaxGroup> groups;
        QList<Tax> known;
        // An unreadable cache must not keep the form from opening. If the groups fail, only the
        // default is offered; if only the taxes fail, the groups are still listed, labelled
        // without known taxes.
        try {
            groups = taxes.cachedTaxGroups();
            known = taxes.cachedTaxes();
        } catch (const JsonReadError&) {
        }
        for (const TaxGroup& g : activeTaxGroups(groups)) taxGroup_->addItem(taxGroupChoiceLabel(g, known), g.id);
    }
    taxGroup_->setCurrentIndex(0);
    column->addWidget(labelledField(QStringLiteral("Tax Group"), taxGroup_, body));

    if (!eatery_) {
        mode_ = new QComboBox(body);
        for (const InventoryModeChoice& m : inventoryModeChoices()) mode_->addItem(m.label, m.value);
        // A mode that is not among the choices gives -1, which max lifts to 0, so the first choice
        // is taken.
        mode_->setCurrentIndex(std::max(0, mode_->findData(initialMode_)));
        column->addWidget(labelledField(QStringLiteral("Stock tracking"), mode_, body));

        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        unit_ = new QComboBox(body);
        unit_->setPlaceholderText(QStringLiteral("Select Unit"));
        for (const MeasureUnit& u : measureUnits()) unit_->addItem(u.name, u.code);
        // The same unit that buildProduct falls back on when nothing is selected.
        unit_->setCurrentIndex(unit_->findData(QStringLiteral("pc")));
        row->addWidget(labelledField(QStringLiteral("Measure Unit"), unit_, body), 1);
        stock_ = new QLineEdit(body);
        stock_->setValidator(priceFormatter(multiplier, stock_));
        stock_->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        row->addWidget(labelledField(QStringLiteral("Stock Quantity"), stock_, body), 1);
        column->addLayout(row);

        alert_ = new QLineEdit(body);
        alert_->setPlaceholderText(QStringLiteral("0 = off"));
        // Lets through digits alone, and also empty text, which validate accepts because the alert
        // is optional.
        alert_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), alert_));
        alert_->setInputMethodHints(Qt::ImhDigitsOnly);
        column->addWidget(labelledField(QStringLiteral("Minimum Stock Alert"), alert_, body, &alertError_));

        barcode_ = new QLineEdit(body);
        auto* barcodeRow = new QWidget(body);
        auto* br = new QHBoxLayout(barcodeRow);
        br->setContentsMargins(0, 0, 0, 0);
        br->addWidget(labelledField(QStringLiteral("Barcode"), barcode_, barcodeRow), 1);
        if (isRetail(deps_.configs)) {
            // The barcode image preview of the barcode generator (through the deps' hook).
            barcodeImage_ = new QToolButton(barcodeRow);
            barcodeImage_->setToolTip(QStringLiteral("Generate barcode PNG"));
            barcodeImage_->setAccessibleName(QStringLiteral("Generate barcode PNG"));
            barcodeImage_->setIcon(lineIcon(LineIcon::Print, theme::kBrand, 20));
            barcodeImage_->setFixedSize(38, 38);
            // Starts disabled because the field is empty; the textChanged connection then enables
            // it while the barcode holds more than blanks.
            barcodeImage_->setEnabled(false);
            br->addWidget(barcodeImage_, 0, Qt::AlignBottom);
            connect(barcode_, &QLineEdit::textChanged, this,
                    [this](const QString& t) { barcodeImage_->setEnabled(!t.trimmed().isEmpty()); });
            connect(barcodeImage_, &QToolButton::clicked, this, [this] {
                // The hook may be unset, and then a press does nothing.
                if (deps_.showBarcode) deps_.showBarcode(this, barcode_->text(), name_->text());
            });
        }
        column->addWidget(barcodeRow);
    }

    // Without the permission the form is still built in full, with this notice and a disabled save
    // button; save tests the permission again by itself.
    if (!allowed) {
        locked_ = new QLabel(QStringLiteral("Your account cannot create new products."), body);
        locked_->setStyleSheet(QStringLiteral("background: #FFF3E0; color: #E65100; border-radius: 8px; padding: 10px;"));
        locked_->setWordWrap(true);
        column->addWidget(locked_);
    }
    column->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(20, 8, 20, 16);
    cancel_ = outlineButton(QStringLiteral("Cancel"), this);
    save_ = brandButton(QStringLiteral("Add Product"), this);
    save_->setEnabled(allowed);
    buttons->addWidget(cancel_, 1);
    buttons->addWidget(save_, 1);
    outer->addLayout(buttons);

    connect(cancel_, &QPushButton::clicked, this, [this] {
        // The form can also stand outside a side panel, and Cancel then has nothing to close.
        if (SidePanel* panel = SidePanel::of(this)) panel->closeWith();
    });
    // The returned task is dropped: a QCoro task starts at once and runs on without being awaited.
    // saveFinished reports the end of a send if the form still exists.
    connect(save_, &QPushButton::clicked, this, [this] { save(); });
}

// isHidden looks at the label's own flag, so a message is found even while the form is not on
// screen, when isVisible would be false.
QString AddProduct::nameError() const { return nameError_->isHidden() ? QString() : nameError_->text(); }
QString AddProduct::priceError() const { return priceError_->isHidden() ? QString() : priceError_->text(); }
QString AddProduct::costError() const { return costError_->isHidden() ? QString() : costError_->text(); }
// An eatery form has no alert label, so the pointer is tested first.
QString AddProduct::alertError() const { return !alertError_ || alertError_->isHidden() ? QString() : alertError_->text(); }

// Runs through all the checks instead of stopping at the first failure, so the wrong fields are
// marked together and a corrected one loses its message.
bool AddProduct::validate() {
    bool ok = true;
    const auto check = [&](QLabel* label, bool bad, const char* message) {
        setError(label, bad ? QString::fromLatin1(message) : QString());
        if (bad) ok = false;
    };
    check(nameError_, name_->text().isEmpty(), "Please enter a product name");
    check(priceError_, price_->text().isEmpty(), "Please enter a selling price");
    const QString cost = cost_->text().trimmed();
    bool costOk = true;
    if (!cost.isEmpty()) {
        const double v = cost.toDouble(&costOk);
        costOk = costOk && std::isfinite(v) && v >= 0;
    }
    check(costError_, !costOk, "Enter a valid cost price");
    if (alert_) check(alertError_, !alert_->text().trimmed().isEmpty() && !wholeNumber(alert_->text()), "Enter a valid whole number");
    return ok;
}

// Reads the widgets without reporting errors, so validate has to pass first. The time is taken
// once, which gives the product and its variant identical stamps.
POSProduct AddProduct::buildProduct() const {
    const qint64 multiplier = MainDB(deps_.configs).priceMultiplier();
    const QDateTime now = now_();
    POSProduct p;
    p.licenseId = deps_.licenseNumber();
    if (category_->currentIndex() >= 0) p.categoryId = category_->currentData().toString();
    p.name = name_->text().trimmed();
    // Without a mode box the mode given to the constructor is used.
    p.inventoryMode = mode_ ? mode_->currentData().toString() : initialMode_;
    const QVariant group = taxGroup_->currentData();
    if (group.isValid() && !group.toString().isEmpty()) p.taxGroupId = group.toString();
    if (!eatery_) {
        // Text for which wholeNumber gives no value is stored as 0. For an eatery these three keys
        // are not set at all.
        p.metadata.insert(QStringLiteral("stock"), wholeNumber(stock_->text()).value_or(0));
        p.metadata.insert(QStringLiteral("minStockAlert"), wholeNumber(alert_->text()).value_or(0));
        p.metadata.insert(QStringLiteral("barcode"), barcode_->text().trimmed());
    }
    p.createdAt = now;
    p.updatedAt = now;
    POSProductVariant v;
    v.licenseId = p.licenseId;
    v.name = QStringLiteral("Default");
    // Prices are kept in minor units: with a multiplier of 100, "12.50" becomes 1250.
    v.sellingPrice = static_cast<double>(parseDisplayAmountToMinorUnits(price_->text(), multiplier));
    v.costPrice = static_cast<double>(parseDisplayAmountToMinorUnits(cost_->text(), multiplier));
    v.wholesalePrice = 0;
    v.isActive = true;
    v.isDefault = true;
    v.unit = unit_ && unit_->currentIndex() >= 0 ? unit_->currentData().toString() : QStringLiteral("pc");
    v.createdAt = now;
    v.updatedAt = now;
    p.productVariants << v;
    return p;
}

// The names are the metadata keys that buildProduct sets, so a key renamed there must be renamed
// here too.
OrderedJson AddProduct::requestBody(const POSProduct& product) const {
    return orderedProductBody(product, {QStringLiteral("stock"), QStringLiteral("minStockAlert"), QStringLiteral("barcode")});
}

// busy_ stops a second press from adding the product twice. It is set only after validate has
// passed, so a failed check leaves the form ready for another try.
QCoro::Task<void> AddProduct::save() {
    if (busy_ || !ProductPermissions::canCreateProduct(deps_.auth)) co_return;
    if (!validate()) co_return;
    busy_ = true;
    save_->setEnabled(false);
    const POSProduct built = buildProduct();
    // The form may be deleted while the request is out; self is then null. The client uses the
    // server and the cache through this local copy of the dependencies, which lives in the
    // coroutine and not in the form.
    QPointer<AddProduct> self(this);
    CatalogueDeps deps = deps_;
    JsonReply reply;
    try {
        PosProducts client(deps.server, &deps.cache, deps.licenseNumber());
        auto request = client.addProduct(requestBody(built));
        reply = co_await std::move(request);
    } catch (const std::exception& e) {
        // A thrown error becomes a failed reply and takes the same path as a refusal by the
        // server. If it escaped, busy_ would stay set and the button disabled.
        reply = failureReply(e);
    }
    // With the form gone no member may be touched, so this comes before busy_ is reset. The
    // callback is not run in that case.
    if (!self) co_return;
    busy_ = false;
    save_->setEnabled(ProductPermissions::canCreateProduct(deps_.auth));
    if (!ProductPermissions::isSuccessResponse(reply)) {
        showFailureSnack(
            ProductPermissions::extractErrorMessage(reply, QStringLiteral("Unable to add product. Please check your permissions.")),
            this);
        emit saveFinished();
        co_return;
    }
    // The product as sent is the fallback; the server's record replaces it when the reply carries
    // a readable one.
    POSProduct added = built;
    const QJsonValue data = reply->toObject().value(QStringLiteral("data"));
    if (data.isObject()) {
        try {
            added = POSProduct::fromJson(data.toObject(), deps_.licenseNumber());
        } catch (const JsonReadError&) {
            added = built;  // an unreadable record: the one sent stands in
        }
    }
    // Copied out before the panel closes, since closing may delete the form; after closeWith only
    // local values are used.
    auto onAdded = onAdded_;
    QWidget* window = this->window();
    emit saveFinished();
    if (SidePanel* panel = SidePanel::of(this)) panel->closeWith(true);
    if (onAdded) onAdded(added);
    snack(QStringLiteral("Product Added"), std::nullopt, std::nullopt, window);
}

// Returns null when the account may not create products, so callers must test the result before
// using the form.
AddProduct* addProduct(QWidget* window, CatalogueDeps deps, QList<POSCategory> categories,
                       std::function<void(const POSProduct&)> onAdded, std::optional<QString> initialCategoryId,
                       QString initialInventoryMode) {
    if (!ProductPermissions::canCreateProduct(deps.auth)) {
        showLockedSnack(QStringLiteral("You do not have permission to create products."), window);
        return nullptr;
    }
    QWidget* top = window ? window->window() : nullptr;
    // Multiplied before dividing, because 40 / 100 alone is 0 in integers: a window 1366 px wide
    // gives 546. Without a window the width is 480.
    const int width = top ? top->width() * 40 / 100 : 480;
    // The arguments are moved into the form, so the permission test above has to read deps before
    // this point.
    auto* form = new AddProduct(std::move(deps), std::move(categories), std::move(onAdded), std::move(initialCategoryId),
                                std::move(initialInventoryMode));
    SidePanel::open(window, form, QStringLiteral("Add Product"), width);
    return form;
}

}  // namespace kelvora::app
