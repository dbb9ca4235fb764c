// The tax store's cloud sync on a migrated database file, and the tax routes through the router.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/handlers/tax_handler.h"
#include "api/router.h"
#include "api/router_builder.h"
#include "db/database.h"
#include "db/migration.h"
#include "repository/tax_repository.h"
#include "service/interfaces.h"
#include "test_support.h"
#include "util/error.h"
#include "route_fakes.h"

using namespace kelvora::server;
using TaxRecord = repository::Tax;
using repository::TaxGroup;
using repository::TaxGroupTax;
using nlohmann::json;

namespace {

// The signed-in member holds no permission at all.
struct NoPermissions : service::PermissionService {
    // Refuses every permission, so the 200 that Get expects shows that the tax lists ask for a
    // signed-in member and nothing more.
    bool HasPermission(int64_t, const std::string&, const std::string&) override { return false; }
};

// The branch id in the record is deliberately wrong. SyncFromCloud must store the branch it is
// called with, which the route test sees as b-1.
TaxRecord MakeTax(const std::string& id, const std::string& name, double rate, bool active = true) {
    TaxRecord t;
    t.id = id;
    t.branchId = "named-by-the-cloud";  // replaced by the synced branch
    t.name = name;
    t.rate = rate;
    t.isActive = active;
    return t;
}

// Each link is a pair of tax id and sort order and gets the group's own id. The last field of a
// link stays empty here; the tax itself appears when a stored group is read back. The group
// carries no branch, as the sync supplies it.
TaxGroup MakeGroup(const std::string& id, const std::string& name,
                   std::vector<std::pair<std::string, int64_t>> links) {
    TaxGroup g;
    g.id = id;
    g.name = name;
    for (const auto& [taxId, order] : links) g.taxes.push_back(TaxGroupTax{id, taxId, order, std::nullopt});
    return g;
}

// Gives each test a new migrated database with two ways in: repo_ plays the cloud sync and writes,
// router_ serves the requests and reads. Both work on the same connection, so a request sees a
// sync as soon as it returns. The setting branch_id decides which branch the routes list, while
// the repository is told the branch with each call.
class Tax : public ::testing::Test {
  protected:
    void SetUp() override {
        db_ = db::Database::Open(dir_.str() + "/pos.db");
        // The tables must exist before the repository or a route runs its first statement.
        db::CheckVersionAndMigrate(*db_);
        repo_ = std::make_unique<repository::SqlTaxRepository>(*db_);
        api::RouterDeps deps;
        deps.database = db_.get();
        // The router gets plain pointers to members of the fixture, so they must live as long as
        // router_ does.
        deps.authService = &auth_;
        deps.permissionService = &perms_;
        deps.requestLog = [](std::string_view) {};
        deps.families.push_back(api::TaxRoutes(*db_));
        router_ = api::BuildRouter(deps);
    }

    void SetBranch(const std::string& value) {
        // Replaces the value if there is one. The routes pick it up on the next request without a
        // new router, so a test can switch the branch halfway.
        db_->execute("INSERT OR REPLACE INTO configs (key, value) VALUES ('branch_id', ?)", {db::Text(value)});
    }

    // GET with the staff token; the envelope's data.
    json Get(const std::string& path) {
        api::Request req;
        req.method = "GET";
        req.path = path;
        req.headers.emplace("Authorization", "Bearer tok");
        api::Reply reply = router_->Handle(req);
        // EXPECT and not ASSERT, since a fatal assertion can only return from a void function.
        // After a wrong status the reading goes on, and a body that is not JSON then throws and
        // ends the test.
        EXPECT_EQ(reply.status, 200) << reply.body;
        json body = json::parse(reply.body);
        EXPECT_EQ(body["success"], true);
        return body["data"];
    }

    static std::vector<std::string> Names(const json& list) {
        std::vector<std::string> out;
        for (const auto& item : list) out.push_back(item["name"]);
        return out;
    }

    // Every row of the three tables, for before/after comparisons.
    std::string Snapshot() {
        std::string out;
        // The fixed order of rows keeps two snapshots comparable. The times are included, so a row
        // rewritten with the same values but a new updated_at counts as a change too.
        for (const char* sql : {"SELECT id, branch_id, name, rate, is_active, created_at, updated_at FROM taxes "
                                "ORDER BY id",
                                "SELECT id, branch_id, name, is_active, created_at, updated_at FROM tax_groups "
                                "ORDER BY id",
                                "SELECT tax_group_id, tax_id, sort_order FROM tax_group_taxes "
                                "ORDER BY tax_group_id, tax_id"}) {
            for (const auto& row : db_->query(sql)) {
                for (size_t i = 0; i < row.size(); ++i) out += row.text(row.names()[i]) + "|";
                out += "\n";
            }
            out += "--\n";
        }
        return out;
    }

