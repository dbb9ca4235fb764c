/*
 * Builds the strip with the two coloured buttons that stands under the cafeteria products, and
 * paints its ground. The constructor makes both buttons through one helper and wires each click to
 * a free function, handing over services from the bar's own copy of the environment. The bar holds
 * no state about orders or the drawer, so the called functions do the work.
 */
#include "screens/billing/cafeteria_action_bar.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>

#include "components/common/line_icons.h"
#include "screens/billing/delivery_orders.h"
#include "services/cash_drawer.h"
#include "theme/theme.h"

namespace kelvora::app {

namespace {

QPushButton* actionButton(const QString& label, LineIcon icon, const QColor& colour, QWidget* parent) {
    auto* b = new QPushButton(label, parent);
    b->setIcon(lineIcon(icon, Qt::white, 22));
    b->setIconSize(QSize(22, 22));
    b->setFont(theme::appFont(15, QFont::Bold));
    b->setCursor(Qt::PointingHandCursor);
    // The hover colour comes from the base one, 10 percent brighter, so a caller passes a single
    // colour.
    b->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 10px;"
                                    " padding: 25px; } QPushButton:hover { background: %2; }")
                         .arg(colour.name(), colour.lighter(110).name()));
    return b;
}

}  // namespace

CafeteriaActionBar::CafeteriaActionBar(const BillingLayoutEnvironment& env, QWidget* parent)
    : QWidget(parent), env_(env) {
    setObjectName(QStringLiteral("cafeteriaActionBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 8, 12, 8);
    row->setSpacing(0);
    // The stretch comes first, which keeps both buttons at the right edge however wide the bar
    // gets.
    row->addStretch(1);
    delivery_ = actionButton(QStringLiteral("Delivery Orders"), LineIcon::Checklist, QColor(0x43, 0xA0, 0x47), this);
    drawer_ = actionButton(QStringLiteral("Open Drawer"), LineIcon::Wallet, QColor(0x00, 0xAC, 0xC1), this);
    row->addWidget(delivery_);
    row->addSpacing(15);
    row->addWidget(drawer_);
    connect(delivery_, &QPushButton::clicked, this, [this] { showDeliveryOrders(this, env_.tableOrders, env_.configs, env_.staff, env_.submission); });
    connect(drawer_, &QPushButton::clicked, this, [this] { openDrawer(env_.printers, env_.main, this); });
}

void CafeteriaActionBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // A soft shadow cast upwards, then the white bar with its light grey top line.
    for (int i = 0; i < 4; ++i) p.fillRect(QRect(0, i, width(), 1), QColor(0, 0, 0, 6 * (4 - i)));
    // The white starts at row 4, below the four shadow rows. The grey line covers its first row,
    // so it has to be painted last.
    p.fillRect(rect().adjusted(0, 4, 0, 0), Qt::white);
    p.fillRect(QRect(0, 4, width(), 1), theme::kGrey300);
}

}  // namespace kelvora::app
