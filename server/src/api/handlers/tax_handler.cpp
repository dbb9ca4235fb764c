#include "api/handlers/tax_handler.h"

#include <memory>
#include <nlohmann/json.hpp>

#include "api/response.h"
#include "config/config_store.h"
#include "util/log.h"
#include "util/stored_time.h"
#include "util/text.h"

namespace kelvora::server::api {
using text::Trim;
namespace {

}  // namespace

nlohmann::json TaxToJson(const repository::Tax& tax) {
    return {{"id", tax.id},
            {"branchId", tax.branchId},
            {"name", tax.name},
            {"rate", tax.rate},
            {"isActive", tax.isActive},
            {"createdAt", timetext::StoredTimeToRfc3339(tax.createdAt)},
            {"updatedAt", timetext::StoredTimeToRfc3339(tax.updatedAt)}};
}

nlohmann::json TaxGroupTaxToJson(const repository::TaxGroupTax& link) {
    nlohmann::json out = {{"taxGroupId", link.taxGroupId}, {"taxId", link.taxId}, {"sortOrder", link.sortOrder}};
    if (link.tax) out["tax"] = TaxToJson(*link.tax);
    return out;
}

nlohmann::json TaxGroupToJson(const repository::TaxGroup& group) {
    nlohmann::json out = {{"id", group.id},
                          {"branchId", group.branchId},
                          {"name", group.name},
                          {"isActive", group.isActive},
                          {"createdAt", timetext::StoredTimeToRfc3339(group.createdAt)},
                          {"updatedAt", timetext::StoredTimeToRfc3339(group.updatedAt)}};
    if (!group.taxes.empty()) {
        nlohmann::json links = nlohmann::json::array();
        for (const auto& link : group.taxes) links.push_back(TaxGroupTaxToJson(link));
        out["taxes"] = std::move(links);
    }
    return out;
}

std::string TaxHandler::currentBranchID() {
    auto value = config::GetConfigValue(db_, config::keys::kBranchID);
    return value ? Trim(*value) : "";
}

void TaxHandler::ListTaxes(Context& ctx) {
    nlohmann::json out = nlohmann::json::array();
    try {
        const std::string branchId = currentBranchID();
        if (!branchId.empty()) {
            for (const auto& tax : taxRepo_.ListTaxes(branchId)) out.push_back(TaxToJson(tax));
        }
    } catch (const std::exception& e) {
        log::Line(std::string("Warning: listing taxes failed: ") + e.what());
        response::Error(ctx, 500, "Internal server error");
        return;
    }
    response::JSON(ctx, 200, out);
}

void TaxHandler::ListTaxGroups(Context& ctx) {
    nlohmann::json out = nlohmann::json::array();
    try {
        const std::string branchId = currentBranchID();
        if (!branchId.empty()) {
            for (const auto& group : taxRepo_.ListTaxGroups(branchId)) out.push_back(TaxGroupToJson(group));
        }
    } catch (const std::exception& e) {
        log::Line(std::string("Warning: listing tax groups failed: ") + e.what());
        response::Error(ctx, 500, "Internal server error");
        return;
    }
    response::JSON(ctx, 200, out);
}

void RegisterTaxRoutes(RouteGroup& group, db::Database& db) {
    // The routes share one handler and its store; the lambdas keep both alive.
    auto repo = std::make_shared<repository::SqlTaxRepository>(db);
    auto handler = std::make_shared<TaxHandler>(db, *repo);
    group.Get("/taxes", [repo, handler](Context& ctx) { handler->ListTaxes(ctx); });
    group.Get("/tax-groups", [repo, handler](Context& ctx) { handler->ListTaxGroups(ctx); });
}

RouteRegistrar TaxRoutes(db::Database& db) {
    return [&db](RouteGroup& group) { RegisterTaxRoutes(group, db); };
}

}  // namespace kelvora::server::api
