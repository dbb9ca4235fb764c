#include "api/handlers/vendor_handler.h"

#include <nlohmann/json.hpp>

#include "api/guards.h"
#include "api/handler_support.h"
#include "api/json_body.h"
#include "api/response.h"
#include "service/vendor_service.h"
#include "util/wire_time.h"

namespace kelvora::server::api {
namespace {

using nlohmann::json;

constexpr const char* kInvalidBody = "invalid request body";

// The vendor a create or replace body describes; nothing when the body is unreadable.
std::optional<model::Supplier> ReadVendor(const std::string& text) {
    JsonBody body(text, EmptyBody::Unreadable);
    model::Supplier v;
    v.id = body.Text("id").value_or("");
    v.name = body.Text("name").value_or("");
    v.contactName = body.Text("contactPerson").value_or("");
    v.phone = body.Text("phone").value_or("");
    v.email = body.Text("email").value_or("");
    v.address = body.Text("address").value_or("");
    v.taxNumber = body.Text("taxNumber").value_or("");
    v.notes = body.Text("notes").value_or("");
    v.isActive = body.Bool("isActive").value_or(true);
    if (!body.ok()) return std::nullopt;
    return v;
}

}  // namespace

json VendorToJson(const model::Supplier& v) {
    return {{"id", v.id},
            {"name", v.name},
            {"contactPerson", v.contactName.value_or("")},
            {"phone", v.phone},
            {"email", v.email.value_or("")},
            {"address", v.address.value_or("")},
            {"taxNumber", v.taxNumber.value_or("")},
            {"notes", v.notes.value_or("")},
            {"createdAt", timetext::StoredTimeToRfc3339Millis(v.createdAt)},
            {"isActive", v.isActive}};
}

void VendorHandler::ListVendors(Context& ctx) {
    try {
        json out = json::array();
        for (const auto& v : vendors_.GetAll()) out.push_back(VendorToJson(v));
        response::JSON(ctx, 200, std::move(out));
    } catch (const std::exception& e) {
        AnswerRefusal(ctx, e);
    }
}

void VendorHandler::GetVendor(Context& ctx) {
    try {
        response::JSON(ctx, 200, VendorToJson(vendors_.GetByID(ctx.Param("id"))));
    } catch (const std::exception& e) {
        AnswerMissing(ctx, "reading a vendor failed", e);
    }
}

void VendorHandler::CreateVendor(Context& ctx) {
    auto vendor = ReadVendor(ctx.Body());
    if (!vendor) return response::Error(ctx, 400, kInvalidBody);
    try {
        response::JSON(ctx, 201, VendorToJson(vendors_.Create(std::move(*vendor))));
    } catch (const std::exception& e) {
        AnswerRefusal(ctx, e);
    }
}

void VendorHandler::UpdateVendor(Context& ctx) {
    auto vendor = ReadVendor(ctx.Body());
    if (!vendor) return response::Error(ctx, 400, kInvalidBody);
    vendor->id = ctx.Param("id");
    try {
        response::JSON(ctx, 200, VendorToJson(vendors_.Update(std::move(*vendor))));
    } catch (const std::exception& e) {
        AnswerRefusal(ctx, e);
    }
}

void VendorHandler::DeleteVendor(Context& ctx) {
    try {
        vendors_.Delete(ctx.Param("id"));
        response::JSON(ctx, 200, json{{"message", "Vendor deleted successfully"}});
    } catch (const std::exception& e) {
        AnswerRefusal(ctx, e);
    }
}

void RegisterVendorRoutes(RouteGroup& g, VendorHandler& h, service::PermissionService& permissions) {
    auto read = [&] { return RequirePermission(permissions, kVendorsReadKey); };
    auto manage = [&] { return RequirePermission(permissions, kVendorsManageKey); };
    auto call = [&h](void (VendorHandler::*fn)(Context&)) {
        return [&h, fn](Context& ctx) { (h.*fn)(ctx); };
    };
    g.Get("/vendors", read(), call(&VendorHandler::ListVendors));
    g.Get("/vendors/:id", read(), call(&VendorHandler::GetVendor));
    g.Post("/vendors", manage(), call(&VendorHandler::CreateVendor)).Answers(201);
    g.Put("/vendors/:id", manage(), call(&VendorHandler::UpdateVendor));
    g.Delete("/vendors/:id", manage(), call(&VendorHandler::DeleteVendor));
}

RouteRegistrar VendorRoutes(VendorHandler& handler, service::PermissionService& permissions) {
    return [&handler, &permissions](RouteGroup& group) { RegisterVendorRoutes(group, handler, permissions); };
}

}  // namespace kelvora::server::api
