// Permission resolution, the persisted definitions, rule replacement and the management routes.
#include <gtest/gtest.h>

#include <functional>

#include "log_capture.h"
#include "model/permission.h"
#include "permission_fixture.h"

using namespace kelvora::server;
using kelvora::test::kLicense;
using kelvora::test::PermissionFixture;
using nlohmann::json;

namespace {

model::PermissionPolicy Rule(const std::string& type, const std::string& subject, const std::string& key,
                             const std::string& effect) {
    model::PermissionPolicy p;
    p.subjectType = type;
    p.subjectId = subject;
    p.permissionKey = key;
    p.effect = effect;
    return p;
}

std::string Resolved(const std::vector<model::PermissionAssignment>& list, const std::string& key) {
    for (const auto& a : list) {
        if (a.permissionKey == key) return a.effect + "/" + a.source;
    }
    return "absent";
}

}  // namespace

using PermissionResolution = PermissionFixture;

TEST_F(PermissionResolution, OrderIsStaffThenStoreRoleThenDefaultThenDeny) {
    perms->SyncLicensePolicies(
        kLicense,
        {
            Rule("role", "cashier", "orders.write", "allow"),
            Rule("staff", "cashier-1", "orders.write", "deny"),        // staff beats store role
            Rule("role", "cashier", "orders.read", "deny"),            // store role beats default allow
            Rule("staff", "cashier-1", "ghost.key", "allow"),          // key not in the catalogue
            Rule("staff", "cashier-1", "products.read", "grant"),      // unknown effect counts as deny
            Rule("role", "cashier", "reports.audit.read", "inherit"),  // no rule: the default decides
            Rule("staff", "manager-1", "settings.permissions.manage", "deny"),  // another member's rule
        });
    // A default policy with an unrecognised effect grants nothing.
    perms->SyncPermissionDefinitions(
        perms->Catalog(),
        {{"cashier", {{"settings.permissions.manage", "yes"}, {"reports.audit.read", "deny"}}}});

    struct Case {
        std::string key;
        std::string want;
    } cases[] = {
        {"orders.write", "deny/staff"},
        {"orders.read", "deny/role"},
        {"ghost.key", "absent"},  // not listed, and denied by the check below
        {"products.read", "deny/staff"},
        {"reports.audit.read", "deny/role"},
        {"settings.permissions.manage", "deny/role"},
    };
    auto effective = perms->EffectivePermissions(kLicense, "cashier-1");
    ASSERT_EQ(effective.size(), 5u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(Resolved(effective, c.key), c.want);
        EXPECT_FALSE(perms->HasPermission(kLicense, "cashier-1", c.key));
    }

    // The owner has no rules of the store but the cloud's defaults; the manager's own deny holds.
    perms->SyncPermissionDefinitions(
        perms->Catalog(),
        {{"owner", {{"orders.read", "allow"}}}, {"manager", {{"settings.permissions.manage", "allow"}}}});
    EXPECT_TRUE(perms->HasPermission(kLicense, "owner-1", "orders.read"));
    EXPECT_EQ(Resolved(perms->EffectivePermissions(kLicense, "owner-1"), "orders.write"), "deny/default");
    EXPECT_FALSE(perms->HasPermission(kLicense, "manager-1", "settings.permissions.manage"));
    // The manager's default does nothing for the cashier.
    EXPECT_EQ(Resolved(perms->EffectivePermissions(kLicense, "cashier-1"), "settings.permissions.manage"),
              "deny/default");
}

