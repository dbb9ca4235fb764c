/*
 * Hands one financial commit from the request to the service and renders the receipt or the
 * failure, checking the session before the body so that a request with neither valid answers 401.
 */
#include "api/handlers/lan_financial_handler.h"

#include <nlohmann/json.hpp>

#include "api/financial_commit_request.h"
#include "api/handler_support.h"
#include "api/response.h"
#include "service/lan_financial_service.h"
#include "util/log.h"

namespace kelvora::server::api {

void LANFinancialHandler::Commit(Context& ctx) {
    const model::AuthPrincipal* principal = ctx.GetAuthMeta();
    if (!principal) return response::Error(ctx, 401, "Missing authenticated device session");
    auto request = ReadFinancialCommitRequest(ctx.Body());
    if (!request) return response::Error(ctx, 400, kInvalidBodyText);
    try {
        auto receipt = service_.Commit(*principal, *request);
        nlohmann::json data = {
            {"status", receipt.status},
            {"commitId", receipt.commitId},
            {"idempotencyKey", receipt.idempotencyKey},
            {"payloadHash", receipt.payloadHash},
            {"originDeviceSequence", receipt.originDeviceSequence},
            {"serverSequence", receipt.serverSequence},
            {"acceptedAt", receipt.acceptedAt},
        };
        response::JSON(ctx, 200, data);
    } catch (const service::LANFinancialError& e) {
        // Sent flat and not through response::Error, with the same text under "error" and
        // "message"; the context is therefore told the error text separately below.
        nlohmann::json body = {{"success", false}, {"code", e.code()}, {"error", e.what()}, {"message", e.what()}};
        ctx.Send(e.status(), DumpJson(body), kJsonType);
        ctx.SetErrorMessage(e.what());
    } catch (const std::exception& e) {
        // The exception text goes to the log, while the client gets a fixed sentence. Catches are
        // tried in order, so this general one comes after the specific one, which carries the
        // service's own status and code.
        log::Line(std::string("Warning: financial commit failed: ") + e.what());
        response::Error(ctx, 500, "Financial commit failed");
    }
}

void RegisterLANFinancialRoutes(RouteGroup& group, LANFinancialHandler& handler) {
    // The handler works on the local database alone, so its work and its audit row share a commit.
    group.Post("/companion/financial/commits", [&handler](Context& ctx) { handler.Commit(ctx); }).SharedCommit();
}

}  // namespace kelvora::server::api
