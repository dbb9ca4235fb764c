// The product list and product search of the server binary at 20 000 products (each with two
// variants, an inventory row per variant and two add-ons), against a baseline measured in the same
// run: the same rows read straight from the database file with SQLite's C API and written as the
// same JSON envelope with the same JSON library, in this process.
//
// The store is seeded straight into the database between a first start (which migrates it) and the
// measured one.
#include <httplib.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "db/database.h"
#include "owner_store.h"
#include "test_support.h"
#include "util/stored_time.h"
#include "util/time_text.h"
#include "util/uuid.h"

using Clock = std::chrono::steady_clock;
using kelvora::test::FreePort;
using kelvora::test::Process;
using kelvora::test::TempDir;
using nlohmann::json;
namespace srv = kelvora::server;

namespace {

// The same number MigrateAndSeedOwner writes as the store's license_id. SeedCatalog stamps it on
// its rows and Each binds it as the filter, so the signed-in owner and the baseline work on the
// same store.
constexpr int64_t kLicense = 42;
constexpr int kProducts = 20000;
// The sign-in body in main spells these digits out again in its own literal, so the two have to
// change together.
constexpr const char* kPin = "4812";
constexpr const char* kCatalog =
    R"([{"permissionKey":"products.read","module":"products","label":"Read products","description":""}])";
constexpr const char* kRoleDefaults = R"({"owner": {"products.read":"allow"}})";

// Converts to a floating-point count, so fractions of a millisecond survive; the search figures
// need them.
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Stats {
    double p50 = 0, p99 = 0;
};
// Takes its samples by value, so sorting leaves the caller's vector in measured order. The
// percentiles are plain indices into the sorted copy: 12 samples give v[6] as p50 and v[11], the
// slowest, as p99; 300 samples give v[150] and v[297], the third slowest. No samples give zeros.
Stats Summarize(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return {};
    return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)]};
}

// Leaves through _Exit, so no destructor or exit handler runs. Because it never returns, the code
// after a failed check can use the checked value without another branch.
[[noreturn]] void Die(const std::string& what) {
    std::fprintf(stderr, "product_list_bench: %s\n", what.c_str());
    std::_Exit(1);
}

// SeedCatalog writes through this path and the baseline reads through it, so both have to resolve
// to the same file.
std::string DbPath(const TempDir& dir) { return (dir.path() / "data" / "pos.db").string(); }

