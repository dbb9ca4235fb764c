#pragma once

#include "screens/billing/layout/billing_layout.h"

class QLineEdit;

namespace kelvora::app {

class RetailCartPanel;
class RetailProductArea;

// The retail layout: the product column (scan bar, search, chips, product grid) on three tenths
// of the width and the retail cart on seven.
class RetailLayout : public BillingLayoutView {
    Q_OBJECT
public:
    RetailLayout(const BillingLayoutEnvironment& env, const BillingLayoutScope& scope, QWidget* parent = nullptr);
    void setScope(const BillingLayoutScope& scope) override;

    RetailProductArea* productArea() const { return area_; }
    RetailCartPanel* cartPanel() const { return panel_; }
    QLineEdit* scanField() const { return scan_; }

private:
    BillingLayoutScope scope_;
    QLineEdit* scan_;
    RetailProductArea* area_;
    RetailCartPanel* panel_;
};

}  // namespace kelvora::app
