#pragma once

#include "screens/billing/layout/billing_layout.h"

class QLabel;
class QListWidget;
class QPushButton;

namespace kelvora::app {

class CafeteriaActionBar;

// A plain layout until the real ones are in place: the products to tap, the cart's lines with
// the order's customer, table, kind and notes, the buttons of the cart actions and the action
// bar. Everything it shows is plain text.
class CartStandIn : public BillingLayoutView {
    Q_OBJECT
public:
    CartStandIn(const QString& title, const BillingLayoutEnvironment& env, const BillingLayoutScope& scope,
                QWidget* parent = nullptr);
    void setScope(const BillingLayoutScope& scope) override;

    // The scope it was handed last, and how many it was handed in all.
    const BillingLayoutScope& scope() const { return scope_; }
    int scopeCount() const { return scopes_; }
    QString title() const { return title_; }
    QListWidget* products() const { return products_; }
    QListWidget* lines() const { return lines_; }
    QLabel* details() const { return details_; }
    CafeteriaActionBar* actionBar() const { return bar_; }

private:
    QString title_;
    BillingLayoutEnvironment env_;
    BillingLayoutScope scope_;
    int scopes_ = 0;
    QListWidget* products_;
    QListWidget* lines_;
    QLabel* details_;
    CafeteriaActionBar* bar_;
};

// The stand-in of the cart drawer: a count of the cart's lines in the corner, letting every
// click through to the body below.
class CartDrawerStandIn : public BillingLayoutView {
    Q_OBJECT
public:
    CartDrawerStandIn(const BillingLayoutScope& scope, QWidget* parent = nullptr);
    void setScope(const BillingLayoutScope& scope) override;
    QLabel* badge() const { return badge_; }

private:
    QLabel* badge_;
};

}  // namespace kelvora::app