// Needs the tables that the first start created, and has to finish before the measured server
// starts. It writes 20 categories and then seven rows per product (the product, two variants, two
// inventories, two add-ons), 140 020 rows in all.
void SeedCatalog(const TempDir& dir) {
    auto db = srv::db::Database::Open(DbPath(dir));
    // One transaction around everything; without it each of the inserts would be a commit of its
    // own and seeding would take far longer.
    srv::db::Transaction tx(*db);
    std::vector<std::string> categories;
    for (int c = 0; c < 20; ++c) {
        categories.push_back(srv::util::NewUUIDv4());
        db->execute("INSERT INTO categories (id, license_id, name, created_at, updated_at) VALUES (?, ?, ?, ?, ?)",
                    {categories.back(), kLicense, "Category " + std::to_string(c), srv::timetext::NowStorage(),
                     srv::timetext::NowStorage()});
    }
    for (int i = 0; i < kProducts; ++i) {
        // One timestamp is shared by a product and all its child rows.
        const std::string now = srv::timetext::NowStorage();
        const std::string pid = srv::util::NewUUIDv4();
        // Categories are dealt out in turn, so each of the 20 gets 1 000 products. Base prices
        // climb with the index, from 100 for product 0 to 20099 for the last.
        db->execute("INSERT INTO products (id, license_id, category_id, name, base_price, inventory_mode, "
                    "track_inventory, metadata, created_at, updated_at) VALUES (?, ?, ?, ?, ?, 'track', 1, '{}', ?, ?)",
                    {pid, kLicense, categories[i % categories.size()], "Product " + std::to_string(i),
                     int64_t{100 + i}, now, now});
        // The first variant is the default one, priced 250; the second is "Large" at 251 and not
        // default.
        for (int v = 0; v < 2; ++v) {
            const std::string vid = srv::util::NewUUIDv4();
            // Doubling the index keeps barcodes unique across variants: product 7 gets BC14 and
            // BC15.
            db->execute("INSERT INTO product_variants (id, license_id, product_id, name, barcode, selling_price, "
                        "cost_price, wholesale_price, is_default, unit, created_at, updated_at) "
                        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 'pcs', ?, ?)",
                        {vid, kLicense, pid, v ? "Large" : "Default", "BC" + std::to_string(i * 2 + v),
                         int64_t{250 + v}, int64_t{120}, int64_t{200}, int64_t{v == 0}, now, now});
            // Each variant needs its own inventory row, since the baseline joins on variant_id.
            // Stock cycles from 0 to 49, so some rows lie below the alert level of 5 and most
            // above it.
            db->execute("INSERT INTO inventories (id, license_id, variant_id, stock, min_stock_alert, created_at, "
                        "updated_at) VALUES (?, ?, ?, ?, 5, ?, ?)",
                        {srv::util::NewUUIDv4(), kLicense, vid, int64_t{i % 50}, now, now});
        }
        for (int a = 0; a < 2; ++a) {
            db->execute("INSERT INTO product_addons (id, license_id, product_id, name, price, display_order, "
                        "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                        {srv::util::NewUUIDv4(), kLicense, pid, a ? "Extra shot" : "Milk", int64_t{30}, int64_t{a},
                         now, now});
        }
    }
    tx.commit();
}

// --- the baseline: raw reads serialised with the same library ------------------------------------

struct Raw {
    // Owned by this struct. Closing a null handle is a harmless no-op in SQLite, so an instance
    // that was never opened can be destroyed too.
    sqlite3* db = nullptr;
    ~Raw() { sqlite3_close(db); }
};

// Copies the text, because SQLite's pointer is only good until the next step or conversion. The
// text is fetched before its byte count, so the length belongs to the UTF-8 form. NULL comes back
// as an empty string, so callers that must tell the two apart ask IsNull first.
std::string Col(sqlite3_stmt* st, int i) {
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
    return p ? std::string(p, sqlite3_column_bytes(st, i)) : std::string();
}
// Has to be asked before Col reads the same column: SQLite leaves the reported type undefined once
// a value has been converted.
bool IsNull(sqlite3_stmt* st, int i) { return sqlite3_column_type(st, i) == SQLITE_NULL; }
// A NULL column leaves the key out of the object altogether instead of writing a JSON null.
void PutText(json& o, const char* k, sqlite3_stmt* st, int i) {
    if (!IsNull(st, i)) o[k] = Col(st, i);
}
// Uses the server's own time conversion, so its cost counts in the baseline as well.
std::string Time(sqlite3_stmt* st, int i) { return srv::timetext::StoredTimeToRfc3339(Col(st, i)); }

// Runs one query and hands each row to the callback, which must copy what it needs before
// returning because the next step overwrites the row. The SQL must have the license as its first
// parameter; nothing else is bound.
template <class F>
void Each(sqlite3* db, const char* sql, F&& f) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) Die(sqlite3_errmsg(db));
    sqlite3_bind_int64(st, 1, kLicense);
    while (sqlite3_step(st) == SQLITE_ROW) f(st);
    sqlite3_finalize(st);
}

