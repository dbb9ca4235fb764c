#include "screens/billing/retail/retail_product_area.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "screens/billing/barcode_scanner.h"
#include "components/common/line_icons.h"
#include "components/widgets/product_images.h"
#include "core/storage/app_cache_service.h"
#include "core/async/background_release.h"
#include "core/records/order_calculation.h"
#include "core/async/work_pool.h"
#include "services/main_db.h"
#include "theme/theme.h"
#include "utils/price.h"
#include "utils/text_cut.h"

namespace kelvora::app {

namespace {

constexpr int kNameHeight = 40;
constexpr int kCardPadding = 6;

QString chipStyle(bool selected) {
    return selected ? QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 17px;"
                                     " padding: 0 14px; }")
                          .arg(theme::kBrand.name())
                    : QStringLiteral("QPushButton { background: #F1F3F2; color: #1A1C1B; border: 1px solid #E0E0E0;"
                                     " border-radius: 17px; padding: 0 14px; } QPushButton:hover { background: #E8F1EC; }");
}

}  // namespace

RetailProductEntry retailProductEntry(const POSProduct& p) {
    // Made from its parts: a default product or variant reads the clock for its creation time,
    // which is most of the work over a store's catalogue.
    const double price = p.productVariants.isEmpty() ? 0 : resolveProductVariant(p).sellingPrice.value_or(0);
    QStringList skus;
    for (const POSProductVariant& v : p.productVariants) {
        const QString sku = v.sku.value_or(QString()).trimmed();
        if (!sku.isEmpty()) skus << sku.toLower();
    }
    return RetailProductEntry{p, p.name.toLower(), price, std::move(skus)};
}

QList<RetailProductEntry> retailProductEntries(const QList<POSProduct>& products) {
    return readInSlices<RetailProductEntry>(products.size(), [&products](qsizetype begin, qsizetype end) {
        QList<RetailProductEntry> out;
        out.reserve(end - begin);
        for (qsizetype i = begin; i < end; ++i) out << retailProductEntry(products.at(i));
        return out;
    });
}

std::shared_ptr<const RetailCatalogue> RetailCatalogue::of(const QList<POSProduct>& products, bool byCategory) {
    auto made = std::make_shared<RetailCatalogue>();
    made->entries = retailProductEntries(products);
    // The rows point into the entries where they now stay.
    const QList<RetailProductEntry>& entries = std::as_const(made->entries);
    made->rows.reserve(entries.size());
    for (const RetailProductEntry& e : entries) {
        made->rows << &e;
        if (byCategory && e.product.categoryId && !e.product.categoryId->isEmpty()) made->byCategory[*e.product.categoryId] << &e;
    }
    return made;
}

RetailProductLists RetailProductLists::of(const QList<POSCategory>& categories, std::shared_ptr<const RetailCatalogue> all,
                                          std::shared_ptr<const RetailCatalogue> most) {
    RetailProductLists lists;
    lists.all = std::move(all);
    lists.most = std::move(most);
    POSCategory mostChip;
    mostChip.name = QStringLiteral("Most Ordered");
    mostChip.id = RetailProductArea::kMostOrderedId;
    mostChip.productsCount = lists.most->entries.size();
    POSCategory every;
    every.name = QStringLiteral("All");
    every.id = RetailProductArea::kAllProductsId;
    every.productsCount = lists.all->entries.size();
    lists.chips << mostChip << every;
    for (const POSCategory& c : categories) {
        if (c.isActive) lists.chips << c;
    }
    return lists;
}

RetailProductLists RetailProductLists::of(const QList<POSCategory>& categories, const QList<POSProduct>& all,
                                          const QList<POSProduct>& mostOrdered) {
    return of(categories, RetailCatalogue::of(all, true), RetailCatalogue::of(mostOrdered));
}

// ---- model -----------------------------------------------------------------------------------

// ---- delegate --------------------------------------------------------------------------------

