#include "api/audit_middleware.h"

#include <array>
#include <cctype>
#include <memory>
#include <optional>
#include <nlohmann/json.hpp>

#include "db/database.h"
#include "db/group_commit.h"
#include "model/audit_log.h"
#include "repository/audit_repository.h"

namespace kelvora::server::api {
namespace {

// Parameters that may name the record a request works on, in order of preference.
constexpr std::array<const char*, 7> kResourceIdParams = {"id",         "orderId", "paymentId", "productId",
                                                          "categoryId", "staffId", "vendorId"};

const char* ActionOf(const std::string& method) {
    if (method == "POST") return "create";
    if (method == "PUT" || method == "PATCH") return "update";
    if (method == "DELETE") return "delete";
    return nullptr;
}

bool Blank(std::string_view s) {
    for (unsigned char c : s) {
        if (!std::isspace(c)) return false;
    }
    return true;
}

// Names whose values must not land in the trail (PINs, tokens, passwords, keys, secrets).
bool SecretName(std::string_view name) {
    std::string folded;
    for (unsigned char c : name) {
        if (std::isalnum(c)) folded += static_cast<char>(std::tolower(c));
    }
    static constexpr std::array<const char*, 9> kWords = {
        "password", "passwd", "secret", "token", "apikey", "credential", "signature", "otp", "authorization"};
    for (const char* w : kWords) {
        if (folded.find(w) != std::string::npos) return true;
    }
    return folded.ends_with("pin");
}

nlohmann::json Redacted(std::string_view name, const std::string& value) {
    return SecretName(name) ? std::string("[redacted]") : value;
}

std::string ResourceOf(const std::string& route) {
    std::string_view rest = route;
    if (rest.starts_with("/v1/")) rest.remove_prefix(4);
    rest = rest.substr(0, rest.find('/'));
    return rest.empty() ? "unknown" : std::string(rest);
}

// The trail row for a request that has been answered, or nothing when no signed-in member made it.
std::optional<model::AuditLog> RowFor(const Context& ctx, const char* action, const std::string& mountPattern) {
    auto licenseId = ctx.GetLicenseID();
    const model::Staff* staff = ctx.GetAuthenticatedStaff();
    if (!licenseId || !staff) return std::nullopt;

    model::AuditLog row;
    row.licenseId = *licenseId;
    row.staffId = staff->id;
    row.action = action;
    row.route = !ctx.RoutePattern().empty() ? ctx.RoutePattern() : mountPattern;
    row.resource = ResourceOf(row.route);
    for (const char* name : kResourceIdParams) {
        std::string value = ctx.Param(name);
        if (!Blank(value)) {
            row.resourceId = value;
            break;
        }
    }
    row.method = ctx.Method();
    row.statusCode = ctx.StatusCode();
    row.success = row.statusCode < 400;

    nlohmann::json params = nlohmann::json::object();
    for (const auto& [name, value] : ctx.Params()) params[name] = Redacted(name, value);
    nlohmann::json query = nlohmann::json::object();
    for (const auto& [name, value] : ctx.QueryParams()) query[name] = Redacted(name, value);  // last wins
    row.metadata = nlohmann::json{{"params", std::move(params)}, {"query", std::move(query)}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
    return row;
}

// Writes the row; the trail never changes a reply, so a failed write is dropped. Inside a
// transaction the insert runs in a savepoint of its own, so that its failure leaves the rest.
void Record(db::Database& db, const Context& ctx, const char* action, const std::string& mountPattern) {
    try {
        auto row = RowFor(ctx, action, mountPattern);
        if (!row) return;
        db::Transaction own(db);
        repository::AuditRepository(db).Insert(*row);
        own.commit();
    } catch (...) {
    }
}

}  // namespace

Step AuditMutations(db::Database& db, std::string mountPattern, std::shared_ptr<db::GroupCommit> commits) {
    if (!commits) commits = std::make_shared<db::GroupCommit>(db);
    return [&db, commits, mountPattern = std::move(mountPattern)](Context& ctx) {
        const char* action = ActionOf(ctx.Method());
        if (!action) return ctx.Next();

        if (!ctx.SharedCommitAhead()) {
            // An exception from behind propagates past this point: no row for unexpected faults.
            ctx.Next();
            Record(db, ctx, action, mountPattern);
            return;
        }

        // One savepoint of a commit shared with the requests beside it for the request's work and
        // its row. The work runs in a savepoint of its own that an answer other than 2xx rolls back;
        // an exception rolls back both and propagates. The reply goes out only after the commit: a
        // failed commit propagates, since the reply must not claim work that was not kept. While
        // other writes are under way, what the route can work out beforehand (its reads) it does
        // first, beside them; with none, the write starts at once and reads on the writer's warm
        // cache instead.
        if (commits->Busy()) ctx.PrepareAhead();
        commits->Run([&] {
            {
                db::Transaction work(db);
                ctx.Next();
                if (ctx.StatusCode() >= 200 && ctx.StatusCode() < 300) {
                    work.commit();
                } else {
                    work.rollback();
                }
            }
            Record(db, ctx, action, mountPattern);
        });
    };
}

}  // namespace kelvora::server::api
