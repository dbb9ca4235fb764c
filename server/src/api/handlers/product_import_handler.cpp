#include "api/handlers/product_import_handler.h"

#include <memory>
#include <nlohmann/json.hpp>

#include "api/guards.h"
#include "api/handler_support.h"
#include "api/response.h"
#include "service/product_import.h"
#include "service/product_service.h"

namespace kelvora::server::api {

void ProductImportHandler::ImportProducts(Context& ctx) {
    auto licenseId = ctx.GetLicenseID();
    if (!licenseId) return response::Error(ctx, 400, "License ID not found in context");
    const UploadedFile* file = ctx.File("file");
    if (!file) return response::Error(ctx, 400, "File is required");
    service::ProductImportResponse result;
    try {
        result = service::ImportFromExcel(products_, *licenseId, file->content);
    } catch (const std::exception& e) {
        return AnswerRefusal(ctx, e);
    }
    response::JSON(ctx, 200, nlohmann::json{{"success", result.success}, {"failed", result.failed}});
}

RouteRegistrar ProductImportRoutes(service::ProductService& products, service::PermissionService& permissions) {
    return [&products, &permissions](RouteGroup& group) {
        auto handler = std::make_shared<ProductImportHandler>(products);
        group.Post("/products/import", RequirePermission(permissions, kProductsImportKey),
                   [handler](Context& ctx) { handler->ImportProducts(ctx); })
            .Upload("file");
    };
}

}  // namespace kelvora::server::api