// The cloud's effects mean the same in any letter case, in the store's rules and in the default
// policies alike; a text that is no effect in any case still grants nothing.
TEST_F(PermissionResolution, CloudEffectsAreReadWithoutRegardToLetterCase) {
    struct Case {
        const char* effect;
        std::string want;  // how the cashier's products.read resolves
    } cases[] = {
        {"Allow", "allow/staff"}, {"ALLOW", "allow/staff"}, {"Deny", "deny/staff"},
        {"INHERIT", "deny/default"}, {" allow", "deny/staff"}, {"allowed", "deny/staff"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.effect);
        perms->SyncLicensePolicies(kLicense, {Rule("staff", "cashier-1", "products.read", c.effect)});
        EXPECT_EQ(Resolved(perms->EffectivePermissions(kLicense, "cashier-1"), "products.read"), c.want);
        EXPECT_EQ(perms->HasPermission(kLicense, "cashier-1", "products.read"), c.want == "allow/staff");
    }
    // Stored in the words the rest of the system reads.
    perms->SyncLicensePolicies(kLicense, {Rule("role", "cashier", "products.read", "Allow")});
    auto stored = rules->ListBySubject(kLicense, "role", "cashier");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].effect, "allow");
    EXPECT_TRUE(perms->HasPermission(kLicense, "cashier-1", "products.read"));

    perms->SyncLicensePolicies(kLicense, {});
    perms->SyncPermissionDefinitions(perms->Catalog(), {{"cashier", {{"products.read", "Allow"}, {"orders.read", "DENY"}}}});
    EXPECT_TRUE(perms->HasPermission(kLicense, "cashier-1", "products.read"));
    EXPECT_FALSE(perms->HasPermission(kLicense, "cashier-1", "orders.read"));
    EXPECT_EQ(Resolved(perms->EffectivePermissions(kLicense, "cashier-1"), "products.read"), "allow/role");
}

TEST_F(PermissionResolution, RefusesInactiveMissingAndAnonymousMembers) {
    try {
        perms->HasPermission(kLicense, "cashier-off", "orders.read");
        FAIL() << "inactive member passed";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "staff is inactive");
    }
    // The inactive member's list still shows what they would hold.
    EXPECT_EQ(Resolved(perms->EffectivePermissions(kLicense, "cashier-off"), "orders.read"), "allow/role");

    EXPECT_THROW(perms->HasPermission(kLicense, "other-store", "orders.read"), NotFoundError);
    try {
        perms->HasPermission(kLicense, "", "orders.read");
        FAIL() << "empty staff id passed";
    } catch (const InvalidError& e) {
        EXPECT_STREQ(e.what(), "staff ID is required");
    }
}

TEST_F(PermissionResolution, DefinitionsPersistAndAnEmptyRefreshKeepsThem) {
    perms->SyncPermissionDefinitions({}, {{"cashier", {}}});      // empty catalogue
    perms->SyncPermissionDefinitions({{"x.y", "", "", ""}}, {});  // no roles
    auto reloaded = NewService();
    EXPECT_EQ(reloaded->Catalog().size(), 5u);
    EXPECT_TRUE(reloaded->HasPermission(kLicense, "cashier-1", "orders.read"));

    // Unreadable settings: a warning, and a server that denies everything.
    db->execute("UPDATE configs SET value = '{oops' WHERE key = 'permission_catalog_json'");
    kelvora::test::LogCapture log;
    auto broken = NewService();
    EXPECT_TRUE(
        log.contains("Warning: Failed to load permission definitions from config: "
                     "decode permission catalog config: "));
    EXPECT_TRUE(broken->Catalog().empty());
    EXPECT_FALSE(broken->HasPermission(kLicense, "owner-1", "orders.read"));
}

