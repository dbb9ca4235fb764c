/*
 * Builds the product editor: three pill-switched pages, of which the basic info form is
 * implemented here. The form fills its fields from a product, shows cached tax groups at once and
 * then refreshes them from the cloud. Saving checks the fields, asks for a stock adjustment when
 * the count was changed, and sends the product as JSON. A successful change travels through the
 * callback to the editor, which gives the new product to its three tabs and then tells its own
 * host. Network work runs in coroutines that may outlive the widget, so they test a QPointer after
 * each wait before touching members.
 */
#include "screens/products/product_editor.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStylePainter>
#include <QToolButton>
#include <QVBoxLayout>

#include "components/common/side_panel.h"
#include "components/common/toast.h"
#include "components/widgets/decimal_input.h"
#include "components/widgets/remote_image.h"
#include "core/session/auth_repository.h"
#include "core/formats/json_reader.h"
#include "core/session/product_permissions.h"
#include "screens/products/addons_tab.h"
#include "screens/products/catalogue_dialogs.h"
#include "screens/products/product_details.h"
#include "screens/products/product_editor_kit.h"
#include "screens/products/stock_history.h"
#include "screens/products/variants_tab.h"
#include "services/main_db.h"
#include "services/pos_products.h"
#include "services/pos_taxes.h"
#include "services/tax_configs.h"
#include "theme/theme.h"

namespace kelvora::app {
namespace {

// The inventory mode choice: long labels in the list, the short ones in the closed field.
class InventoryModeBox : public QComboBox {
public:
    using QComboBox::QComboBox;

protected:
    // Swaps in the short label just for painting, so the item texts stay long. The lookup is by
    // index and holds because the box is filled from inventoryModeChoices() in the same order;
    // with no current item (index -1) the style's own text is kept.
    void paintEvent(QPaintEvent*) override {
        QStylePainter p(this);
        QStyleOptionComboBox opt;
        initStyleOption(&opt);
        const int i = currentIndex();
        if (i >= 0 && i < inventoryModeChoices().size()) opt.currentText = inventoryModeChoices()[i].shortLabel;
        p.drawComplexControl(QStyle::CC_ComboBox, opt);
        p.drawControl(QStyle::CE_ComboBoxLabel, opt);
    }
};

// Button ids are the positions in `names`, and EditProduct uses them as page indexes of its stack.
// `names` must not be empty, since button 0 is checked without a test.
QWidget* pillBar(QButtonGroup* group, const QStringList& names, QWidget* parent) {
    auto* bar = new QWidget(parent);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    for (int i = 0; i < names.size(); ++i) {
        auto* b = new QPushButton(names[i], bar);
        b->setCheckable(true);
        b->setCursor(Qt::PointingHandCursor);
        // Twice the 19 px corner radius of the style below, which makes the ends half circles;
        // change both together.
        b->setMinimumHeight(38);
        // The checked pill is drawn bold, so the width is measured in bold, or the text could be
        // clipped once it is chosen. The 44 covers the two 18 px paddings plus 8 spare: a 60 px
        // text gives a minimum of 104.
        QFont bold = b->font();
        bold.setBold(true);
        b->setMinimumWidth(QFontMetrics(bold).horizontalAdvance(names[i]) + 44);
        b->setStyleSheet(QStringLiteral(
            "QPushButton { background: #F2F4F3; color: #424242; border: none; border-radius: 19px; padding: 0 18px; }"
            "QPushButton:checked { background: #0D6646; color: white; font-weight: 700; }"));
        group->addButton(b, i);
        row->addWidget(b);
    }
    row->addStretch(1);
    // Checking from code does not emit idClicked, so no page switch follows; it matches the stack,
    // which starts on its first page.
    group->button(0)->setChecked(true);
    return bar;
}

}  // namespace

// --- basic info ----------------------------------------------------------------------------------

BasicInfoTab::BasicInfoTab(CatalogueDeps deps, QList<POSCategory> categories, POSProduct product,
                           std::function<void(const POSProduct&)> onChanged, std::function<void(const QString&)> onDeleted,
                           QWidget* parent)
    : QWidget(parent),
      deps_(std::move(deps)),
      categories_(std::move(categories)),
      product_(std::move(product)),
      onChanged_(std::move(onChanged)),
      onDeleted_(std::move(onDeleted)),
      categoryId_(product_.categoryId),
      taxGroupId_(product_.taxGroupId) {
    setObjectName(QStringLiteral("basicInfoTab"));
    const qint64 multiplier = MainDB(deps_.configs).priceMultiplier();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 8, 0, 0);
    outer->setSpacing(12);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* holder = new QWidget(scroll);
    auto* holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(4, 4, 4, 4);
    auto* card = new EditorSurface(holder);
    holderLayout->addWidget(card);
    holderLayout->addStretch(1);
    scroll->setWidget(holder);
    whiteScrollArea(scroll, holder);
    outer->addWidget(scroll, 1);
    QLayout* c = card->layout();

