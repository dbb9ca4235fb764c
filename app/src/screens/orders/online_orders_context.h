#pragma once

#include <QWidget>
#include <functional>
#include <memory>

#include "core/records/order_model.h"

namespace kelvora::app {

class OnlineOrderNotificationService;
class POSServerService;
class PosOnlineOrders;
struct OrdersDependencies;

// The online-orders client of the Orders tab: accepts as the signed-in staff member
// ("currentUserId") into the open shift, comparing totals at the branch's multiplier.
std::shared_ptr<PosOnlineOrders> makeOnlineOrdersClient(POSServerService& server, OrdersDependencies& deps);

// What OrdersIndex takes as its `onlineView`: builds the online orders view for the "Online"
// chip, watching the notifier and handing unpaid linked orders to `onBillOrder`.
std::function<QWidget*(QWidget*)> onlineOrdersViewFactory(POSServerService& server, OrdersDependencies& deps,
                                                          OnlineOrderNotificationService* notifier,
                                                          std::function<void(const OrderModel&)> onBillOrder);

}  // namespace kelvora::app
