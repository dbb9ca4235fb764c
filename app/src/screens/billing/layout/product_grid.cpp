#include "screens/billing/layout/product_grid.h"

#include <QLabel>
#include <QListView>
#include <QPainter>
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

void paintVariantsBadge(QPainter* p, const QPointF& at, const QFontMetrics& metrics, const QColor& fill, int variants) {
    if (variants <= 1) return;
    const QString text = QString::number(variants);
    const QRectF badge(at.x(), at.y(), metrics.horizontalAdvance(text) + 24, metrics.height() + 4);
    p->setPen(Qt::NoPen);
    p->setBrush(fill);
    p->drawRoundedRect(badge, 6, 6);
    // The variants mark: two stacked squares.
    p->setPen(QPen(Qt::white, 1.2));
    p->setBrush(Qt::NoBrush);
    const QPointF mark(badge.left() + 5, badge.center().y() - 4);
    p->drawRect(QRectF(mark + QPointF(2, 0), QSizeF(6, 6)));
    p->drawRect(QRectF(mark + QPointF(0, 2), QSizeF(6, 6)));
    p->setPen(Qt::white);
    p->drawText(badge.adjusted(14, 0, 0, 0), Qt::AlignCenter, text);
}

}  // namespace kelvora::app
