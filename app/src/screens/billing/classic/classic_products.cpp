#include "screens/billing/classic/classic_products.h"

#include <QDebug>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "screens/billing/barcode_scanner.h"
#include "components/common/line_icons.h"
#include "components/common/modal_sheet.h"
#include "components/widgets/product_images.h"
#include "core/storage/app_cache_service.h"
#include "core/async/background_release.h"
#include "core/formats/json_reader.h"
#include "core/async/work_pool.h"
#include "core/records/order_calculation.h"
#include "services/main_db.h"
#include "theme/theme.h"
#include "utils/price.h"

namespace kelvora::app {

namespace {

constexpr int kCardHeight = 84;
constexpr int kPickerRowHeight = 56;
const QColor kPriceGreen{0x2E, 0x7D, 0x32};

QListView* productList(QWidget* parent, ClassicProductModel* model, ClassicProductDelegate* delegate) {
    auto* list = new QListView(parent);
    list->setUniformItemSizes(true);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setFrameShape(QFrame::NoFrame);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list->setMouseTracking(true);
    list->setFocusPolicy(Qt::NoFocus);
    list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    model->setParent(list);
    delegate->setParent(list);
    list->setModel(model);
    list->setItemDelegate(delegate);
    return list;
}

}  // namespace

ClassicProductEntry ClassicProductEntry::of(const POSProduct& product) {
    const QString barcodeKey = QStringLiteral("barcode");
    const QString barcode = product.metadata.holds(barcodeKey) ? json::textOf(product.metadata.value(barcodeKey)) : QString();
    const QString stockKey = QStringLiteral("stock");
    // Made from its parts: a default product reads the clock for its creation time, which is
    // much of the work over a store's catalogue.
    return ClassicProductEntry{product,
                               product.name.toLower(),
                               barcode,
                               barcode.toLower(),
                               product.productVariants.isEmpty() ? 0 : resolveProductVariant(product).sellingPrice.value_or(0),
                               product.metadata.holds(stockKey) ? json::textOf(product.metadata.value(stockKey))
                                                                       : QStringLiteral("0")};
}

QList<ClassicProductEntry> ClassicProductEntry::allOf(const QList<POSProduct>& products) {
    return readInSlices<ClassicProductEntry>(products.size(), [&products](qsizetype begin, qsizetype end) {
        QList<ClassicProductEntry> out;
        out.reserve(end - begin);
        for (qsizetype i = begin; i < end; ++i) out << of(products.at(i));
        return out;
    });
}

// ---- model -----------------------------------------------------------------------------------

// ---- delegate --------------------------------------------------------------------------------

ClassicProductDelegate::ClassicProductDelegate(const Box& configs, bool card, ProductImages* images, QObject* parent)
    : QStyledItemDelegate(parent), configs_(configs), card_(card), images_(images) {}

QSize ClassicProductDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return QSize(option.rect.width(), card_ ? kCardHeight : kPickerRowHeight);
}

void ClassicProductDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* model = dynamic_cast<const ClassicProductModel*>(index.model());
    const ClassicProductEntry* e = model ? model->entry(index.row()) : nullptr;
    if (!e) return;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const MainDB db(configs_);
    // The amount after the store currency's code, as the amounts of the cart read.
    const QString price = db.currency() + QStringLiteral(" ") + displayAmount(e->price, db.priceMultiplier());
    const bool hovered = option.state & QStyle::State_MouseOver;
    if (card_) {
        const QRectF card = QRectF(option.rect).adjusted(2.5, 3.5, -2.5, -3.5);
        // A soft shadow under the white card.
        p->setPen(Qt::NoPen);
        p->setBrush(QColor(0, 0, 0, 14));
        p->drawRoundedRect(card.translated(0, 1.5), 10, 10);
        p->setPen(QPen(hovered ? theme::kBrand : theme::kGrey300, 1));
        p->setBrush(Qt::white);
        p->drawRoundedRect(card, 10, 10);
        const QRectF tile(card.left() + 8, card.center().y() - 30, 60, 60);
        const ProductImages::State picture =
            ProductImages::paintPicture(images_, p, tile, e->product.resolvedImageUrl(), 8, theme::kGrey100);
        if (picture == ProductImages::State::none || picture == ProductImages::State::failed) {
            p->drawPixmap(QPointF(tile.center().x() - 14, tile.center().y() - 14),
                          lineIconPixmap(picture == ProductImages::State::failed ? LineIcon::ImageOff : LineIcon::Image,
                                         theme::kGrey500, 28));
        }
        const qreal x = tile.right() + 12;
        const qreal w = card.right() - 10 - x;
        QFont nameFont = theme::appFont(14, QFont::DemiBold);
        const QFontMetrics nm(nameFont);
        p->setFont(nameFont);
        p->setPen(theme::kInk);
        p->drawText(QRectF(x, tile.top(), w, 22), Qt::AlignLeft | Qt::AlignVCenter, nm.elidedText(e->product.name, Qt::ElideRight, int(w)));
        p->setFont(theme::appFont(14, QFont::Bold));
        p->setPen(kPriceGreen);
        p->drawText(QRectF(x, tile.top() + 20, w, 22), Qt::AlignLeft | Qt::AlignVCenter, price);
        p->setFont(theme::appFont(11));
        p->setPen(theme::kFailure);
        p->drawText(QRectF(x, tile.top() + 40, w, 18), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Stock: ") + e->stockText);
    } else {
        const QRectF row = QRectF(option.rect).adjusted(0, 0, 0, -1);
        if (hovered) p->fillRect(row, theme::kGrey50);
        p->fillRect(QRectF(row.left(), row.bottom(), row.width(), 1), theme::kGrey300);
        QFont small = theme::appFont(12, QFont::Bold);
        const QFontMetrics sm(small);
        const qreal badgeWidth = sm.horizontalAdvance(price) + 20;
        const QRectF badge(row.right() - 8 - badgeWidth, row.center().y() - 13, badgeWidth, 26);
        const qreal w = badge.left() - 12 - (row.left() + 12);
        QFont nameFont = theme::appFont(14, QFont::DemiBold);
        const QFontMetrics nm(nameFont);
        p->setFont(nameFont);
        p->setPen(theme::kInk);
        p->drawText(QRectF(row.left() + 12, row.top() + 6, w, 24), Qt::AlignLeft | Qt::AlignVCenter,
                    nm.elidedText(e->product.name, Qt::ElideRight, int(w)));
        p->setFont(theme::appFont(11));
        p->setPen(theme::kGrey700);
        p->drawText(QRectF(row.left() + 12, row.top() + 28, w, 20), Qt::AlignLeft | Qt::AlignVCenter, e->barcode);
        p->setPen(Qt::NoPen);
        p->setBrush(theme::kBrand);
        p->drawRoundedRect(badge, 8, 8);
        p->setFont(small);
        p->setPen(Qt::white);
        p->drawText(badge, Qt::AlignCenter, price);
    }
    p->restore();
}

// ---- the product panel -----------------------------------------------------------------------

