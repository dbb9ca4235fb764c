/*
 * Starts the real local server with an owner and a cashier and fills it over HTTP, so report
 * programs read figures the server worked out itself. A program calls startReportShop, builds a
 * ReportShopSeeder on the same server, signs in, and opens a shift before its first order, because
 * orders and their payments carry the shift id the seeder keeps. Ids flow forward: category feeds
 * product, and product's pair feeds order. Every seeding write passes through post, which lets a
 * failed call go on with empty ids, so the caller must look at ok() once seeding is done.
 */
#pragma once

// A shop for the report screens on the real local server: a permission catalogue and role
// defaults with every report key (owners and managers hold them all, cashiers the daily report),
// and seeding through the server's API: tracked products, a shift, paid orders and expenses.
// Include it only in programs that link the server's test support.

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/real_pos_server.h"

namespace kelvora::app::test {

// reportRoleDefaults parses this text, so it must stay a valid JSON array whose entries each have
// a permissionKey. A key added here reaches the owner and the manager without another edit, but
// not the cashier.
inline constexpr const char* kReportCatalog = R"([
  {"permissionKey":"reports.dashboard.read","module":"reports","label":"Dashboard","description":""},
  {"permissionKey":"reports.profit.read","module":"reports","label":"Profit and loss","description":""},
  {"permissionKey":"reports.daily.read","module":"reports","label":"Daily report","description":""},
  {"permissionKey":"reports.monthly.read","module":"reports","label":"Monthly report","description":""},
  {"permissionKey":"reports.audit.read","module":"reports","label":"Product report","description":""},
  {"permissionKey":"purchases.read","module":"purchases","label":"Read purchases","description":""},
  {"permissionKey":"purchases.manage","module":"purchases","label":"Manage purchases","description":""},
  {"permissionKey":"expenses.read","module":"expenses","label":"Read expenses","description":""},
  {"permissionKey":"expenses.manage","module":"expenses","label":"Manage expenses","description":""},
  {"permissionKey":"products.read","module":"products","label":"Read products","description":""},
  {"permissionKey":"products.write","module":"products","label":"Write products","description":""},
  {"permissionKey":"categories.read","module":"categories","label":"Read categories","description":""},
  {"permissionKey":"categories.write","module":"categories","label":"Write categories","description":""},
  {"permissionKey":"orders.read","module":"orders","label":"Read orders","description":""},
  {"permissionKey":"orders.write","module":"orders","label":"Write orders","description":""},
  {"permissionKey":"shifts.read","module":"shifts","label":"Read shifts","description":""},
  {"permissionKey":"shifts.open.self","module":"shifts","label":"Open own shift","description":""},
  {"permissionKey":"shifts.close.self","module":"shifts","label":"Close own shift","description":""}
])";

// Builds one object with "allow" for each catalogue key and gives the same object to owner and
// manager. The cashier's single key is written out by hand and must match the catalogue's
// spelling.
inline std::string reportRoleDefaults() {
    const nlohmann::json catalog = nlohmann::json::parse(kReportCatalog);
    nlohmann::json all = nlohmann::json::object();
    for (const auto& entry : catalog) all[entry["permissionKey"].get<std::string>()] = "allow";
    return nlohmann::json{{"owner", all}, {"manager", all}, {"cashier", {{"reports.daily.read", "allow"}}}}.dump();
}

// Shared by both accounts and by the seeder's signIn, so the two sides cannot drift apart.
inline constexpr const char* kReportPin = "314159";

// Calls of the server's API as the owner; every failure is printed and remembered.
class ReportShopSeeder {
  public:
    // Keeps a reference to the server's API client, not a copy, so the server object must outlive
    // the seeder.
    explicit ReportShopSeeder(RealPosServer& real) : api_(real.api()) {}

    // A failed sign-in shows only in this result; it does not clear ok().
    bool signIn() { return !api_.SignIn("owner-1", kReportPin).empty(); }
    bool ok() const { return ok_; }