RetailProductDelegate::RetailProductDelegate(const Box& configs, ProductImages* images, QObject* parent)
    : QStyledItemDelegate(parent), configs_(configs), images_(images) {}

QSize RetailProductDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    return QSize(cellWidth_, cellWidth_ + kNameHeight + kCardPadding);
}

void RetailProductDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* model = dynamic_cast<const RetailProductModel*>(index.model());
    const RetailProductEntry* e = model ? model->entry(index.row()) : nullptr;
    if (!e) return;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(option.rect).adjusted(0.5, 0.5, -0.5 - RetailProductArea::kGap, -0.5 - RetailProductArea::kGap);
    const bool hovered = option.state & QStyle::State_MouseOver;
    p->setPen(QPen(hovered ? theme::kBrand : theme::kGrey300, 1));
    p->setBrush(Qt::white);
    p->drawRoundedRect(card, 10, 10);

    // The image tile: the product's picture cropped to fill it, a small spinner while it comes,
    // and the fallback (a light grey square with a picture mark) without one or when it fails.
    const qreal side = card.width() - 2 * kCardPadding;
    const QRectF tile(card.left() + kCardPadding, card.top() + kCardPadding, side, side);
    const ProductImages::State picture =
        ProductImages::paintPicture(images_, p, tile, e->product.resolvedImageUrl(), 8, theme::kGrey100);
    if (picture == ProductImages::State::none || picture == ProductImages::State::failed) {
        const int mark = std::max(16, int(side * 0.34));
        p->drawPixmap(QPointF(tile.center().x() - mark / 2.0, tile.center().y() - mark / 2.0),
                      lineIconPixmap(LineIcon::ImageOff, theme::kGrey500, mark));
    }

    QFont small = theme::appFont(11, QFont::Bold);
    p->setFont(small);
    const QFontMetrics sm(small);
    // The variants badge, when there are several.
    paintVariantsBadge(p, tile.topLeft() + QPointF(4, 4), sm, theme::withOpacity(theme::kInk, 0.75),
                       int(e->product.productVariants.size()));
    // The price badge, always.
    const QString price = displayAmount(e->price, MainDB(configs_).priceMultiplier());
    const QRectF priceBadge(tile.right() - 4 - (sm.horizontalAdvance(price) + 12), tile.top() + 4, sm.horizontalAdvance(price) + 12,
                            sm.height() + 4);
    p->setPen(QPen(theme::kFailure, 1));
    p->setBrush(QColor(0xFF, 0xFB, 0xFB));
    p->drawRoundedRect(priceBadge, 6, 6);
    p->setPen(theme::kFailure);
    p->drawText(priceBadge, Qt::AlignCenter, price);

    // The name under the tile, two lines at most.
    QFont nameFont = theme::appFont(12, QFont::DemiBold);
    p->setFont(nameFont);
    p->setPen(theme::kInk);
    const QRectF nameRect(card.left() + kCardPadding, tile.bottom() + 4, side, kNameHeight - 6);
    const QFontMetrics nm(nameFont);
    const QString name = RetailProductArea::cardName(e->product.name);
    // Word-wrapped into two lines; the second is elided.
    QString first = name;
    QString rest;
    if (nm.horizontalAdvance(name) > nameRect.width()) {
        int cut = name.size();
        while (cut > 1 && nm.horizontalAdvance(name.left(cut)) > nameRect.width()) --cut;
        const int space = name.left(cut + 1).lastIndexOf(QLatin1Char(' '));
        if (space > 0) cut = space;
        first = name.left(cut);
        rest = name.mid(cut).trimmed();
    }
    p->drawText(QRectF(nameRect.left(), nameRect.top(), nameRect.width(), nm.height()), Qt::AlignLeft | Qt::AlignVCenter, first);
    if (!rest.isEmpty()) {
        p->drawText(QRectF(nameRect.left(), nameRect.top() + nm.height(), nameRect.width(), nm.height()),
                    Qt::AlignLeft | Qt::AlignVCenter, nm.elidedText(rest, Qt::ElideRight, int(nameRect.width())));
    }
    p->restore();
}

