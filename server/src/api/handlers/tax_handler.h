#pragma once
// GET /v1/taxes and GET /v1/tax-groups: the taxes and tax groups of the configured branch (setting
// branch_id, trimmed), for any signed-in staff member (no permission key). A missing or blank
// branch id answers an empty list; a failing settings read or store read answers 500
// "Internal server error".
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "api/router.h"
#include "api/router_builder.h"
#include "repository/tax_repository.h"

namespace kelvora::server::db {
class Database;
}

namespace kelvora::server::api {

class TaxHandler {
  public:
    // The store must outlive the handler.
    TaxHandler(db::Database& db, repository::TaxRepository& taxRepo) : db_(db), taxRepo_(taxRepo) {}
    void ListTaxes(Context& ctx);
    void ListTaxGroups(Context& ctx);

  private:
    // The setting branch_id trimmed ("" when missing); throws when the read fails.
    std::string currentBranchID();

    db::Database& db_;
    repository::TaxRepository& taxRepo_;
};

// The wire forms: times in RFC 3339, no deleted time; a group's "taxes" left out when it has none,
// a link's "tax" when it was not loaded.
nlohmann::json TaxToJson(const repository::Tax& tax);
nlohmann::json TaxGroupTaxToJson(const repository::TaxGroupTax& link);
nlohmann::json TaxGroupToJson(const repository::TaxGroup& group);

// Registers the two routes on the group (the authenticated /v1 group) with a tax store of its own.
void RegisterTaxRoutes(RouteGroup& group, db::Database& db);
// The same as a RouterDeps::families entry.
RouteRegistrar TaxRoutes(db::Database& db);

}  // namespace kelvora::server::api
