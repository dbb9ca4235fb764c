/*
 * Shows the products of the cafeteria body: a rail of category chips above one section with a
 * search field and a grid of cards. The first show starts loadData(), which fetches the categories
 * and counts and fills the rail; selecting a chip then replaces the section, and the new section
 * loads its own products. Products become a shared catalogue whose entries the grid model points
 * into, so the model is emptied before a catalogue is let go. Loads are coroutines that may
 * outlive their widget, so they check a QPointer after each wait before they touch a member.
 */
#include "screens/billing/cafeteria/cafeteria_product_area.h"

#include <QDebug>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/async/task_scope.h"
#include "screens/billing/barcode_scanner.h"
#include "components/common/line_icons.h"
#include "components/widgets/product_images.h"
#include "core/storage/app_cache_service.h"
#include "core/async/background_release.h"
#include "core/formats/json_reader.h"
#include "core/async/work_pool.h"
#include "screens/billing/cafeteria_action_bar.h"
#include "screens/billing/layout/product_grid.h"
#include "services/main_db.h"
#include "theme/theme.h"
#include "utils/price.h"
#include "utils/text_cut.h"

namespace kelvora::app {

namespace {

// The pause between load attempts when the environment brings none of its own.
QCoro::Task<void> twoSeconds() { return pauseFor(std::chrono::seconds(2)); }

const QColor kBrandTint{0xE7, 0xF0, 0xEC};
const QColor kGround{0xF4, 0xF5, 0xF4};

// A magnifier; crossed out for "nothing found".
QPixmap searchMark(const QColor& color, int size, bool crossed = false) {
    QPixmap pm(size * 2, size * 2);
    pm.setDevicePixelRatio(2);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // The line is a twelfth of the size but at least 1.6: a mark of 18 gets 1.6, one of 48 gets 4.
    p.setPen(QPen(color, std::max(1.6, size / 12.0), Qt::SolidLine, Qt::RoundCap));
    const qreal r = size * 0.28;
    const QPointF c(size * 0.42, size * 0.42);
    p.drawEllipse(c, r, r);
    // 0.72 of the radius on both axes is about where the circle lies at 45 degrees, so the handle
    // starts on the ring.
    p.drawLine(c + QPointF(r * 0.72, r * 0.72), QPointF(size * 0.86, size * 0.86));
    if (crossed) p.drawLine(QPointF(size * 0.12, size * 0.12), QPointF(size * 0.88, size * 0.88));
    return pm;
}

QString barcodeOf(const POSProduct& p) {
    // A product without a barcode gives an empty text, which contains no typed text and so never
    // matches a search.
    const QJsonValue v = p.metadata.value(QStringLiteral("barcode"));
    return v.isUndefined() || v.isNull() ? QString() : json::textOf(v);
}

// A SKU holding the typed text, in any case ("demo-04" for "DEMO-04").
bool skuMatches(const RetailProductEntry& e, const QString& lower) {
    const QString typed = lower.trimmed();
    // Every string contains the empty one, so blank text would otherwise match each product that
    // has a SKU.
    if (typed.isEmpty()) return false;
    for (const QString& sku : e.lowerSkus)
        if (sku.contains(typed)) return true;
    return false;
}

}  // namespace

// ---- category chip ---------------------------------------------------------------------------

CategoryChip::CategoryChip(const POSCategory& category, bool selected, ProductImages* images, QWidget* parent)
    : QAbstractButton(parent), category_(category), selected_(selected), images_(images) {
    setCursor(Qt::PointingHandCursor);
    // Until a picture is there the chip paints the category mark, so it has to repaint when one
    // arrives.
    if (images_) connect(images_, &ProductImages::imageReady, this, qOverload<>(&QWidget::update));
    setText(category.name);
    setAccessibleName(category.name);
    setFixedHeight(60);
}

QString CategoryChip::countText() const { return QStringLiteral("%1 Items").arg(category_.productsCount); }

QSize CategoryChip::sizeHint() const {
    const QFontMetrics name(theme::appFont(14, QFont::Bold));
    const QFontMetrics count(theme::appFont(12));
    const int text = std::max(name.horizontalAdvance(category_.name), count.horizontalAdvance(countText()));
    // Left margin, picture, gap, the wider of the two texts, right margin. A text of 80 gives 156,
    // of which paintEvent() leaves 156 - 50 - 20 = 86 for it, so a chip at its hint shows the name
    // uncut.
    return QSize(10 + 40 + 10 + text + 16, 60);
}

void CategoryChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.setPen(selected_ ? QPen(theme::kBrand, 1.5) : QPen(theme::kGrey300, 1));
    p.setBrush(selected_ ? kBrandTint : QColor(Qt::white));
    p.drawRoundedRect(box, 12, 12);
    const QRectF picture(10, (height() - 40) / 2.0, 40, 40);
    p.setPen(Qt::NoPen);
    p.setBrush(selected_ ? QColor(Qt::white) : theme::kGrey100);
    p.drawRoundedRect(picture, 8, 8);
    const QString address = category_.imageUrl.value_or(QString());
    // A missing or blank address and a picture not at hand both end in the category mark below.
    const std::optional<QImage> image = images_ && !address.trimmed().isEmpty() ? images_->image(address) : std::nullopt;
    if (image) {
        ProductImages::drawCropped(&p, picture, *image, 8);
    } else {
        p.drawPixmap(QPointF(picture.left() + 9, picture.top() + 9),
                     lineIconPixmap(LineIcon::Category, selected_ ? theme::kBrand : theme::kGrey700, 22));
    }
    const QFont nameFont = theme::appFont(14, QFont::Bold);
    const QFont countFont = theme::appFont(12);
    const QRectF text(picture.right() + 10, 0, width() - picture.right() - 20, height());
    p.setFont(nameFont);
    p.setPen(selected_ ? theme::kBrand : theme::kInk);
    const QFontMetrics nm(nameFont);
    // The name stands on the middle line and the count hangs below it: at height 60 the name's box
    // ends at 30 and the count's starts at 31.
    p.drawText(QRectF(text.left(), height() / 2.0 - nm.height(), text.width(), nm.height()), Qt::AlignLeft | Qt::AlignBottom,
               nm.elidedText(category_.name, Qt::ElideRight, int(text.width())));
    p.setFont(countFont);
    p.setPen(theme::kGrey700);
    p.drawText(QRectF(text.left(), height() / 2.0 + 1, text.width(), QFontMetrics(countFont).height()), Qt::AlignLeft | Qt::AlignTop,
               countText());
}

