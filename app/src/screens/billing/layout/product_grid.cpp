#include "screens/billing/layout/product_grid.h"

#include <QLabel>
#include <QListView>
#include <QVBoxLayout>

#include "components/common/line_icons.h"
#include "theme/theme.h"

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
    if (label) *label = words;
    return page;
}

}  // namespace kelvora::app