BillingProducts::BillingProducts(AppCacheService* cache, RemoteImageCache* images, const Box& configs,
                                 std::function<void(const POSProduct&)> onAddProduct, QWidget* parent)
    : QWidget(parent), cache_(cache), configs_(configs), onAddProduct_(std::move(onAddProduct)),
      images_(new ProductImages(images, this)) {
    setObjectName(QStringLiteral("billingProducts"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#billingProducts { background: white; border-radius: 12px; }"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);
    auto* heading = new QLabel(QStringLiteral("Most Ordered"), this);
    heading->setFont(theme::appFont(18, QFont::Bold));
    heading->setStyleSheet(QStringLiteral("color: #1A1C1B;"));
    column->addWidget(heading);

    searchBox_ = new QWidget(this);
    searchBox_->setObjectName(QStringLiteral("classicSearchBox"));
    searchBox_->setAttribute(Qt::WA_StyledBackground);
    searchBox_->setCursor(Qt::PointingHandCursor);
    searchBox_->setFixedHeight(44);
    searchBox_->setStyleSheet(QStringLiteral("#classicSearchBox { background: #F5F5F5; border: 1px solid #E0E0E0; border-radius: 10px; }"));
    auto* sr = new QHBoxLayout(searchBox_);
    sr->setContentsMargins(12, 0, 12, 0);
    sr->setSpacing(8);
    auto* lens = new QLabel(searchBox_);
    lens->setPixmap(lineIconPixmap(LineIcon::Checklist, theme::kGrey500, 18));
    auto* hint = new QLabel(QStringLiteral("Search Products..."), searchBox_);
    hint->setFont(theme::appFont(14));
    hint->setStyleSheet(QStringLiteral("color: #9E9E9E; background: transparent;"));
    sr->addWidget(lens);
    sr->addWidget(hint, 1);
    searchBox_->installEventFilter(this);
    column->addWidget(searchBox_);

    auto* bodyHolder = new QWidget(this);
    body_ = new QStackedLayout(bodyHolder);
    model_ = new ClassicProductModel(this);
    list_ = productList(bodyHolder, model_, new ClassicProductDelegate(configs_, true, images_, this));
    list_->setObjectName(QStringLiteral("mostOrderedList"));
    connect(images_, &ProductImages::imageReady, list_->viewport(), qOverload<>(&QWidget::update));
    connect(images_, &ProductImages::spinnerTick, list_->viewport(), qOverload<>(&QWidget::update));
    connect(list_, &QListView::clicked, this, [this](const QModelIndex& index) { tapRow(index.row()); });
    emptyPage_ = makeEmptyListPage(bodyHolder, QStringLiteral("No frequent products yet"), 14, &empty_);
    body_->addWidget(list_);
    body_->addWidget(emptyPage_);
    body_->setCurrentWidget(emptyPage_);
    column->addWidget(bodyHolder, 1);
}

void BillingProducts::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (loaded_) return;
    loaded_ = true;
    if (cache_) scope_.start([this] { return loadMostUsed(); });
}

QCoro::Task<void> BillingProducts::loadMostUsed() {
    QPointer<BillingProducts> self(this);
    AppCacheService& cache = *cache_;
    QList<POSProduct> most;
    try {
        auto task = cache.getMostOrderedProducts();
        most = co_await std::move(task);
    } catch (const std::exception& e) {
        qDebug().noquote() << QStringLiteral("Most ordered products failed: ") + QString::fromUtf8(e.what());
    }
    if (!self) co_return;
    setProducts(most);
}

void BillingProducts::setProducts(const QList<POSProduct>& products) {
    entries_.clear();
    for (const POSProduct& p : products) entries_ << ClassicProductEntry::of(p);
    QList<const ClassicProductEntry*> shown;
    for (const ClassicProductEntry& e : std::as_const(entries_)) shown << &e;
    model_->setEntries(std::move(shown));
    body_->setCurrentWidget(entries_.isEmpty() ? emptyPage_ : static_cast<QWidget*>(list_));
}

QList<POSProduct> BillingProducts::shownProducts() const {
    QList<POSProduct> out;
    for (const ClassicProductEntry& e : entries_) out << e.product;
    return out;
}

void BillingProducts::tapRow(int row) {
    const ClassicProductEntry* e = model_->entry(row);
    if (!e || !onAddProduct_) return;
    const POSProduct product = e->product;
    onAddProduct_(product);
}

ModalSheet* BillingProducts::openSearch() {
    QPointer<BillingProducts> self(this);
    return searchProduct(this, cache_, configs_, [self](const POSProduct& product, ModalSheet* sheet) {
        if (self && self->onAddProduct_) {
            const auto add = self->onAddProduct_;
            add(product);
        }
        if (sheet) sheet->close(QStringLiteral("selected"));
    });
}

bool BillingProducts::eventFilter(QObject* watched, QEvent* event) {
    if (watched == searchBox_ && event->type() == QEvent::MouseButtonRelease) {
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) openSearch();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// ---- the picker ------------------------------------------------------------------------------

SelectProduct::SelectProduct(AppCacheService* cache, const Box& configs, std::function<void(const POSProduct&)> onSelect,
                             QWidget* parent)
    : QWidget(parent), cache_(cache), onSelect_(std::move(onSelect)) {
    setObjectName(QStringLiteral("selectProduct"));
    setFixedWidth(400);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 18, 20, 18);
    column->setSpacing(12);
    auto* title = new QLabel(QStringLiteral("Select Product"), this);
    title->setFont(theme::appFont(18, QFont::Bold));
    title->setStyleSheet(QStringLiteral("color: #1A1C1B;"));
    column->addWidget(title);
    search_ = new QLineEdit(this);
    search_->setObjectName(QStringLiteral("selectProductSearch"));
    BarcodeScanner::markSearchField(search_);
    search_->setPlaceholderText(QStringLiteral("Search Product"));
    search_->setFixedHeight(40);
    column->addWidget(search_);
    model_ = new ClassicProductModel(this);
    list_ = productList(this, model_, new ClassicProductDelegate(configs, false, nullptr, this));
    list_->setObjectName(QStringLiteral("selectProductList"));
    list_->setMinimumHeight(200);
    column->addWidget(list_);
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        const QString query = text.trimmed().toLower();
        if (query == query_) return;
        query_ = query;
        applyFilter();
    });
    connect(list_, &QListView::clicked, this, [this](const QModelIndex& index) { pick(index.row()); });
    QTimer::singleShot(0, search_, [field = search_] { field->setFocus(); });
}