// ---- area ------------------------------------------------------------------------------------

RetailProductArea::RetailProductArea(AppCacheService* cache, RemoteImageCache* images, const Box& configs,
                                     std::function<void(const POSProduct&)> onAddProduct, QWidget* parent)
    : ProductGridPane(2, std::move(onAddProduct), parent),
      cache_(cache),
      configs_(configs),
      all_(RetailCatalogue::of({})),
      most_(RetailCatalogue::of({})) {
    setObjectName(QStringLiteral("retailProductArea"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 0, 12, 0);
    column->setSpacing(8);

    search_ = new QLineEdit(this);
    search_->setObjectName(QStringLiteral("retailSearch"));
    BarcodeScanner::markSearchField(search_);
    search_->setPlaceholderText(QStringLiteral("Search items…"));
    search_->setFixedHeight(40);
    search_->addAction(lineIcon(LineIcon::Checklist, theme::kGrey500, 18), QLineEdit::LeadingPosition);
    column->addWidget(search_);
    connect(search_, &QLineEdit::textChanged, this, &RetailProductArea::setSearchText);

    auto* chipScroll = new QScrollArea(this);
    chipScroll->setFixedHeight(38);
    chipScroll->setFrameShape(QFrame::NoFrame);
    chipScroll->setWidgetResizable(true);
    chipScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);  // scrolled by wheel or drag
    auto* chipHolder = new QWidget(chipScroll);
    chipRow_ = new QHBoxLayout(chipHolder);
    chipRow_->setContentsMargins(0, 0, 0, 0);
    chipRow_->setSpacing(6);
    chipRow_->addStretch(1);
    chipScroll->setWidget(chipHolder);
    column->addWidget(chipScroll);

    auto* bodyHolder = new QWidget(this);
    makeGrid(bodyHolder, QStringLiteral("retailProductGrid"));
    images_ = new ProductImages(images, this);
    delegate_ = new RetailProductDelegate(configs_, images_, grid_);
    paintCardsWith(delegate_, images_);
    QLabel* empty = nullptr;
    QWidget* emptyPage = makeEmptyListPage(bodyHolder, QStringLiteral("No items"), 15, &empty);
    addPages(emptyPage, empty);
    column->addWidget(bodyHolder, 1);
    rebuildChips();
    recompute();
}

RetailProductArea::~RetailProductArea() {
    model_->setEntries({});  // the grid points into the entries
    releaseInBackground(std::move(all_));
    releaseInBackground(std::move(most_));
}

int RetailProductArea::columnsFor(int width) { return std::clamp(width / kCardWidth, 2, 8); }

QString RetailProductArea::cardName(const QString& name) { return subString(name, 28); }

void RetailProductArea::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (loaded_) return;
    loaded_ = true;
    if (cache_) scope_.start([this] { return load(); });
}

QCoro::Task<void> RetailProductArea::load() {
    QPointer<RetailProductArea> self(this);
    AppCacheService& cache = *cache_;
    const int ticket = ++listsTicket_;
    loading_ = true;
    try {
        auto categoriesTask = cache.getCategories();
        auto productsTask = cache.getProducts();
        auto mostTask = cache.getMostOrderedProducts();
        QList<POSCategory> categories = co_await std::move(categoriesTask);
        QList<POSProduct> products = co_await std::move(productsTask);
        if (!self || ticket != listsTicket_) {
            releaseInBackground(std::move(products));  // perhaps the last hold on a store's catalogue
            co_return;
        }
        // The entries are made on the work pool while the cache picks the most-ordered products,
        // and the catalogue it was given is let go there too.
        auto make = [products = std::move(products)] { return RetailCatalogue::of(products, true); };
        auto making = onWorkPool(std::move(make));
        QList<POSProduct> most = co_await std::move(mostTask);
        std::shared_ptr<const RetailCatalogue> all = co_await std::move(making);
        if (!self || ticket != listsTicket_) {
            releaseInBackground(std::move(all));
            co_return;
        }
        setLists(RetailProductLists::of(categories, std::move(all), RetailCatalogue::of(most)));
    } catch (const std::exception& e) {
        qDebug().noquote() << QStringLiteral("RetailProductArea load failed: ") + QString::fromUtf8(e.what());
    }
    if (self && ticket == listsTicket_) loading_ = false;
}

