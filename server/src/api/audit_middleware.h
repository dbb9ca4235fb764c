#pragma once
// The audit step of the authenticated /v1 group. For every POST, PUT, PATCH and DELETE it lets the
// rest of the chain run first and then writes one audit_logs row: the account number, the
// signed-in member, the action, the resource and its id, the route pattern, method, status and
// whether it succeeded, and the path and query parameters as metadata (values of secret-looking
// names redacted; the body is never recorded). The row goes through the shared connection after
// the handler's own transaction has ended; an insert failure is ignored. A request whose handler
// ends with an unexpected fault (an exception that the recovery step turns into 500) leaves no row.
//
// On a route marked SharedCommit the step runs the whole request as one unit of a group commit
// (db/group_commit.h): the rest of the chain runs in a savepoint, kept on a 2xx answer and rolled
// back on any other, and the row is written beside it, so work and row reach the disk with one
// commit, which the requests running at the same time share. An exception rolls back both. The
// reply leaves only after that commit. Such a route holds the connection while its handler runs
// (on the thread that writes the batch), so the mark is only for handlers that work on the local
// database alone.
#include <memory>
#include <string>

#include "api/router.h"

namespace kelvora::server::db {
class Database;
class GroupCommit;
}

namespace kelvora::server::api {

// `mountPattern` is recorded as the route when the request reached no route of its own. The
// SharedCommit routes share `commits` (one of its own when none is given).
Step AuditMutations(db::Database& db, std::string mountPattern = "/v1/",
                    std::shared_ptr<db::GroupCommit> commits = nullptr);

}  // namespace kelvora::server::api
