#include "api/handler_support.h"

#include <string>

#include "api/response.h"
#include "util/log.h"

namespace kelvora::server::api {

std::optional<int64_t> RequireLicense(Context& ctx) {
    auto licenseId = ctx.GetLicenseID();
    if (!licenseId) response::Error(ctx, 400, "License ID not found in context");
    return licenseId;
}

void AnswerInternalFailure(Context& ctx, const char* what, const std::exception& e) {
    log::Line(std::string("Warning: ") + what + ": " + e.what());
    response::Error(ctx, 500, kInternalErrorText);
}

}  // namespace kelvora::server::api
