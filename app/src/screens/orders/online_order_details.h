#pragma once

#include "components/common/modal_card.h"
#include "core/records/online_order_model.h"

namespace kelvora::app {

// "Online order #<n>": the customer, pickup or delivery (address, contact and fee), the items
// with their variants and add-ons, the total and the customer's note; one "Close" button.
class OnlineOrderDetailsDialog : public ModalCard {
    Q_OBJECT
  public:
    static constexpr int kWidth = 520;
    OnlineOrderDetailsDialog(QWidget* anyWidgetOfWindow, const OnlineOrder& order);
    QString title() const { return title_; }
    // Every text shown, top to bottom (for checks).
    QStringList texts() const;

  private:
    QString title_;
};

}  // namespace kelvora::app
