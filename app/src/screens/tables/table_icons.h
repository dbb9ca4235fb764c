#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

class QPainter;
class QRectF;

namespace kelvora::app::tables {

// The small line icons of the floor, drawn rather than loaded.
enum class FloorIcon { Pencil, Tick, Plus, Chair, Restaurant, Receipt, Person, Close, Open };

// Draws the icon into the box in the colour.
void paintFloorIcon(QPainter& painter, FloorIcon icon, const QRectF& box, const QColor& color);
QPixmap floorPixmap(FloorIcon icon, const QColor& color, int size);
QIcon floorIcon(FloorIcon icon, const QColor& color, int size = 20);

}  // namespace kelvora::app::tables
