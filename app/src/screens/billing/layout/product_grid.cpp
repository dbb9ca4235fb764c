/*
 * Draws a vertically scrolling grid of equal cards straight from a model and a delegate, with no
 * widget per card, and supplies the empty page and variants badge that go with it. visualRect
 * turns a row into a viewport rectangle and rowAt does the reverse, both from the cell size, the
 * column count and the scroll value. Painting, hovering, clicks and tool tips rely on them.
 * relayout derives the scroll range and has to follow a change of rows, cell size or viewport
 * size.
 */
#include "screens/billing/layout/product_grid.h"

#include <QCursor>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionViewItem>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

#include "components/common/line_icons.h"
#include "theme/theme.h"

namespace kelvora::app {

// ---- card grid -------------------------------------------------------------------------------

ProductCardGrid::ProductCardGrid(QWidget* parent) : QAbstractScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::NoFocus);
    // Move events must arrive with no button held, or the hovered card could not follow the mouse.
    viewport()->setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_Hover);
}

void ProductCardGrid::setModel(QAbstractItemModel* model) {
    if (model_) disconnect(model_, nullptr, this, nullptr);
    model_ = model;
    if (model_) {
        connect(model_, &QAbstractItemModel::modelReset, this, &ProductCardGrid::modelChanged);
        connect(model_, &QAbstractItemModel::rowsInserted, this, &ProductCardGrid::modelChanged);
        connect(model_, &QAbstractItemModel::rowsRemoved, this, &ProductCardGrid::modelChanged);
        connect(model_, &QAbstractItemModel::layoutChanged, this, &ProductCardGrid::modelChanged);
        // Changed data leaves the number of rows alone, so a repaint is enough and the layout
        // stays.
        connect(model_, &QAbstractItemModel::dataChanged, viewport(), qOverload<>(&QWidget::update));
    }
    modelChanged();
}

void ProductCardGrid::setItemDelegate(QAbstractItemDelegate* delegate) {
    delegate_ = delegate;
    viewport()->update();
}

void ProductCardGrid::setGridSize(const QSize& size) {
    if (size == cell_) return;
    cell_ = size;
    relayout();
}

int ProductCardGrid::count() const { return model_ ? model_->rowCount() : 0; }

// Only whole cells count: a 450-pixel viewport with 100-pixel cells has 4 columns and leaves 50
// pixels unused on the right. The result is at least 1, so callers can divide by it.
int ProductCardGrid::columns() const { return std::max(1, viewport()->width() / std::max(1, cell_.width())); }

QSize ProductCardGrid::cardSize() const {
    if (!delegate_ || !model_ || count() == 0) return cell_;
    // One size for every card: the first one's.
    QStyleOptionViewItem option;
    option.initFrom(viewport());
    return delegate_->sizeHint(option, model_->index(0, 0));
}

QRect ProductCardGrid::visualRect(int row) const {
    if (row < 0 || row >= count()) return {};
    const int across = columns();
    const QSize card = cardSize();
    const int x = (row % across) * cell_.width() + (cell_.width() - card.width()) / 2;
    const qint64 y = qint64(row / across) * cell_.height() - verticalScrollBar()->value();
    return QRect(x, int(y), card.width(), card.height());
}

int ProductCardGrid::rowAt(const QPoint& point) const {
    // Negative points are refused first, since integer division rounds toward zero and would put x
    // = -5 in column 0.
    if (point.x() < 0 || point.y() < 0 || cell_.width() <= 0 || cell_.height() <= 0) return -1;
    const int across = columns();
    const int column = point.x() / cell_.width();
    // The point lies in the leftover strip to the right of the last whole column.
    if (column >= across) return -1;
    const qint64 line = (qint64(point.y()) + verticalScrollBar()->value()) / cell_.height();
    const qint64 row = line * across + column;
    if (row >= count()) return -1;
    // The cell can be larger than its card, and a point in the gap around the card hits nothing.
    return visualRect(int(row)).contains(point) ? int(row) : -1;
}

