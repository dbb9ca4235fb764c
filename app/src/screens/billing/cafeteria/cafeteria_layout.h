#pragma once

#include "screens/billing/layout/billing_layout.h"

namespace kelvora::app {

class CafeteriaBillingArea;
class CafeteriaCheckoutArea;
class CafeteriaProductArea;

// The cart panel's width for a window and the width the layout is given: 0.34 of it on a
// rectangular POS screen (a window wider than 1420), else 0.42, kept within 360 to 500.
double cartDrawerPanelWidth(int windowWidth, double availableWidth);

// The cafeteria body: the product area on the left, padded on the right by the panel width, so
// that it ends where the cart drawer begins. The width follows every resize.
class CafeteriaLayout : public BillingLayoutView {
    Q_OBJECT
public:
    CafeteriaLayout(const BillingLayoutEnvironment& env, const BillingLayoutScope& scope, QWidget* parent = nullptr);
    void setScope(const BillingLayoutScope& scope) override;

    CafeteriaProductArea* productArea() const { return area_; }
    double panelWidth() const { return panelWidth_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void follow();

    CafeteriaProductArea* area_;
    QWidget* pad_;
    double panelWidth_ = 0;
};

// The panel of the cart drawer: the cart lines above the totals and closing buttons.
class CartDrawerPanel : public QWidget {
    Q_OBJECT
public:
    CartDrawerPanel(const BillingLayoutEnvironment& env, const BillingLayoutScope& scope, QWidget* parent = nullptr);
    void setScope(const BillingLayoutScope& scope);

    CafeteriaBillingArea* billingArea() const { return billing_; }
    CafeteriaCheckoutArea* checkoutArea() const { return checkout_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CafeteriaBillingArea* billing_;
    CafeteriaCheckoutArea* checkout_;
};

// The cafeteria overlay: the cart panel at the right edge over the full height, the panel width
// wide, shown at all times (also with an empty cart). Clicks left of the panel reach the body.
class CafeteriaCartDrawer : public BillingLayoutView {
    Q_OBJECT
public:
    static constexpr int kShadow = 10;  // the soft shadow falling to the left of the panel

    CafeteriaCartDrawer(const BillingLayoutEnvironment& env, const BillingLayoutScope& scope, QWidget* parent = nullptr);
    void setScope(const BillingLayoutScope& scope) override;

    CartDrawerPanel* panel() const { return panel_; }
    double panelWidth() const { return panelWidth_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void follow();

    CartDrawerPanel* panel_;
    double panelWidth_ = 0;
};

}  // namespace kelvora::app
