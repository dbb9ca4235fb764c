#include "api/handlers/restaurant_handler.h"

#include <nlohmann/json.hpp>

#include "api/guards.h"
#include "api/handler_support.h"
#include "api/json_body.h"
#include "api/response.h"
#include "util/error.h"

namespace kelvora::server::api {
namespace {

using nlohmann::json;

constexpr const char* kInvalidBody = "Invalid request body";

std::optional<service::SectionFields> ReadSection(const std::string& text) {
    JsonBody body(text, EmptyBody::Unreadable);
    service::SectionFields f;
    f.name = body.Text("name");
    f.description = body.NullableText("description");
    f.displayOrder = body.FlexInt("displayOrder");
    f.isActive = body.Bool("isActive");
    f.color = body.NullableText("color");
    if (!body.ok()) return std::nullopt;
    return f;
}

std::optional<service::TableFields> ReadTable(const std::string& text) {
    JsonBody body(text, EmptyBody::Unreadable);
    service::TableFields f;
    f.tableNumber = body.Text("tableNumber");
    f.name = body.Text("name");
    f.sectionId = body.NullableText("sectionId");
    f.capacity = body.FlexInt("capacity");
    f.status = body.Text("status");
    f.isActive = body.Bool("isActive");
    f.x = body.Number("x");
    f.y = body.Number("y");
    f.shape = body.Text("shape");
    if (!body.ok()) return std::nullopt;
    return f;
}

// A refused change: 400 for refused input, 404 for a missing record, else 500 with the text.
void Failed(Context& ctx, const std::exception& e, const char* missing) {
    auto* err = dynamic_cast<const Error*>(&e);
    if (err && err->kind() == ErrorKind::Invalid) return AnswerRefusal(ctx, e);
    if (IsRecordNotFound(e)) return response::Error(ctx, 404, missing);
    AnswerRefusal(ctx, e, 500);
}

template <class T>
json List(const std::vector<T>& items) {
    json out = json::array();
    for (const auto& item : items) out.push_back(model::ToJson(item));
    return out;
}

constexpr const char* kSectionNotFound = "Section not found";
constexpr const char* kTableNotFound = "Table not found";

}  // namespace

void RestaurantHandler::ListSections(Context& ctx) {
    try {
        response::JSON(ctx, 200, List(service_.GetSections()));
    } catch (const std::exception& e) {
        Failed(ctx, e, kSectionNotFound);
    }
}

void RestaurantHandler::CreateSection(Context& ctx) {
    auto fields = ReadSection(ctx.Body());
    if (!fields) return response::Error(ctx, 400, kInvalidBody);
    try {
        response::JSON(ctx, 201, model::ToJson(service_.CreateSection(*fields)));
    } catch (const std::exception& e) {
        Failed(ctx, e, kSectionNotFound);
    }
}

void RestaurantHandler::GetSection(Context& ctx) {
    try {
        response::JSON(ctx, 200, model::ToJson(service_.GetSectionByID(ctx.Param("id"))));
    } catch (const std::exception& e) {
        if (IsServerFailure(e)) return AnswerInternalFailure(ctx, "reading a section failed", e);
        response::Error(ctx, 404, kSectionNotFound);
    }
}

void RestaurantHandler::UpdateSection(Context& ctx) {
    auto fields = ReadSection(ctx.Body());
    if (!fields) return response::Error(ctx, 400, kInvalidBody);
    try {
        response::JSON(ctx, 200, model::ToJson(service_.UpdateSection(ctx.Param("id"), *fields)));
    } catch (const std::exception& e) {
        Failed(ctx, e, kSectionNotFound);
    }
}

void RestaurantHandler::DeleteSection(Context& ctx) {
    try {
        service_.DeleteSection(ctx.Param("id"));
    } catch (const std::exception& e) {
        return Failed(ctx, e, kSectionNotFound);
    }
    response::JSON(ctx, 200, {{"message", "Section deleted successfully"}});
}

void RestaurantHandler::ListTables(Context& ctx) {
    std::optional<std::string> section;
    if (std::string s = ctx.Query("sectionId"); !s.empty()) section = s;
    try {
        response::JSON(ctx, 200, List(service_.GetTables(section)));
    } catch (const std::exception& e) {
        Failed(ctx, e, kTableNotFound);
    }
}

void RestaurantHandler::CreateTable(Context& ctx) {
    auto fields = ReadTable(ctx.Body());
    if (!fields) return response::Error(ctx, 400, kInvalidBody);
    try {
        response::JSON(ctx, 201, model::ToJson(service_.CreateTable(*fields)));
    } catch (const std::exception& e) {
        Failed(ctx, e, kTableNotFound);
    }
}

void RestaurantHandler::GetTable(Context& ctx) {
    try {
        response::JSON(ctx, 200, model::ToJson(service_.GetTableByID(ctx.Param("id"))));
    } catch (const std::exception& e) {
        if (IsServerFailure(e)) return AnswerInternalFailure(ctx, "reading a table failed", e);
        response::Error(ctx, 404, kTableNotFound);
    }
}

void RestaurantHandler::UpdateTable(Context& ctx) {
    auto fields = ReadTable(ctx.Body());
    if (!fields) return response::Error(ctx, 400, kInvalidBody);
    try {
        response::JSON(ctx, 200, model::ToJson(service_.UpdateTable(ctx.Param("id"), *fields)));
    } catch (const std::exception& e) {
        Failed(ctx, e, kTableNotFound);
    }
}

void RestaurantHandler::DeleteTable(Context& ctx) {
    try {
        service_.DeleteTable(ctx.Param("id"));
    } catch (const std::exception& e) {
        return Failed(ctx, e, kTableNotFound);
    }
    response::JSON(ctx, 200, {{"message", "Table deleted successfully"}});
}

void RegisterRestaurantRoutes(RouteGroup& group, RestaurantHandler& handler, service::PermissionService& permissions) {
    auto read = [&permissions] { return RequirePermission(permissions, kTablesReadKey); };
    auto manage = [&permissions] { return RequirePermission(permissions, kTablesManageKey); };
    auto to = [&handler](void (RestaurantHandler::*fn)(Context&)) {
        return [&handler, fn](Context& ctx) { (handler.*fn)(ctx); };
    };
    group.Get("/tables/sections", read(), to(&RestaurantHandler::ListSections));
    group.Post("/tables/sections", manage(), to(&RestaurantHandler::CreateSection)).Answers(201);
    group.Get("/tables/sections/:id", read(), to(&RestaurantHandler::GetSection));
    group.Put("/tables/sections/:id", manage(), to(&RestaurantHandler::UpdateSection));
    group.Delete("/tables/sections/:id", manage(), to(&RestaurantHandler::DeleteSection));
    group.Get("/tables", read(), to(&RestaurantHandler::ListTables));
    group.Post("/tables", manage(), to(&RestaurantHandler::CreateTable)).Answers(201);
    group.Get("/tables/:id", read(), to(&RestaurantHandler::GetTable));
    group.Put("/tables/:id", manage(), to(&RestaurantHandler::UpdateTable));
    group.Delete("/tables/:id", manage(), to(&RestaurantHandler::DeleteTable));
}

}  // namespace kelvora::server::api