// ---- card delegate ---------------------------------------------------------------------------

CafeteriaProductDelegate::CafeteriaProductDelegate(const Box& configs, ProductImages* images, QObject* parent)
    : QStyledItemDelegate(parent), configs_(configs), images_(images) {}

QSize CafeteriaProductDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    // Cell widths can be fractions, so they are rounded up to whole pixels.
    return QSize(int(std::ceil(cellWidth_)), kCardHeight);
}

void CafeteriaProductDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // Rows are drawn from the model's entry and not from item roles. With another model, or a row
    // without an entry, the cell stays blank.
    const auto* model = dynamic_cast<const RetailProductModel*>(index.model());
    const RetailProductEntry* e = model ? model->entry(index.row()) : nullptr;
    if (!e) return;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    // The card takes its width from cellWidth_ and not from the option's rectangle, which also
    // spans the gap after the card. The half pixel puts the border of 1 on whole pixels.
    const QRectF card(option.rect.left() + 0.5, option.rect.top() + 0.5, cellWidth_ - 1, kCardHeight - 1);
    const bool hovered = option.state & QStyle::State_MouseOver;
    QPainterPath shape;
    shape.addRoundedRect(card, 10, 10);
    p->fillPath(shape, Qt::white);
    p->setPen(QPen(hovered ? theme::kBrand : theme::kGrey300, 1));
    p->drawPath(shape);

    // The picture area: the product's picture filling it; while it comes a small spinner, when it
    // fails a broken-picture mark, and without an address an inventory mark, on light grey.
    const QRectF picture(card.left(), card.top(), card.width(), kPictureHeight);
    QPainterPath top;
    top.addRoundedRect(picture.adjusted(1, 1, -1, 0), 9, 9);
    top.addRect(picture.adjusted(1, 12, -1, 0));
    p->save();
    p->setClipPath(top.simplified());
    const ProductImages::State state =
        ProductImages::paintPicture(images_, p, picture, e->product.resolvedImageUrl(), 0, theme::kGrey100);
    // Ends the clip to the picture area, which would cut off the name drawn below it.
    p->restore();
    if (state == ProductImages::State::none || state == ProductImages::State::failed) {
        const LineIcon mark = state == ProductImages::State::failed ? LineIcon::ImageOff : LineIcon::Inventory;
        p->drawPixmap(QPointF(picture.center().x() - 16, picture.center().y() - 16), lineIconPixmap(mark, theme::kGrey500, 32));
    }

    QFont small = theme::appFont(11, QFont::Bold);
    p->setFont(small);
    const QFontMetrics sm(small);
    paintVariantsBadge(p, picture.topLeft() + QPointF(6, 6), sm, theme::kBrand, int(e->product.productVariants.size()));
    const QString price = displayAmount(e->price, MainDB(configs_).priceMultiplier());
    // 6 of padding on each side. The badge is fixed at its right edge, so a longer price grows to
    // the left: a text 40 wide makes a badge of 52.
    const qreal priceWidth = sm.horizontalAdvance(price) + 12;
    const QRectF priceBadge(picture.right() - 6 - priceWidth, picture.top() + 6, priceWidth, sm.height() + 4);
    p->setPen(QPen(QColor(0xEF, 0x9A, 0x9A), 1));
    p->setBrush(Qt::white);
    p->drawRoundedRect(priceBadge, 6, 6);
    p->setPen(theme::kFailure);
    p->drawText(priceBadge, Qt::AlignCenter, price);

    // The name, in two lines at most.
    const QFont nameFont = theme::appFont(13, QFont::DemiBold);
    p->setFont(nameFont);
    p->setPen(theme::kInk);
    const QRectF nameRect = QRectF(card.left() + 8, picture.bottom() + 6, card.width() - 16, kCardHeight - kPictureHeight - 12);
    p->drawText(nameRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, CafeteriaCategorySection::cardName(e->product.name));
    p->restore();
}

