#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <functional>

#include "core/records/table_records.h"

namespace kelvora::app {

// The colours of a table's status: the mark (text, chairs, chip) and the tile's background.
struct TableStatusColors {
    QColor mark;
    QColor background;
};
TableStatusColors tableStatusColors(TableStatus status);

// One cell of the floor grid: the tile with the table number and its order chip (or a small
// restaurant icon when nothing is on the table), with its chairs above and below.
class TableCard : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kChairRow = 26;   // height of a chair row
    static constexpr int kEmptyChairRow = 12;
    static constexpr int kTileHeight = 104;

    TableCard(RestaurantTable table, int activeOrders, bool editing, std::function<void()> onTap,
              QWidget* parent = nullptr);

    const RestaurantTable& table() const { return table_; }
    bool isEditing() const { return editing_; }
    // Half the capacity rounded up above, half rounded down below; none for a capacity of 0.
    int chairsAbove() const;
    int chairsBelow() const;
    // The chip's text ("1 Order", "2 Orders", "Occupied"); empty when the icon shows instead.
    QString badgeText() const;
    TableStatusColors colors() const { return tableStatusColors(table_.status); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    int cardHeight() const;
    QRectF tileRect() const;
    void paintChairs(QPainter& p, int count, qreal top, qreal height, bool flipped) const;

    RestaurantTable table_;
    int activeOrders_;
    bool editing_;
    std::function<void()> onTap_;
};

}  // namespace kelvora::app
