/*
 * Lays out the cafeteria screen as two separate widgets that meet at one line: a body with the
 * products and an overlay with the cart panel. Both take the panel width from
 * cartDrawerPanelWidth, the body to keep a strip free and the overlay to place its panel over that
 * strip, so they line up when both have the same width and window. Each works the width out in its
 * constructor and again on a resize. A new scope goes down to the children without rebuilding
 * them.
 */
#include "screens/billing/cafeteria/cafeteria_layout.h"

#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QRegion>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "components/common/form_helpers.h"
#include "screens/billing/cafeteria/cafeteria_billing_area.h"
#include "screens/billing/cafeteria/cafeteria_checkout_area.h"
#include "screens/billing/cafeteria/cafeteria_product_area.h"
#include "theme/theme.h"

namespace kelvora::app {

double cartDrawerPanelWidth(int windowWidth, double availableWidth) {
    // With window and layout both 1000 wide the factor is 0.42 and the panel 420. At 800 the
    // result of 336 is raised to 360, and at 1920 the 652.8 from factor 0.34 is cut to 500.
    const double factor = isRectangularPos(windowWidth) ? 0.34 : 0.42;
    return std::clamp(availableWidth * factor, 360.0, 500.0);
}

namespace {

int windowWidthOf(const QWidget* w) { return w->window() ? w->window()->width() : w->width(); }

}  // namespace

// ---- body ------------------------------------------------------------------------------------

CafeteriaLayout::CafeteriaLayout(const BillingLayoutEnvironment& env, const BillingLayoutScope& scope, QWidget* parent)
    : BillingLayoutView(parent) {
    setObjectName(QStringLiteral("cafeteriaLayout"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    area_ = new CafeteriaProductArea(env, scope.actions.onAddProduct, this);
    pad_ = new QWidget(this);
    pad_->setObjectName(QStringLiteral("cafeteriaPanelRoom"));
    row->addWidget(area_, 1);
    row->addWidget(pad_);
    follow();
}

// The body uses nothing else of the scope after construction.
void CafeteriaLayout::setScope(const BillingLayoutScope& scope) { area_->setOnAddProduct(scope.actions.onAddProduct); }

void CafeteriaLayout::resizeEvent(QResizeEvent* event) {
    BillingLayoutView::resizeEvent(event);
    follow();
}

void CafeteriaLayout::follow() {
    panelWidth_ = cartDrawerPanelWidth(windowWidthOf(this), width());
    pad_->setFixedWidth(int(std::lround(panelWidth_)));
}

// ---- panel -----------------------------------------------------------------------------------

CartDrawerPanel::CartDrawerPanel(const BillingLayoutEnvironment& env, const BillingLayoutScope& scope, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("cartDrawerPanel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(1, 0, 0, 0);  // the grey line on the left edge
    column->setSpacing(0);
    billing_ = new CafeteriaBillingArea(env, this);
    checkout_ = new CafeteriaCheckoutArea(env, this);
    column->addWidget(billing_, 1);
    column->addWidget(checkout_);
    // Comes last, as it hands the scope to both children made above.
    setScope(scope);
}

void CartDrawerPanel::setScope(const BillingLayoutScope& scope) {
    billing_->setScope(scope);
    checkout_->setScope(scope);
}

void CartDrawerPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    p.fillRect(QRect(0, 0, 1, height()), theme::kGrey300);
}

// ---- overlay ---------------------------------------------------------------------------------

CafeteriaCartDrawer::CafeteriaCartDrawer(const BillingLayoutEnvironment& env, const BillingLayoutScope& scope, QWidget* parent)
    : BillingLayoutView(parent) {
    setObjectName(QStringLiteral("cafeteriaCartDrawer"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    panel_ = new CartDrawerPanel(env, scope, this);
    row->addStretch(1);
    row->addWidget(panel_);
    follow();
}

void CafeteriaCartDrawer::setScope(const BillingLayoutScope& scope) { panel_->setScope(scope); }

void CafeteriaCartDrawer::resizeEvent(QResizeEvent* event) {
    BillingLayoutView::resizeEvent(event);
    follow();
}

void CafeteriaCartDrawer::follow() {
    panelWidth_ = cartDrawerPanelWidth(windowWidthOf(this), width());
    // Rounded as in CafeteriaLayout::follow(), or the panel could miss the body's strip by a
    // pixel.
    const int w = int(std::lround(panelWidth_));
    panel_->setFixedWidth(w);
    // Only the panel and its shadow take clicks; the product area shows through the rest.
    const int left = std::max(0, width() - w - kShadow);
    // For a width of 1200 and a panel of 500 the mask starts at 690, which leaves 10 for the
    // shadow. It has to be set anew with the width, since a widget neither paints nor gets the
    // mouse outside its mask.
    setMask(QRegion(left, 0, width() - left, height()));
}

void CafeteriaCartDrawer::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The panel's left side, so that the shade is darkest where it touches the panel.
    const int edge = width() - int(std::lround(panelWidth_));
    QLinearGradient shade(edge - kShadow, 0, edge, 0);
    shade.setColorAt(0, QColor(0, 0, 0, 0));
    shade.setColorAt(1, QColor(0, 0, 0, 28));
    p.fillRect(QRect(edge - kShadow, 0, kShadow, height()), shade);
}

}  // namespace kelvora::app
