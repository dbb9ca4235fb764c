#pragma once
// The guards of the handler chains and the health handler.
#include <functional>
#include <string>

#include "api/router.h"

namespace kelvora::server::db {
class Database;
}
namespace kelvora::server::service {
struct AuthService;
struct PermissionService;
struct ShiftService;
}  // namespace kelvora::server::service

namespace kelvora::server::api {

// Authenticates the "Authorization: Bearer <token>" header and fills the request locals
// "license_id", "auth_staff" and "auth_meta". 401 "Missing bearer token" without a token, 401 with
// the service's text when the token is refused.
Step RequireAuth(service::AuthService& auth);

// Whether a request's peer address counts as this machine.
using PeerCheck = std::function<bool(const std::string& address)>;
// 127.0.0.0/8, ::1 and their IPv4-mapped forms.
bool IsLoopbackPeer(const std::string& address);

// For routes the app on this machine calls before anyone signs in: a request from a loopback peer
// passes as it is; from any other address it needs a valid bearer token, as with RequireAuth.
Step RequireLoopbackOrAuth(service::AuthService& auth, PeerCheck isLocal = IsLoopbackPeer);

// Passes only staff who hold the key: 401 "License ID not found in context", 401 "Missing
// authenticated staff", 403 with the check's error text, 403 "Forbidden" (or `refusal`, for
// routes whose refusal tells the staff member who may do it instead).
Step RequirePermission(service::PermissionService& permissions, std::string key, std::string refusal = "Forbidden");

// The refusals of the drawer's routes to staff without the right.
inline constexpr const char* kManagerRecordsCash = "A manager must record cash in or out of the drawer";
inline constexpr const char* kManagerRecordsExpenses = "A manager must record expenses";

// The guard of closing a shift (route parameter "id"): shifts.close.any passes for any shift,
// shifts.close.self only for the signed-in member's own shift.
Step RequireShiftClosePermission(service::PermissionService& permissions, service::ShiftService& shifts);

// Turns an unexpected fault behind it into the 500 envelope "Internal server error" (a write the
// disk refused into its 503; see AnswerUnexpectedFault).
Step ErrorRecoveryMiddleware();

// GET /health: 200 {status "ok", serverVersion, schemaVersion, database "connected"}, or 503
// "Database connection error" / "Database ping failed". The schema version is the one the
// migration brings the database to and stores (db::kSchemaVersion).
Step HealthHandler(db::Database& database, std::string version, int schemaVersion);

}  // namespace kelvora::server::api
