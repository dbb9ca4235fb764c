#include "api/handlers/purchase_handler.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "api/guards.h"
#include "api/handler_support.h"
#include "api/json_body.h"
#include "api/response.h"
#include "service/purchase_service.h"
#include "util/wire_time.h"
#include "util/json_parse.h"

namespace kelvora::server::api {
namespace {

using nlohmann::json;

constexpr const char* kInvalidBody = "invalid request body";

// A client time as storage text; nothing when it is empty or not RFC 3339.
std::optional<std::string> StoredTime(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    auto t = timetext::ParseRfc3339(*text);
    if (!t) return std::nullopt;
    return timetext::ToStorage(*t);
}

bool ReadItem(const json& element, model::PurchaseItem& item) {
    if (!element.is_object()) return false;
    JsonBody body(element.dump());
    item.productId = body.Text("productId").value_or("");
    item.productName = body.Text("productName").value_or("");
    item.quantity = body.Number("quantity").value_or(0);
    item.unitPrice = body.Int("unitPrice").value_or(0);
    item.taxRate = body.Number("taxRate").value_or(0);
    item.taxAmount = body.Int("taxAmount").value_or(0);
    item.total = body.Int("total").value_or(0);
    return body.ok();
}

// The purchase a create or replace body describes; nothing when the body is unreadable.
std::optional<model::Purchase> ReadPurchase(const std::string& text) {
    JsonBody body(text, EmptyBody::Unreadable);
    model::Purchase p;
    p.id = body.Text("id").value_or("");
    p.purchaseNo = body.Text("purchaseNo").value_or("");
    p.vendorId = body.Text("vendorId").value_or("");
    p.vendorName = body.Text("vendorName").value_or("");
    p.subtotal = body.Int("subtotal").value_or(0);
    p.taxRate = body.Number("taxRate").value_or(0);
    p.taxAmount = body.Int("taxAmount").value_or(0);
    p.totalAmount = body.Int("totalAmount").value_or(0);
    p.notes = body.Text("notes").value_or("");
    p.status = body.Text("status").value_or("");
    p.createdBy = body.Text("createdBy");
    if (auto createdAt = StoredTime(body.Text("createdAt"))) p.createdAt = *createdAt;
    auto receivedAt = body.NullableText("receivedAt");
    if (receivedAt) p.receivedAt = StoredTime(*receivedAt);
    if (!body.ok()) return std::nullopt;

    if (body.has("items")) {
        const json doc = jsonparse::Parse(text);
        const json& items = doc.at("items");
        if (!items.is_array()) return std::nullopt;
        for (const auto& element : items) {
            model::PurchaseItem item;
            if (!ReadItem(element, item)) return std::nullopt;
            p.items.push_back(std::move(item));
        }
    }
    return p;
}

// Whole numbers go out without a fraction.
json Number(double v) {
    if (std::isfinite(v) && std::trunc(v) == v && std::fabs(v) < 9007199254740992.0)
        return static_cast<int64_t>(v);
    return v;
}

json ItemToJson(const model::PurchaseItem& i) {
    return {{"productId", i.productId}, {"productName", i.productName}, {"quantity", Number(i.quantity)},
            {"unitPrice", i.unitPrice}, {"taxRate", Number(i.taxRate)}, {"taxAmount", i.taxAmount},
            {"total", i.total}};
}

}  // namespace

json PurchaseToJson(const model::Purchase& p) {
    json items = json::array();
    for (const auto& i : p.items) items.push_back(ItemToJson(i));
    json out = {{"id", p.id},
                {"purchaseNo", p.purchaseNo},
                {"vendorId", p.vendorId},
                {"vendorName", p.vendorName},
                {"items", std::move(items)},
                {"subtotal", p.subtotal},
                {"taxRate", Number(p.taxRate)},
                {"taxAmount", p.taxAmount},
                {"totalAmount", p.totalAmount},
                {"notes", p.notes.value_or("")},
                {"status", p.status},
                {"createdAt", timetext::StoredTimeToRfc3339Millis(p.createdAt)}};
    out["receivedAt"] =
        p.receivedAt ? json(timetext::StoredTimeToRfc3339Millis(*p.receivedAt)) : json(nullptr);
    out["createdBy"] = p.createdBy ? json(*p.createdBy) : json(nullptr);
    return out;
}

void PurchaseHandler::ListPurchases(Context& ctx) {
    try {
        json out = json::array();
        for (const auto& p : purchases_.GetAll()) out.push_back(PurchaseToJson(p));
        response::JSON(ctx, 200, std::move(out));
    } catch (const std::exception& e) {
        AnswerRefusal(ctx, e);
    }
}

void PurchaseHandler::GetPurchase(Context& ctx) {
    try {
        response::JSON(ctx, 200, PurchaseToJson(purchases_.GetByID(ctx.Param("id"))));
    } catch (const std::exception& e) {
        AnswerMissing(ctx, "reading a purchase failed", e);
    }
}

void PurchaseHandler::CreatePurchase(Context& ctx) {
    auto purchase = ReadPurchase(ctx.Body());
    if (!purchase) return response::Error(ctx, 400, kInvalidBody);
    try {
        response::JSON(ctx, 201, PurchaseToJson(purchases_.Create(std::move(*purchase))));
    } catch (const std::exception& e) {
        AnswerRefusal(ctx, e);
    }
}

void PurchaseHandler::UpdatePurchase(Context& ctx) {
    auto purchase = ReadPurchase(ctx.Body());
    if (!purchase) return response::Error(ctx, 400, kInvalidBody);
    purchase->id = ctx.Param("id");
    try {
        response::JSON(ctx, 200, PurchaseToJson(purchases_.Update(std::move(*purchase))));
    } catch (const std::exception& e) {
        AnswerRefusal(ctx, e);
    }
}

void PurchaseHandler::DeletePurchase(Context& ctx) {
    try {
        purchases_.Delete(ctx.Param("id"));
        response::JSON(ctx, 200, json{{"message", "Purchase deleted successfully"}});
    } catch (const std::exception& e) {
        AnswerRefusal(ctx, e);
    }
}

void RegisterPurchaseRoutes(RouteGroup& g, PurchaseHandler& h, service::PermissionService& permissions) {
    auto read = [&] { return RequirePermission(permissions, kPurchasesReadKey); };
    auto manage = [&] { return RequirePermission(permissions, kPurchasesManageKey); };
    auto call = [&h](void (PurchaseHandler::*fn)(Context&)) {
        return [&h, fn](Context& ctx) { (h.*fn)(ctx); };
    };
    g.Get("/purchases", read(), call(&PurchaseHandler::ListPurchases));
    g.Get("/purchases/:id", read(), call(&PurchaseHandler::GetPurchase));
    g.Post("/purchases", manage(), call(&PurchaseHandler::CreatePurchase)).Answers(201);
    g.Put("/purchases/:id", manage(), call(&PurchaseHandler::UpdatePurchase));
    g.Delete("/purchases/:id", manage(), call(&PurchaseHandler::DeletePurchase));
}

RouteRegistrar PurchaseRoutes(PurchaseHandler& handler, service::PermissionService& permissions) {
    return
        [&handler, &permissions](RouteGroup& group) { RegisterPurchaseRoutes(group, handler, permissions); };
}

}  // namespace kelvora::server::api
