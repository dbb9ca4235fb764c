#include "api/handlers/category_handler.h"

#include <nlohmann/json.hpp>

#include "api/guards.h"
#include "api/handler_support.h"
#include "api/json_body.h"
#include "api/response.h"
#include "model/catalog.h"
#include "service/category_service.h"
#include "util/error.h"
#include "util/log.h"

namespace kelvora::server::api {
namespace {

using nlohmann::json;


// The fields a create or update body gives; false when the body is unreadable.
bool ApplyBody(const std::string& text, model::Category& c) {
    JsonBody body(text);
    if (auto x = body.Text("name")) c.name = *x;
    if (auto x = body.Text("parentId")) c.parentId = *x;
    if (auto x = body.Text("imageUrl")) c.imageUrl = *x;
    if (auto x = body.Text("description")) c.description = *x;
    if (auto x = body.Bool("isActive")) c.isActive = *x;
    if (auto x = body.Int("displayOrder")) c.displayOrder = *x;
    // A null printer clears the kitchen printer; an absent one keeps it.
    if (auto x = body.NullableText("printer")) c.printer = *x;
    if (const json* m = body.Object("metadata")) c.metadata = model::JSONRaw(m->dump());
    return body.ok();
}

}  // namespace

void CategoryHandler::ListCategories(Context& ctx) {
    auto license = RequireLicense(ctx);
    if (!license) return;
    try {
        json out = json::array();
        for (const auto& c : service_.GetAll(*license)) out.push_back(model::ToJson(c));
        response::JSON(ctx, 200, std::move(out));
    } catch (const std::exception& e) {
        AnswerInternalFailure(ctx, "listing categories failed", e);
    }
}

void CategoryHandler::GetCategory(Context& ctx) {
    const std::string id = ctx.Param("id");
    if (id.empty()) return response::Error(ctx, 400, "Category ID is required");
    auto license = RequireLicense(ctx);
    if (!license) return;
    try {
        response::JSON(ctx, 200, model::ToJson(service_.GetByID(*license, id)));
    } catch (const std::exception& e) {
        if (IsRecordNotFound(e)) return response::NotFound(ctx, "Category");
        AnswerInternalFailure(ctx, "reading a category failed", e);
    }
}

void CategoryHandler::CreateCategory(Context& ctx) {
    auto license = RequireLicense(ctx);
    if (!license) return;
    model::Category category;
    category.licenseId = *license;
    if (!ApplyBody(ctx.Body(), category)) return response::Error(ctx, 400, kInvalidBodyText);
    category.id.clear();
    try {
        service_.Create(category);
    } catch (const std::exception& e) {
        return AnswerRefusal(ctx, e);
    }
    response::JSON(ctx, 201, model::ToJson(category));
}

void CategoryHandler::UpdateCategory(Context& ctx) {
    const std::string id = ctx.Param("id");
    if (id.empty()) return response::Error(ctx, 400, "Category ID is required");
    auto license = RequireLicense(ctx);
    if (!license) return;
    model::Category category;
    try {
        category = service_.GetByID(*license, id);
    } catch (const std::exception& e) {
        if (IsServerFailure(e)) return AnswerInternalFailure(ctx, "reading a category failed", e);
        return response::NotFound(ctx, "Category");
    }
    if (!ApplyBody(ctx.Body(), category)) return response::Error(ctx, 400, kInvalidBodyText);
    category.id = id;
    category.licenseId = *license;
    try {
        service_.Update(category);
    } catch (const std::exception& e) {
        return AnswerRefusal(ctx, e);
    }
    response::JSON(ctx, 200, model::ToJson(category));
}

void CategoryHandler::DeleteCategory(Context& ctx) {
    const std::string id = ctx.Param("id");
    if (id.empty()) return response::Error(ctx, 400, "Category ID is required");
    auto license = RequireLicense(ctx);
    if (!license) return;
    try {
        service_.Delete(*license, id);
    } catch (const std::exception& e) {
        return AnswerInternalFailure(ctx, "deleting a category failed", e);
    }
    response::JSON(ctx, 200, json{{"message", "Category deleted successfully"}});
}

void CategoryHandler::GetProductsByCategory(Context& ctx) {
    const std::string id = ctx.Param("id");
    if (id.empty()) return response::Error(ctx, 400, "Category ID is required");
    auto license = RequireLicense(ctx);
    if (!license) return;
    try {
        json out = json::array();
        for (const auto& p : service_.GetProductsByCategory(*license, id)) out.push_back(model::ToJson(p));
        response::JSON(ctx, 200, std::move(out));
    } catch (const std::exception& e) {
        AnswerInternalFailure(ctx, "listing a category's products failed", e);
    }
}

void RegisterCategoryRoutes(RouteGroup& g, CategoryHandler& h, service::PermissionService& permissions) {
    auto read = [&] { return RequirePermission(permissions, kCategoriesReadKey); };
    auto write = [&] { return RequirePermission(permissions, kCategoriesWriteKey); };
    auto call = [&h](void (CategoryHandler::*fn)(Context&)) { return [&h, fn](Context& ctx) { (h.*fn)(ctx); }; };
    g.Get("/categories", read(), call(&CategoryHandler::ListCategories));
    g.Get("/categories/:id", read(), call(&CategoryHandler::GetCategory));
    g.Post("/categories", write(), call(&CategoryHandler::CreateCategory)).Answers(201);
    g.Put("/categories/:id", write(), call(&CategoryHandler::UpdateCategory));
    g.Delete("/categories/:id", write(), call(&CategoryHandler::DeleteCategory));
    g.Get("/categories/:id/products", read(), call(&CategoryHandler::GetProductsByCategory));
}

RouteRegistrar CategoryRoutes(CategoryHandler& handler, service::PermissionService& permissions) {
    return [&handler, &permissions](RouteGroup& group) { RegisterCategoryRoutes(group, handler, permissions); };
}

}  // namespace kelvora::server::api
