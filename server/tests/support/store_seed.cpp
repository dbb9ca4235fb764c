/*
 * Gives tests of a running server their starting data. Permission and role settings are built as
 * JSON text and staff entries get a verifier derived from their PIN, all without a server.
 * Products and shifts are created through the API, and the returned ids go into later request
 * bodies such as a counter order. Bulk products and a companion session are instead written
 * straight into the server's database file, under license 42, so the server must already have
 * created its tables.
 */
#include "store_seed.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <stdexcept>

#include "db/database.h"
#include "security/security.h"
#include "util/time_text.h"

namespace kelvora::test {

namespace srv = kelvora::server;
using nlohmann::json;

namespace {

// Holds bare pointers, so entries must use string literals or other text that lives as long as the
// table.
struct PermissionEntry {
    const char* module;
    const char* label;
};

// Built on the first call and shared afterwards; the returned reference stays valid until the
// program ends. A permission that a test wants in its catalogue needs an entry here.
const std::map<std::string, PermissionEntry>& KnownPermissions() {
    static const std::map<std::string, PermissionEntry> known = {
        {"cash_movement.manage", {"shifts", "Cash movements"}},
        {"cash_movement.read", {"shifts", "Read cash movements"}},
        {"categories.read", {"categories", "Read categories"}},
        {"categories.write", {"categories", "Edit categories"}},
        {"customers.read", {"customers", "Read customers"}},
        {"customers.write", {"customers", "Edit customers"}},
        {"expenses.manage", {"expenses", "Keep expenses"}},
        {"expenses.read", {"expenses", "Read expenses"}},
        {"orders.read", {"orders", "Read orders"}},
        {"orders.refund", {"orders", "Refund orders"}},
        {"orders.void", {"orders", "Void orders"}},
        {"orders.write", {"orders", "Take orders"}},
        {"products.delete", {"products", "Delete products"}},
        {"products.import", {"products", "Import products"}},
        {"products.read", {"products", "Read products"}},
        {"products.write", {"products", "Edit products"}},
        {"purchases.manage", {"purchases", "Keep purchases"}},
        {"reports.audit.read", {"reports", "Product reports"}},
        {"reports.daily.read", {"reports", "Daily report"}},
        {"reports.dashboard.read", {"reports", "Sales dashboard"}},
        {"reports.monthly.read", {"reports", "Monthly report"}},
        {"reports.profit.read", {"reports", "Profit and loss"}},
        {"reports.reconciliation.read", {"reports", "Reconciliation"}},
        {"reports.vat.read", {"reports", "VAT report"}},
        {"shifts.close.self", {"shifts", "Close own shift"}},
        {"shifts.open.self", {"shifts", "Open own shift"}},
        {"shifts.read", {"shifts", "Read shifts"}},
        {"tables.manage", {"tables", "Keep tables"}},
        {"tables.read", {"tables", "Read tables"}},
        {"vendors.manage", {"vendors", "Keep vendors"}},
        {"kds.bump", {"kitchen", "Bump tickets"}},
        {"kds.manage", {"kitchen", "Keep stations"}},
        {"kds.read", {"kitchen", "Read kitchen"}},
        {"purchases.read", {"purchases", "Read purchases"}},
        {"reports.audit.read", {"reports", "Audit log"}},
        {"reports.monthly.read", {"reports", "Monthly report"}},
        {"reports.profit.read", {"reports", "Profit and loss"}},
        {"reports.vat.read", {"reports", "VAT report"}},
        {"settings.device.manage", {"settings", "Device settings"}},
        {"settings.device.read", {"settings", "Read device settings"}},
        {"settings.permissions.manage", {"settings", "Permissions"}},
        {"shifts.close.any", {"shifts", "Close any shift"}},
        {"shifts.open.any", {"shifts", "Open any shift"}},
        {"vendors.read", {"vendors", "Read vendors"}},
    };
    return known;
}

}  // namespace

// Keeps the order of keys, and an empty list gives []. The key orders.read becomes an object with
// module orders, label Read orders and an empty description. An unknown key throws, so a misspelt
// permission fails at once instead of yielding a catalogue without it.
std::string PermissionCatalog(const std::vector<std::string>& keys) {
    json catalog = json::array();
    for (const std::string& key : keys) {
        auto it = KnownPermissions().find(key);
        if (it == KnownPermissions().end()) throw std::invalid_argument("no test catalogue entry for " + key);
        catalog.push_back(
            {{"permissionKey", key}, {"module", it->second.module}, {"label", it->second.label}, {"description", ""}});
    }
    return catalog.dump();
}

// Turns the role cashier with the key orders.read into {"cashier":{"orders.read":"allow"}}. Keys
// that are not listed are left out, not written as denied.
std::string RoleAllows(const std::vector<std::pair<std::string, std::vector<std::string>>>& roles) {
    json defaults = json::object();
    for (const auto& [role, keys] : roles) {
        json& policy = defaults[role];
        // Without this, a role with no keys would come out as null instead of {}. It also means
        // that a role listed twice keeps the keys of its last entry.
        policy = json::object();
        for (const std::string& key : keys) policy[key] = "allow";
    }
    return defaults.dump();
}

// The member carries the verifier, not the PIN, so a test that signs in must keep the PIN itself.
SeedStaffMember PinStaff(const std::string& id, const std::string& name, const std::string& role,
                         const std::string& pin) {
    return {id, name, role, srv::security::MakePortablePinVerifier(pin, 10000)};
}

namespace {

// EXPECT_EQ does not stop the test: after another status the reply is printed and the function
// still returns, with an empty string if the data has no id. Later failures in the same test may
// stem from that.
std::string CreatedId(const ApiServer& server, const std::string& path, const json& body) {
    ApiReply r = server.Post(path, body);
    EXPECT_EQ(r.status, 201) << r.body.dump();
    return r.data().value("id", "");
}

}  // namespace

std::string CreateProduct(const ApiServer& server, const json& product) {
    return CreatedId(server, "/v1/products", product);
}

std::string OpenShift(const ApiServer& server, const std::string& staffId, int64_t openingCash) {
    return CreatedId(server, "/v1/shifts/open", {{"staffId", staffId}, {"openingCash", openingCash}});
}

// Inserts products p-1 to p-count with prices 1 to count in one statement, then a default variant
// for each. It opens its own connection to the server's file, so the server sees the rows after
// the commit. The recursion starts from a fixed first row, so even a count of 0 adds one product.
void SeedLongCatalogue(const ApiServer& server, int count, int descriptionChars) {
    auto db = srv::db::Database::Open((server.dir().path() / "data" / "pos.db").string());
    srv::db::Transaction tx(*db);
    // hex gives two zeros per blob byte, which replace turns into the letter d. The byte count is
    // rounded up and substr cuts the excess: for 5 characters, 3 bytes give 6, cut to 5.
    db->execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO products (id, license_id, name, description, base_price, created_at, updated_at) "
        "SELECT 'p-' || i, 42, 'Product ' || i, substr(replace(hex(zeroblob((? + 1) / 2)), '0', 'd'), 1, ?), i, "
        "'2026-03-01 08:00:00+00:00', '2026-03-01 08:00:00+00:00' FROM n",
        {int64_t{count}, int64_t{descriptionChars}, int64_t{descriptionChars}});
    // Reads the products inserted above, so it must run second. Dropping the p from the id turns
    // p-12 into v-12. The pattern takes in any product whose id is p- and a digit, whichever call
    // added it.
    db->exec(
        "INSERT INTO product_variants (id, license_id, product_id, name, selling_price, is_default, created_at, "
        "updated_at) SELECT 'v' || substr(id, 2), 42, id, 'Default', base_price, 1, created_at, updated_at FROM "
        "products WHERE id GLOB 'p-[0-9]*';");
    tx.commit();
}