    c->addWidget(editorSectionTitle(QStringLiteral("Basic Information"),
                                    QStringLiteral("Keep the product identity, tax behavior, and inventory metadata "
                                                   "clean and consistent."),
                                    nullptr, card));
    name_ = new QLineEdit(product_.name, card);
    name_->setPlaceholderText(QStringLiteral("Fresh Orange Juice"));
    c->addWidget(labelledField(QStringLiteral("Product Name *"), name_, card, &nameError_));

    // Four columns from 800 px, two from 440, else one: a group 799 wide still has two.
    auto* group = new DetailFields(
        [](int w) { return w >= 800 ? 4 : (w >= 440 ? 2 : 1); }, 12, card);
    inventoryGroup_ = group;
    mode_ = new InventoryModeBox(card);
    for (const InventoryModeChoice& m : inventoryModeChoices()) mode_->addItem(m.label, m.value);
    // findData() gives -1 for a mode that is not among the choices; the first one is then
    // selected, and a save writes that choice, because editedProduct() reads this box.
    mode_->setCurrentIndex(std::max(0, mode_->findData(product_.inventoryMode)));
    group->addField(labelledField(QStringLiteral("Inventory Mode"), mode_, group));
    stock_ = new QLineEdit(QString::number(product_.resolvedStockQuantity()), card);
    stock_->setValidator(priceFormatter(multiplier, stock_));
    stock_->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    group->addField(labelledField(QStringLiteral("Stock Quantity"), stock_, group));
    // Zero means the alert is off and is shown as an empty field, so the placeholder explains it.
    // editedProduct() turns the empty field back into 0.
    const qint64 alert = product_.resolvedMinStockAlert();
    alert_ = new QLineEdit(alert == 0 ? QString() : QString::number(alert), card);
    alert_->setPlaceholderText(QStringLiteral("0 = off"));
    alert_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), alert_));
    group->addField(labelledField(QStringLiteral("Low stock Alert"), alert_, group, &alertError_));
    barcode_ = new QLineEdit(product_.resolvedBarcode(), card);
    barcode_->setPlaceholderText(QStringLiteral("Scan or enter barcode"));
    auto* barcodeBox = new QWidget(group);
    auto* br = new QHBoxLayout(barcodeBox);
    br->setContentsMargins(0, 0, 0, 0);
    br->addWidget(labelledField(QStringLiteral("Barcode"), barcode_, barcodeBox), 1);
    if (shopIsRetail(deps_.configs)) {
        // The barcode image preview of the barcode generator (through the deps' hook).
        barcodeImage_ = new QToolButton(barcodeBox);
        barcodeImage_->setToolTip(QStringLiteral("Generate barcode PNG"));
        barcodeImage_->setAccessibleName(QStringLiteral("Generate barcode PNG"));
        barcodeImage_->setIcon(lineIcon(LineIcon::Print, theme::kBrand, 20));
        barcodeImage_->setFixedSize(38, 38);
        // textChanged fires on later edits, not for the text given to the constructor, so the
        // starting state is set by hand.
        barcodeImage_->setEnabled(!barcode_->text().trimmed().isEmpty());
        br->addWidget(barcodeImage_, 0, Qt::AlignBottom);
        connect(barcode_, &QLineEdit::textChanged, this,
                [this](const QString& t) { barcodeImage_->setEnabled(!t.trimmed().isEmpty()); });
        // The hook is optional. It receives the texts now in the fields, which may not be saved
        // yet.
        connect(barcodeImage_, &QToolButton::clicked, this, [this] {
            if (deps_.showBarcode) deps_.showBarcode(this, barcode_->text(), name_->text());
        });
    }
    group->addField(barcodeBox);
    c->addWidget(group);

    auto* halves = new QHBoxLayout;
    halves->setSpacing(12);
    category_ = new QComboBox(card);
    category_->setPlaceholderText(QStringLiteral("Select category"));
    for (const POSCategory& cat : categories_) category_->addItem(cat.name, cat.id.value_or(QString()));
    // An id missing from the list gives index -1 and shows the placeholder, while categoryId_
    // keeps the product's own id, so saving does not drop the category.
    category_->setCurrentIndex(categoryId_ ? category_->findData(*categoryId_) : -1);
    halves->addWidget(labelledField(QStringLiteral("Category"), category_, card), 1, Qt::AlignTop);
    auto* taxColumn = new QWidget(card);
    auto* tv = new QVBoxLayout(taxColumn);
    tv->setContentsMargins(0, 0, 0, 0);
    taxGroup_ = new QComboBox(taxColumn);
    taxGroup_->setPlaceholderText(QStringLiteral("Use branch default"));
    tv->addWidget(labelledField(QStringLiteral("Tax Group"), taxGroup_, taxColumn));
    auto* lineRow = new QHBoxLayout;
    taxLine_ = new QLabel(taxColumn);
    taxLine_->setObjectName(QStringLiteral("taxLine"));
    taxLine_->setStyleSheet(QStringLiteral("color: #9E9E9E; font-size: 12px;"));
    taxLine_->setMinimumWidth(40);
    // With the Ignored policy a long status text does not widen the column; refreshTaxLine() cuts
    // it to the width the layout gives.
    taxLine_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    lineRow->addWidget(taxLine_, 1);
    taxRefresh_ = new QPushButton(lineIcon(LineIcon::Refresh, theme::kBrand, 16), QStringLiteral("Refresh"), taxColumn);
    taxRefresh_->setFlat(true);
    taxRefresh_->setCursor(Qt::PointingHandCursor);
    taxRefresh_->setStyleSheet(QStringLiteral("QPushButton { color: #0D6646; border: none; font-weight: 600; }"));
    lineRow->addWidget(taxRefresh_);
    tv->addLayout(lineRow);
    halves->addWidget(taxColumn, 1, Qt::AlignTop);
    c->addItem(halves);

    auto* imageRow = new QHBoxLayout;
    imageRow->setSpacing(14);
    // The holder keeps a fixed place in the row while refreshPreview() swaps the image widget
    // inside it. Its size equals the 88 x 88 passed to the image.
    previewHolder_ = new QWidget(card);
    previewHolder_->setFixedSize(88, 88);
    new QVBoxLayout(previewHolder_);
    previewHolder_->layout()->setContentsMargins(0, 0, 0, 0);
    imageRow->addWidget(previewHolder_);
    image_ = new QLineEdit(product_.resolvedImageUrl(), card);
    image_->setPlaceholderText(QStringLiteral("https://..."));
    auto* imageField = labelledField(QStringLiteral("Image URL"), image_, card);
    imageField->setMaximumWidth(520);
    imageRow->addWidget(imageField, 1, Qt::AlignVCenter);
    c->addItem(imageRow);

    // The action bar sits in the outer layout and not in the scroll area, so the buttons stay in
    // view while the form scrolls.
    auto* actions = new EditorSurface(this, 14);
    buttons_ = new QBoxLayout(QBoxLayout::LeftToRight);
    buttons_->setSpacing(12);
    delete_ = outlineButton(QStringLiteral("Delete Product"), actions, true);
    save_ = brandButton(QStringLiteral("Save Changes"), actions);
    buttons_->addWidget(delete_);
    buttons_->addStretch(1);
    buttons_->addWidget(save_);
    actions->layout()->addItem(buttons_);
    outer->addWidget(actions);

    // The cached lists fill the box before any network answer. If a cache read throws
    // JsonReadError, the form still opens with what was read so far, and the refresh at the end of
    // the constructor tries again.
    TaxConfigs configs(deps_.configs, deps_.main);
    try {
        taxGroups_ = configs.cachedTaxGroups();
        taxes_ = configs.cachedTaxes();
    } catch (const JsonReadError&) {
    }
    fillTaxGroups();
    refreshTaxLine();
    refreshPreview();
    const bool canUpdate = ProductPermissions::canUpdateProduct(deps_.auth.currentSession());
    save_->setEnabled(canUpdate);
    delete_->setEnabled(ProductPermissions::canDeleteProduct(deps_.auth.currentSession()));

    // `activated` is emitted for a choice by the user and not for index changes from code, so
    // filling the boxes leaves categoryId_ and taxGroupId_ alone.
    connect(category_, &QComboBox::activated, this, [this](int i) { categoryId_ = category_->itemData(i).toString(); });
    connect(taxGroup_, &QComboBox::activated, this, [this](int i) {
        const QVariant id = taxGroup_->itemData(i);
        // The "Use branch default" entry carries an invalid QVariant, which becomes nullopt: no
        // group of the product's own.
        taxGroupId_ = id.isValid() && !id.toString().isEmpty() ? std::optional<QString>(id.toString()) : std::nullopt;
    });
    connect(image_, &QLineEdit::textChanged, this, &BasicInfoTab::refreshPreview);
    connect(taxRefresh_, &QPushButton::clicked, this, [this] { refreshTaxes(); });
    connect(save_, &QPushButton::clicked, this, [this] { save(); });
    connect(delete_, &QPushButton::clicked, this, &BasicInfoTab::requestDelete);
    // Rights can change while the form is open. This may enable Save during a running request, but
    // save() and requestDelete() still return early on busy_.
    connect(&deps_.auth, &AuthRepository::currentSessionChanged, this, [this] {
        save_->setEnabled(ProductPermissions::canUpdateProduct(deps_.auth.currentSession()));
        delete_->setEnabled(ProductPermissions::canDeleteProduct(deps_.auth.currentSession()));
    });
    // Runs up to its first wait inside the constructor and is not awaited. It comes last because
    // it already writes the tax line, and on finishing refills the tax group box.
    refreshTaxes();
}