    // Any status outside 200 to 299 counts as a failure. The empty object returned then still
    // answers value("id", ""), so callers get an empty id instead of an exception.
    nlohmann::json post(const std::string& path, const nlohmann::json& body) {
        const auto reply = api_.Post(path, body);
        if (reply.status < 200 || reply.status > 299) {
            std::fprintf(stderr, "report shop: POST %s failed: %s\n", path.c_str(), reply.body.dump().c_str());
            ok_ = false;
            return nlohmann::json::object();
        }
        return reply.data();
    }

    std::string category(const std::string& name) { return post("/v1/categories", {{"name", name}}).value("id", ""); }

    // A tracked product with its default variant; answers the product and variant ids.
    std::pair<std::string, std::string> product(const std::string& name, const std::string& category, int price, int cost,
                                                int stock, int minStockAlert, const std::string& barcode) {
        nlohmann::json body{{"name", name}, {"price", price}, {"costPrice", cost}, {"inventoryMode", "track"},
                            {"stock", stock},  {"minStockAlert", minStockAlert}, {"barcode", barcode}};
        // An empty id, which category answers after a failed call, leaves the field out, so the
        // product is sent without a category.
        if (!category.empty()) body["categoryId"] = category;
        const nlohmann::json p = post("/v1/products", body);
        std::string variant;
        // Takes the first variant of the reply; without one the variant id stays empty.
        if (p.contains("productVariants") && !p["productVariants"].empty()) variant = p["productVariants"][0].value("id", "");
        return {p.value("id", ""), variant};
    }

    // Remembers the id for later orders and replaces that of an earlier shift. After a failure the
    // remembered id is empty.
    std::string openShift() { return shift_ = post("/v1/shifts/open", {{"staffId", "owner-1"}, {"openingCash", 0}}).value("id", ""); }

    // The pair is the one product() answers, product id first and variant id second; the price is
    // for one unit.
    struct Line {
        std::pair<std::string, std::string> product;
        int quantity, price;
    };
    // A paid counter order; answers its id.
    std::string order(const std::vector<Line>& lines, const std::string& method) {
        nlohmann::json items = nlohmann::json::array();
        // Summed from the lines' own prices, not from the stored products: 2 at 300 and 1 at 150
        // give 750.
        int total = 0;
        for (const Line& l : lines) {
            items.push_back({{"productId", l.product.first}, {"variantId", l.product.second}, {"quantity", l.quantity},
                             {"addons", nlohmann::json::array()}, {"price", l.price}});
            total += l.quantity * l.price;
        }
        // One payment covers the whole total, which is what makes the order paid. json::array
        // keeps that single payment a list.
        nlohmann::json payments = nlohmann::json::array(
            {{{"amount", total}, {"paymentMethod", method}, {"takenByUserId", "owner-1"}, {"shiftId", shift_}}});
        return post("/v1/orders", {{"orderType", "pickup"}, {"orderChannel", "pos"}, {"orderContext", "counter"},
                                   {"openedByUserId", "owner-1"}, {"shiftId", shift_}, {"items", items}, {"payments", payments}})
            .value("id", "");
    }

    // An expense owed outside the drawer at a moment (RFC 3339 text).
    void expense(const std::string& category, int amount, const std::string& when) {
        // The category doubles as the description. The reply is dropped, so a failure shows only
        // in ok() and on stderr.
        post("/v1/expenses", {{"category", category}, {"description", category}, {"amount", amount}, {"expenseDate", when}});
    }

  private:
    kelvora::test::ApiServer& api_;
    std::string shift_;
    // Goes from true to false once and is never set back, so one check at the end covers the whole
    // seeding.
    bool ok_ = true;
};

// The id "owner-1" must stay as it is: the seeder signs in, opens shifts and takes payments under
// it.
inline bool startReportShop(RealPosServer& real, std::string* why) {
    return real.start(kReportCatalog, reportRoleDefaults(),
                      {{"owner-1", "Omar", "owner", kReportPin}, {"cashier-1", "Ana", "cashier", kReportPin}}, {}, why);
}

}  // namespace kelvora::app::test
