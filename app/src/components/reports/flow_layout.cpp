/*
 * Arranges items in wrapping lines; one routine, place(), both measures the height for a width and
 * sets the geometry, so the two agree.
 */
#include "components/reports/flow_layout.h"

#include <QWidget>
#include <algorithm>

namespace kelvora::app {

FlowLayout::FlowLayout(QWidget* parent, int spacing) : QLayout(parent) {
    setContentsMargins(0, 0, 0, 0);
    setSpacing(spacing);
}

FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* FlowLayout::takeAt(int index) {
    if (index < 0 || index >= items_.size()) return nullptr;
    return items_.takeAt(index);
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    place(rect, true);
}

QSize FlowLayout::minimumSize() const {
    QSize size;
    for (QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize());
    return size;
}

// With width 200, gap 8 and three items of 90 by 30, the third would end at 286, so it wraps to y
// 38 and the result is 68. No items give 0.
int FlowLayout::place(const QRect& rect, bool apply) const {
    int x = rect.x();
    int y = rect.y();
    int lineHeight = 0;
    const int gap = spacing();
    for (QLayoutItem* item : items_) {
        // Widgets hidden on purpose take no space; those merely not shown yet still get a place.
        if (QWidget* w = item->widget(); w && w->isHidden() && w->testAttribute(Qt::WA_WState_ExplicitShowHide)) continue;
        QSize hint = item->sizeHint();
        hint.setWidth(std::min(hint.width(), std::max(1, rect.width())));
        // right() is x + width - 1, hence the + 1. The first item of a line does not wrap, which
        // would only leave an empty line.
        if (x > rect.x() && x + hint.width() > rect.right() + 1) {
            x = rect.x();
            y += lineHeight + gap;
            lineHeight = 0;
        }
        if (apply) item->setGeometry(QRect(QPoint(x, y), hint));
        x += hint.width() + gap;
        lineHeight = std::max(lineHeight, hint.height());
    }
    return y + lineHeight - rect.y();
}

}  // namespace kelvora::app
