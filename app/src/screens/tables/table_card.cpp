/*
 * Paints one table as a status-coloured tile between two rows of chairs, and calls onTap_ on a
 * left release or on Enter or Space. The capacity drives the geometry: the chair counts decide the
 * row heights, which cardHeight adds up for the layout and tileRect uses to place the tile, so the
 * two must agree. The table and its order count are kept as given at construction; TableManagement
 * makes new cards when the data changes.
 */
#include "screens/tables/table_card.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "screens/tables/table_icons.h"
#include "theme/theme.h"

namespace kelvora::app {
namespace {

const QColor kEditOrange{0xFF, 0x98, 0x00};

}  // namespace

TableStatusColors tableStatusColors(TableStatus status) {
    switch (status) {
        case TableStatus::Available: return {QColor(0x38, 0x8E, 0x3C), QColor(0xE0, 0xF2, 0xF1)};
        case TableStatus::Occupied: return {QColor(0xD3, 0x2F, 0x2F), QColor(0xFF, 0xEB, 0xEE)};
        case TableStatus::Reserved: return {QColor(0xFF, 0x98, 0x00), QColor(0xFF, 0xF3, 0xE0)};
        case TableStatus::Cleaning: return {QColor(0x19, 0x76, 0xD2), QColor(0xE3, 0xF2, 0xFD)};
    }
    // Reached only by a value outside the four cases, which then gets the colours of Available.
    return {QColor(0x38, 0x8E, 0x3C), QColor(0xE0, 0xF2, 0xF1)};
}

TableCard::TableCard(RestaurantTable table, int activeOrders, bool editing, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), table_(std::move(table)), activeOrders_(activeOrders), editing_(editing), onTap_(std::move(onTap)) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Table ") + table_.tableNumber);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// A capacity of 5 gives (5 + 1) / 2 = 3 chairs above and 5 / 2 = 2 below; a capacity of 1 gives
// one above and none below. A negative capacity gives 0 for both.
int TableCard::chairsAbove() const { return table_.capacity > 0 ? static_cast<int>((table_.capacity + 1) / 2) : 0; }
int TableCard::chairsBelow() const { return table_.capacity > 0 ? static_cast<int>(table_.capacity / 2) : 0; }

// The counted orders come first; currentOrderId matters only when the count is not above 0.
QString TableCard::badgeText() const {
    if (activeOrders_ > 0) return QString::number(activeOrders_) + (activeOrders_ == 1 ? QStringLiteral(" Order") : QStringLiteral(" Orders"));
    if (table_.currentOrderId) return QStringLiteral("Occupied");
    return {};
}

// A row without chairs shrinks but keeps some space: capacity 4 gives 26 + 104 + 26 = 156,
// capacity 1 gives 26 + 104 + 12 = 142 and capacity 0 gives 128.
int TableCard::cardHeight() const {
    return (chairsAbove() > 0 ? kChairRow : kEmptyChairRow) + kTileHeight + (chairsBelow() > 0 ? kChairRow : kEmptyChairRow);
}

QSize TableCard::sizeHint() const { return {180, cardHeight()}; }
QSize TableCard::minimumSizeHint() const { return {110, cardHeight()}; }

QRectF TableCard::tileRect() const {
    const qreal top = chairsAbove() > 0 ? kChairRow : kEmptyChairRow;
    // The 6 pixels left free on each side hold the focus ring, which lies 3 pixels outside the
    // tile.
    return QRectF(6, top, width() - 12, kTileHeight);
}

// Splits the tile's width into count equal parts and centres a chair in each. On a card 180 wide
// the tile is 168, so three chairs get 56 each and stand at x = 34, 90 and 146.
void TableCard::paintChairs(QPainter& p, int count, qreal top, qreal height, bool flipped) const {
    if (count <= 0) return;
    const QRectF tile = tileRect();
    const qreal size = std::min<qreal>(22, height - 2);
    const qreal step = tile.width() / count;
    QColor chair = colors().mark;
    chair.setAlphaF(0.8);
    for (int i = 0; i < count; ++i) {
        const qreal cx = tile.left() + step * (i + 0.5);
        const QRectF box(cx - size / 2, top + (height - size) / 2, size, size);
        p.save();
        if (flipped) {
            // Turns the chair about its own centre, so that box still gives its place. The save
            // and restore around it keep the turns from adding up over the loop.
            p.translate(box.center());
            p.rotate(180);
            p.translate(-box.center());
        }
        tables::paintFloorIcon(p, tables::FloorIcon::Chair, box, chair);
        p.restore();
    }
}

void TableCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const TableStatusColors c = colors();
    const QRectF tile = tileRect();

