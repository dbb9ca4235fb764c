/*
 * Searches a product catalogue and shows the matches as a grid of painted cards that starts with
 * an "add new" card. ProductSearchIndex holds the products beside their lower-cased names and
 * answers a search with row numbers. ProductGridModel keeps one index with the matching rows and
 * works out what each table cell stands for; ProductCardDelegate asks it for that and paints the
 * card. ProductGridView derives the column count and cell sizes from its width. Row numbers mean
 * something only for the index they came from, so index and rows are replaced together, and the
 * model reset this causes makes the view lay itself out again.
 */
#include "screens/products/product_grid.h"

#include <QHeaderView>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollBar>
#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>
#include <vector>

#include "core/async/background_release.h"
#include "core/formats/json_reader.h"
#include "theme/theme.h"
#include "utils/price.h"

namespace kelvora::app {

// One column per full 160 px, held between 2 and 8: 800 px gives 5, 300 px gives 1 and is raised
// to 2, 2000 px gives 12 and is cut to 8.
int productGridColumns(int availableWidth) { return std::clamp(availableWidth / 160, 2, 8); }

// Builds an index for this one call and so lower-cases all names each time. Where many searches
// run over the same list, keep a ProductSearchIndex and call matching on it.
QList<POSProduct> visibleProducts(const QList<POSProduct>& products, const QString& search) {
    const ProductSearchIndex index(products);
    QList<POSProduct> out;
    for (const int row : index.matching(search)) out << index.products()[row];
    return out;
}

ProductSearchIndex::ProductSearchIndex(QList<POSProduct> products, Order order) {
    if (order == Order::NewestFirst) {
        // Positions sorted by each record's time, read once, and the records then taken over in
        // that order (moved when the list is this index's alone, else copied: it is often the
        // cache's too).
        std::vector<std::pair<qint64, qsizetype>> keys;
        keys.reserve(static_cast<size_t>(products.size()));
        // as_const matters here: the plain operator[] would detach a shared list, copying the
        // records and making the isDetached test below come out true.
        for (qsizetype i = 0; i < products.size(); ++i) keys.emplace_back(std::as_const(products)[i].createdAt.toMSecsSinceEpoch(), i);
        // Later times come first, and the stable sort keeps records of equal time in their given
        // order: times 100, 300, 300 give the positions 1, 2, 0.
        std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        products_.reserve(products.size());
        if (products.isDetached()) {
            // Each position occurs once in the keys, so no record is read again after it has been
            // moved from.
            for (const auto& key : keys) products_ << std::move(products[key.second]);
        } else {
            for (const auto& key : keys) products_ << std::as_const(products)[key.second];
        }
    } else {
        products_ = std::move(products);
    }
    // Filled only now that products_ has its final order: entry i of both lists has to belong to
    // the same product, because matching searches the names and returns positions in products_.
    lowerNames_.reserve(products_.size());
    for (const POSProduct& p : std::as_const(products_)) lowerNames_ << p.name.toLower();
}

// Returns ascending positions in products_, so the matches keep the index's order. Case is ignored
// and the text may stand anywhere in the name: "tea" over "Iced Tea", "Cola", "TEA" gives 0 and 2.
// The search is not trimmed, so a lone space finds just the names that contain one. An empty
// search gives all positions.
QList<int> ProductSearchIndex::matching(const QString& search) const {
    QList<int> rows;
    if (search.isEmpty()) {
        rows.resize(products_.size());
        std::iota(rows.begin(), rows.end(), 0);
        return rows;
    }
    const QString needle = search.toLower();
    for (qsizetype i = 0; i < lowerNames_.size(); ++i) {
        if (lowerNames_[i].contains(needle)) rows << static_cast<int>(i);
    }
    return rows;
}

// A product without a default variant, or whose default variant has no selling price, counts as 0.
// Halves round away from zero, so 12.5 becomes 13 and 12.4 becomes 12.
qint64 cardPrice(const POSProduct& product) {
    const auto v = product.defaultVariant();
    if (!v || !v->sellingPrice) return 0;
    return static_cast<qint64>(std::llround(*v->sellingPrice));
}

// --- model ------------------------------------------------------------------------------------

ProductGridModel::~ProductGridModel() { releaseInBackground(std::move(index_)); }

void ProductGridModel::setColumns(int columns) {
    columns = std::clamp(columns, 2, 8);
    // This return also ends a loop: a changed count resets the model, the reset runs the view's
    // relayout, and that calls setColumns again with the same number.
    if (columns == columns_) return;
    beginResetModel();
    columns_ = columns;
    endResetModel();
}

void ProductGridModel::setProducts(QList<POSProduct> products) {
    auto index = std::make_shared<const ProductSearchIndex>(std::move(products), ProductSearchIndex::Order::AsGiven);
    // Taken in a statement of its own because the index is moved in the next one, and the order in
    // which the arguments of a call are evaluated is not fixed.
    QList<int> rows = index->matching(QString());
    setMatches(std::move(index), std::move(rows));
}

// The rows must have been matched on this same index, since products() and productAt use them as
// positions without a check. Both are swapped inside one reset so that the view does not read new
// rows against the old catalogue.
void ProductGridModel::setMatches(std::shared_ptr<const ProductSearchIndex> index, QList<int> rows) {
    beginResetModel();
    // The catalogue shown until now may be the last hold on a store's worth of records.
    releaseInBackground(std::exchange(index_, std::move(index)));
    rows_ = std::move(rows);
    endResetModel();
}

// Copies the matches in the order shown. Without rows the loop does not touch index_, which may
// still be null then.
QList<POSProduct> ProductGridModel::products() const {
    QList<POSProduct> out;
    out.reserve(rows_.size());
    for (const int row : rows_) out << index_->products()[row];
    return out;
}

void ProductGridModel::setAddNewCard(AddNewCard card) {
    addNew_ = std::move(card);
    // The add card is cell 0 of the grid, so a single repaint is enough and the scroll position
    // stays. Without columns there is no cell to announce.
    if (columns_ > 0) emit dataChanged(index(0, 0), index(0, 0));
}

// Cells are the products plus the add card, divided by the columns and rounded up. With 4 columns,
// 7 products make 8 cells and (8 + 3) / 4 = 2 rows; 8 products make 9 cells and 3 rows. An empty
// catalogue still has one row for the add card.
int ProductGridModel::cardRows() const {
    const int cells = productCount() + 1;
    return (cells + columns_ - 1) / columns_;
}

// The extra row carries no cards; it is the free space at the bottom, whose height relayout sets.
int ProductGridModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : cardRows() + 1; }
int ProductGridModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columns_; }