// Builds the body without sending it. It has a single line that names no variant and no price.
json CounterOrder(const std::string& staffId, const std::string& shiftId, const std::string& productId, int quantity) {
    // nlohmann json reads a list of key and value pairs as an object; the explicit array makes
    // items a list holding one such object.
    return {{"orderType", "pickup"},
            {"orderChannel", "pos"},
            {"orderContext", "counter"},
            {"openedByUserId", staffId},
            {"shiftId", shiftId},
            {"items", json::array({{{"productId", productId}, {"quantity", quantity}}})}};
}

// The table gets the hash of the access token, so the test keeps the plain token to send. Both
// expiry times lie one hour ahead. The session id is fixed, and the row names the staff member
// cashier-1. A single statement commits by itself, so no transaction is opened.
void AddCompanionSession(const ApiServer& server, const std::string& accessToken) {
    auto db = srv::db::Database::Open((server.dir().path() / "data" / "pos.db").string());
    const std::string later = srv::timetext::ToStorage(srv::timetext::Clock::now() + std::chrono::hours(1));
    db->execute(
        "INSERT INTO sessions (id, license_id, staff_id, client_kind, device_id, companion_license_id, "
        "access_token_hash, refresh_token_hash, access_expires_at, refresh_expires_at) "
        "VALUES ('sess-c', 42, 'cashier-1', 'companion_lan', 'handheld-7', 77, ?, ?, ?, ?)",
        {srv::db::Text(srv::security::HashToken(accessToken)), srv::db::Text("unused"), srv::db::Text(later),
         srv::db::Text(later)});
}

}  // namespace kelvora::test