// isHidden() tells whether the label itself was hidden, so the answer is right even when the whole
// tab is not on screen, where isVisible() would be false.
QString BasicInfoTab::nameError() const { return nameError_->isHidden() ? QString() : nameError_->text(); }
QString BasicInfoTab::alertError() const { return alertError_->isHidden() ? QString() : alertError_->text(); }
// The cast relies on the constructor storing a DetailFields in inventoryGroup_.
int BasicInfoTab::inventoryColumns() const { return static_cast<DetailFields*>(inventoryGroup_)->columnsInUse(); }
bool BasicInfoTab::buttonsStacked() const { return buttons_->direction() == QBoxLayout::TopToBottom; }

// Below 440 px the two buttons are stacked and stretched over the width; from 440 up they stand
// side by side at their preferred width.
void BasicInfoTab::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const bool narrow = width() < 440;
    buttons_->setDirection(narrow ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    for (QPushButton* b : {delete_, save_})
        b->setSizePolicy(narrow ? QSizePolicy::Expanding : QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// Rebuilds the choices from taxGroups_ and taxes_, with taxGroupId_ deciding the selection and not
// the other way round. A refresh therefore cannot change the group that a save sends. The blocker
// keeps the clearing and refilling from emitting index changes.
void BasicInfoTab::fillTaxGroups() {
    const QSignalBlocker block(taxGroup_);
    taxGroup_->clear();
    taxGroup_->addItem(QStringLiteral("Use branch default"), QVariant());
    // With no chosen group there is nothing to look for, and the default entry at index 0 is
    // selected.
    bool chosenShown = !taxGroupId_;
    for (const TaxGroup& g : activeTaxGroups(taxGroups_)) {
        taxGroup_->addItem(taxGroupChoiceLabel(g, taxes_), g.id);
        if (taxGroupId_ && g.id == *taxGroupId_) chosenShown = true;
    }
    // A chosen group that is not offered shows the hint but stays chosen.
    taxGroup_->setCurrentIndex(!chosenShown ? -1 : (taxGroupId_ ? taxGroup_->findData(*taxGroupId_) : 0));
}

// The hint to add groups appears when no active group can be offered, even if inactive ones were
// loaded. An empty cloud list gives "Synced · 0 groups · Add in Dashboard"; before a first status
// exists, the last text stands alone.
QString BasicInfoTab::taxLineText() const {
    if (!activeTaxGroups(taxGroups_).isEmpty()) return taxStatus_;
    if (!taxStatus_.isEmpty()) return taxStatus_ + QStringLiteral(" · Add in Dashboard");
    return QStringLiteral("Add tax groups in Dashboard");
}

// The tooltip keeps the full text, since the label may show it cut with an ellipsis.
void BasicInfoTab::refreshTaxLine() {
    const QString text = taxLineText();
    taxLine_->setToolTip(text);
    taxLine_->setText(taxLine_->fontMetrics().elidedText(text, Qt::ElideRight, std::max(40, taxLine_->width())));
    if (taxLine_->width() < 60) taxLine_->setText(text);  // before the first layout
}

// Called once by the constructor and then on each edit of the address. The old image goes through
// deleteLater(), so it is destroyed back in the event loop and not in the middle of handling the
// edit. Text that isWebAddress() rejects, such as a half-typed address, is passed on as an empty
// one.
void BasicInfoTab::refreshPreview() {
    if (preview_) preview_->deleteLater();
    const QString address = image_->text().trimmed();
    auto* fallback = new QLabel;
    fallback->setAlignment(Qt::AlignCenter);
    fallback->setPixmap(lineIconPixmap(LineIcon::Category, theme::kGrey500, 32));
    fallback->setStyleSheet(QStringLiteral("background: #F5F5F5; border-radius: 14px;"));
    preview_ = new CachedRemoteImage(deps_.images, isWebAddress(address) ? address : QString(),
                                     CachedRemoteImage::Fit::cover, fallback, 14.0, QSize(88, 88), previewHolder_);
    preview_->setObjectName(QStringLiteral("imagePreview"));
    previewHolder_->layout()->addWidget(preview_);
}

// Pulls the tax groups from the cloud, then refills the box and the status line. One run at a
// time: a call during a running refresh returns at once and emits nothing. taxesRefreshed follows
// a failed pull as well as a good one, but not when the tab was deleted while waiting.
QCoro::Task<void> BasicInfoTab::refreshTaxes() {
    if (refreshing_) co_return;
    refreshing_ = true;
    taxStatus_ = QStringLiteral("Syncing…");
    refreshTaxLine();
    QPointer<BasicInfoTab> self(this);
    POSServerService& server = deps_.server;
    TaxConfigs configs(deps_.configs, deps_.main);
    PosTaxes client(server, configs);
    bool pulled = false;
    QList<TaxGroup> groups;
    try {
        auto pull = client.refreshFromCloud();
        pulled = co_await std::move(pull);
        // The tab may have been deleted during the wait, so no member may be touched before this
        // test.
        if (!self) co_return;
        auto list = client.listTaxGroups();
        groups = co_await std::move(list);
    } catch (const std::exception&) {
        // An exception from the pull or the listing falls back to the cache. If that read fails
        // too, `groups` stays empty and the box offers just the default entry.
        if (!self) co_return;
        try {
            groups = configs.cachedTaxGroups();
        } catch (const std::exception&) {
        }
    }
    if (!self) co_return;
    refreshing_ = false;
    taxGroups_ = groups;
    // Read before fillTaxGroups(), which needs the taxes for its labels. On failure the earlier
    // list stays in use.
    try {
        taxes_ = configs.cachedTaxes();
    } catch (const std::exception&) {
    }
    // The count covers inactive groups too, though the box leaves them out. One group after a good
    // pull reads "Synced · 1 group"; three after a failed one read "Cloud sync failed · showing 3
    // cached".
    const QString count = QString::number(groups.size());
    taxStatus_ = pulled ? QStringLiteral("Synced · ") + count + QStringLiteral(" group") +
                              (groups.size() == 1 ? QString() : QStringLiteral("s"))
                        : QStringLiteral("Cloud sync failed · showing ") + count + QStringLiteral(" cached");
    fillTaxGroups();
    refreshTaxLine();
    emit taxesRefreshed();
}

// Starts from a copy of product_, so whatever the form does not edit is carried over. The count is
// a parameter because the adjustment dialog may have settled on another number than the one typed.
POSProduct BasicInfoTab::editedProduct(qint64 stock) const {
    POSProduct p = product_;
    const QString address = image_->text().trimmed();
    p.name = name_->text().trimmed();
    p.categoryId = categoryId_;
    if (!address.isEmpty()) p.imageUrl = address;
    p.inventoryMode = mode_->currentData().toString();
    p.taxGroupId = taxGroupId_;
    p.metadata.insert(QStringLiteral("stock"), stock);
    // Text that does not read as a whole number counts as 0, which turns the alert off; save() has
    // already refused such text unless it is blank.
    p.metadata.insert(QStringLiteral("minStockAlert"), wholeNumber(alert_->text()).value_or(0));
    p.metadata.insert(QStringLiteral("barcode"), barcode_->text().trimmed());
    // The address is stored under both spellings of the key, so the two must be kept in step.
    p.metadata.insert(QStringLiteral("image_url"), address);
    p.metadata.insert(QStringLiteral("imageUrl"), address);
    return p;
}

// Builds the request from the product's JSON. With an adjustment, its payload is laid over it, and
// a payload key replaces the product's value of the same name.
QJsonObject BasicInfoTab::updateBody(const POSProduct& edited, const std::optional<StockAdjustmentResult>& adjustment) const {
    QJsonObject body = edited.toJson();
    if (adjustment) {
        const QJsonObject payload = adjustment->toPayload();
        for (auto it = payload.begin(); it != payload.end(); ++it) body.insert(it.key(), it.value());
    } else {
        // Without an adjustment the count stays the server's: a cached count would undo sales
        // made since the product was loaded.
        body.remove(QStringLiteral("stock"));
    }
    return body;
}

// Checks the fields, settles the stock count, sends the product and reports the result.
// saveFinished is emitted after a cancelled dialog, a failed request and a success, but not when
// the early checks stop the save or the tab is deleted while waiting.
QCoro::Task<void> BasicInfoTab::save() {
    if (busy_ || !ProductPermissions::canUpdateProduct(deps_.auth.currentSession())) co_return;
    const bool nameBad = name_->text().trimmed().isEmpty();
    nameError_->setText(nameBad ? QStringLiteral("Please enter a product name") : QString());
    nameError_->setVisible(nameBad);
    // A blank alert is valid and means off; other text must read as a whole number. Both fields
    // are checked before returning, so both messages can show together.
    const bool alertBad = !alert_->text().trimmed().isEmpty() && !wholeNumber(alert_->text());
    alertError_->setText(alertBad ? QStringLiteral("Enter a valid whole number") : QString());
    alertError_->setVisible(alertBad);
    if (nameBad || alertBad) co_return;

    // Set before the dialog opens, so a second save or a delete cannot start while it waits for an
    // answer.
    busy_ = true;
    QPointer<BasicInfoTab> self(this);
    qint64 stock = wholeNumber(stock_->text()).value_or(0);
    std::optional<StockAdjustmentResult> adjustment;
    const qint64 current = product_.resolvedStockQuantity();
    // A changed count has to be confirmed as an adjustment. With 12 loaded and 15 typed, the
    // dialog gets both; if it returns 14, then 14 goes into the field and the request. An
    // unchanged count skips the dialog.
    if (stock != current) {
        auto dialog = showStockAdjustDialog(this, current, name_->text().trimmed(), stock);
        adjustment = co_await std::move(dialog);
        if (!self) co_return;
        // Cancelling sends nothing and leaves the form as typed, so the user can go on editing.
        if (!adjustment) {
            busy_ = false;
            emit saveFinished();
            co_return;
        }
        stock = adjustment->count;
        stock_->setText(QString::number(stock));
    }
    const POSProduct edited = editedProduct(stock);
    const QJsonObject body = updateBody(edited, adjustment);
    // This copy belongs to the coroutine, so the request does not depend on the tab's own deps_ if
    // the tab is deleted while waiting.
    CatalogueDeps deps = deps_;
    std::optional<QJsonValue> saved;
    save_->setEnabled(false);
    try {
        PosProducts client(deps.server, &deps.cache, deps.licenseNumber());
        auto request = client.updateProduct(edited.id.value_or(QString()), body);
        saved = co_await std::move(request);
    } catch (const std::exception&) {
        saved.reset();
    }
    if (!self) co_return;
    busy_ = false;
    save_->setEnabled(ProductPermissions::canUpdateProduct(deps_.auth.currentSession()));
    // An exception and an empty answer end here alike: product_ keeps its old value and the typed
    // texts stay, ready for another try.
    if (!saved) {
        showFailureSnack(QStringLiteral("Unable to save product changes"), this);
        emit saveFinished();
        co_return;
    }
    // The next save starts from what was just sent. The server's answer is tested for presence,
    // and its content is not read back.
    product_ = edited;
    // The window and the callback are taken into locals first, because the signal or the callback
    // may lead to this tab being deleted. No member is used after them.
    QWidget* window = this->window();
    auto onChanged = onChanged_;
    emit saveFinished();
    if (onChanged) onChanged(edited);
    snack(QStringLiteral("Product Info Updated"), std::nullopt, std::nullopt, window);
}

// Rights and busy_ are checked here, before the question; the request itself starts from the
// dialog's confirm callback.
void BasicInfoTab::requestDelete() {
    if (busy_ || !ProductPermissions::canDeleteProduct(deps_.auth.currentSession())) return;
    auto* confirm = new ConfirmDialog(this, QStringLiteral("Delete Product"),
                                      QStringLiteral("This will permanently remove the product from your catalog."),
                                      QStringLiteral("Delete"), true, [this] { runDelete(); });
    confirm->setObjectName(QStringLiteral("deleteProductConfirm"));
    confirm->open();
}

// busy_ keeps a save from starting meanwhile. deleteFinished is emitted on success and on failure,
// unless the tab is gone by then.
QCoro::Task<void> BasicInfoTab::runDelete() {
    busy_ = true;
    QPointer<BasicInfoTab> self(this);
    CatalogueDeps deps = deps_;
    const QString id = product_.id.value_or(QString());
    JsonReply reply;
    try {
        PosProducts client(deps.server, &deps.cache, deps.licenseNumber());
        auto request = client.deleteProduct(id);
        reply = co_await std::move(request);
    } catch (const std::exception& e) {
        // Turning the exception into a reply lets a lost connection and a refusal by the server
        // take the same failure path below.
        reply = failureReply(e);
    }
    if (!self) co_return;
    busy_ = false;
    if (!ProductPermissions::isSuccessResponse(reply)) {
        // The product is still there: the sidebar stays and nobody is told it went.
        showFailureSnack(ProductPermissions::extractErrorMessage(reply, QStringLiteral("Product deletion failed")), this);
        emit deleteFinished();
        co_return;
    }
    // Everything needed later is collected while the tab surely exists. The host then hears of the
    // deletion before the panel closes, and the message is shown on the window because the panel
    // is going away. Outside a SidePanel there is nothing to close.
    QWidget* window = this->window();
    auto onDeleted = onDeleted_;
    SidePanel* panel = SidePanel::of(this);
    emit deleteFinished();
    if (onDeleted) onDeleted(id);
    if (panel) panel->closeWith();
    snack(QStringLiteral("Product Deleted"), std::nullopt, std::nullopt, window);
}

// --- the editor ----------------------------------------------------------------------------------

EditProduct::EditProduct(CatalogueDeps deps, QList<POSCategory> categories, POSProduct product,
                         std::function<void(const POSProduct&)> onChanged, std::function<void(const QString&)> onDeleted,
                         QWidget* parent)
    : QWidget(parent), deps_(std::move(deps)), product_(std::move(product)), onChanged_(std::move(onChanged)) {
    setObjectName(QStringLiteral("editProduct"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 8, 0, 0);
    tabs_ = new QButtonGroup(this);
    tabs_->setExclusive(true);
    layout->addWidget(pillBar(tabs_, {QStringLiteral("Basic Info"), QStringLiteral("Variants"), QStringLiteral("Addons")}, this));
    stack_ = new QStackedWidget(this);
    layout->addWidget(stack_, 1);
    // The tabs report through this guarded callback, which does nothing once the editor is gone.
    // Deletion does not pass through the editor: onDeleted is handed straight to the basic tab.
    QPointer<EditProduct> self(this);
    const auto changed = [self](const POSProduct& p) {
        if (self) self->productChanged(p);
    };
    basic_ = new BasicInfoTab(deps_, std::move(categories), product_, changed, std::move(onDeleted), stack_);
    variants_ = new VariantsTab(deps_, product_, changed, stack_);
    addons_ = new AddonsTab(deps_, product_, changed, stack_);
    // The page order must match the order of the pill names above, since a button's id is used as
    // the page index.
    stack_->addWidget(basic_);
    stack_->addWidget(variants_);
    stack_->addWidget(addons_);
    connect(tabs_, &QButtonGroup::idClicked, this, &EditProduct::selectTab);
}

// Serves clicks as well as calls from code, so it also checks the button to keep pill and page in
// step. Checking does not emit idClicked, so it does not call itself again. An index without a
// button leaves both as they are.
void EditProduct::selectTab(int index) {
    if (QAbstractButton* b = tabs_->button(index)) b->setChecked(true);
    stack_->setCurrentIndex(index);
}

int EditProduct::currentTab() const { return stack_->currentIndex(); }

// A change saved in one tab has to reach the others: the basic tab, for one, builds its next
// request on its own copy and would send old values back. The host is told last, when the tabs
// already agree.
void EditProduct::productChanged(const POSProduct& product) {
    product_ = product;
    basic_->setProduct(product);
    variants_->setProduct(product);
    addons_->setProduct(product);
    if (onChanged_) onChanged_(product);
}

}  // namespace kelvora::app