    paintChairs(p, chairsAbove(), 0, tile.top(), false);
    paintChairs(p, chairsBelow(), tile.bottom(), height() - tile.bottom(), true);

    // A light shadow under the tile.
    for (int i = 3; i >= 1; --i) {
        p.setPen(Qt::NoPen);
        // The farthest layer is the faintest and comes first: alpha 8 at an offset of 3, 16 at 2
        // and 24 at 1. The tile is painted over them, so only the lower edge shows.
        p.setBrush(QColor(0, 0, 0, 8 * (4 - i)));
        p.drawRoundedRect(tile.translated(0, i), 12, 12);
    }
    QColor border = editing_ ? kEditOrange : theme::withOpacity(c.mark, 0.5);
    p.setPen(QPen(border, 2));
    p.setBrush(c.background);
    p.drawRoundedRect(tile.adjusted(1, 1, -1, -1), 12, 12);

    if (editing_) {
        const QRectF badge(tile.right() - 30, tile.top() + 6, 24, 24);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(badge);
        tables::paintFloorIcon(p, tables::FloorIcon::Pencil, badge.adjusted(5, 5, -5, -5), kEditOrange);
    }

    // The number, then the chip or the icon under it.
    const QString badgeLabel = badgeText();
    QFont number = theme::appFont(22, QFont::Bold);
    p.setFont(number);
    p.setPen(c.mark);
    const QRectF numberBox(tile.left() + 8, tile.top() + 14, tile.width() - 16, 34);
    p.drawText(numberBox, Qt::AlignCenter, p.fontMetrics().elidedText(table_.tableNumber, Qt::ElideRight, int(numberBox.width())));
    // This is 14 + 34 + 8 = 56 below the tile's top, so a chip 24 high ends at 80, inside the
    // tile's 104.
    const qreal below = numberBox.bottom() + 8;
    if (badgeLabel.isEmpty()) {
        tables::paintFloorIcon(p, tables::FloorIcon::Restaurant, QRectF(tile.center().x() - 11, below, 22, 22),
                               theme::withOpacity(c.mark, 0.7));
    } else {
        QFont chipFont = theme::appFont(12, QFont::DemiBold);
        p.setFont(chipFont);
        const qreal w = p.fontMetrics().horizontalAdvance(badgeLabel) + 20;
        const QRectF chip(tile.center().x() - w / 2, below, w, 24);
        p.setPen(Qt::NoPen);
        p.setBrush(c.mark);
        p.drawRoundedRect(chip, 12, 12);
        p.setPen(Qt::white);
        p.drawText(chip, Qt::AlignCenter, badgeLabel);
    }
    if (hasFocus()) {
        p.setPen(QPen(theme::kBrand, 1, Qt::DashLine));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(tile.adjusted(-3, -3, 3, 3), 14, 14);
    }
}

void TableCard::mouseReleaseEvent(QMouseEvent* event) {
    // The margin of 30 above and below takes in the chair rows, which are at most 26 high, so a
    // click on a chair counts too. The callback may lead to this card being replaced, so nothing
    // of it is used afterwards.
    if (event->button() == Qt::LeftButton && tileRect().adjusted(-6, -30, 6, 30).contains(event->position()) && onTap_) {
        onTap_();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void TableCard::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) && onTap_) {
        onTap_();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace kelvora::app
