// The audit trail of authenticated write requests and its list route.
#include <gtest/gtest.h>

#include <stdexcept>

#include "log_capture.h"
#include "permission_fixture.h"

using namespace kelvora::server;
using kelvora::test::kLicense;
using kelvora::test::PermissionFixture;
using nlohmann::json;

using AuditLog = PermissionFixture;

TEST_F(AuditLog, ListNeedsTheAuditKey) {
    auto cashier = Call("GET", "/v1/audit/logs", "tok-cashier-1");
    EXPECT_EQ(cashier.status, 403);
    EXPECT_EQ(Message(cashier), "Forbidden");

    // Out-of-range paging is corrected rather than refused: limit 0 becomes 100 and offset -3
    // becomes 0, as the echoed values show.
    auto owner = Call("GET", "/v1/audit/logs", "tok-owner-1", "", {{"limit", "0"}, {"offset", "-3"}});
    ASSERT_EQ(owner.status, 200) << owner.body;
    EXPECT_EQ(Body(owner)["data"],
              json({{"items", json::array()}, {"total", 0}, {"limit", 100}, {"offset", 0}}));
    EXPECT_EQ(AuditRows(), 0);  // reads leave no row
}

// Three writes with different outcomes build the trail, which is then read back through the list
// route. The order of the calls matters, since the items are checked by position.
TEST_F(AuditLog, WritesAreRecordedAfterTheHandlerWithRouteAndParameters) {
    auto put = Call("PUT", "/v1/permissions/staff/cashier-1", "tok-manager-1",
                    R"({"policies":[{"permissionKey":"orders.read","effect":"deny"}]})",
                    {{"note", "a"}, {"pin", "1234"}});
    ASSERT_EQ(put.status, 200) << put.body;
    // A key outside the catalogue makes the handler answer 400, and the refused change must still
    // be recorded.
    EXPECT_EQ(Call("PUT", "/v1/permissions/roles/cashier", "tok-manager-1",
                   R"({"policies":[{"permissionKey":"bogus.key","effect":"allow"}]})")
                  .status,
              400);
    // An unknown path answers 403 here, not 404, and leaves a row as well.
    EXPECT_EQ(Call("POST", "/v1/nope", "tok-cashier-1").status, 403);

    auto list = Call("GET", "/v1/audit/logs", "tok-owner-1");
    ASSERT_EQ(list.status, 200) << list.body;
    auto data = Body(list)["data"];
    ASSERT_EQ(data["total"], 3);
    auto items = data["items"];

    // Newest first: the refused POST to an unknown path, the refused PUT, the accepted PUT.
    EXPECT_EQ(items[0]["route"], "/v1/");
    // The row carries the bare prefix "/v1/" and "unknown", not the path the client asked for.
    EXPECT_EQ(items[0]["resource"], "unknown");
    EXPECT_EQ(items[0]["statusCode"], 403);
    EXPECT_EQ(items[0]["success"], false);
    EXPECT_EQ(items[0]["staffId"], "cashier-1");

    EXPECT_EQ(items[1]["route"], "/v1/permissions/roles/:role");
    EXPECT_EQ(items[1]["statusCode"], 400);
    EXPECT_EQ(items[1]["success"], false);
    // The path names the role cashier, yet a role is not recorded as a resource id; the staff
    // route below does record one.
    EXPECT_FALSE(items[1].contains("resourceId"));

    const json& change = items[2];
    EXPECT_EQ(change["licenseId"], kLicense);
    // staffId is who made the change, while resourceId further down is the staff member it was
    // made to.
    EXPECT_EQ(change["staffId"], "manager-1");
    EXPECT_EQ(change["action"], "update");
    EXPECT_EQ(change["resource"], "permissions");
    EXPECT_EQ(change["resourceId"], "cashier-1");
    EXPECT_EQ(change["route"], "/v1/permissions/staff/:staffId");
    EXPECT_EQ(change["method"], "PUT");
    EXPECT_EQ(change["statusCode"], 200);
    EXPECT_EQ(change["success"], true);
    // Path and query parameters; secret-looking values are not kept, the body never is.
    EXPECT_EQ(change["metadata"], json({{"params", {{"staffId", "cashier-1"}}},
                                        {"query", {{"note", "a"}, {"pin", "[redacted]"}}}}));
    EXPECT_NE(list.body.find(R"("createdAt":")"), std::string::npos);
    // Searches the raw reply, so the PIN sent in the query would be found in whatever field it had
    // ended up.
    EXPECT_EQ(list.body.find("1234"), std::string::npos);

    // Exact filters.
    auto filtered = Call("GET", "/v1/audit/logs", "tok-owner-1", "", {{"resource", "Permissions"}});
    // The stored resource is "permissions", so the capital P matches nothing: filters compare
    // case.
    EXPECT_EQ(Body(filtered)["data"]["total"], 0);
    filtered = Call("GET", "/v1/audit/logs", "tok-owner-1", "", {{"staffId", "manager-1"}, {"limit", "1"}});
    // total counts the matches before paging: manager-1 sent two PUTs, and limit 1 returns one of
    // them.
    EXPECT_EQ(Body(filtered)["data"]["total"], 2);
    EXPECT_EQ(Body(filtered)["data"]["items"].size(), 1u);
}

TEST_F(AuditLog, UnexpectedFaultOrMissingTokenLeavesNoRow) {
    // Both routes end in a 500, but /boom by an escaping exception and /handled by an answer of
    // its own. Only the second kind is recorded.
    Router({[](api::RouteGroup& g) {
        g.Post("/boom", [](api::Context&) { throw std::runtime_error("kaput"); });
        g.Post("/handled", [](api::Context& ctx) { api::response::Error(ctx, 500, "Failed to save"); });
    }});
    kelvora::test::LogCapture quiet;
    auto boom = Call("POST", "/v1/boom", "tok-owner-1");
    EXPECT_EQ(boom.status, 500);
    EXPECT_EQ(Message(boom), "Internal server error");
    // The bad token is refused with 401 before the handler can give its 500, and there is no staff
    // member to record.
    EXPECT_EQ(Call("POST", "/v1/handled", "bad-token").status, 401);
    EXPECT_EQ(AuditRows(), 0);

    // A failure the handler answers itself is recorded.
    EXPECT_EQ(Call("POST", "/v1/handled", "tok-owner-1").status, 500);
    // Needs no filter, because the check above found the table empty and only one call followed.
    auto row = db->queryOne("SELECT route, status_code, success FROM audit_logs");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->text("route"), "/v1/handled");
    EXPECT_EQ(row->integer("status_code"), 500);
    EXPECT_FALSE(row->boolean("success"));
}