// Cells are counted row by row from the add card at 0. With 4 columns and 5 products, cells 1 to 5
// are products and 6 and 7 are empty. The row test comes first and covers the spacer row.
ProductGridModel::Kind ProductGridModel::kindAt(const QModelIndex& index) const {
    if (!index.isValid() || index.row() >= cardRows()) return Empty;
    const int cell = index.row() * columns_ + index.column();
    if (cell == 0) return AddNew;
    return cell <= productCount() ? Product : Empty;
}

// The add card shifts the products by one: with 4 columns, row 1 and column 2 are cell 6, which
// shows rows_[5]. The pointer reaches into the current index, so it must not be kept past the next
// setMatches.
const POSProduct* ProductGridModel::productAt(const QModelIndex& index) const {
    if (kindAt(index) != Product) return nullptr;
    return &index_->products()[rows_[index.row() * columns_ + index.column() - 1]];
}

// The delegate paints from kindAt, productAt and addNewCard, not from these roles, so a text
// changed here does not change the card.
QVariant ProductGridModel::data(const QModelIndex& index, int role) const {
    if (role == KindRole) return static_cast<int>(kindAt(index));
    if (role == Qt::DisplayRole) {
        if (const POSProduct* p = productAt(index)) return p->name;
        if (kindAt(index) == AddNew) return addNew_.title;
    }
    return {};
}

// --- cards ------------------------------------------------------------------------------------

ProductCardDelegate::ProductCardDelegate(ProductImages* images, Money money, bool hideStock, QObject* parent)
    : QStyledItemDelegate(parent), images_(images), money_(std::move(money)), hideStock_(hideStock) {}

// A product whose metadata has no stock value gets no line at all, rather than a zero. In that
// case `low` is left untouched, so the caller has to initialise it; it may also be null.
std::optional<QString> ProductCardDelegate::stockLine(const POSProduct& product, bool* low) {
    const QJsonValue stock = product.metadata.value(QStringLiteral("stock"));
    if (stock.isUndefined() || stock.isNull()) return std::nullopt;
    const bool isLow = product.isLowStock();
    if (low) *low = isLow;
    const QString n = QString::number(product.resolvedStockQuantity());
    return isLow ? QStringLiteral("Low stock: ") + n : QStringLiteral("Stock: ") + n;
}

// The price is already rounded to a whole number by cardPrice before the multiplier is applied.
QString ProductCardDelegate::priceText(const POSProduct& product) const {
    return money_.currency + QStringLiteral(" ") + displayAmount(cardPrice(product), money_.multiplier);
}