void ProductCardGrid::scrollTo(int row) {
    const QRect card = visualRect(row);
    if (card.isEmpty()) return;
    QScrollBar* bar = verticalScrollBar();
    if (card.top() < 0) {
        bar->setValue(bar->value() + card.top());
    } else if (card.bottom() >= viewport()->height()) {
        // QRect's bottom is the last pixel inside the card, hence the + 1. A card whose bottom is
        // 349 in a viewport 300 high scrolls by 349 + 1 - 300 = 50.
        bar->setValue(bar->value() + card.bottom() + 1 - viewport()->height());
    }
}

void ProductCardGrid::relayout() {
    // setRange below can show or hide the scroll bar, which resizes the viewport and calls
    // relayout again through resizeEvent. The nested call only sets a flag that makes the outer
    // loop repeat.
    if (relaying_) {
        again_ = true;  // a scroll bar came or went meanwhile
        return;
    }
    const QScopedValueRollback<bool> guard(relaying_, true);
    // Bounded because the bar can flip back and forth: showing it may cost a column and add lines,
    // while hiding it may make everything fit again.
    for (int pass = 0; pass < 3; ++pass) {
        again_ = false;
        // Rounds up to whole lines: 10 cards in 4 columns give (10 + 3) / 4 = 3.
        const qint64 lines = (qint64(count()) + columns() - 1) / columns();
        const qint64 height = lines * cell_.height();
        QScrollBar* bar = verticalScrollBar();
        bar->setSingleStep(std::max(1, cell_.height()));
        bar->setPageStep(std::max(1, viewport()->height()));
        // Content shorter than the viewport gives a range of 0, and very tall content is capped at
        // what the scroll bar's int can hold.
        bar->setRange(0, int(std::clamp<qint64>(height - viewport()->height(), 0, std::numeric_limits<int>::max())));
        if (!again_) break;
    }
    // The cards may have moved under a resting mouse, so the hovered row is worked out afresh from
    // the cursor.
    setHovered(viewport()->underMouse() ? rowAt(viewport()->mapFromGlobal(QCursor::pos())) : -1);
    viewport()->update();
}

// Old row numbers may now mean other products. Dropping the pressed row keeps a release after the
// change from clicking a card that was never pressed.
void ProductCardGrid::modelChanged() {
    pressed_ = -1;
    hovered_ = -1;
    relayout();
}

void ProductCardGrid::paintEvent(QPaintEvent* event) {
    const int total = count();
    if (!delegate_ || !model_ || total == 0 || cell_.height() <= 0) return;
    QPainter painter(viewport());
    const int across = columns();
    const int top = verticalScrollBar()->value();
    const QRect dirty = event->rect();
    const qint64 firstLine = (qint64(top) + std::max(0, dirty.top())) / cell_.height();
    const qint64 lastLine = (qint64(top) + std::max(0, dirty.bottom())) / cell_.height();
    QStyleOptionViewItem base;
    base.initFrom(viewport());
    // initFrom sets this flag when the mouse is anywhere over the viewport; it is cleared here so
    // that only the hovered row gets it back.
    base.state &= ~QStyle::State_MouseOver;
    base.widget = this;
    for (qint64 line = firstLine; line <= lastLine; ++line) {
        for (int column = 0; column < across; ++column) {
            const qint64 row = line * across + column;
            if (row >= total) return;
            QStyleOptionViewItem option = base;
            option.rect = visualRect(int(row));
            if (!option.rect.intersects(dirty)) continue;
            if (row == hovered_) option.state |= QStyle::State_MouseOver;
            delegate_->paint(&painter, option, model_->index(int(row), 0));
        }
    }
}

void ProductCardGrid::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    relayout();
}

// Card positions are computed from the scroll value, so a repaint moves them, but the card under a
// still mouse may have changed.
void ProductCardGrid::scrollContentsBy(int, int) {
    if (viewport()->underMouse()) setHovered(rowAt(viewport()->mapFromGlobal(QCursor::pos())));
    viewport()->update();
}

void ProductCardGrid::setHovered(int row) {
    if (row == hovered_) return;
    // The old and new cards are both repainted, one to lose the highlight and the other to gain
    // it. For row -1 the rectangle is empty and nothing is updated.
    const QRect was = visualRect(hovered_);
    hovered_ = row;
    if (!was.isEmpty()) viewport()->update(was);
    const QRect now = visualRect(hovered_);
    if (!now.isEmpty()) viewport()->update(now);
}