// ---- category section ------------------------------------------------------------------------

CafeteriaCategorySection::CafeteriaCategorySection(const POSCategory& category, const Box& configs, ProductImages* images,
                                                   std::function<void(const POSProduct&)> onAddProduct, QWidget* parent)
    : ProductGridPane(3, std::move(onAddProduct), parent), category_(category), catalogue_(RetailCatalogue::of({})) {
    setObjectName(QStringLiteral("cafeteriaCategorySection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 0);
    column->setSpacing(14);
    auto* header = new QHBoxLayout;
    title_ = new QLabel(category.name, this);
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(theme::appFont(24, QFont::Bold));
    title_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kBrand.name()));
    search_ = new QLineEdit(this);
    search_->setObjectName(QStringLiteral("cafeteriaSearch"));
    BarcodeScanner::markSearchField(search_);
    search_->setPlaceholderText(QStringLiteral("Search items..."));
    search_->setFixedWidth(300);
    search_->setFixedHeight(42);
    search_->addAction(QIcon(searchMark(theme::kGrey700, 18)), QLineEdit::LeadingPosition);
    search_->setStyleSheet(QStringLiteral("QLineEdit { background: white; }"));
    connect(search_, &QLineEdit::textChanged, this, &CafeteriaCategorySection::setSearchText);
    // Enter takes the one product the search leaves (a typed SKU, say); the text is selected
    // for the next search.
    connect(search_, &QLineEdit::returnPressed, this, [this] {
        if (isFiltering()) {
            enterPending_ = true;  // taken once the typed text's products are shown
            return;
        }
        takeSingleMatch();
    });
    header->addWidget(title_, 1);
    header->addWidget(search_);
    column->addLayout(header);

    auto* bodyHolder = new QWidget(this);
    // Comes before the lines below, which style grid_ and make it the delegate's parent.
    makeGrid(bodyHolder, QStringLiteral("cafeteriaProductGrid"));
    grid_->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    // Together with the transparent style this lets the ground of the product area show between
    // the cards.
    grid_->viewport()->setAutoFillBackground(false);
    delegate_ = new CafeteriaProductDelegate(configs, images, grid_);
    paintCardsWith(delegate_, images);

    // Its own empty page: the search mark, since what is empty here is a search.
    auto* emptyPage = new QWidget(bodyHolder);
    auto* emptyColumn = new QVBoxLayout(emptyPage);
    emptyColumn->setAlignment(Qt::AlignCenter);
    auto* emptyIcon = new QLabel(emptyPage);
    emptyIcon->setPixmap(searchMark(theme::kGrey500, 48, true));
    emptyIcon->setAlignment(Qt::AlignCenter);
    auto* empty = new QLabel(QStringLiteral("No items match your search"), emptyPage);
    empty->setAlignment(Qt::AlignCenter);
    empty->setFont(theme::appFont(15, QFont::DemiBold));
    empty->setStyleSheet(QStringLiteral("color: #9E9E9E;"));
    emptyColumn->addWidget(emptyIcon);
    emptyColumn->addWidget(empty);
    addPages(emptyPage, empty);
    column->addWidget(bodyHolder, 1);
    // Puts the grid in a defined state before any products are there. The catalogue starts as an
    // empty one and not as null, because refilter() reads its rows unchecked.
    refilter();
}

