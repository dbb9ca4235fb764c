#pragma once
// The customer routes under /v1/customers: lists and pages, lookups, edits, the wallet (balance
// changes, ledger page, daily totals) and the spreadsheet import. Reads need customers.read,
// writes customers.write. A balance changes only through POST /customers/:id/balance; editing a
// customer never touches it.
#include <memory>
#include <nlohmann/json_fwd.hpp>

#include "api/router.h"
#include "api/router_builder.h"
#include "repository/customer_repository.h"
#include "service/customer_service.h"

namespace kelvora::server::db {
class Database;
}
namespace kelvora::server::service {
struct PermissionService;
}

namespace kelvora::server::api {

inline constexpr const char* kCustomersReadKey = "customers.read";
inline constexpr const char* kCustomersWriteKey = "customers.write";

class CustomerHandler {
  public:
    // The service must outlive the handler.
    explicit CustomerHandler(service::CustomerService& customers) : customers_(customers) {}

    void ListCustomers(Context& ctx);
    void ListCustomersPage(Context& ctx);
    void CustomerBalanceSummary(Context& ctx);
    void ListBalanceEntries(Context& ctx);
    void SearchCustomer(Context& ctx);
    void GetCustomer(Context& ctx);
    void CreateCustomer(Context& ctx);
    void ImportCustomers(Context& ctx);
    void UpdateCustomer(Context& ctx);
    void AdjustCustomerBalance(Context& ctx);
    void DeleteCustomer(Context& ctx);

  private:
    service::CustomerService& customers_;
};

// Wire forms of the pages, ledger rows, daily totals and import reply.
nlohmann::json CustomerPageToJson(const repository::CustomerPage& page);
nlohmann::json BalanceEntriesPageToJson(const repository::BalanceEntriesPage& page);
nlohmann::json BalanceSummaryToJson(const repository::CustomerBalanceSummary& summary);
nlohmann::json CustomerImportToJson(const service::CustomerImportResponse& reply);

// Registers the eleven routes on the group (the authenticated /v1 group), fixed paths before
// /customers/:id.
void RegisterCustomerRoutes(RouteGroup& group, std::shared_ptr<CustomerHandler> handler,
                            service::PermissionService& permissions);
// The same as a RouterDeps::families entry, with a store, service and handler of its own.
RouteRegistrar CustomerRoutes(db::Database& db, service::PermissionService& permissions);

}  // namespace kelvora::server::api