bool ProductCardGrid::viewportEvent(QEvent* event) {
    switch (event->type()) {
        case QEvent::Leave:
        case QEvent::HoverLeave:
            setHovered(-1);
            break;
        case QEvent::ToolTip: {
            auto* help = static_cast<QHelpEvent*>(event);
            const int row = rowAt(help->pos());
            const QString tip = row >= 0 && model_ ? model_->index(row, 0).data(Qt::ToolTipRole).toString() : QString();
            if (tip.isEmpty()) {
                QToolTip::hideText();
                event->ignore();
            } else {
                // Given the card's rectangle, the tip disappears once the mouse leaves that card.
                QToolTip::showText(help->globalPos(), tip, viewport(), visualRect(row));
            }
            return true;
        }
        default:
            break;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void ProductCardGrid::mousePressEvent(QMouseEvent* event) {
    // Pressing another button also forgets an earlier left press.
    pressed_ = event->button() == Qt::LeftButton ? rowAt(event->position().toPoint()) : -1;
    event->accept();
}

void ProductCardGrid::mouseReleaseEvent(QMouseEvent* event) {
    const int row = rowAt(event->position().toPoint());
    const bool click = event->button() == Qt::LeftButton && row >= 0 && row == pressed_;
    // Cleared before the signal goes out, so code run by the slot finds no press left over.
    pressed_ = -1;
    event->accept();
    if (click) emit clicked(row);
}

void ProductCardGrid::mouseMoveEvent(QMouseEvent* event) {
    setHovered(rowAt(event->position().toPoint()));
    event->accept();
}

ProductCardGrid* makeProductGrid(QWidget* parent, const QString& objectName) {
    auto* grid = new ProductCardGrid(parent);
    grid->setObjectName(objectName);
    return grid;
}

QWidget* makeEmptyListPage(QWidget* parent, const QString& text, int pixelSize, QLabel** label) {
    auto* page = new QWidget(parent);
    auto* column = new QVBoxLayout(page);
    column->setAlignment(Qt::AlignCenter);
    auto* icon = new QLabel(page);
    icon->setPixmap(lineIconPixmap(LineIcon::Category, theme::kGrey500, 44));
    icon->setAlignment(Qt::AlignCenter);
    auto* words = new QLabel(text, page);
    words->setAlignment(Qt::AlignCenter);
    words->setFont(theme::appFont(pixelSize, QFont::DemiBold));
    words->setStyleSheet(QStringLiteral("color: #9E9E9E;"));
    column->addWidget(icon);
    column->addWidget(words);
    // `label` may be null when the caller has no need to change the text later.
    if (label) *label = words;
    return page;
}

void paintVariantsBadge(QPainter* p, const QPointF& at, const QFontMetrics& metrics, const QColor& fill, int variants) {
    if (variants <= 1) return;
    const QString text = QString::number(variants);
    // The extra 24 pixels of width are 14 on the left for the mark and 5 on either side of the
    // number. The painter's pen and brush stay changed after the call.
    const QRectF badge(at.x(), at.y(), metrics.horizontalAdvance(text) + 24, metrics.height() + 4);
    p->setPen(Qt::NoPen);
    p->setBrush(fill);
    p->drawRoundedRect(badge, 6, 6);
    // The variants mark: two stacked squares.
    p->setPen(QPen(Qt::white, 1.2));
    p->setBrush(Qt::NoBrush);
    // The two 6-pixel squares, offset by 2, fill 8 by 8 pixels. Starting 5 in, they end at 13,
    // just before the number's area at 14, and the - 4 centres them vertically.
    const QPointF mark(badge.left() + 5, badge.center().y() - 4);
    p->drawRect(QRectF(mark + QPointF(2, 0), QSizeF(6, 6)));
    p->drawRect(QRectF(mark + QPointF(0, 2), QSizeF(6, 6)));
    p->setPen(Qt::white);
    p->drawText(badge.adjusted(14, 0, 0, 0), Qt::AlignCenter, text);
}

}  // namespace kelvora::app