void RetailProductArea::setLists(const QList<POSCategory>& categories, const QList<POSProduct>& all,
                                 const QList<POSProduct>& mostOrdered) {
    setLists(RetailProductLists::of(categories, all, mostOrdered));
}

void RetailProductArea::setLists(RetailProductLists lists) {
    ++listsTicket_;
    loading_ = false;
    model_->setEntries({});  // the grid points into the entries it had
    releaseInBackground(std::exchange(all_, std::move(lists.all)));
    releaseInBackground(std::exchange(most_, std::move(lists.most)));
    chipList_ = std::move(lists.chips);
    if (most_->entries.isEmpty() && selected_ == kMostOrderedId) selected_ = kAllProductsId;
    rebuildChips();
    recompute();
}

void RetailProductArea::selectChip(const std::optional<QString>& chipId) {
    if (selected_ == chipId) return;
    selected_ = chipId;
    rebuildChips();
    recompute();
}

void RetailProductArea::setSearchText(const QString& text) {
    if (search_text_ == text) return;
    search_text_ = text;
    if (search_->text() != text) search_->setText(text);
    recompute();
}

QStringList RetailProductArea::chipLabels() const {
    QStringList out;
    for (const POSCategory& c : chipList_) out << c.name;
    return out;
}

void RetailProductArea::rebuildChips() {
    for (QPushButton* b : std::as_const(chipButtons_)) delete b;
    chipButtons_.clear();
    int at = 0;
    for (const POSCategory& c : std::as_const(chipList_)) {
        const std::optional<QString> id = c.id;
        auto* chip = new QPushButton(QStringLiteral("%1  %2").arg(c.name).arg(c.productsCount), chipRow_->parentWidget());
        chip->setFixedHeight(34);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setFont(theme::appFont(13, QFont::DemiBold));
        chip->setCheckable(true);
        chip->setChecked(id == selected_);
        chip->setStyleSheet(chipStyle(id == selected_));
        connect(chip, &QPushButton::clicked, this, [this, id] { selectChip(id); });
        chipRow_->insertWidget(at++, chip);
        chipButtons_ << chip;
    }
}

void RetailProductArea::recompute() {
    const bool most = selected_ == kMostOrderedId;
    const std::shared_ptr<const RetailCatalogue>& base = most ? most_ : all_;
    RetailCatalogue::Rows from = base->rows;
    // A category's chip shows its products of all, which are at hand: a tap never waits.
    if (!most && selected_ && !selected_->isEmpty() && *selected_ != kAllProductsId) from = all_->byCategory.value(*selected_);
    const QString query = search_text_.trimmed().toLower();
    LatestProductFilter<RetailProductEntry>::Match match;
    if (!query.isEmpty()) match = [query](const RetailProductEntry& e) { return e.lowerName.contains(query); };
    showMatching(base, std::move(from), std::move(match));
}

void RetailProductArea::placeCells() {
    const int width = std::max(0, grid_->viewport()->width());
    columns_ = columnsFor(width);
    // Each grid cell is a card and the gap after it; the columns fill the width exactly.
    // The grid keeps room for its scroll bar when it wraps the cells.
    const int room = width - grid_->style()->pixelMetric(QStyle::PM_ScrollBarExtent) - 2;
    const int step = std::max(40, room / columns_);
    const int card = step - kGap;
    delegate_->setCellWidth(step);
    grid_->setGridSize(QSize(step, card + kNameHeight + kCardPadding + kGap));
}

}  // namespace kelvora::app
