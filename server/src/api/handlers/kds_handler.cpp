/*
 * Turns HTTP requests for kitchen stations, routing rules and tickets into calls on the KDS
 * service, and its results into JSON. Station and rule bodies are read into optional fields, so
 * that a create can fill in defaults and an update can overlay just what was sent. An update finds
 * the stored record by listing and comparing ids, then hands the whole merged record back. Service
 * exceptions become status codes in one shared function, except that a ticket bump handles a
 * missing record itself.
 */
#include "api/handlers/kds_handler.h"

#include <nlohmann/json.hpp>

#include "api/guards.h"
#include "api/handler_support.h"
#include "api/json_body.h"
#include "api/response.h"
#include "util/error.h"
#include "util/text.h"

namespace kelvora::server::api {
namespace {

using nlohmann::json;

constexpr const char* kInvalidBody = "invalid request body";

// Fields stay optional so that a handler can tell a member that was not sent from one sent as
// empty, zero or false: CreateStation puts a default in its place, UpdateStation keeps the stored
// value.
struct StationFields {
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> color;
    std::optional<int64_t> displayOrder;
    std::optional<bool> isActive;
};

struct RuleFields {
    std::optional<std::string> stationId;
    std::optional<std::string> productId;
    std::optional<std::string> categoryId;
    std::optional<int64_t> priority;
    std::optional<bool> isActive;
};

// Reads every field before asking ok(), so one verdict covers the whole body and a partly read
// station is not returned. An empty body counts as unreadable, not as a station without fields.
std::optional<StationFields> ReadStation(const std::string& text) {
    JsonBody body(text, EmptyBody::Unreadable);
    StationFields f;
    f.name = body.Text("name");
    f.description = body.Text("description");
    f.color = body.Text("color");
    f.displayOrder = body.Int("displayOrder");
    f.isActive = body.Bool("isActive");
    if (!body.ok()) return std::nullopt;
    return f;
}

std::optional<RuleFields> ReadRule(const std::string& text) {
    JsonBody body(text, EmptyBody::Unreadable);
    RuleFields f;
    f.stationId = body.Text("stationId");
    f.productId = body.Text("productId");
    f.categoryId = body.Text("categoryId");
    f.priority = body.Int("priority");
    f.isActive = body.Bool("isActive");
    if (!body.ok()) return std::nullopt;
    return f;
}

// Keeps absent and blank apart: no value stays no value, while a text of blanks comes back as a
// present empty text.
std::optional<std::string> Trimmed(const std::optional<std::string>& v) {
    if (!v) return std::nullopt;
    return text::Trim(*v);
}

// A refusal of the service answers 400 with its text, a missing record 404; an unexpected failure
// 500 without its text.
void Failed(Context& ctx, const char* what, const std::exception& e) {
    // The pointer cast gives null for an exception that is not an Error, so such a one falls past
    // both checks to the 500 answer.
    auto* err = dynamic_cast<const Error*>(&e);
    if (err && err->kind() == ErrorKind::NotFound) return response::Error(ctx, 404, e.what());
    if (err && err->kind() == ErrorKind::Invalid) return AnswerRefusal(ctx, e);
    AnswerInternalFailure(ctx, what, e);
}

template <class T>
json List(const std::vector<T>& items) {
    // Starting from an array makes an empty list come out as [] and not as null, which a default
    // json value would print.
    json out = json::array();
    for (const auto& item : items) out.push_back(model::ToJson(item));
    return out;
}

}  // namespace

void KDSHandler::ListStations(Context& ctx) {
    try {
        response::JSON(ctx, 200, List(kds_.ListStations()));
    } catch (const std::exception& e) {
        Failed(ctx, "listing kitchen stations failed", e);
    }
}

void KDSHandler::CreateStation(Context& ctx) {
    auto f = ReadStation(ctx.Body());
    if (!f) return response::Error(ctx, 400, kInvalidBody);
    model::KitchenStation s;
    // A missing name goes to the service as an empty text, a missing displayOrder as 0 and a
    // missing isActive as true, so {"name":" Grill "} asks for an active station "Grill" at order
    // 0.
    s.name = text::Trim(f->name.value_or(""));
    s.description = Trimmed(f->description);
    s.color = Trimmed(f->color);
    s.displayOrder = f->displayOrder.value_or(0);
    s.isActive = f->isActive.value_or(true);
    try {
        kds_.CreateStation(s);
        response::JSON(ctx, 201, model::ToJson(s));
    } catch (const std::exception& e) {
        Failed(ctx, "creating a kitchen station failed", e);
    }
}

void KDSHandler::UpdateStation(Context& ctx) {
    auto f = ReadStation(ctx.Body());
    if (!f) return response::Error(ctx, 400, kInvalidBody);
    const std::string id = ctx.Param("id");
    try {
        std::optional<model::KitchenStation> station;
        // Walks the whole list and moves the match out of it. There is no early exit, so of two
        // equal ids the later would win; without a match the optional stays empty and leads to the
        // 404.
        for (auto& s : kds_.ListStations()) {
            if (s.id == id) station = std::move(s);
        }
        if (!station) return response::NotFound(ctx, "Kitchen station");
        // Only members that were sent replace stored values: with a stored order of 3,
        // {"isActive":false} switches the station off and leaves the order at 3.
        if (f->name) station->name = text::Trim(*f->name);
        if (f->description) station->description = f->description;
        if (f->color) station->color = f->color;
        if (f->displayOrder) station->displayOrder = *f->displayOrder;
        if (f->isActive) station->isActive = *f->isActive;
        kds_.UpdateStation(*station);
        response::JSON(ctx, 200, model::ToJson(*station));
    } catch (const std::exception& e) {
        Failed(ctx, "updating a kitchen station failed", e);
    }
}

void KDSHandler::DeleteStation(Context& ctx) {
    try {
        kds_.DeleteStation(ctx.Param("id"));
        response::JSON(ctx, 200, json{{"message", "Kitchen station deleted"}});
    } catch (const std::exception& e) {
        Failed(ctx, "deleting a kitchen station failed", e);
    }
}

void KDSHandler::ListRoutingRules(Context& ctx) {
    try {
        response::JSON(ctx, 200, List(kds_.ListRoutingRules()));
    } catch (const std::exception& e) {
        Failed(ctx, "listing kitchen routing rules failed", e);
    }
}

void KDSHandler::CreateRoutingRule(Context& ctx) {
    auto f = ReadRule(ctx.Body());
    if (!f) return response::Error(ctx, 400, kInvalidBody);
    model::KitchenRoutingRule r;
    r.stationId = text::Trim(f->stationId.value_or(""));
    r.productId = f->productId;
    r.categoryId = f->categoryId;
    // Without a priority a rule gets 100; a sent 0 is kept, since value_or looks only at presence.
    r.priority = f->priority.value_or(100);
    r.isActive = f->isActive.value_or(true);
    try {
        kds_.CreateRoutingRule(r);
        response::JSON(ctx, 201, model::ToJson(r));
    } catch (const std::exception& e) {
        Failed(ctx, "creating a kitchen routing rule failed", e);
    }
}

void KDSHandler::UpdateRoutingRule(Context& ctx) {
    const std::string id = ctx.Param("id");
    try {
        std::optional<model::KitchenRoutingRule> rule;
        for (auto& r : kds_.ListRoutingRules()) {
            if (r.id == id) rule = std::move(r);
        }
        if (!rule) return response::NotFound(ctx, "Kitchen routing rule");
        // The body is read after the lookup here, so an unknown id answers 404 even when the body
        // is unreadable; UpdateStation reads first and answers 400 in that case.
        auto f = ReadRule(ctx.Body());
        if (!f) return response::Error(ctx, 400, kInvalidBody);
        if (f->stationId) rule->stationId = text::Trim(*f->stationId);
        if (f->productId) rule->productId = f->productId;
        if (f->categoryId) rule->categoryId = f->categoryId;
        if (f->priority) rule->priority = *f->priority;
        if (f->isActive) rule->isActive = *f->isActive;
        // Drops any station object that came along with the listed rule: stationId may just have
        // changed, and the old station would then contradict it.
        rule->station.reset();
        kds_.UpdateRoutingRule(*rule);
        response::JSON(ctx, 200, model::ToJson(*rule));
    } catch (const std::exception& e) {
        Failed(ctx, "updating a kitchen routing rule failed", e);
    }
}

void KDSHandler::DeleteRoutingRule(Context& ctx) {
    try {
        kds_.DeleteRoutingRule(ctx.Param("id"));
        response::JSON(ctx, 200, json{{"message", "Kitchen routing rule deleted"}});
    } catch (const std::exception& e) {
        Failed(ctx, "deleting a kitchen routing rule failed", e);
    }
}

void KDSHandler::ListTickets(Context& ctx) {
    std::optional<std::string> station, status;
    // A missing or blank query value leaves its filter unset, so a status of blanks alone lists
    // the same tickets as no status.
    if (auto s = text::Trim(ctx.Query("stationId")); !s.empty()) station = s;
    if (auto s = text::Trim(ctx.Query("status")); !s.empty()) status = s;
    try {
        response::JSON(ctx, 200, List(kds_.ListTickets(station, status)));
    } catch (const std::exception& e) {
        Failed(ctx, "listing kitchen tickets failed", e);
    }
}

void KDSHandler::UpdateTicketStatus(Context& ctx) {
    JsonBody body(ctx.Body(), EmptyBody::Unreadable);
    // " Ready " reaches the service as "ready"; a missing status becomes an empty text and is
    // passed on as such.
    const std::string status = text::Lower(text::Trim(body.Text("status").value_or("")));
    const std::optional<std::string> actor = body.Text("actorId");
    if (!body.ok()) return response::Error(ctx, 400, kInvalidBody);
    try {
        model::KitchenTicket t = kds_.UpdateTicketStatus(ctx.Param("id"), status, actor);
        t.station.reset();
        response::JSON(ctx, 200, model::ToJson(t));
    } catch (const std::exception& e) {
        // A display bumps the tickets it was sent: one that matches nothing is a refused bump.
        if (IsRecordNotFound(e)) return response::Error(ctx, 400, e.what());
        Failed(ctx, "bumping a kitchen ticket failed", e);
    }
}

void RegisterKDSRoutes(RouteGroup& group, KDSHandler& handler, service::PermissionService& permissions) {
    auto need = [&permissions](const char* key) { return RequirePermission(permissions, key); };
    // The returned closure keeps a reference to the handler and a copy of the member pointer, so
    // the handler must live as long as the routes, while this local lambda may go.
    auto to = [&handler](void (KDSHandler::*fn)(Context&)) {
        return [&handler, fn](Context& ctx) { (handler.*fn)(ctx); };
    };
    RouteGroup kds = group.Group("/kds");
    kds.Get("/stations", need(kKdsReadPermission), to(&KDSHandler::ListStations));
    // A create route states 201 beside SharedCommit, matching the status its handler sends; keep
    // the two equal when one changes.
    kds.Post("/stations", need(kKdsManagePermission), to(&KDSHandler::CreateStation)).SharedCommit().Answers(201);
    kds.Put("/stations/:id", need(kKdsManagePermission), to(&KDSHandler::UpdateStation)).SharedCommit();
    kds.Delete("/stations/:id", need(kKdsManagePermission), to(&KDSHandler::DeleteStation)).SharedCommit();
    kds.Get("/routes", need(kKdsReadPermission), to(&KDSHandler::ListRoutingRules));
    kds.Post("/routes", need(kKdsManagePermission), to(&KDSHandler::CreateRoutingRule)).SharedCommit().Answers(201);
    kds.Put("/routes/:id", need(kKdsManagePermission), to(&KDSHandler::UpdateRoutingRule)).SharedCommit();
    kds.Delete("/routes/:id", need(kKdsManagePermission), to(&KDSHandler::DeleteRoutingRule)).SharedCommit();
    kds.Get("/tickets", need(kKdsReadPermission), to(&KDSHandler::ListTickets));
    kds.Put("/tickets/:id/status", need(kKdsBumpPermission), to(&KDSHandler::UpdateTicketStatus)).SharedCommit();
}

}  // namespace kelvora::server::api