    // Only for statements that give one integer: the result is taken apart without a check, and an
    // empty or other value would not fit.
    int64_t Count(const std::string& sql) { return std::get<int64_t>(*db_->scalar(sql)); }

    // Two taxes of branch b-1 (one inactive) in one group, and one tax of branch b-2.
    void SyncBaseline() {
        // The other branch is synced first, so the sync of b-1 already has foreign rows it must
        // leave alone. The links of the group are listed against their sort order, 2 before 1, to
        // make the sorting visible.
        repo_->SyncFromCloud("b-2", {MakeTax("t-other", "Other", 3)}, {});
        repo_->SyncFromCloud("b-1", {MakeTax("t-vat", "VAT", 5), MakeTax("t-svc", "Service", 10, false)},
                             {MakeGroup("g-std", "Standard", {{"t-svc", 2}, {"t-vat", 1}})});
    }

    // Members are destroyed in reverse order of declaration: the router and the repository go
    // before the database they refer to, and the database before the directory that holds its
    // file.
    kelvora::test::TempDir dir_;
    std::unique_ptr<db::Database> db_;
    std::unique_ptr<repository::SqlTaxRepository> repo_;
    kelvora::test::StaffTokens auth_{7, {{"tok", "s-1"}}, model::kRoleCashier};
    NoPermissions perms_;
    std::unique_ptr<api::Router> router_;
};

TEST_F(Tax, SyncedCatalogueThroughTheRoutes) {
    // Without a branch id (missing or blank) both lists are empty.
    SyncBaseline();
    // The rows are stored by now, so the empty list comes from the missing branch id and not from
    // empty tables.
    EXPECT_EQ(Get("/v1/taxes"), json::array());
    EXPECT_EQ(Get("/v1/tax-groups"), json::array());
    SetBranch("   ");
    EXPECT_EQ(Get("/v1/taxes"), json::array());

    // The setting is trimmed; only that branch's rows, inactive ones included, by name.
    SetBranch(" b-1 ");
    json taxes = Get("/v1/taxes");
    // The sync passed VAT first, so this order comes from the name. "Other" is missing because it
    // belongs to b-2.
    EXPECT_EQ(Names(taxes), (std::vector<std::string>{"Service", "VAT"}));
    EXPECT_EQ(taxes[0]["id"], "t-svc");
    EXPECT_EQ(taxes[0]["branchId"], "b-1");
    EXPECT_EQ(taxes[0]["rate"], 10.0);
    EXPECT_EQ(taxes[0]["isActive"], false);
    EXPECT_EQ(taxes[1]["isActive"], true);
    EXPECT_EQ(taxes[0]["createdAt"].get<std::string>().find(' '), std::string::npos);  // RFC 3339
    EXPECT_FALSE(taxes[0].contains("deletedAt"));

    json groups = Get("/v1/tax-groups");
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0]["id"], "g-std");
    EXPECT_EQ(groups[0]["branchId"], "b-1");
    ASSERT_EQ(groups[0]["taxes"].size(), 2u);
    EXPECT_EQ(groups[0]["taxes"][0]["taxId"], "t-vat");  // by sort order
    EXPECT_EQ(groups[0]["taxes"][0]["sortOrder"], 1);
    EXPECT_EQ(groups[0]["taxes"][0]["taxGroupId"], "g-std");
    EXPECT_EQ(groups[0]["taxes"][0]["tax"]["name"], "VAT");
    EXPECT_EQ(groups[0]["taxes"][1]["tax"]["name"], "Service");

    // Without a token the authenticated group refuses.
    api::Request anonymous;
    anonymous.method = "GET";
    anonymous.path = "/v1/taxes";
    EXPECT_EQ(router_->Handle(anonymous).status, 401);
}

