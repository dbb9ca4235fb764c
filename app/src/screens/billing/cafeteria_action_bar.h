#pragma once

#include <QWidget>

#include "screens/billing/layout/billing_layout.h"

class QPushButton;

namespace kelvora::app {

// The strip under the cafeteria product area: "Delivery Orders" opens the active delivery and
// takeaway orders over the sale screen, "Open Drawer" kicks the cash drawer through the default
// printer (which reports on its own).
class CafeteriaActionBar : public QWidget {
    Q_OBJECT
public:
    explicit CafeteriaActionBar(const BillingLayoutEnvironment& env, QWidget* parent = nullptr);

    QPushButton* deliveryButton() const { return delivery_; }
    QPushButton* drawerButton() const { return drawer_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    BillingLayoutEnvironment env_;
    QPushButton* delivery_;
    QPushButton* drawer_;
};

}  // namespace kelvora::app