// A member's record and rules are kept between checks; each write that changes them applies to the
// very next check, and a check made inside a write sees that write's own rows.
TEST_F(PermissionResolution, EveryRuleOrMemberChangeAppliesToTheNextCheck) {
    struct Case {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"store rule for the role",
         [&] { perms->ReplaceRolePolicies(kLicense, "cashier", {{"products.read", "deny", ""}}); }},
        {"member's own rule",
         [&] { perms->ReplaceStaffOverrides(kLicense, "cashier-1", {{"products.read", "deny", ""}}); }},
        {"cloud's store rules",
         [&] { perms->SyncLicensePolicies(kLicense, {Rule("staff", "cashier-1", "products.read", "deny")}); }},
        {"new role", [&] { db->execute("UPDATE staffs SET role = 'waiter' WHERE id = 'cashier-1'"); }},
        {"rule row removed by hand",
         [&] { db->execute("DELETE FROM permission_policies WHERE subject_id = 'cashier'"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        perms->SyncLicensePolicies(kLicense, {Rule("role", "cashier", "products.read", "allow")});
        db->execute("UPDATE staffs SET role = 'cashier', status = 'active' WHERE id = 'cashier-1'");
        for (int i = 0; i < 2; ++i) ASSERT_TRUE(perms->HasPermission(kLicense, "cashier-1", "products.read"));
        ASSERT_EQ(Resolved(perms->EffectivePermissions(kLicense, "cashier-1"), "products.read"), "allow/role");
        c.change();
        EXPECT_FALSE(perms->HasPermission(kLicense, "cashier-1", "products.read"));
        EXPECT_NE(Resolved(perms->EffectivePermissions(kLicense, "cashier-1"), "products.read"), "allow/role");
    }

    // A member set inactive is refused at once.
    ASSERT_TRUE(perms->HasPermission(kLicense, "owner-1", "orders.read"));
    db->execute("UPDATE staffs SET status = 'on_leave' WHERE id = 'owner-1'");
    EXPECT_THROW(perms->HasPermission(kLicense, "owner-1", "orders.read"), Error);

    // Inside a write the check reads the write's own rows; a rollback brings the old answer back.
    perms->SyncLicensePolicies(kLicense, {});
    ASSERT_TRUE(perms->HasPermission(kLicense, "manager-1", "products.read"));
    {
        kelvora::server::db::Transaction tx(*db);
        db->execute("UPDATE staffs SET role = 'cashier' WHERE id = 'manager-1'");
        EXPECT_FALSE(perms->HasPermission(kLicense, "manager-1", "products.read"));
    }
    EXPECT_TRUE(perms->HasPermission(kLicense, "manager-1", "products.read"));
}

// The member's permissions as text are made once and shared while nothing changes, and every
// change of the member, the store's rules, the default role policies or the catalogue brings text
// that matches the resolved list again.
TEST_F(PermissionResolution, ThePermissionTextIsKeptUntilTheMemberOrTheRulesChange) {
    auto matches = [&] {
        auto text = perms->EffectivePermissionsText(kLicense, "cashier-1");
        EXPECT_EQ(*text, api::DumpJson(model::AssignmentsToJson(perms->EffectivePermissions(kLicense, "cashier-1"))));
        return text;
    };
    struct Case {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"store rule for the role",
         [&] { perms->ReplaceRolePolicies(kLicense, "cashier", {{"products.read", "deny", ""}}); }},
        {"member's own rule",
         [&] { perms->ReplaceStaffOverrides(kLicense, "cashier-1", {{"orders.read", "deny", ""}}); }},
        {"cloud's store rules",
         [&] { perms->SyncLicensePolicies(kLicense, {Rule("staff", "cashier-1", "products.read", "deny")}); }},
        {"new role", [&] { db->execute("UPDATE staffs SET role = 'manager' WHERE id = 'cashier-1'"); }},
        {"default role policies",
         [&] {
             perms->SyncPermissionDefinitions(perms->Catalog(), {{"cashier", {{"orders.write", "deny"}}}});
         }},
        {"catalogue",
         [&] {
             auto catalog = perms->Catalog();
             catalog.push_back({"tables.read", "tables", "Read tables", ""});
             perms->SyncPermissionDefinitions(catalog, {{"cashier", {{"tables.read", "allow"}}}});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = matches();
        EXPECT_EQ(perms->EffectivePermissionsText(kLicense, "cashier-1"), before) << "the text is made again";
        c.change();
        const auto after = matches();
        EXPECT_NE(*after, *before);
    }
}

using PermissionReplace = PermissionFixture;

TEST_F(PermissionReplace, NormalisesAndWritesAllOrNothing) {
    // The first entry of a key decides (a later odd effect of that key is not looked at),
    // "inherit" leaves no rule, "allow" and "deny" are stored as sent.
    perms->ReplaceRolePolicies(kLicense, "cashier",
                               {{"orders.read", "inherit", ""},
                                {"orders.read", "grant", ""},
                                {"products.read", "allow", ""},
                                {"orders.write", "deny", ""}});
    auto stored = rules->ListBySubject(kLicense, "role", "cashier");
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].permissionKey + "=" + stored[0].effect, "orders.write=deny");
    EXPECT_EQ(stored[1].permissionKey + "=" + stored[1].effect, "products.read=allow");

    // Any other effect, compared exactly, is refused for roles and staff alike; nothing is written.
    for (const char* effect : {"Allow", "ALLOW", "grant", "Deny", " allow", "allow ", "none"}) {
        for (bool staff : {false, true}) {
            try {
                std::vector<model::PermissionAssignment> list{{"orders.write", "allow", ""}, {"orders.read", effect, ""}};
                if (staff) perms->ReplaceStaffOverrides(kLicense, "cashier-1", list);
                else perms->ReplaceRolePolicies(kLicense, "cashier", list);
                FAIL() << "effect accepted: " << effect;
            } catch (const InvalidError& e) {
                EXPECT_EQ(std::string(e.what()), std::string("invalid permission effect: ") + effect);
            }
        }
    }
    EXPECT_EQ(rules->ListBySubject(kLicense, "role", "cashier").size(), 2u);
    EXPECT_TRUE(rules->ListBySubject(kLicense, "staff", "cashier-1").empty());

    try {
        perms->ReplaceRolePolicies(kLicense, "cashier",
                                   {{"orders.read", "allow", ""}, {"no.such", "allow", ""}});
        FAIL() << "unknown key accepted";
    } catch (const InvalidError& e) {
        EXPECT_STREQ(e.what(), "unknown permission key: no.such");
    }
    EXPECT_EQ(rules->ListBySubject(kLicense, "role", "cashier").size(), 2u);

    // A cloud list naming one subject and key twice rolls back: the previous rules stay.
    EXPECT_ANY_THROW(perms->SyncLicensePolicies(kLicense, {Rule("role", "waiter", "orders.read", "allow"),
                                                           Rule("role", "waiter", "orders.read", "deny")}));
    EXPECT_EQ(rules->ListByLicense(kLicense).size(), 2u);

    // An empty list clears the role; it falls back to the defaults.
    perms->ReplaceRolePolicies(kLicense, "cashier", {});
    EXPECT_TRUE(rules->ListByLicense(kLicense).empty());
    EXPECT_TRUE(perms->HasPermission(kLicense, "cashier-1", "orders.write"));
}

using PermissionRoutes = PermissionFixture;

TEST_F(PermissionRoutes, UnknownPathNeedsTheManageKeyBeforeThePlain404) {
    auto cashier = Call("GET", "/v1/nope", "tok-cashier-1");
    EXPECT_EQ(cashier.status, 403);
    EXPECT_EQ(Message(cashier), "Forbidden");

    auto manager = Call("GET", "/v1/nope", "tok-manager-1");
    EXPECT_EQ(manager.status, 404);
    EXPECT_EQ(manager.body, "Cannot GET /v1/nope");

    EXPECT_EQ(Call("GET", "/v1/permissions/catalog", "tok-cashier-1").status, 403);
    EXPECT_EQ(Call("GET", "/v1/permissions/catalog", "bad-token").status, 401);
}

TEST_F(PermissionRoutes, RoleAndStaffPolicies) {
    auto unknown = Call("PUT", "/v1/permissions/roles/cashier", "tok-manager-1",
                        R"({"policies":[{"permissionKey":"orders.read","effect":"deny"},
                                        {"permissionKey":"bogus.key","effect":"allow"}]})");
    EXPECT_EQ(unknown.status, 400);
    EXPECT_EQ(Message(unknown), "unknown permission key: bogus.key");
    EXPECT_TRUE(rules->ListByLicense(kLicense).empty());

    EXPECT_EQ(Message(Call("PUT", "/v1/permissions/roles/cashier", "tok-manager-1", "{bad")),
              "Invalid request body");

    for (const char* route : {"/v1/permissions/roles/cashier", "/v1/permissions/staff/cashier-1"}) {
        auto odd = Call("PUT", route, "tok-manager-1",
                        R"({"policies":[{"permissionKey":"orders.read","effect":"Allow"}]})");
        EXPECT_EQ(odd.status, 400) << route;
        EXPECT_EQ(Message(odd), "invalid permission effect: Allow") << route;
    }
    EXPECT_TRUE(rules->ListByLicense(kLicense).empty());

    auto ok = Call("PUT", "/v1/permissions/roles/cashier", "tok-manager-1",
                   R"({"policies":[{"permissionKey":"orders.read","effect":"deny","source":"x"}]})");
    ASSERT_EQ(ok.status, 200) << ok.body;
    auto data = Body(ok)["data"];
    EXPECT_EQ(data["role"], "cashier");
    EXPECT_EQ(data["policies"][0],
              json({{"permissionKey", "orders.read"}, {"effect", "deny"}, {"source", "role"}}));
    EXPECT_EQ(data["policies"].size(), 5u);

    auto roles = Body(Call("GET", "/v1/permissions/roles", "tok-manager-1"))["data"];
    EXPECT_EQ(roles["catalog"].size(), 5u);
    ASSERT_EQ(roles["roles"].size(), 7u);
    EXPECT_EQ(roles["roles"][4]["role"], "delivery_person");

    // Staff overrides: a member of another store is 404 even with an unreadable body.
    auto foreign = Call("PUT", "/v1/permissions/staff/other-store", "tok-manager-1", "{bad");
    EXPECT_EQ(foreign.status, 404);
    EXPECT_EQ(Message(foreign), "Staff not found");

    auto put = Call("PUT", "/v1/permissions/staff/cashier-1", "tok-manager-1",
                    R"({"policies":[{"permissionKey":"products.read","effect":"allow"}]})");
    ASSERT_EQ(put.status, 200) << put.body;
    EXPECT_EQ(Body(put)["data"],
              json({{"staffId", "cashier-1"},
                    {"role", "cashier"},
                    {"policies",
                     {{{"permissionKey", "products.read"}, {"effect", "allow"}, {"source", "staff"}}}}}));

    auto eff = Body(Call("GET", "/v1/permissions/staff/cashier-1/effective", "tok-manager-1"))["data"];
    EXPECT_EQ(eff["catalog"].size(), 5u);
    EXPECT_EQ(eff["policies"][0]["effect"], "deny");   // orders.read: the store's role rule
    EXPECT_EQ(eff["policies"][2]["source"], "staff");  // products.read: the override
}

TEST_F(PermissionRoutes, EmptyCatalogueBeforeTheFirstRefresh) {
    kelvora::test::TempDir fresh;
    auto freshDb = db::Database::Open((fresh.path() / "pos.db").string());
    db::CheckVersionAndMigrate(*freshDb);
    config::ConfigStore freshSettings(*freshDb);
    repository::SqlPermissionRepository freshRules(*freshDb);
    repository::SqlStaffRepository freshStaff(*freshDb);
    service::PermissionServiceImpl empty(*freshDb, freshRules, freshStaff, &freshSettings);
    EXPECT_TRUE(empty.Catalog().empty());
    EXPECT_TRUE(model::CatalogToJson(empty.Catalog()).is_null());
    EXPECT_THROW(empty.ReplaceRolePolicies(kLicense, "owner", {{"orders.read", "allow", ""}}), InvalidError);
    EXPECT_NO_THROW(empty.ReplaceRolePolicies(kLicense, "owner", {}));
}
