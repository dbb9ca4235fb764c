#pragma once

#include "screens/billing/layout/billing_layout.h"

namespace kelvora::app {

class BillItems;
class BillingProducts;

// The classic layout: the Most Ordered panel with the product picker on the left and the bill
// table with its summary on the right. It reads only the cart lines of its scope and adds,
// updates, removes and clears through its actions.
class DefaultLayout : public BillingLayoutView {
    Q_OBJECT
public:
    DefaultLayout(const BillingLayoutEnvironment& env, const BillingLayoutScope& scope, QWidget* parent = nullptr);
    void setScope(const BillingLayoutScope& scope) override;

    // The scope it was handed last, and how many it was handed in all.
    const BillingLayoutScope& scope() const { return scope_; }
    int scopeCount() const { return scopes_; }
    BillingProducts* products() const { return products_; }
    BillItems* billItems() const { return items_; }

private:
    BillingLayoutScope scope_;
    int scopes_ = 0;
    BillingProducts* products_;
    BillItems* items_;
};

}  // namespace kelvora::app
