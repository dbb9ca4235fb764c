/*
 * Shows the stock products in a modal card and hands back the one the user settles on. pick opens
 * the card and waits. A tile click, Enter in the search field and a product made in the add panel
 * all end in choose, which stores the product and accepts the card. The search text drives both
 * the visible tiles and what Enter acts on, because rebuild and submit read the same listed
 * products. The coroutines hold the card through a QPointer, since it may be destroyed while they
 * are suspended.
 */
#include "screens/purchase/stock_product_picker.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include "components/common/glossy_button.h"
#include "components/widgets/remote_image.h"
#include "core/storage/app_cache_service.h"
#include "core/session/product_permissions.h"
#include "screens/purchase/purchase_ui.h"
#include "services/main_db.h"
#include "theme/theme.h"
#include "utils/price.h"

namespace kelvora::app {

using namespace purchase_ui;

bool isStockProduct(const POSProduct& product, bool inventoryByDefault) {
    // The branch default counts for "inherit" alone: "track" passes even when inventoryByDefault
    // is false, and a mode that is neither string fails even when it is true.
    const bool tracks = product.inventoryMode == QLatin1String("track") ||
                        (product.inventoryMode == QLatin1String("inherit") && inventoryByDefault);
    // The id is tested for presence before it is dereferenced, so this order must stay.
    return tracks && product.id && !product.id->isEmpty() && product.defaultVariant().has_value();
}

namespace {

// A small label: a 12 px icon and 12-point text in the colour, on a 10 % tint of it.
QWidget* infoChip(Symbol symbol, const QString& text, const QColor& color, QWidget* parent) {
    auto* chip = new QWidget(parent);
    chip->setAttribute(Qt::WA_StyledBackground, true);
    chip->setProperty("chipColor", color.name());
    chip->setProperty("chipText", text);
    const QColor tint = theme::withOpacity(color, 0.10);
    chip->setObjectName(QStringLiteral("info-chip"));
    // The selector names the chip's object name, so the tint and rounding stay on the chip and
    // don't reach the labels inside it. Renaming a chip means changing its style sheet as well.
    chip->setStyleSheet(QStringLiteral("QWidget#info-chip { background: rgba(%1,%2,%3,%4); border-radius: 8px; }")
                            .arg(tint.red()).arg(tint.green()).arg(tint.blue()).arg(tint.alphaF()));
    auto* row = new QHBoxLayout(chip);
    row->setContentsMargins(8, 3, 8, 3);
    row->setSpacing(4);
    auto* icon = new QLabel(chip);
    icon->setPixmap(symbolIcon(symbol, color, 12).pixmap(12, 12));
    row->addWidget(icon);
    auto* label = new QLabel(text, chip);
    label->setFont(theme::appFont(12));
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color.name()));
    row->addWidget(label);
    return chip;
}

// Zero and negative stock are tested first, so a quantity of 0 gets kStockOut even if the product
// also reports low stock.
QColor stockColor(const POSProduct& p) {
    if (p.resolvedStockQuantity() <= 0) return kStockOut;
    if (p.isLowStock()) return kStockLow;
    return kStockFine;
}

