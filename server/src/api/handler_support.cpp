#include "api/handler_support.h"

#include <string>

#include "api/response.h"
#include "db/sql_messages.h"
#include "util/error.h"
#include "util/log.h"

namespace kelvora::server::api {
bool IsServerFailure(const std::exception& e) {
    auto* err = dynamic_cast<const Error*>(&e);
    return !err || err->kind() == ErrorKind::Internal || err->kind() == ErrorKind::Unavailable;
}

std::optional<int64_t> RequireLicense(Context& ctx) {
    auto licenseId = ctx.GetLicenseID();
    if (!licenseId) response::Error(ctx, 400, "License ID not found in context");
    return licenseId;
}

std::string SessionDevice(Context& ctx) {
    const model::AuthPrincipal* session = ctx.GetAuthMeta();
    return session ? session->deviceId : std::string();
}

namespace {
// A shared resource that stayed taken for its whole wait: the request may be tried again.
bool IsBusy(const std::exception& e) {
    auto* err = dynamic_cast<const Error*>(&e);
    return err && err->kind() == ErrorKind::Unavailable;
}
}  // namespace

void AnswerInternalFailure(Context& ctx, const char* what, const std::exception& e) {
    if (IsBusy(e)) return response::Error(ctx, 503, e.what());
    log::Line(std::string("Warning: ") + what + ": " + e.what());
    const db::ExplainedFailure plain = db::ExplainSqlFailure(e.what());
    if (plain.kind == db::SqlFailure::Storage) return response::Error(ctx, 503, plain.text);
    response::Error(ctx, 500, kInternalErrorText);
}

void AnswerRefusal(Context& ctx, const std::exception& e, int status) {
    if (IsBusy(e)) return response::Error(ctx, 503, e.what());
    const db::ExplainedFailure plain = db::ExplainSqlFailure(e.what());
    switch (plain.kind) {
        case db::SqlFailure::None:
            return response::Error(ctx, status, e.what());
        case db::SqlFailure::Constraint:
            return response::Error(ctx, status, plain.text);
        case db::SqlFailure::Storage:
            log::Line(std::string("Warning: a write was refused: ") + e.what());
            return response::Error(ctx, 503, plain.text);
        case db::SqlFailure::Overflow:
            log::Line(std::string("Warning: a sum overflowed: ") + e.what());
            return response::Error(ctx, 500, plain.text);
    }
}

void AnswerMissing(Context& ctx, const char* what, const std::exception& e) {
    if (IsServerFailure(e)) return AnswerInternalFailure(ctx, what, e);
    response::Error(ctx, 404, e.what());
}

void AnswerCredentialRefusal(Context& ctx, const char* what, const std::exception& e) {
    if (IsServerFailure(e)) return AnswerInternalFailure(ctx, what, e);
    response::Error(ctx, 401, e.what());
}

}  // namespace kelvora::server::api
