/*
 * Serves the order routes of the waiter devices: a change is parsed by a reader of its own into a
 * typed request, passed to the service with the principal, and answered with the receipt's status
 * and order. Change holds that common path, and the changing handler methods just pair a reader
 * with a service call. The readers signal a wrong form by throwing Malformed, which Change turns
 * into 400 before the service is reached. They check form alone: a missing required text goes on
 * as empty and a missing required number as 0.
 */
#include "api/handlers/lan_waiter_handler.h"

#include <nlohmann/json.hpp>
#include <set>

#include "api/response.h"
#include "util/log.h"
#include "util/json_parse.h"

namespace kelvora::server::api {
namespace {

using nlohmann::json;

constexpr const char* kNoDeviceSession = "Missing authenticated device session";
constexpr const char* kInvalidBody = "Invalid request body";
constexpr const char* kWaiterFailed = "Waiter order failed";

// The body does not have the expected form.
struct Malformed {};

// One JSON object whose keys are all among `allowed`; a null member counts as absent.
json StrictObject(const std::string& text, const std::set<std::string>& allowed) {
    json doc = jsonparse::Parse(text);
    if (doc.is_discarded() || !doc.is_object()) throw Malformed{};
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        // An unknown key refuses the whole body, so a misspelt "guestcount" is an error and not a
        // silently missing guestCount.
        if (!allowed.count(it.key())) throw Malformed{};
    }
    return doc;
}

// Returns a pointer into obj, valid only while obj lives unchanged. Null stands for a missing key
// and for a JSON null alike, so {"variantId":null} reads the same as no variantId.
const json* Member(const json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return nullptr;
    return &*it;
}

std::optional<std::string> OptText(const json& obj, const char* key) {
    const json* m = Member(obj, key);
    if (!m) return std::nullopt;
    if (!m->is_string()) throw Malformed{};
    return m->get<std::string>();
}

std::string Text(const json& obj, const char* key) { return OptText(obj, key).value_or(""); }

std::optional<int64_t> OptInt(const json& obj, const char* key) {
    const json* m = Member(obj, key);
    if (!m) return std::nullopt;
    // Unsigned values are tested first because is_number_integer is true for them too, and
    // 9223372036854775808 read as int64 would turn negative. That value throws here, while
    // 9223372036854775807 passes. A float such as 2.0 falls through to the check below and is
    // refused.
    if (m->is_number_unsigned()) {
        if (m->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) throw Malformed{};
        return static_cast<int64_t>(m->get<uint64_t>());
    }
    if (!m->is_number_integer()) throw Malformed{};
    return m->get<int64_t>();
}

int64_t Int(const json& obj, const char* key) { return OptInt(obj, key).value_or(0); }

std::optional<bool> OptBool(const json& obj, const char* key) {
    const json* m = Member(obj, key);
    if (!m) return std::nullopt;
    if (!m->is_boolean()) throw Malformed{};
    return m->get<bool>();
}

std::vector<service::LANWaiterItemInput> Items(const json& obj, const char* key) {
    std::vector<service::LANWaiterItemInput> out;
    const json* list = Member(obj, key);
    if (!list) return out;
    if (!list->is_array()) throw Malformed{};
    for (const auto& raw : *list) {
        if (!raw.is_object()) throw Malformed{};
        for (auto it = raw.begin(); it != raw.end(); ++it) {
            // Item keys are checked as strictly as the top-level ones; the set is static, so it is
            // built once and not again for each key.
            static const std::set<std::string> allowed = {"productId", "variantId", "quantity", "addons", "itemNotes"};
            if (!allowed.count(it.key())) throw Malformed{};
        }
        service::LANWaiterItemInput item;
        item.productId = Text(raw, "productId");
        item.variantId = OptText(raw, "variantId");
        item.quantity = Int(raw, "quantity");
        item.itemNotes = OptText(raw, "itemNotes");
        if (const json* addons = Member(raw, "addons")) {
            if (!addons->is_array()) throw Malformed{};
            // Set before the loop, so that "addons": [] stays a present empty list, distinct from
            // absent addons, which leave the optional unset.
            item.addons.emplace();
            for (const auto& a : *addons) {
                if (!a.is_object()) throw Malformed{};
                for (auto it = a.begin(); it != a.end(); ++it) {
                    if (it.key() != "addonId" && it.key() != "quantity") throw Malformed{};
                }
                // An addon without a quantity is passed on with 0, one without an addonId with an
                // empty text.
                item.addons->push_back({Text(a, "addonId"), Int(a, "quantity")});
            }
        }
        out.push_back(std::move(item));
    }
    return out;
}

service::LANWaiterCreateRequest ReadCreate(const std::string& body) {
    json o = StrictObject(body, {"idempotencyKey", "tableId", "guestCount", "shiftId", "orderNotes", "items"});
    service::LANWaiterCreateRequest r;
    r.idempotencyKey = Text(o, "idempotencyKey");
    r.tableId = Text(o, "tableId");
    r.guestCount = Int(o, "guestCount");
    r.shiftId = Text(o, "shiftId");
    r.orderNotes = OptText(o, "orderNotes");
    r.items = Items(o, "items");
    return r;
}

service::LANWaiterAddItemsRequest ReadAddItems(const std::string& body) {
    json o = StrictObject(body, {"idempotencyKey", "expectedRevision", "items"});
    // The values fill the request by position, so their order here must follow the order of the
    // struct's fields.
    return {Text(o, "idempotencyKey"), Int(o, "expectedRevision"), Items(o, "items")};
}

service::LANWaiterUpdateRequest ReadUpdate(const std::string& body) {
    json o = StrictObject(body, {"idempotencyKey", "expectedRevision", "guestCount", "orderNotes", "tableId"});
    // guestCount, orderNotes and tableId stay optional, so the service can tell an omitted one
    // from 0 or an empty text; a missing expectedRevision becomes 0.
    return {Text(o, "idempotencyKey"), Int(o, "expectedRevision"), OptInt(o, "guestCount"), OptText(o, "orderNotes"),
            OptText(o, "tableId")};
}

service::LANWaiterUpdateItemRequest ReadUpdateItem(const std::string& body) {
    json o = StrictObject(body, {"idempotencyKey", "expectedRevision", "quantity", "itemNotes", "remove", "reason"});
    return {Text(o, "idempotencyKey"), Int(o, "expectedRevision"),     OptInt(o, "quantity"),
            OptText(o, "itemNotes"),   OptBool(o, "remove").value_or(false), OptText(o, "reason")};
}

service::LANWaiterCancelRequest ReadCancel(const std::string& body) {
    json o = StrictObject(body, {"idempotencyKey", "expectedRevision", "reason"});
    // Unlike in ReadUpdateItem, a missing reason is an empty text here and not an unset one.
    return {Text(o, "idempotencyKey"), Int(o, "expectedRevision"), Text(o, "reason")};
}

// Writes the reply without the standard envelope, so the error text is handed to the context in a
// separate call.
void FlatError(Context& ctx, const service::LANWaiterError& e) {
    json out = {{"success", false},
                {"code", e.Code()},
                {"error", e.what()},
                {"message", e.what()},
                {"currentRevision", e.CurrentRevision()}};
    ctx.Send(e.Status(), DumpJson(out), kJsonType);
    ctx.SetErrorMessage(e.what());
}

// The principal, the strictly read body, the service call, and the answer.
template <class Body, class Call>
void Change(Context& ctx, Body (*read)(const std::string&), Call call) {
    const model::AuthPrincipal* who = ctx.GetAuthMeta();
    if (!who) return response::Error(ctx, 401, kNoDeviceSession);
    // Optional because the request has to outlive the try block that reads it; a failed read
    // returns from its catch, so *body below always holds a value.
    std::optional<Body> body;
    try {
        body = read(ctx.Body());
    } catch (const Malformed&) {
        return response::Error(ctx, 400, kInvalidBody);
    } catch (const std::exception&) {
        // Malformed is no std::exception and needs the catch above; this one covers whatever else
        // a read throws, such as a failed allocation.
        return response::Error(ctx, 400, kInvalidBody);
    }
    try {
        service::LANWaiterOrderReceipt receipt = call(who, *body);
        // A create answers 200 as well, not 201; the outcome stands in the receipt's status.
        response::JSON(ctx, 200, json{{"status", receipt.status}, {"order", model::ToJson(receipt.order)}});
    } catch (const service::LANWaiterError& e) {
        FlatError(ctx, e);
    } catch (const std::exception& e) {
        log::Line(std::string("Warning: waiter order change failed: ") + e.what());
        response::Error(ctx, 500, kWaiterFailed);
    }
}

}  // namespace