CafeteriaCategorySection::~CafeteriaCategorySection() {
    model_->setEntries({});  // the grid points into the entries
    // A section goes away on each change of category, and its entries may be those of a whole
    // store, so they are not freed here.
    releaseInBackground(std::move(catalogue_));
}

// One column for each full 140 of width, but never under 3 or over 8. A width of 700 gives 5
// columns, 300 gives 3 and 1200 gives 8.
int CafeteriaCategorySection::columnsFor(double width) { return std::clamp(int(std::floor(width / 140.0)), 3, 8); }

double CafeteriaCategorySection::cellWidthFor(double width) {
    const int columns = columnsFor(width);
    // The last column has no gap after it, so there is one gap fewer than columns: 700 wide, the 5
    // cards share 700 less 4 gaps.
    return (width - (columns - 1) * double(kGap)) / columns;
}

QString CafeteriaCategorySection::cardName(const QString& name) { return subString(name, 30); }

void CafeteriaCategorySection::startLoading(AppCacheService& cache) {
    scope_.start([this, &cache] { return loadProducts(cache); });
}

// The two made-up ids of the rail have requests of their own, and any other id is asked for as a
// category. Selecting another chip deletes this section while a request runs, so self is checked
// after each wait, and what arrived too late is handed off to be released.
QCoro::Task<void> CafeteriaCategorySection::loadProducts(AppCacheService& cache) {
    QPointer<CafeteriaCategorySection> self(this);
    const QString id = categoryId();
    try {
        QList<POSProduct> list;
        if (id == CafeteriaProductArea::kAllProductsId) {
            auto task = cache.getProducts();
            list = co_await std::move(task);
        } else if (id == CafeteriaProductArea::kMostOrderedId) {
            auto task = cache.getMostOrderedProducts();
            list = co_await std::move(task);
        } else {
            auto task = cache.getProducts(id);
            list = co_await std::move(task);
        }
        if (!self) {
            releaseInBackground(std::move(list));  // perhaps the last hold on a store's catalogue
            co_return;
        }
        // "All Products" is a store's whole catalogue: its entries are made on the work pool,
        // where the list it was given is let go too.
        auto make = [list = std::move(list)] { return RetailCatalogue::of(list); };
        auto making = onWorkPool(std::move(make));
        std::shared_ptr<const RetailCatalogue> catalogue = co_await std::move(making);
        if (!self) {
            releaseInBackground(std::move(catalogue));
            co_return;
        }
        setCatalogue(std::move(catalogue));
    } catch (const std::exception& e) {
        // A failed load is only logged. The section keeps the catalogue it had, and no member is
        // touched, since the section may be gone by now.
        qDebug().noquote() << QStringLiteral("Failed to load category products: ") + QString::fromUtf8(e.what());
    }
}

