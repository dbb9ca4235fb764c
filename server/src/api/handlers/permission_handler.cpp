/*
 * Answers the permission routes by turning path parameters and JSON bodies into calls on the
 * permission service, and the service's results back into JSON. Role handlers start from the
 * license id and staff handlers from ResolveStaffTarget; an empty optional from either means the
 * error reply is already written and the handler must stop. The two updates parse the body with
 * ReadAssignments, replace the stored set and then read it back for the reply. The handler holds
 * nothing but a reference to the service.
 */
#include "api/handlers/permission_handler.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "api/handler_support.h"
#include "api/response.h"
#include "model/permission.h"
#include "service/permission_service.h"
#include "util/error.h"
#include "util/text.h"
#include "util/json_parse.h"

namespace kelvora::server::api {
using text::Trim;
namespace {

using nlohmann::json;


// False means a value of the wrong type. A missing key or a null is accepted and leaves out as the
// caller had it, so {"effect": null} returns true with out unchanged, while {"effect": 5} returns
// false.
bool OptionalText(const json& object, const char* name, std::string& out) {
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

// {"policies": [{"permissionKey", "effect", "source"(ignored)}, ...]}; nothing on a bad body.
std::optional<std::vector<model::PermissionAssignment>> ReadAssignments(const std::string& body) {
    json doc = jsonparse::Parse(body);
    // A discarded value marks text that did not parse. It has to be told apart from a JSON null,
    // which is accepted below.
    if (doc.is_discarded()) return std::nullopt;
    std::vector<model::PermissionAssignment> out;
    // A null body, a missing "policies" key and a null "policies" all give an empty list, not an
    // error. The update handlers pass that list on as the complete replacement, so a body of {}
    // replaces the set with no assignments.
    if (doc.is_null()) return out;
    if (!doc.is_object()) return std::nullopt;
    auto it = doc.find("policies");
    if (it == doc.end() || it->is_null()) return out;
    if (!it->is_array()) return std::nullopt;
    for (const auto& item : *it) {
        // One bad item rejects the whole list, and since parsing ends before the service is
        // called, no part of it is applied.
        if (!item.is_object()) return std::nullopt;
        model::PermissionAssignment a;
        std::string ignored;
        // The type of "source" is checked although its value is dropped, so a number there fails
        // the body. Absent keys leave the field as constructed, which means an item of {} still
        // reaches the service.
        if (!OptionalText(item, "permissionKey", a.permissionKey) ||
            !OptionalText(item, "effect", a.effect) || !OptionalText(item, "source", ignored)) {
            return std::nullopt;
        }
        out.push_back(std::move(a));
    }
    return out;
}

// GetStaff with the handler's answers: 404 "Staff not found" or 500. Nothing when answered.
std::optional<model::Staff> LookUpStaff(Context& ctx, service::PermissionServiceImpl& permissions,
                                        int64_t licenseId, const std::string& staffId) {
    try {
        return permissions.GetStaff(licenseId, staffId);
    } catch (const std::exception& e) {
        // Only a missing record becomes a 404. Other exceptions get the fixed internal text, so
        // their own message stays out of the reply.
        if (IsRecordNotFound(e)) {
            response::NotFound(ctx, "Staff");
        } else {
            response::Error(ctx, 500, kInternalErrorText);
        }
        return std::nullopt;
    }
}

// The account, staff id and member a staff route works on; nothing when already answered.
struct StaffTarget {
    int64_t licenseId;
    std::string staffId;
    model::Staff member;
};

// Checks the license, then the id, then the member; the first to fail writes the reply. Callers
// must send nothing more when they get nothing back.
std::optional<StaffTarget> ResolveStaffTarget(Context& ctx, service::PermissionServiceImpl& permissions) {
    auto licenseId = RequireLicense(ctx);
    if (!licenseId) return std::nullopt;
    std::string staffId = ctx.Param("staffId");
    if (staffId.empty()) {
        response::Error(ctx, 400, "Staff ID is required");
        return std::nullopt;
    }
    auto member = LookUpStaff(ctx, permissions, *licenseId, staffId);
    if (!member) return std::nullopt;
    return StaffTarget{*licenseId, std::move(staffId), std::move(*member)};
}

// Shared by the three staff routes, so "policies" carries overrides in two of them and effective
// permissions in the third. A null or empty catalog leaves the "catalog" key out.
json StaffReply(const std::string& staffId, const model::Staff& member,
                const std::vector<model::PermissionAssignment>& policies,
                const std::vector<model::PermissionCatalogEntry>* catalog) {
    json out = {
        {"staffId", staffId}, {"role", member.role}, {"policies", model::AssignmentsToJson(policies)}};
    if (catalog && !catalog->empty()) out["catalog"] = model::CatalogToJson(*catalog);
    return out;
}

}  // namespace

void PermissionHandler::GetCatalog(Context& ctx) {
    response::JSON(ctx, 200, {{"catalog", model::CatalogToJson(permissions_.Catalog())}});
}

void PermissionHandler::GetRolePolicies(Context& ctx) {
    auto licenseId = RequireLicense(ctx);
    if (!licenseId) return;
    // All roles are collected before anything is sent, so a failure on one of them gives a plain
    // 500 and not a partial list.
    json roles = json::array();
    try {
        for (const auto& role : service::ManagedRoles()) {
            roles.push_back(
                {{"role", role},
                 {"policies", model::AssignmentsToJson(permissions_.GetRolePolicies(*licenseId, role))}});
        }
    } catch (const std::exception&) {
        return response::Error(ctx, 500, kInternalErrorText);
    }
    response::JSON(ctx, 200,
                   {{"catalog", model::CatalogToJson(permissions_.Catalog())}, {"roles", std::move(roles)}});
}

void PermissionHandler::UpdateRolePolicies(Context& ctx) {
    auto licenseId = RequireLicense(ctx);
    if (!licenseId) return;
    // Trimmed before the check, so a role made of blanks is refused as well.
    std::string role = Trim(ctx.Param("role"));
    if (role.empty()) return response::Error(ctx, 400, "Role is required");
    auto assignments = ReadAssignments(ctx.Body());
    if (!assignments) return response::Error(ctx, 400, "Invalid request body");
    try {
        permissions_.ReplaceRolePolicies(*licenseId, role, *assignments);
    } catch (const std::exception& e) {
        return AnswerRefusal(ctx, e);
    }
    // Read back instead of echoing the request, so the reply shows what the service reports after
    // the change.
    std::vector<model::PermissionAssignment> resolved;
    try {
        resolved = permissions_.GetRolePolicies(*licenseId, role);
    } catch (const std::exception&) {
        return response::Error(ctx, 500, kInternalErrorText);
    }
    response::JSON(ctx, 200, {{"role", role}, {"policies", model::AssignmentsToJson(resolved)}});
}

void PermissionHandler::GetStaffPolicies(Context& ctx) {
    auto target = ResolveStaffTarget(ctx, permissions_);
    if (!target) return;
    // The bindings refer into target, which must stay in scope until the reply is sent.
    const auto& [licenseId, staffId, member] = *target;
    std::vector<model::PermissionAssignment> overrides;
    try {
        overrides = permissions_.GetStaffOverrides(licenseId, staffId);
    } catch (const std::exception& e) {
        // The member was found a moment ago but may be gone by this second call, so a missing
        // record is handled again.
        if (IsRecordNotFound(e)) return response::NotFound(ctx, "Staff");
        return response::Error(ctx, 500, kInternalErrorText);
    }
    auto catalog = permissions_.Catalog();
    response::JSON(ctx, 200, StaffReply(staffId, member, overrides, &catalog));
}

void PermissionHandler::UpdateStaffPolicies(Context& ctx) {
    auto target = ResolveStaffTarget(ctx, permissions_);
    if (!target) return;
    const auto& [licenseId, staffId, member] = *target;
    // The body is read after the member is found, so an unknown staff id answers 404 even when the
    // body is bad too.
    auto assignments = ReadAssignments(ctx.Body());
    if (!assignments) return response::Error(ctx, 400, "Invalid request body");
    try {
        permissions_.ReplaceStaffOverrides(licenseId, staffId, *assignments);
    } catch (const std::exception& e) {
        if (IsRecordNotFound(e)) return response::NotFound(ctx, "Staff");
        return AnswerRefusal(ctx, e);
    }
    std::vector<model::PermissionAssignment> overrides;
    try {
        overrides = permissions_.GetStaffOverrides(licenseId, staffId);
    } catch (const std::exception&) {
        return response::Error(ctx, 500, kInternalErrorText);
    }
    response::JSON(ctx, 200, StaffReply(staffId, member, overrides, nullptr));
}

void PermissionHandler::GetEffectiveStaffPermissions(Context& ctx) {
    auto target = ResolveStaffTarget(ctx, permissions_);
    if (!target) return;
    const auto& [licenseId, staffId, member] = *target;
    std::vector<model::PermissionAssignment> effective;
    try {
        effective = permissions_.EffectivePermissions(licenseId, staffId);
    } catch (const std::exception& e) {
        if (IsRecordNotFound(e)) return response::NotFound(ctx, "Staff");
        return response::Error(ctx, 500, kInternalErrorText);
    }
    auto catalog = permissions_.Catalog();
    response::JSON(ctx, 200, StaffReply(staffId, member, effective, &catalog));
}

void RegisterPermissionRoutes(RouteGroup& group, service::PermissionServiceImpl& permissions) {
    // Each route's lambda holds a copy of this pointer, which keeps the handler alive as long as
    // the routes. The service is only referenced and must outlive them.
    auto h = std::make_shared<PermissionHandler>(permissions);
    group.Get("/permissions/catalog", [h](Context& ctx) { h->GetCatalog(ctx); });
    group.Get("/permissions/roles", [h](Context& ctx) { h->GetRolePolicies(ctx); });
    group.Put("/permissions/roles/:role", [h](Context& ctx) { h->UpdateRolePolicies(ctx); });
    group.Get("/permissions/staff/:staffId", [h](Context& ctx) { h->GetStaffPolicies(ctx); });
    group.Put("/permissions/staff/:staffId", [h](Context& ctx) { h->UpdateStaffPolicies(ctx); });
    group.Get("/permissions/staff/:staffId/effective",
              [h](Context& ctx) { h->GetEffectiveStaffPermissions(ctx); });
}

RouteRegistrar PermissionRoutes(service::PermissionServiceImpl& permissions) {
    return [&permissions](RouteGroup& group) { RegisterPermissionRoutes(group, permissions); };
}

}  // namespace kelvora::server::api
