#pragma once
// POST /v1/companion/financial/commits: a companion device on the local network hands one financial
// commit to the branch. The route sits in the authenticated /v1 group (bearer token, audit of
// mutations) and no permission key guards it; the service checks the session, the cashier and the
// event's own right.
//
// Replies: 200 with the receipt in the standard envelope; a refusal of the service with its status
// and the flat object {success false, code, error, message}; 401 "Missing authenticated device
// session" without a principal; 400 "Invalid request body" for a body that is not a strict
// envelope; 500 "Financial commit failed" for anything unexpected (logged).
#include "api/router.h"

namespace kelvora::server::service {
class LANFinancialService;
}

namespace kelvora::server::api {

class LANFinancialHandler {
  public:
    // The service must outlive the handler.
    explicit LANFinancialHandler(service::LANFinancialService& service) : service_(service) {}
    void Commit(Context& ctx);

  private:
    service::LANFinancialService& service_;
};

void RegisterLANFinancialRoutes(RouteGroup& group, LANFinancialHandler& handler);

}  // namespace kelvora::server::api