TEST_F(Tax, ResyncMirrorsTheCloud) {
    SyncBaseline();
    // Kept from the first sync, to be compared after two more syncs have written the same tax.
    const std::string vatCreated = repo_->GetTax("t-vat").createdAt;

    // Reordering touches only the links' order.
    repo_->SyncFromCloud("b-1", {MakeTax("t-vat", "VAT", 5), MakeTax("t-svc", "Service", 10, false)},
                         {MakeGroup("g-std", "Standard", {{"t-svc", 0}, {"t-vat", 1}})});
    TaxGroup g = repo_->GetTaxGroupWithTaxes("g-std");
    ASSERT_EQ(g.taxes.size(), 2u);
    // The baseline had VAT at 1 and Service at 2. Now Service is at 0, so it moves to the front
    // although the link of VAT keeps its 1.
    EXPECT_EQ(g.taxes[0].taxId, "t-svc");
    EXPECT_EQ(g.taxes[1].taxId, "t-vat");

    // Dropping a tax removes it and its link for good; the kept tax keeps its creation time.
    repo_->SyncFromCloud("b-1", {MakeTax("t-vat", "VAT", 7.5)}, {MakeGroup("g-std", "Standard", {{"t-vat", 1}})});
    SetBranch("b-1");
    json taxes = Get("/v1/taxes");
    EXPECT_EQ(Names(taxes), (std::vector<std::string>{"VAT"}));
    EXPECT_EQ(taxes[0]["rate"], 7.5);
    EXPECT_EQ(repo_->GetTax("t-vat").createdAt, vatCreated);
    // Counted in the table itself: a row that was only marked as deleted would be hidden from
    // GetTax but still be found here.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM taxes WHERE id = 't-svc'"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM tax_group_taxes"), 1);
    EXPECT_THROW(repo_->GetTax("t-svc"), NotFoundError);

    // An empty reply empties the branch; the other branch is untouched.
    repo_->SyncFromCloud("b-1", {}, {});
    EXPECT_EQ(Get("/v1/taxes"), json::array());
    EXPECT_EQ(Get("/v1/tax-groups"), json::array());
    // The count covers both branches, and b-2 never had a group, so 0 means that the group of b-1
    // is gone.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM tax_groups"), 0);
    EXPECT_EQ(repo_->GetTax("t-other").name, "Other");
    EXPECT_EQ(repo_->ListTaxes("b-2").size(), 1u);
}

TEST_F(Tax, FailedSyncKeepsThePreviousCatalogue) {
    SyncBaseline();
    // The product refers to the group g-std. That makes the case that leaves the group out of the
    // sync fail on deleting it.
    db_->execute("INSERT INTO products (id, license_id, name, base_price, tax_group_id) "
                 "VALUES ('p-1', 7, 'Tea', 100, 'g-std')");
    const std::string before = Snapshot();

    struct Case {
        std::string name, branch;
        std::vector<TaxRecord> taxes;
        std::vector<TaxGroup> groups;
        std::string wantPrefix;
    };
    // The expected prefix names the step that failed. Several cases also leave out g-std, whose
    // deletion would fail, but they report the taxes or the branch id, so those are dealt with
    // before groups are deleted. When the deletion does fail, the earlier steps have already run,
    // and the snapshot shows that their work is undone with it.
    const std::vector<Case> cases = {
        {"a link to a tax stored nowhere", "b-1", {MakeTax("t-vat", "VAT", 5)},
         {MakeGroup("g-std", "Standard", {{"t-missing", 1}})}, "upsert tax group links: "},
        {"two taxes with one name", "b-1", {MakeTax("t-a", "Dup", 1), MakeTax("t-b", "Dup", 2)}, {},
         "upsert taxes: "},
        {"a new id taking a stored name", "b-1", {MakeTax("t-vat2", "VAT", 5)}, {MakeGroup("g-std", "Standard", {})},
         "upsert taxes: "},
        {"a group still named by a product", "b-1", {MakeTax("t-vat", "VAT", 5)}, {}, "delete orphan tax groups: "},
        {"a blank tax id", "b-1", {MakeTax(" ", "Blank", 1)}, {}, "upsert taxes: tax id is required"},
        {"a blank branch id", " ", {MakeTax("t-vat", "VAT", 5)}, {}, "branch id is required"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            repo_->SyncFromCloud(c.branch, c.taxes, c.groups);
            ADD_FAILURE() << "sync succeeded";
        } catch (const std::exception& e) {
            // rfind with position 0 returns 0 only if the message starts with the prefix. What
            // follows, such as the text of the database error, is left open.
            EXPECT_EQ(std::string(e.what()).rfind(c.wantPrefix, 0), 0u) << e.what();
        }
        // Each case is compared with the one snapshot taken before the loop, so a change left
        // behind by an earlier case cannot pass as the new starting point.
        EXPECT_EQ(Snapshot(), before);
    }
}

}  // namespace
