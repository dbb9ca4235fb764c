#include "screens/billing/layout/product_grid.h"

#include <QListView>

namespace kelvora::app {

QListView* makeProductGrid(QWidget* parent, const QString& objectName) {
    auto* grid = new QListView(parent);
    grid->setObjectName(objectName);
    grid->setViewMode(QListView::IconMode);
    grid->setMovement(QListView::Static);
    grid->setResizeMode(QListView::Adjust);
    grid->setUniformItemSizes(true);
    grid->setSpacing(0);
    grid->setSelectionMode(QAbstractItemView::NoSelection);
    grid->setFrameShape(QFrame::NoFrame);
    grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    grid->setMouseTracking(true);
    grid->setFocusPolicy(Qt::NoFocus);
    return grid;
}

}  // namespace kelvora::app