void CafeteriaCategorySection::setProducts(const QList<POSProduct>& products) { setCatalogue(RetailCatalogue::of(products)); }

// Must not be given null, as refilter() reads the rows at once. The order counts: the model lets
// go of its entries, then the catalogues are swapped, then the search text in force is applied to
// the new products.
void CafeteriaCategorySection::setCatalogue(std::shared_ptr<const RetailCatalogue> catalogue) {
    model_->setEntries({});  // the grid points into the entries it had
    releaseInBackground(std::exchange(catalogue_, std::move(catalogue)));
    refilter();
}

void CafeteriaCategorySection::setSearchText(const QString& text) {
    if (search_->text() != text) search_->setText(text);  // comes back here through textChanged
    // When code sets the text, the setText() above has already come back through here and
    // filtered. The outer call then finds the text unchanged and returns, so one change makes one
    // filter run.
    if (searchText_ == text) return;
    searchText_ = text;
    enterPending_ = false;  // an Enter belonged to the text before
    refilter();
}

void CafeteriaCategorySection::refilter() {
    ++filterRuns_;
    // Left empty when there is no search text, which stands for no filter at all.
    LatestProductFilter<RetailProductEntry>::Match match;
    if (!searchText_.isEmpty()) {
        // The match carries its own copies of the text, so later typing does not change a run
        // under way. Names and SKUs are compared in lower case, barcodes as typed. Only the SKU
        // test trims the text, so a trailing space still counts for names and barcodes.
        match = [text = searchText_, lower = searchText_.toLower()](const RetailProductEntry& e) {
            return e.lowerName.contains(lower) || barcodeOf(e.product).contains(text) || skuMatches(e, lower);
        };
    }
    showMatching(catalogue_, catalogue_->rows, std::move(match), [this] {
        // The flag is cleared before the tap, so one Enter adds at most one product, however often
        // the grid is shown again.
        if (std::exchange(enterPending_, false)) takeSingleMatch();
    });
}

void CafeteriaCategorySection::takeSingleMatch() {
    // The text is checked too, or an Enter in an empty field would add the product of a category
    // that holds just one.
    if (searchText_.trimmed().isEmpty() || model_->rowCount() != 1) return;
    tapRow(0);
    // The next typed text or scan then replaces this one instead of adding to it.
    if (search_) search_->selectAll();
}

int CafeteriaCategorySection::gridWidth() const {
    // Room for the scroll bar is kept whether it shows or not, so that its coming and going does
    // not change the columns.
    const int bar = grid_->verticalScrollBar()->isVisible() ? 0 : grid_->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    return std::max(0, grid_->viewport()->width() - bar);
}

void CafeteriaCategorySection::placeCells() {
    // The delegate's card width and the grid's step come from the same width and have to be set
    // together, or cards and cells drift apart.
    const int width = gridWidth();
    columns_ = columnsFor(width);
    cellWidth_ = cellWidthFor(width);
    delegate_->setCellWidth(cellWidth_);
    // Each grid cell holds a card and the gap after it; the columns fit the width.
    const int step = std::max(1, width / columns_);
    grid_->setGridSize(QSize(step, CafeteriaProductDelegate::kCardHeight + kGap));
}

// ---- area ------------------------------------------------------------------------------------