// Builds the whole reply from five table scans joined in memory, instead of a query per product.
// The order matters: categories come before the products that embed them, inventories before the
// variants that embed them, and products before variants and add-ons, which are appended to
// entries already in the list.
std::string RawList(sqlite3* db) {
    json list = json::array();
    // Product id to position in the list. Positions stay valid while the list grows, whereas
    // pointers or references to its elements would not.
    std::unordered_map<std::string, size_t> at;
    std::unordered_map<std::string, json> categories;
    Each(db,
         "SELECT id, license_id, parent_id, name, is_active, display_order, usage_count, products_count, created_at, "
         "updated_at FROM categories WHERE license_id = ? AND deleted_at IS NULL",
         [&](sqlite3_stmt* st) {
             json c = {{"id", Col(st, 0)},        {"licenseId", sqlite3_column_int64(st, 1)},
                       {"name", Col(st, 3)},      {"isActive", sqlite3_column_int64(st, 4) != 0},
                       {"displayOrder", sqlite3_column_int64(st, 5)},
                       {"usageCount", sqlite3_column_int64(st, 6)},
                       {"productsCount", sqlite3_column_int64(st, 7)},
                       {"metadata", json::object()}, {"createdAt", Time(st, 8)}, {"updatedAt", Time(st, 9)}};
             PutText(c, "parentId", st, 2);
             categories.emplace(Col(st, 0), std::move(c));
         });
    Each(db,
         "SELECT id, license_id, category_id, name, base_price, is_active, is_favorite, usage_count, is_veg, "
         "track_inventory, inventory_mode, metadata, created_at, updated_at FROM products WHERE license_id = ? AND "
         "deleted_at IS NULL",
         [&](sqlite3_stmt* st) {
             // categoryId is present even when NULL, as a JSON null. The two child arrays start
             // empty so that the later scans can append, and a product without children still
             // shows empty arrays.
             json p = {{"id", Col(st, 0)},
                       {"licenseId", sqlite3_column_int64(st, 1)},
                       {"categoryId", IsNull(st, 2) ? json(nullptr) : json(Col(st, 2))},
                       {"name", Col(st, 3)},
                       {"basePrice", sqlite3_column_int64(st, 4)},
                       {"isActive", sqlite3_column_int64(st, 5) != 0},
                       {"isFavorite", sqlite3_column_int64(st, 6) != 0},
                       {"usageCount", sqlite3_column_int64(st, 7)},
                       {"isVeg", sqlite3_column_int64(st, 8) != 0},
                       {"trackInventory", sqlite3_column_int64(st, 9) != 0},
                       {"inventoryMode", Col(st, 10)},
                       {"metadata", Col(st, 11)},
                       {"createdAt", Time(st, 12)},
                       {"updatedAt", Time(st, 13)},
                       {"productVariants", json::array()},
                       {"productAddons", json::array()}};
             // Each product gets its own copy of the category object, so one category is written
             // out again for every product in it. Without a match the key is left out.
             if (auto it = categories.find(Col(st, 2)); it != categories.end()) p["category"] = it->second;
             // Recorded before the push, when the current size is exactly the index the product is
             // about to take: the first product maps to 0.
             at.emplace(Col(st, 0), list.size());
             list.push_back(std::move(p));
         });
    // Keyed by variant id, not by the inventory's own id, because that is what the variant scan
    // looks up.
    std::unordered_map<std::string, json> inventories;
    Each(db,
         "SELECT id, license_id, variant_id, stock, reserved_stock, min_stock_alert, track_inventory, created_at, "
         "updated_at FROM inventories WHERE license_id = ? AND deleted_at IS NULL",
         [&](sqlite3_stmt* st) {
             inventories.emplace(Col(st, 2), json{{"id", Col(st, 0)},
                                                  {"licenseId", sqlite3_column_int64(st, 1)},
                                                  {"variantId", Col(st, 2)},
                                                  {"stock", sqlite3_column_int64(st, 3)},
                                                  {"reservedStock", sqlite3_column_int64(st, 4)},
                                                  {"minStockAlert", sqlite3_column_int64(st, 5)},
                                                  {"trackInventory", sqlite3_column_int64(st, 6) != 0},
                                                  {"createdAt", Time(st, 7)},
                                                  {"updatedAt", Time(st, 8)}});
         });
    Each(db,
         "SELECT id, license_id, product_id, name, barcode, selling_price, cost_price, wholesale_price, is_active, "
         "is_default, unit, created_at, updated_at FROM product_variants WHERE license_id = ? AND deleted_at IS NULL",
         [&](sqlite3_stmt* st) {
             auto it = at.find(Col(st, 2));
             // The product query leaves out deleted products; a variant of one has no entry to
             // join and is dropped.
             if (it == at.end()) return;
             json v = {{"id", Col(st, 0)},
                       {"licenseId", sqlite3_column_int64(st, 1)},
                       {"productId", Col(st, 2)},
                       {"name", Col(st, 3)},
                       {"sellingPrice", sqlite3_column_int64(st, 5)},
                       {"costPrice", sqlite3_column_int64(st, 6)},
                       {"wholesalePrice", sqlite3_column_int64(st, 7)},
                       {"discountPrice", nullptr},
                       {"isActive", sqlite3_column_int64(st, 8) != 0},
                       {"isDefault", sqlite3_column_int64(st, 9) != 0},
                       {"unit", Col(st, 10)},
                       {"createdAt", Time(st, 11)},
                       {"updatedAt", Time(st, 12)}};
             PutText(v, "barcode", st, 4);
             if (auto inv = inventories.find(Col(st, 0)); inv != inventories.end()) v["inventory"] = inv->second;
             list[it->second]["productVariants"].push_back(std::move(v));
         });
    Each(db,
         "SELECT id, license_id, product_id, name, price, is_active, display_order, created_at, updated_at FROM "
         "product_addons WHERE license_id = ? AND deleted_at IS NULL",
         [&](sqlite3_stmt* st) {
             auto it = at.find(Col(st, 2));
             if (it == at.end()) return;
             list[it->second]["productAddons"].push_back(json{{"id", Col(st, 0)},
                                                              {"licenseId", sqlite3_column_int64(st, 1)},
                                                              {"productId", Col(st, 2)},
                                                              {"name", Col(st, 3)},
                                                              {"price", sqlite3_column_int64(st, 4)},
                                                              {"isActive", sqlite3_column_int64(st, 5) != 0},
                                                              {"displayOrder", sqlite3_column_int64(st, 6)},
                                                              {"createdAt", Time(st, 7)},
                                                              {"updatedAt", Time(st, 8)}});
         });
    // Moving the list avoids a deep copy of the whole product tree inside the timed section.
    json envelope = {{"success", true}, {"data", std::move(list)}};
    // Compact output without indentation. The replace handler swaps invalid UTF-8 for the
    // replacement character, where the default would throw.
    return envelope.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::unique_ptr<httplib::Client> NewClient(int port) {
    auto cli = std::make_unique<httplib::Client>("127.0.0.1", port);
    // One connection is reused for every request, so the rounds don't time a new TCP handshake
    // each.
    cli->set_keep_alive(true);
    cli->set_tcp_nodelay(true);
    cli->set_read_timeout(120, 0);
    cli->set_decompress(false);  // plain bytes, as the baseline writes them
    return cli;
}

}  // namespace