class ProductTile : public QWidget {
  public:
    ProductTile(const POSProduct& p, qint64 multiplier, RemoteImageCache* images, std::function<void()> onTap, QWidget* parent)
        : QWidget(parent), onTap_(std::move(onTap)) {
        setObjectName(QStringLiteral("stock-product-") + p.id.value_or(QString()));
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_StyledBackground, true);
        // The selector is built from objectName(), so the name has to be set before this line.
        setStyleSheet(QStringLiteral("QWidget#%1 { border-radius: 12px; } QWidget#%1:hover { background: #F5F5F5; }").arg(objectName()));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(8, 8, 8, 8);
        row->setSpacing(12);
        // The box icon on light grey without a picture and when the picture cannot be loaded.
        auto* boxIcon = new QLabel;
        boxIcon->setAlignment(Qt::AlignCenter);
        boxIcon->setPixmap(symbolIcon(Symbol::Box, theme::kGrey500, 22).pixmap(22, 22));
        boxIcon->setStyleSheet(QStringLiteral("background: #EEEEEE; border-radius: 10px;"));
        auto* picture = new CachedRemoteImage(images, p.resolvedImageUrl(), CachedRemoteImage::Fit::cover, boxIcon, 10.0,
                                              QSize(44, 44), this);
        picture->setObjectName(QStringLiteral("stock-product-picture"));
        row->addWidget(picture, 0, Qt::AlignTop);
        auto* col = new QVBoxLayout;
        col->setSpacing(6);
        auto* name = new QLabel(p.name, this);
        name->setStyleSheet(QStringLiteral("font-weight: 600;"));
        name->setWordWrap(true);
        col->addWidget(name);
        auto* chips = new QHBoxLayout;
        chips->setSpacing(6);
        const QString barcode = p.resolvedBarcode();
        if (!barcode.isEmpty()) chips->addWidget(infoChip(Symbol::Barcode, barcode, theme::kGrey700, this));
        // A missing default variant or a missing cost price both show as a cost of 0.
        const double cost = p.defaultVariant() ? p.defaultVariant()->costPrice.value_or(0) : 0;
        chips->addWidget(infoChip(Symbol::Tag, QStringLiteral("Cost ") + displayAmount(cost, multiplier), theme::kGrey700, this));
        QWidget* stock = infoChip(Symbol::Box, QStringLiteral("Stock %1").arg(p.resolvedStockQuantity()), stockColor(p), this);
        stock->setObjectName(QStringLiteral("stock-chip"));
        // The copied style still selects #info-chip. Without this replacement the renamed chip
        // would lose its tint and rounded corners.
        stock->setStyleSheet(stock->styleSheet().replace(QStringLiteral("#info-chip"), QStringLiteral("#stock-chip")));
        chips->addWidget(stock);
        chips->addStretch();
        col->addLayout(chips);
        row->addLayout(col, 1);
    }

  protected:
    // The tap counts on release and inside the tile, so pressing, dragging off and letting go
    // cancels it.
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && rect().contains(e->pos())) onTap_();
    }

  private:
    std::function<void()> onTap_;
};

}  // namespace

// The products are listed as the caller passes them: isStockProduct is not applied here, so
// filtering is up to the caller.
StockProductPicker::StockProductPicker(QWidget* from, const PurchaseDeps& deps, QList<POSProduct> products)
    : ModalCard(from, 520, true), deps_(deps), products_(std::move(products)) {
    setObjectName(QStringLiteral("stock-product-picker"));
    content()->setContentsMargins(20, 20, 20, 20);
    content()->setSpacing(0);
    auto* body = new QWidget(this);
    // With the 20 px margins above and below, 480 makes the content 520 high.
    body->setFixedHeight(480);
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    auto* top = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("Select product"), body);
    title->setFont(theme::appFont(18, QFont::Bold));
    top->addWidget(title, 1);
    // Without an addProduct callback or the permission no button is built, and createButton()
    // returns null.
    if (deps_.addProduct && ProductPermissions::canCreateProduct(deps_.auth)) {
        auto* create = new GlossyButton(QStringLiteral("Add product"), body);
        create->setObjectName(QStringLiteral("stock-product-create"));
        create->setVariant(GlossyButtonVariant::secondary);
        create->setIcon(symbolIcon(Symbol::Plus, theme::kBrand));
        create->setButtonHeight(38);
        create->setAction([this] { createProduct(); });
        create_ = create;
        top->addWidget(create);
    }
    col->addLayout(top);
    col->addSpacing(12);
    search_ = new QLineEdit(body);
    search_->setObjectName(QStringLiteral("stock-product-search"));
    search_->setPlaceholderText(QStringLiteral("Search or scan"));
    search_->addAction(symbolIcon(Symbol::Scanner, theme::kGrey700), QLineEdit::LeadingPosition);
    search_->setMinimumHeight(44);
    connect(search_, &QLineEdit::textChanged, this, [this] { rebuild(); });
    connect(search_, &QLineEdit::returnPressed, this, [this] { submit(); });
    col->addWidget(search_);
    col->addSpacing(8);
    empty_ = new QLabel(QStringLiteral("No matching stock products"), body);
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setStyleSheet(QStringLiteral("color: #9E9E9E;"));
    col->addWidget(empty_, 1);
    auto* scroll = new QScrollArea(body);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* list = new QWidget;
    auto* listCol = new QVBoxLayout(list);
    listCol->setContentsMargins(0, 0, 0, 0);
    // Tiles get their own nested layout so that rebuild can empty it without removing the stretch
    // below, which keeps a short list at the top.
    rows_ = new QVBoxLayout;
    rows_->setSpacing(2);
    listCol->addLayout(rows_);
    listCol->addStretch();
    scroll->setWidget(list);
    transparentScroll(scroll);
    col->addWidget(scroll, 1);
    // rebuild finds the scroll area by this name, so it must be set before the call below.
    scroll->setObjectName(QStringLiteral("stock-product-list"));
    content()->addWidget(body);
    rebuild();
    // Queued, so the focus is set from the event loop after construction is over; the QPointer
    // covers a field that is gone by then.
    QMetaObject::invokeMethod(this, [s = QPointer<QLineEdit>(search_)] { if (s) s->setFocus(); }, Qt::QueuedConnection);
}