namespace {

QRect cardRect(const QRect& cell, const QModelIndex& index) {
    // The gap sits right of every cell but the last column and below every row.
    const bool lastColumn = index.column() == index.model()->columnCount() - 1;
    return cell.adjusted(0, 0, lastColumn ? 0 : -kProductGridGap, -kProductGridGap);
}

// The half pixel inset puts the 1 px border on pixel centres and inside the rectangle. drawPath
// also fills with the current brush, so this has to run before a brush is set.
void drawCardGround(QPainter* p, const QRect& r, const QColor& fill) {
    QPainterPath path;
    path.addRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    p->fillPath(path, fill);
    p->setPen(QPen(theme::kGrey300, 1));
    p->drawPath(path);
}

// Fills the whole rectangle with square corners; the rounding comes from the clip the caller sets.
void drawPicturePlaceholder(QPainter* p, const QRect& r) {
    p->fillRect(r, theme::kGrey100);
    p->setPen(QPen(theme::kGrey500, 2));
    const QRect icon(r.center().x() - 14, r.center().y() - 11, 28, 22);
    p->drawRoundedRect(icon, 3, 3);
    p->drawEllipse(QPoint(icon.left() + 8, icon.top() + 7), 3, 3);
    p->drawLine(icon.left() + 3, icon.bottom() - 3, icon.center().x(), icon.center().y() + 1);
    p->drawLine(icon.center().x(), icon.center().y() + 1, icon.right() - 3, icon.bottom() - 3);
}

}  // namespace

void ProductCardDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The index has to come straight from a ProductGridModel. Through a proxy model the cast gives
    // null and nothing is painted.
    const auto* model = qobject_cast<const ProductGridModel*>(index.model());
    if (!model) return;
    const QRect r = cardRect(option.rect, index);
    // The paint helpers change pen, brush and font without putting them back; this pair keeps that
    // from reaching the next cell.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    switch (model->kindAt(index)) {
        case ProductGridModel::AddNew: paintAddNew(painter, r, model->addNewCard()); break;
        case ProductGridModel::Product: paintProduct(painter, r, *model->productAt(index)); break;
        case ProductGridModel::Empty: break;
    }
    painter->restore();
}

void ProductCardDelegate::paintAddNew(QPainter* p, const QRect& r, const AddNewCard& card) const {
    drawCardGround(p, r, card.allowed ? theme::withOpacity(theme::kBrand, 0.06) : theme::kGrey100);
    const QColor ink = card.allowed ? theme::kBrand : theme::kGrey500;
    // The offset of 24 centres the full block. The circle starts 22 above c and the category line
    // ends 70 below it, so the middle of the block lies 24 below c, which is half the card's
    // height.
    const QPoint c(r.center().x(), r.top() + r.height() / 2 - 24);
    p->setPen(Qt::NoPen);
    p->setBrush(theme::withOpacity(ink, 0.15));
    p->drawEllipse(c, 22, 22);
    p->setPen(QPen(ink, 3, Qt::SolidLine, Qt::RoundCap));
    if (card.allowed) {
        p->drawLine(c.x() - 9, c.y(), c.x() + 9, c.y());
        p->drawLine(c.x(), c.y() - 9, c.x(), c.y() + 9);
    } else {  // a padlock
        p->setPen(QPen(ink, 2));
        // Qt counts arc angles in sixteenths of a degree, so 180 * 16 is the upper half circle,
        // the shackle above the filled body.
        p->drawArc(QRect(c.x() - 6, c.y() - 12, 12, 14), 0, 180 * 16);
        p->setBrush(ink);
        p->drawRoundedRect(QRect(c.x() - 9, c.y() - 4, 18, 13), 2, 2);
    }
    QFont f = p->font();
    f.setBold(true);
    f.setPixelSize(14);
    p->setFont(f);
    p->setPen(ink);
    const QRect title(r.left() + 8, c.y() + 30, r.width() - 16, 20);
    p->drawText(title, Qt::AlignCenter, QFontMetrics(f).elidedText(card.title, Qt::ElideRight, title.width()));
    // The category is named only when adding is allowed; a locked card shows just its title.
    if (card.allowed && card.categoryName) {
        f.setBold(false);
        f.setPixelSize(11);
        p->setFont(f);
        const QRect sub = title.translated(0, 20);
        p->drawText(sub, Qt::AlignCenter,
                    QFontMetrics(f).elidedText(QStringLiteral("(") + *card.categoryName + QStringLiteral(")"), Qt::ElideRight,
                                               sub.width()));
    }
}