void SelectProduct::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (QWidget* w = window()) list_->setFixedHeight(std::max(200, w->height() / 2));
}

SelectProduct::~SelectProduct() {
    model_->setEntries({});  // the list points into the entries
    releaseInBackground(std::move(allRows_));
    releaseInBackground(std::move(all_));
}

QCoro::Task<void> SelectProduct::loadProducts() {
    if (!cache_) co_return;
    QPointer<SelectProduct> self(this);
    AppCacheService& cache = *cache_;
    const int ticket = ++entriesTicket_;
    QList<ClassicProductEntry> entries;
    try {
        auto task = cache.getProducts();
        QList<POSProduct> products = co_await std::move(task);
        if (!self || ticket != entriesTicket_) {
            releaseInBackground(std::move(products));  // perhaps the last hold on a store's catalogue
            co_return;
        }
        // A store's catalogue makes a quarter of a million entries: they are made on a worker,
        // where the list it was given is let go too.
        auto make = [products = std::move(products)] { return ClassicProductEntry::allOf(products); };
        auto making = onWorkPool(std::move(make));
        entries = co_await std::move(making);
    } catch (const std::exception& e) {
        qDebug().noquote() << QStringLiteral("Products for the picker failed: ") + QString::fromUtf8(e.what());
    }
    if (!self || ticket != entriesTicket_) {
        releaseInBackground(std::move(entries));
        co_return;
    }
    setEntries(std::move(entries));
}

void SelectProduct::setProducts(const QList<POSProduct>& products) { setEntries(ClassicProductEntry::allOf(products)); }

void SelectProduct::setEntries(QList<ClassicProductEntry> entries) {
    ++entriesTicket_;
    model_->setEntries({});  // the list points into the entries it had
    auto held = std::make_shared<const QList<ClassicProductEntry>>(std::move(entries));
    QList<const ClassicProductEntry*> rows;
    rows.reserve(held->size());
    for (const ClassicProductEntry& e : *held) rows << &e;
    releaseInBackground(std::exchange(allRows_, std::move(rows)));
    releaseInBackground(std::exchange(all_, std::move(held)));
    applyFilter();
}

bool SelectProduct::matches(const ClassicProductEntry& e, const QString& query) {
    return query.isEmpty() || e.lowerName.contains(query) || (!e.lowerBarcode.isEmpty() && e.lowerBarcode.contains(query));
}

QList<const ClassicProductEntry*> SelectProduct::filter(const QList<ClassicProductEntry>& all, const QString& query) {
    const QString q = query.trimmed().toLower();
    QList<const ClassicProductEntry*> out;
    for (const ClassicProductEntry& e : all) {
        if (matches(e, q)) out << &e;
    }
    return out;
}

void SelectProduct::applyFilter() {
    LatestProductFilter<ClassicProductEntry>::Match match;
    if (!query_.isEmpty()) match = [query = query_](const ClassicProductEntry& e) { return matches(e, query); };
    filter_.run(all_, allRows_, std::move(match), [this, keep = all_](QList<const ClassicProductEntry*> rows) {
        model_->setEntries(std::move(rows), keep);
    });
}

QList<POSProduct> SelectProduct::filteredProducts() const {
    QList<POSProduct> out;
    for (int i = 0; i < model_->rowCount(); ++i) out << model_->entry(i)->product;
    return out;
}

void SelectProduct::pick(int row) {
    const ClassicProductEntry* e = model_->entry(row);
    if (!e || !onSelect_) return;
    const POSProduct product = e->product;
    const auto onSelect = onSelect_;  // the callback may close the picker
    onSelect(product);
}

ModalSheet* searchProduct(QWidget* from, AppCacheService* cache, const Box& configs,
                          std::function<void(const POSProduct&, ModalSheet*)> onSelect) {
    auto holder = std::make_shared<QPointer<ModalSheet>>();
    auto* picker = new SelectProduct(cache, configs, [holder, onSelect = std::move(onSelect)](const POSProduct& product) {
        if (onSelect) onSelect(product, holder->data());
    });
    ModalSheet* sheet = showModalSheet(picker, from, {});
    if (!sheet) {
        delete picker;
        return nullptr;
    }
    *holder = sheet;
    picker->startLoading();
    return sheet;
}

}  // namespace kelvora::app