// The result comes from chosen_, not from the awaited int. It is empty when the card closes
// without a choice or no longer exists after the wait.
QCoro::Task<std::optional<POSProduct>> StockProductPicker::pick(QWidget* from, const PurchaseDeps& deps, QList<POSProduct> products) {
    QPointer<StockProductPicker> picker = new StockProductPicker(from, deps, std::move(products));
    QCoro::Task<int> waiting = openAndWait(picker);
    co_await waiting;
    co_return picker ? picker->chosen_ : std::nullopt;
}

bool StockProductPicker::matches(const POSProduct& product, const QString& query) {
    const QString q = query.trimmed().toLower();
    if (q.isEmpty()) return true;
    return product.name.toLower().contains(q) || product.resolvedBarcode().toLower().contains(q);
}

// Keeps the order of products_ and is worked out afresh from the search text on each call.
QList<POSProduct> StockProductPicker::listed() const {
    QList<POSProduct> out;
    for (const POSProduct& p : products_)
        if (matches(p, search_->text())) out << p;
    return out;
}

// isHidden() reads the label's own flag, so this also works while the card itself is not on
// screen.
QString StockProductPicker::emptyText() const { return empty_->isHidden() ? QString() : empty_->text(); }

// The first choice wins; later calls on a finished card do nothing. chosen_ is set before accept()
// so that it is in place when pick resumes.
void StockProductPicker::choose(const POSProduct& product) {
    if (isFinished()) return;
    chosen_ = product;
    accept();
}

// An exact barcode, compared case-sensitively over all products, goes before the filtered list.
// With barcodes "123" and "1234", entering "123" lists both but picks the first. If two products
// share the code, exactCount is 2 and the list holds at least two, so nothing is picked. With an
// empty field, Enter still picks when the list has a single product.
void StockProductPicker::submit() {
    const QString code = search_->text().trimmed();
    std::optional<POSProduct> exact;
    int exactCount = 0;
    for (const POSProduct& p : products_) {
        if (!code.isEmpty() && p.resolvedBarcode() == code) {
            ++exactCount;
            exact = p;
        }
    }
    if (exactCount == 1) return choose(*exact);
    const QList<POSProduct> shown = listed();
    if (shown.size() == 1) choose(shown.first());
}

QCoro::Task<void> StockProductPicker::createProduct() {
    QPointer<StockProductPicker> self(this);
    QList<POSCategory> categories;
    try {
        QCoro::Task<QList<POSCategory>> fetch = deps_.cache.getCategories();
        categories = co_await fetch;
    } catch (const std::exception& e) {
        // A failed fetch is logged and the add panel still opens, with no categories.
        qWarning().noquote() << "Categories for a new product failed:" << e.what();
    }
    // self must be tested first: after the wait the card may be destroyed, and isFinished() and
    // deps_ belong to it.
    if (!self || isFinished() || !deps_.addProduct) co_return;
    // Shared between this coroutine and the callback, so the slot stays valid for as long as
    // either holds it.
    auto made = std::make_shared<std::optional<POSProduct>>();
    QCoro::Task<void> panel = deps_.addProduct(this, categories, QStringLiteral("track"),
                                               [made](const POSProduct& p) { *made = p; });
    co_await panel;
    // A panel closed without making a product leaves the slot empty, and the picker stays open.
    if (!self || isFinished() || !made->has_value()) co_return;
    choose(**made);
}

void StockProductPicker::rebuild() {
    while (QLayoutItem* item = rows_->takeAt(0)) {
        // Deleting the layout item does not delete its widget, which would stay behind as a child
        // of the list.
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    const QList<POSProduct> shown = listed();
    const qint64 multiplier = MainDB(deps_.configs).priceMultiplier();
    // The message and the list are shown in turn, so whichever is visible takes the free height.
    empty_->setVisible(shown.isEmpty());
    if (auto* scroll = findChild<QScrollArea*>(QStringLiteral("stock-product-list"))) scroll->setVisible(!shown.isEmpty());
    // The lambda copies the product because the tile outlives the local list.
    for (const POSProduct& p : shown) rows_->addWidget(new ProductTile(p, multiplier, deps_.images, [this, p] { choose(p); }, nullptr));
}

}  // namespace kelvora::app