void ProductCardDelegate::paintProduct(QPainter* p, const QRect& r, const POSProduct& product) const {
    drawCardGround(p, r, Qt::white);
    const QRect inner = r.adjusted(8, 8, -8, -8);
    const QRect imageBox(inner.left(), inner.top(), inner.width(), 90);
    {
        const QString address = product.resolvedImageUrl();
        // An empty address, a missing image source and a picture that image() does not return all
        // end in the placeholder.
        std::optional<QImage> img = address.isEmpty() || !images_ ? std::nullopt : images_->image(address);
        if (img) {
            ProductImages::drawCropped(p, QRectF(imageBox), *img, 8);
        } else {
            QPainterPath clip;
            clip.addRoundedRect(QRectF(imageBox), 8, 8);
            // The clip has to be lifted again before the texts below, which lie outside the
            // picture box.
            p->save();
            p->setClipPath(clip);
            drawPicturePlaceholder(p, imageBox);
            p->restore();
        }
    }
    QFont f = p->font();
    f.setPixelSize(13);
    f.setBold(true);
    p->setFont(f);
    p->setPen(theme::kInk);
    // The rows hang on fixed offsets: name, price and stock start 97, 119 and 139 px below the
    // inner top, as QRect::bottom is the last row inside the box. The stock line thus ends at 159
    // px, which the card height has to hold besides its margins of 8.
    const QRect nameBox(inner.left(), imageBox.bottom() + 8, inner.width(), 20);
    p->drawText(nameBox, Qt::AlignLeft | Qt::AlignVCenter, QFontMetrics(f).elidedText(product.name, Qt::ElideRight, nameBox.width()));
    f.setPixelSize(13);
    p->setFont(f);
    p->setPen(QColor(0x38, 0x8E, 0x3C));
    const QRect priceBox = nameBox.translated(0, 22);
    p->drawText(priceBox, Qt::AlignLeft | Qt::AlignVCenter, priceText(product));
    // From here on the method may return early, so anything drawn whatever the stock belongs above
    // this line.
    if (hideStock_) return;
    bool low = false;
    const auto line = stockLine(product, &low);
    if (!line) return;
    f.setBold(false);
    f.setPixelSize(11);
    p->setFont(f);
    const QColor ink = low ? theme::kWarning : theme::kGrey700;
    p->setPen(ink);
    const QRect stockBox = priceBox.translated(0, 20);
    p->setBrush(Qt::NoBrush);
    const QRect icon(stockBox.left(), stockBox.center().y() - 5, 10, 10);
    if (low) {
        QPolygon tri;
        tri << QPoint(icon.center().x(), icon.top()) << icon.bottomLeft() << icon.bottomRight();
        p->drawPolygon(tri);
    } else {
        p->drawRect(icon);
    }
    // The shift of 14 clears the 10 px icon and leaves a gap of 4.
    p->drawText(stockBox.adjusted(14, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, *line);
}

// --- view -------------------------------------------------------------------------------------

ProductGridView::ProductGridView(QWidget* parent) : QTableView(parent) {
    horizontalHeader()->hide();
    verticalHeader()->hide();
    setShowGrid(false);
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setMouseTracking(true);
    setStyleSheet(QStringLiteral("QTableView { background: transparent; }"));
    // The sections are fixed because relayout alone sets their sizes. The minimum of 1 below keeps
    // the style's own minimum from overriding a small size.
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setMinimumSectionSize(1);
    horizontalHeader()->setMinimumSectionSize(1);
}

void ProductGridView::setGridModel(ProductGridModel* model) {
    model_ = model;
    setModel(model);
    // Connected after setModel, since slots run in the order they were connected: relayout then
    // sets its sizes on top of the view's own handling of the reset.
    connect(model, &QAbstractItemModel::modelReset, this, &ProductGridView::relayout);
    relayout();
}

void ProductGridView::relayout() {
    // A resize can arrive before a model has been set.
    if (!model_) return;
    const int width = viewport()->width();
    model_->setColumns(productGridColumns(width));
    const int cols = model_->columns();
    // The gaps between columns are taken off first and the rest is shared. With 800 px, 5 columns
    // and a gap of, say, 10, a card is (800 - 40) / 5 = 152 wide. Four sections of 162 and a last
    // one of 152 fill the 800. The last column has no gap, matching cardRect, so the cards come
    // out equally wide.
    const int cell = (width - (cols - 1) * kProductGridGap) / cols;
    for (int c = 0; c < cols; ++c) setColumnWidth(c, c == cols - 1 ? cell : cell + kProductGridGap);
    // The default height covers the spacer row too, so that row gets its own height afterwards.
    verticalHeader()->setDefaultSectionSize(kProductCardHeight + kProductGridGap);
    if (model_->rowCount() > 0) setRowHeight(model_->rowCount() - 1, kProductGridBottomSpace);
}

void ProductGridView::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    relayout();
}

}  // namespace kelvora::app
