#include "screens/orders/online_orders_context.h"

#include "screens/orders/online_orders_view.h"
#include "screens/orders/orders_dependencies.h"
#include "services/pos_online_orders.h"

namespace kelvora::app {

std::shared_ptr<PosOnlineOrders> makeOnlineOrdersClient(POSServerService& server, OrdersDependencies& deps) {
    OnlineAcceptSession session;
    session.staffId = [&deps] { return deps.currentUserId(); };
    session.shiftId = [&deps] { return deps.openShiftId(); };
    session.branchMultiplier = [&deps] { return deps.priceMultiplier(); };
    return std::make_shared<PosOnlineOrders>(server, deps.orders, std::move(session));
}

std::function<QWidget*(QWidget*)> onlineOrdersViewFactory(POSServerService& server, OrdersDependencies& deps,
                                                          OnlineOrderNotificationService* notifier,
                                                          std::function<void(const OrderModel&)> onBillOrder) {
    return [&server, &deps, notifier, onBillOrder = std::move(onBillOrder)](QWidget* parent) -> QWidget* {
        return new OnlineOrdersView({makeOnlineOrdersClient(server, deps), deps.orders, notifier}, onBillOrder, parent);
    };
}

}  // namespace kelvora::app