void LANWaiterHandler::ListActive(Context& ctx) {
    const model::AuthPrincipal* who = ctx.GetAuthMeta();
    if (!who) return response::Error(ctx, 401, kNoDeviceSession);
    try {
        // The list is built whole before the answer is written, so an exception halfway gives an
        // error reply and not a cut list.
        json out = json::array();
        for (const auto& o : service_.ListActive(who)) out.push_back(model::ToJson(o));
        response::JSON(ctx, 200, std::move(out));
    } catch (const service::LANWaiterError& e) {
        FlatError(ctx, e);
    } catch (const std::exception& e) {
        log::Line(std::string("Warning: listing waiter orders failed: ") + e.what());
        response::Error(ctx, 500, kWaiterFailed);
    }
}

void LANWaiterHandler::Create(Context& ctx) {
    Change(ctx, &ReadCreate, [this](const model::AuthPrincipal* who, const service::LANWaiterCreateRequest& r) {
        return service_.Create(who, r);
    });
}

void LANWaiterHandler::Update(Context& ctx) {
    // The id comes from the path; an "id" key in the body would be refused as unknown. Capturing
    // ctx by reference holds because Change makes the call before it returns.
    Change(ctx, &ReadUpdate, [this, &ctx](const model::AuthPrincipal* who, const service::LANWaiterUpdateRequest& r) {
        return service_.Update(who, ctx.Param("id"), r);
    });
}