CafeteriaProductArea::CafeteriaProductArea(const BillingLayoutEnvironment& env, std::function<void(const POSProduct&)> onAddProduct,
                                           QWidget* parent)
    : QWidget(parent),
      cache_(env.cache),
      configs_(env.configs),
      images_(new ProductImages(env.images, this)),
      retryWait_(env.productRetryWait ? env.productRetryWait : std::function<QCoro::Task<void>()>(twoSeconds)),
      onAddProduct_(std::move(onAddProduct)) {
    setObjectName(QStringLiteral("cafeteriaProductArea"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* rail = new QScrollArea(this);
    rail->setObjectName(QStringLiteral("cafeteriaCategoryRail"));
    rail->setFixedHeight(kRailHeight);
    rail->setFrameShape(QFrame::NoFrame);
    rail->setWidgetResizable(true);
    rail->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    rail->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* chipHolder = new QWidget(rail);
    chipHolder->setObjectName(QStringLiteral("cafeteriaChipHolder"));
    // The selector by object name keeps this background from passing on to the chips inside.
    chipHolder->setStyleSheet(QStringLiteral("#cafeteriaChipHolder { background: white; }"));
    chipRow_ = new QHBoxLayout(chipHolder);
    chipRow_->setContentsMargins(16, 10, 16, 10);
    chipRow_->setSpacing(12);
    // Stays the last item of the row and holds the chips to the left; rebuildChips() inserts in
    // front of it.
    chipRow_->addStretch(1);
    rail->setWidget(chipHolder);
    column->addWidget(rail);

    auto* divider = new QFrame(this);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: #E0E0E0;"));
    column->addWidget(divider);

    sectionGround_ = new QWidget(this);
    sectionGround_->setObjectName(QStringLiteral("cafeteriaProductsGround"));
    sectionGround_->setAttribute(Qt::WA_StyledBackground);
    sectionGround_->setStyleSheet(QStringLiteral("#cafeteriaProductsGround { background: %1; }").arg(kGround.name()));
    sectionHolder_ = new QVBoxLayout(sectionGround_);
    sectionHolder_->setContentsMargins(0, 0, 0, 0);
    column->addWidget(sectionGround_, 1);

    bar_ = new CafeteriaActionBar(env, this);
    column->addWidget(bar_);
}

// Loading waits for the first show, and started_ keeps later shows from loading again. Without a
// cache nothing is loaded.
void CafeteriaProductArea::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (started_) return;
    started_ = true;
    if (cache_) scope_.start([this] { return loadData(); });
}

void CafeteriaProductArea::setOnAddProduct(std::function<void(const POSProduct&)> onAddProduct) {
    onAddProduct_ = std::move(onAddProduct);
    // The section shown gets the new handler in place, so its search text and products stay.
    // Sections made later take it from onAddProduct_.
    if (section_) section_->setOnAddProduct(onAddProduct_);
}

// Tries up to the given number of times until the product list is not empty. With 3 retries, an
// empty first answer and a failed second one are each followed by a pause, and the third answer is
// taken even if empty. If the last attempt throws, the rail stays as it was.
QCoro::Task<void> CafeteriaProductArea::loadData(int retries) {
    QPointer<CafeteriaProductArea> self(this);
    if (!cache_) co_return;
    AppCacheService& cache = *cache_;
    loading_ = true;
    attempts_ = 0;
    for (int attempt = 1; attempt <= retries; ++attempt) {
        attempts_ = attempt;
        bool failed = false;
        try {
            // The three requests go out together. An empty list stays in the cache for its whole
            // time, so later attempts ask the server again.
            auto categoriesTask = cache.getCategories(attempt > 1);
            auto productsTask = cache.getProducts(std::nullopt, attempt > 1);
            // Asked for the same way on each attempt; only the two requests above are told to
            // refresh.
            auto mostTask = cache.getMostOrderedProducts();
            const QList<POSCategory> categories = co_await std::move(categoriesTask);
            QList<POSProduct> products = co_await std::move(productsTask);
            const QList<POSProduct> most = co_await std::move(mostTask);
            // Only its size is needed here; the list may be the last hold on a store's catalogue.
            const qsizetype allCount = products.size();
            releaseInBackground(std::move(products));
            // The area may have been deleted during the waits above. The release before this line
            // needs no member, so it happens in either case.
            if (!self) co_return;
            // The last attempt accepts an empty list, so the categories still appear, with a count
            // of 0 for all products.
            if (allCount > 0 || attempt == retries) {
                setRail(categories, int(allCount), int(most.size()));
                loading_ = false;
                co_return;
            }
        } catch (const std::exception& e) {
            if (!self) co_return;
            failed = true;
            qDebug().noquote() << QStringLiteral("Failed to load billing data (attempt %1): ").arg(attempt) + QString::fromUtf8(e.what());
        }
        // No pause after the last attempt, as nothing follows it.
        if (attempt < retries) {
            auto wait = retryWait_();
            co_await std::move(wait);
            if (!self) co_return;
        }
        Q_UNUSED(failed);
    }
    // Reached when the last attempt has thrown; a filled rail returns from inside the loop.
    loading_ = false;
}

// Builds the category list with the two made-up entries first and then the active categories in
// the order given. Three categories with one inactive make four chips. The first entry, the most
// ordered products, is selected.
void CafeteriaProductArea::setRail(const QList<POSCategory>& categories, int allCount, int mostOrderedCount) {
    POSCategory most;
    most.name = QStringLiteral("Most Ordered");
    most.id = kMostOrderedId;
    most.isActive = true;
    most.productsCount = mostOrderedCount;
    POSCategory every;
    every.name = QStringLiteral("All Products");
    every.id = kAllProductsId;
    every.isActive = true;
    every.productsCount = allCount;
    categories_ = {most, every};
    for (const POSCategory& c : categories) {
        if (c.isActive) categories_ << c;
    }
    // Without this, selectCategory() would return early when the first entry was selected before,
    // and the chips would keep their old counts.
    selectedId_.reset();  // the section starts afresh
    selectCategory(categories_.first().id);
}

void CafeteriaProductArea::selectCategory(const std::optional<QString>& id) {
    // A tap on the selected chip keeps the section with its search and scroll position.
    if (id == selectedId_ && section_) return;
    selectedId_ = id;
    // An id that is not in the list leaves this empty, and showSection() then shows no section.
    selected_.reset();
    for (const POSCategory& c : std::as_const(categories_)) {
        if (c.id == selectedId_) {
            selected_ = c;
            break;
        }
    }
    // Both calls read the selection set above: the chips compare against selectedId_, the section
    // is made from selected_.
    rebuildChips();
    showSection();
}

void CafeteriaProductArea::rebuildChips() {
    for (CategoryChip* chip : std::as_const(chips_)) delete chip;
    chips_.clear();
    int at = 0;
    for (const POSCategory& c : std::as_const(categories_)) {
        // The selected look is passed in at construction, so a change of selection makes new
        // chips.
        auto* chip = new CategoryChip(c, c.id == selectedId_, images_, chipRow_->parentWidget());
        // The handler holds a copy of the id, as categories_ is replaced when the rail is filled
        // again.
        const std::optional<QString> id = c.id;
        connect(chip, &QAbstractButton::clicked, this, [this, id] { selectCategory(id); });
        // Counting up from 0 keeps the chips in category order and the stretch behind them.
        chipRow_->insertWidget(at++, chip);
        chips_ << chip;
    }
}

void CafeteriaProductArea::showSection() {
    delete section_;
    // Other methods test this pointer, so it must not keep the deleted section when no category is
    // selected.
    section_ = nullptr;
    if (!selected_) return;
    section_ = new CafeteriaCategorySection(*selected_, configs_, images_, onAddProduct_, sectionGround_);
    sectionHolder_->addWidget(section_);
    // The section is already in place and shows its empty state until the products arrive. Without
    // a cache it waits for setProducts().
    if (cache_) section_->startLoading(*cache_);
}

}  // namespace kelvora::app
