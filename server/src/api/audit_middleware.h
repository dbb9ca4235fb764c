#pragma once
// The audit step of the authenticated /v1 group. For every POST, PUT, PATCH and DELETE it lets the
// rest of the chain run first and then writes one audit_logs row: the account number, the
// signed-in member, the action, the resource and its id, the route pattern, method, status and
// whether it succeeded, and the path and query parameters as metadata (values of secret-looking
// names redacted; the body is never recorded). The row goes through the shared connection after
// the handler's own transaction has ended; an insert failure is ignored. A request whose handler
// ends with an unexpected fault (an exception that the recovery step turns into 500) leaves no row.
//
// On a route marked SharedCommit the step holds one transaction for the whole request: the rest of
// the chain runs in a savepoint of it, kept on a 2xx answer and rolled back on any other, and the
// row is written into the same transaction, so work and row reach the disk with one commit. An
// exception rolls back both. Such a route holds the connection while its handler runs, so the mark
// is only for handlers that work on the local database alone.
#include <string>

#include "api/router.h"

namespace kelvora::server::db {
class Database;
}

namespace kelvora::server::api {

// `mountPattern` is recorded as the route when the request reached no route of its own.
Step AuditMutations(db::Database& db, std::string mountPattern = "/v1/");

}  // namespace kelvora::server::api