void LANWaiterHandler::AddItems(Context& ctx) {
    Change(ctx, &ReadAddItems,
           [this, &ctx](const model::AuthPrincipal* who, const service::LANWaiterAddItemsRequest& r) {
               return service_.AddItems(who, ctx.Param("id"), r);
           });
}

void LANWaiterHandler::UpdateItem(Context& ctx) {
    Change(ctx, &ReadUpdateItem,
           [this, &ctx](const model::AuthPrincipal* who, const service::LANWaiterUpdateItemRequest& r) {
               return service_.UpdateItem(who, ctx.Param("id"), ctx.Param("itemId"), r);
           });
}

void LANWaiterHandler::Cancel(Context& ctx) {
    Change(ctx, &ReadCancel, [this, &ctx](const model::AuthPrincipal* who, const service::LANWaiterCancelRequest& r) {
        return service_.Cancel(who, ctx.Param("id"), r);
    });
}

void RegisterLANWaiterRoutes(RouteGroup& group, LANWaiterHandler& handler) {
    // The closures refer to the handler without owning it, so it must outlive the routes.
    auto to = [&handler](void (LANWaiterHandler::*fn)(Context&)) {
        return [&handler, fn](Context& ctx) { (handler.*fn)(ctx); };
    };
    RouteGroup lan = group.Group("/companion/lan/orders");
    lan.Get("", to(&LANWaiterHandler::ListActive));
    // SharedCommit is set per route and not on the group, so a further changing route has to carry
    // its own mark to get it.
    lan.Post("", to(&LANWaiterHandler::Create)).SharedCommit();
    lan.Post("/:id", to(&LANWaiterHandler::Update)).SharedCommit();
    lan.Post("/:id/items", to(&LANWaiterHandler::AddItems)).SharedCommit();
    lan.Post("/:id/items/:itemId", to(&LANWaiterHandler::UpdateItem)).SharedCommit();
    lan.Post("/:id/cancel", to(&LANWaiterHandler::Cancel)).SharedCommit();
}

}  // namespace kelvora::server::api