TEST_F(AuditLog, SharedCommitRouteKeepsItsRowAndOnlySuccessfulWork) {
    db->exec("CREATE TABLE notes (text TEXT NOT NULL)");
    Router({[this](api::RouteGroup& g) {
        g.Post("/notes", [this](api::Context& ctx) {
             // The insert runs before the outcome is chosen, so a refusal or exception has real
             // work to undo.
             db->execute("INSERT INTO notes (text) VALUES (?)", {db::Text(ctx.Query("text"))});
             std::string outcome = ctx.Query("outcome");
             if (outcome == "throw") throw std::runtime_error("kaput");
             if (outcome == "refuse") return api::response::Error(ctx, 409, "Refused");
             api::response::JSON(ctx, 201, {{"ok", true}});
         }).SharedCommit();
    }});
    int commits = 0;
    // SQLite calls the hook for each commit on this connection. Returning 0 lets the commit go on;
    // any other value would turn it into a rollback.
    sqlite3_commit_hook(
        db->handle(),
        [](void* n) {
            ++*static_cast<int*>(n);
            return 0;
        },
        &commits);

    struct Case {
        const char* outcome;
        int status;
        int64_t notes;      // kept work rows after the call
        int64_t auditRows;  // trail rows after the call
    };
    // The cases share one database, so the counts add up. "ok" gives 1 note and 1 row; "refuse"
    // loses its note but adds a row (1, 2); "throw" adds neither (1, 2); the last "ok" adds both
    // (2, 3).
    const Case cases[] = {{"ok", 201, 1, 1}, {"refuse", 409, 1, 2}, {"throw", 500, 1, 2}, {"ok", 201, 2, 3}};
    kelvora::test::LogCapture quiet;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outcome);
        // Reset for each case, so only the commits of the one call below are counted.
        commits = 0;
        // The outcome is also stored as the note's text, which lets the final query tell whose
        // work was kept.
        auto reply = Call("POST", "/v1/notes", "tok-owner-1", "", {{"outcome", c.outcome}, {"text", c.outcome}});
        EXPECT_EQ(reply.status, c.status) << reply.body;
        EXPECT_EQ(std::get<int64_t>(*db->scalar("SELECT COUNT(*) FROM notes")), c.notes);
        EXPECT_EQ(AuditRows(), c.auditRows);
        // The work and the row reach the file together; an exception commits nothing.
        EXPECT_EQ(commits, c.status == 500 ? 0 : 1);
    }
    // The counts above cannot show which notes survived; this proves that none came from a refused
    // or throwing call.
    EXPECT_EQ(std::get<int64_t>(*db->scalar("SELECT COUNT(*) FROM notes WHERE text <> 'ok'")), 0);
    auto refused = db->queryOne("SELECT status_code, success FROM audit_logs WHERE status_code = 409");
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->boolean("success"));
}