int main() {
    // Declared first and so destroyed last, after the raw handle, the client and the server
    // process that use files in it.
    TempDir dir;
    std::string output;
    if (!kelvora::bench::MigrateAndSeedOwner(dir, kCatalog, kRoleDefaults, kPin, &output))
        Die("first start failed:\n" + output);
    auto seeded = Clock::now();
    SeedCatalog(dir);
    std::printf("seeded %d products in %.0f ms\n", kProducts, Ms(Clock::now() - seeded));

    int port = FreePort();
    // The cloud address points at another loopback port, which keeps the run from depending on an
    // outside service.
    Process server(KELVORA_SERVER_BINARY, {}, dir.str(),
                   {{"PORT", std::to_string(port)}, {"CLOUD_API_URL", "http://127.0.0.1:" + std::to_string(FreePort())}});
    if (!kelvora::test::WaitForHttp(port, "/health", 30000)) Die("server did not start:\n" + server.output());
    auto cli = NewClient(port);
    auto login = cli->Post("/v1/auth/login", R"({"staffId":"owner-1","pin":"4812"})", "application/json");
    if (!login || login->status != 200) Die("sign-in failed");
    // Throws if the reply has no token, since a JSON null does not convert to a string.
    const std::string token = json::parse(login->body)["data"]["accessToken"];
    httplib::Headers auth = {{"Authorization", "Bearer " + token}};

    Raw raw;
    // Read-only, so the baseline cannot change the store the server is serving.
    if (sqlite3_open_v2(DbPath(dir).c_str(), &raw.db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) Die("open failed");

    // ---- GET /v1/products ------------------------------------------------------------------------
    constexpr int kRounds = 12;
    std::vector<double> http, base;
    size_t httpBytes = 0, baseBytes = 0;
    // Server and baseline take turns within each round, so a slow spell of the machine tends to
    // touch both. Thirteen passes leave twelve samples each.
    for (int i = 0; i < kRounds + 1; ++i) {  // the first round of each warms up and is not counted
        auto s = Clock::now();
        auto res = cli->Get("/v1/products", auth);
        double h = Ms(Clock::now() - s);
        if (!res || res->status != 200) Die("GET /v1/products failed");
        s = Clock::now();
        // Covers the queries, building the JSON and serialising it, but no network, while the
        // server's figure includes the loopback transfer.
        std::string body = RawList(raw.db);
        double b = Ms(Clock::now() - s);
        if (i == 0) continue;
        http.push_back(h);
        base.push_back(b);
        httpBytes = res->body.size();
        baseBytes = body.size();
    }
    Stats h = Summarize(http), b = Summarize(base);
    std::printf("GET /v1/products, %d products x (2 variants + 2 inventory rows + 2 add-ons), %d rounds\n", kProducts,
                kRounds);
    std::printf("  server  p50 %8.1f ms  p99 %8.1f ms  %10zu bytes\n", h.p50, h.p99, httpBytes);
    std::printf("  raw     p50 %8.1f ms  p99 %8.1f ms  %10zu bytes (SQLite C API + the same JSON library)\n", b.p50,
                b.p99, baseBytes);
    // The byte ratio shows whether both sides wrote a similar amount; far from 1, the time ratio
    // would compare different work.
    std::printf("  ratio   p50 x%.2f (goal <= x1.50), bytes x%.3f\n", h.p50 / b.p50,
                static_cast<double>(httpBytes) / static_cast<double>(baseBytes));

    // ---- GET /v1/products/search -----------------------------------------------------------------
    std::vector<double> search;
    size_t matches = 0;
    for (int i = 0; i < 300; ++i) {
        // 37 shares no factor with 2000, so the 300 numbers are all different and no query
        // repeats: 0, 37, 74 and so on, wrapping to 35 at i = 55. The last one asks for Product
        // 1063, which is the query the printed match count belongs to.
        const std::string q = "Product%20" + std::to_string((i * 37) % 2000);
        auto s = Clock::now();
        auto res = cli->Get("/v1/products/search?q=" + q, auth);
        // The clock stops before the reply is parsed below. There is no warm-up here, so the first
        // request counts too.
        search.push_back(Ms(Clock::now() - s));
        if (!res || res->status != 200) Die("search failed");
        matches = json::parse(res->body)["data"].size();
    }
    Stats s = Summarize(search);
    std::printf("GET /v1/products/search?q=Product NNNN at %d products, 300 requests (last matched %zu)\n", kProducts,
                matches);
    std::printf("  p50 %6.2f ms  p99 %6.2f ms (goal p99 < 20 ms); vs the list p50: x%.3f\n", s.p50, s.p99, s.p50 / h.p50);
    server.terminate();
    return 0;
}
