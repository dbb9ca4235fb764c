#pragma once
// The waiter handhelds' table-order routes under /v1/companion/lan/orders. They have no route-level
// permission step: the service checks the device-bound session and the staff member's right. Change
// bodies are read strictly (one JSON object of the expected keys and types, nothing after it);
// refusals answer a flat object {success false, code, error, message, currentRevision} with their
// own status, anything unexpected the 500 envelope "Waiter order failed".
#include "api/router.h"
#include "service/lan_waiter_service.h"

namespace kelvora::server::api {

class LANWaiterHandler {
  public:
    // The service must outlive the handler.
    explicit LANWaiterHandler(service::LANWaiterService& service) : service_(service) {}

    void ListActive(Context& ctx);
    void Create(Context& ctx);
    void Update(Context& ctx);
    void AddItems(Context& ctx);
    void UpdateItem(Context& ctx);
    void Cancel(Context& ctx);

  private:
    service::LANWaiterService& service_;
};

void RegisterLANWaiterRoutes(RouteGroup& group, LANWaiterHandler& handler);

}  // namespace kelvora::server::api
