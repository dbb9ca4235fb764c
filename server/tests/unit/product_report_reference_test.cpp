// The two reports with a row per product (product sales of a month, stock and reorder) against a
// reference worked out here from the stored rows, one rule at a time, over a few days of the store
// fixture and a catalogue of awkward rows: products without variants, deleted variants and stock
// rows, stock rows of another store, categories deleted or of another store, products that
// follow the store's tracking setting, names that differ only in case, amount-only refunds, voids
// and pending refunds. Their reply text is checked against the serialised tree as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <vector>

#include "api/response.h"
#include "db/database.h"
#include "db/migration.h"
#include "db/read_pool.h"
#include "model/stock_report.h"
#include "service/report_service.h"
#include "store_fixture.h"
#include "test_support.h"
#include "util/report_periods.h"
#include "util/stored_time.h"
#include "util/time_text.h"

namespace {

namespace srv = kelvora::server;
namespace rp = kelvora::server::reports;
using nlohmann::json;

// The SQL in these tests spells the store as 7 and the foreign one as 8, so changing this constant
// alone would separate the fixture's rows from the added ones.
constexpr int64_t kRefStore = 7;

// Turns a stored time into nanoseconds, or gives the fallback if it does not parse. Callers pass
// INT64_MIN, which places an unreadable or absent time before the start of each period.
int64_t RefNs(const std::string& stored, int64_t fallback) {
    auto t = srv::timetext::ParseStoredTime(stored);
    return t ? rp::Ns(*t) : fallback;
}

// Works byte by byte; the cast avoids undefined behaviour for negative char values. In the default
// C locale only ASCII letters change, so the first letter of Éclair keeps its bytes and sorts
// after the plain letters.
std::string RefLower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A variant with its stock row folded in. Without a usable stock row, stock and alert stay 0 and
// inventoryId stays empty, which the sales test skips and the stock test reports as a stock of 0.
struct RefVariant {
    std::string id, name, barcode;
    int64_t cost = 0;
    bool isDefault = false;
    std::string inventoryId;  // empty: none
    int64_t stock = 0, alert = 0, createdNs = INT64_MIN;
};
// Catalogue fills this by position, so the order of the members is part of its use: the strings
// are id, name, mode, category, and swapping two of them would still compile.
struct RefProduct {
    std::string id, name, mode, category;
    bool track = false;
    std::vector<RefVariant> variants;
};

class ProductReportReference : public ::testing::Test {
  protected:
    // The order matters: the schema comes first, then the fixture's orders, then the rows that are
    // selected from those orders, and last the pool and service that read the finished database.
    void SetUp() override {
        db = srv::db::Database::Open((dir.path() / "pos.db").string());
        srv::db::CheckVersionAndMigrate(*db);
        kelvora::test::StoreFixtureOptions options;
        options.store = kRefStore;
        // Five days from 29 March give three days in March and two in April, so the monthly report
        // has orders to leave out as well as orders to count.
        options.firstDay = rp::Date{std::chrono::year(2026), std::chrono::month(3), std::chrono::day(29)};
        options.days = 5;  // across the end of March
        options.ordersPerDay = 40;
        kelvora::test::BuildStoreFixture(*db, options);
        // Stock row xi-case1 is deleted and xi-other belongs to store 8, so xv-case1 has no usable
        // stock. xi-large is created within March, xi-case2 after it and xi-legacy without a time,
        // which covers each side of the opening and closing rules. Movements xm-2 and xm-3 sit one
        // nanosecond after and before midnight UTC on 1 April, so rounding times to seconds or
        // milliseconds would put them on the wrong side.
        db->exec(R"sql(
INSERT INTO configs (key, value) VALUES ('inventory_enabled_by_default', 'yes');
INSERT INTO categories (id, license_id, name, deleted_at) VALUES ('cat-gone', 7, 'Gone', '2026-01-01 00:00:00Z');
INSERT INTO categories (id, license_id, name) VALUES ('cat-other', 8, 'Elsewhere');
INSERT INTO products (id, license_id, name, base_price, inventory_mode, category_id) VALUES
  ('x-bare', 7, 'apple', 100, 'track', NULL),
  ('x-case1', 7, 'Apple', 100, 'track', 'cat-gone'),
  ('x-case2', 7, 'APPLE', 100, 'inherit', 'cat-other'),
  ('x-legacy', 7, 'Éclair', 100, 'legacy', NULL),
  ('x-legacy0', 7, 'Zest', 100, 'legacy', NULL),
  ('x-ignored', 7, 'banana', 100, 'ignore', NULL),
  ('x-multi', 7, 'Cherry', 100, 'track', NULL),
  ('x-deleted', 7, 'Deleted', 100, 'track', NULL),
  ('x-other', 8, 'Other store', 100, 'track', NULL);
UPDATE products SET track_inventory = 1 WHERE id = 'x-legacy';
UPDATE products SET deleted_at = '2026-03-01 00:00:00Z' WHERE id = 'x-deleted';
INSERT INTO product_variants (id, license_id, product_id, name, barcode, cost_price, is_default) VALUES
  ('xv-case1', 7, 'x-case1', 'Default', NULL, 50, 1),
  ('xv-case2', 7, 'x-case2', 'Default', 'b-2', 60, 1),
  ('xv-legacy', 7, 'x-legacy', 'Default', NULL, 70, 1),
  ('xv-legacy0', 7, 'x-legacy0', 'Default', NULL, 70, 1),
  ('xv-ignored', 7, 'x-ignored', 'Default', NULL, 70, 1),
  ('xv-small', 7, 'x-multi', 'Small', 'b-s', 20, 1),
  ('xv-gone', 7, 'x-multi', 'Gone', NULL, 20, 0),
  ('xv-large', 7, 'x-multi', 'Large', NULL, 30, 0),
  ('xv-deleted', 7, 'x-deleted', 'Default', NULL, 1, 1),
  ('xv-other', 8, 'x-other', 'Default', NULL, 1, 1);
UPDATE product_variants SET deleted_at = '2026-03-01 00:00:00Z' WHERE id = 'xv-gone';
INSERT INTO inventories (id, license_id, variant_id, stock, min_stock_alert, created_at, deleted_at) VALUES
  ('xi-case1', 7, 'xv-case1', 99, 0, '2026-01-01 00:00:00Z', '2026-02-01 00:00:00Z'),
  ('xi-small', 7, 'xv-small', 4, 6, '2026-01-01 00:00:00Z', NULL),
  ('xi-large', 7, 'xv-large', 0, 0, '2026-03-30 12:00:00.5+02:00', NULL),
  ('xi-case2', 7, 'xv-case2', 12, 3, '2026-04-05 00:00:00Z', NULL),
  ('xi-legacy', 7, 'xv-legacy', -2, 1, NULL, NULL),
  ('xi-other', 8, 'xv-case1', 5, 0, '2026-01-01 00:00:00Z', NULL);
INSERT INTO inventory_movements (id, inventory_id, license_id, type, quantity, created_at, stock_after) VALUES
  ('xm-1', 'xi-small', 7, 'SALE', -3, '2026-03-30 10:00:00Z', 4),
  ('xm-2', 'xi-small', 7, 'PURCHASE', 5, '2026-04-01 00:00:00.000000001Z', 9),
  ('xm-3', 'xi-large', 7, 'SALE', -1, '2026-03-31 23:59:59.999999999Z', 0),
  ('xm-4', 'xi-legacy', 7, 'SALE', -2, '2026-03-31 10:00:00Z', -2);
)sql");
        // Lines of the new products in completed orders of the fixture, and refunds of every kind.
        db->exec(R"sql(
INSERT INTO order_items (id, order_id, product_id, variant_id, quantity, price, sale_price, total, discount_amount,
                         product_name, license_id, created_at)
SELECT o.id || '-x', o.id, CASE o.rowid % 4 WHEN 0 THEN 'x-multi' WHEN 1 THEN 'x-case1' WHEN 2 THEN 'x-legacy'
       ELSE 'x-bare' END,
       CASE o.rowid % 4 WHEN 0 THEN (CASE WHEN o.rowid % 8 = 0 THEN 'xv-large' ELSE 'xv-small' END)
       WHEN 1 THEN 'xv-case1' WHEN 2 THEN 'xv-legacy' ELSE NULL END,
       1 + o.rowid % 3, 250, 250, 250 * (1 + o.rowid % 3), o.rowid % 5 * 10, 'x', 7, o.created_at
FROM orders o WHERE o.status = 'completed' AND o.rowid % 3 = 0;
INSERT INTO order_refunds (id, order_id, license_id, shift_id, created_by_user_id, mode, status, reason,
                           idempotency_key, total_amount, created_at)
SELECT 'xr-' || o.id, o.id, 7, o.shift_id, 'x', CASE o.rowid % 3 WHEN 0 THEN 'amount' WHEN 1 THEN 'order_void'
       ELSE 'amount' END, CASE WHEN o.rowid % 7 = 0 THEN 'pending' ELSE 'completed' END, 'x', 'xr-' || o.id,
       o.grand_total / 3, o.created_at
FROM orders o WHERE o.status = 'completed' AND o.rowid % 5 = 1;
INSERT INTO order_refunds (id, order_id, license_id, shift_id, created_by_user_id, mode, status, reason,
                           idempotency_key, total_amount, created_at)
SELECT 'xl-' || i.id, i.order_id, 7, o.shift_id, 'x', 'item_return', 'completed', 'x', 'xl-' || i.id, 100,
       strftime('%Y-%m-%d %H:%M:%S+00:00', i.created_at, '+1 hour')
FROM order_items i JOIN orders o ON o.id = i.order_id WHERE i.id LIKE '%-x' AND i.rowid % 2 = 0;
INSERT INTO order_refund_lines (id, refund_id, order_item_id, license_id, quantity, subtotal_amount, total_amount,
                                tax_amount, discount_amount, product_name)
SELECT 'xll-' || i.id, 'xl-' || i.id, i.id, 7, 1 + i.rowid % 4, 200, 100, 0, i.rowid % 3 * 20, 'x'
FROM order_items i WHERE i.id LIKE '%-x' AND i.rowid % 2 = 0;
)sql");
        pool = std::make_unique<srv::db::ReadPool>(*db);
        // The service asks this callback for its store; here it answers 7 each time, so the rows
        // of store 8 must stay out of both item lists.
        service = std::make_unique<srv::service::ReportService>(*pool, [] { return std::optional<int64_t>(kRefStore); });
    }

    // Loads the live products of store 7 in rowid order, with their live variants and stock, by
    // one small query per record. It is slow but leaves no join to get wrong. The stock test
    // relies on this order for rows that tie.
    std::vector<RefProduct> Catalogue() {
        std::vector<RefProduct> out;
        // The category lookup leaves out deleted categories but does not check the store: x-case1
        // gets no category name, while x-case2 gets Elsewhere from store 8.
        for (const auto& r : db->query("SELECT p.id, p.name, p.inventory_mode, p.track_inventory, "
                                       "(SELECT c.name FROM categories c WHERE c.id = p.category_id AND "
                                       "c.deleted_at IS NULL) AS category FROM products p WHERE p.license_id = 7 AND "
                                       "p.deleted_at IS NULL ORDER BY p.rowid")) {
            RefProduct p{r.text("id"), r.text("name"), r.text("inventory_mode"), r.text("category"),
                         r.integer("track_inventory") != 0, {}};
            for (const auto& v : db->query("SELECT id, name, barcode, cost_price, is_default FROM product_variants "
                                           "WHERE product_id = ? AND license_id = 7 AND deleted_at IS NULL ORDER BY rowid",
                                           {srv::db::Text(p.id)})) {
                RefVariant rv;
                rv.id = v.text("id");
                rv.name = v.text("name");
                rv.barcode = v.text("barcode");
                rv.cost = v.integer("cost_price");
                rv.isDefault = v.integer("is_default") != 0;
                // Takes the first live stock row of this store by rowid, so a variant with several
                // would still have one stock figure.
                auto inv = db->queryOne("SELECT id, stock, min_stock_alert, created_at FROM inventories WHERE "
                                        "variant_id = ? AND license_id = 7 AND deleted_at IS NULL ORDER BY rowid LIMIT 1",
                                        {srv::db::Text(rv.id)});
                if (inv) {
                    rv.inventoryId = inv->text("id");
                    rv.stock = inv->integer("stock");
                    rv.alert = inv->integer("min_stock_alert");
                    rv.createdNs = RefNs(inv->text("created_at"), INT64_MIN);
                }
                p.variants.push_back(rv);
            }
            out.push_back(p);
        }
        return out;
    }

    // The mode decides first, and the product's own flag counts just for modes other than these
    // three. x-legacy is in mode legacy with its flag set to 1, so it is tracked.
    static bool Tracks(const RefProduct& p) {
        if (p.mode == "track") return true;
        if (p.mode == "ignore") return false;
        // Tied to the inventory_enabled_by_default row written in SetUp; if that value changes,
        // this answer must change with it.
        if (p.mode == "inherit") return true;  // the store's setting is "yes"
        return p.track;
    }

    // Members are destroyed in reverse order: the service goes before the pool it reads from, the
    // pool before the database, and the directory with the file last.
    kelvora::test::TempDir dir;
    std::unique_ptr<srv::db::Database> db;
    std::unique_ptr<srv::db::ReadPool> pool;
    std::unique_ptr<srv::service::ReportService> service;
};

TEST_F(ProductReportReference, ProductSalesOfAMonthHoldTheReferenceItemsAndTheirText) {
    const auto month = std::chrono::year(2026) / std::chrono::month(3);
    const rp::Period period = rp::MonthBounds(month, {});
    // The period's end is its last nanosecond, so adding 1 gives a half-open range: a time counts
    // when start <= at and at < end.
    const int64_t start = rp::Ns(period.start), end = rp::Ns(period.end) + 1;

    // Net units and sales per product over the month's completed orders, order by order.
    std::map<std::string, std::pair<int64_t, int64_t>> sold;
    for (const auto& o : db->query("SELECT id, grand_total, created_at FROM orders WHERE license_id = 7 AND "
                                   "status = 'completed' AND deleted_at IS NULL")) {
        const int64_t at = RefNs(o.text("created_at"), INT64_MIN);
        // Orders are chosen by their own time. Refunds below have no date test, so a return made
        // after the month still lowers the month in which the order was placed.
        if (at < start || at >= end) continue;
        struct Line {
            std::string id, product;
            int64_t quantity, value, returned = 0, refunded = 0;
        };
        std::vector<Line> lines;
        int64_t whole = 0;
        for (const auto& i : db->query("SELECT id, product_id, quantity, total, discount_amount FROM order_items "
                                       "WHERE order_id = ? ORDER BY rowid", {srv::db::Text(o.text("id"))})) {
            // A line is worth its total less its discount, but not less than 0: a total of 250
            // with a discount of 40 gives 210.
            lines.push_back({i.text("id"), i.text("product_id"), i.integer("quantity"),
                             std::max<int64_t>(0, i.integer("total") - i.integer("discount_amount"))});
            whole += lines.back().value;
        }
        // Collects refunds that name no lines. They cannot be charged to one product, so they are
        // spread over the order's lines further down.
        int64_t amountOnly = 0;
        for (const auto& r : db->query("SELECT id, mode, total_amount FROM order_refunds WHERE order_id = ? AND "
                                       "status = 'completed'", {srv::db::Text(o.text("id"))})) {
            // A void record is skipped here, so neither units nor sales are taken off for it.
            if (r.text("mode") == "order_void") continue;
            auto refundLines = db->query("SELECT order_item_id, quantity, subtotal_amount, discount_amount FROM "
                                         "order_refund_lines WHERE refund_id = ?", {srv::db::Text(r.text("id"))});
            if (refundLines.empty()) {
                // Scales the refund from the order's grand total to the value of its lines: lines
                // worth 900, a refund of 300 and a grand total of 1000 give 270. The check on the
                // grand total avoids dividing by zero.
                if (o.integer("grand_total") > 0) amountOnly += whole * r.integer("total_amount") / o.integer("grand_total");
                continue;
            }
            for (const auto& l : refundLines) {
                // Refund lines are matched by order item id and added up, so several returns of
                // one line accumulate before the limits below apply.
                for (auto& line : lines) {
                    if (line.id != l.text("order_item_id")) continue;
                    line.returned += l.integer("quantity");
                    line.refunded += std::max<int64_t>(0, l.integer("subtotal_amount") - l.integer("discount_amount"));
                }
            }
        }
        // The spread is weighted by what is left of each line after its own returns, so a fully
        // returned line takes no share of an amount-only refund.
        int64_t keptWhole = 0;
        for (const auto& line : lines) keptWhole += std::max<int64_t>(0, line.value - line.refunded);
        int64_t before = 0, running = 0;
        for (const auto& line : lines) {
            const int64_t kept = std::max<int64_t>(0, line.value - line.refunded);
            running += kept;
            // Rounding is done on the running total, so the shares add up exactly. With 100 to
            // spread over three lines of 100 each, the running shares are 33, 66 and 100, hence
            // 33, 33 and 34 per line. Dividing line by line would lose 1.
            const int64_t upto = keptWhole > 0 ? amountOnly * running / keptWhole : 0;
            auto& entry = sold[line.product];
            // The units returned are capped at the units sold: a line of 2 with 4 returned counts
            // as 0 and not as -2.
            entry.first += line.quantity - std::min(line.returned, line.quantity);
            entry.second += std::max<int64_t>(0, kept - (upto - before));
            before = upto;
        }
    }

    json expected = json::array();
    struct Row {
        json item;
        int64_t quantity;
        std::string key, id;
    };
    std::vector<Row> rows;
    for (const auto& p : Catalogue()) {
        // Indexing the map creates a zero entry for a product without sales, so unsold products
        // get a row too. Products sold but no longer in the catalogue get none.
        json item = {{"productId", p.id}, {"productName", p.name}, {"totalQuantity", sold[p.id].first},
                     {"salesTotal", sold[p.id].second}};
        int64_t opening = 0, closing = 0;
        bool low = false;
        for (const auto& v : p.variants) {
            if (v.inventoryId.empty()) continue;
            // Stock at a past moment is worked out backwards from today's figure by taking off the
            // movements since then. For xi-small, with the month bounded at midnight UTC, the
            // movements -3 and 5 sum to 2 since the start and 5 since the end, so a stock of 4
            // gives an opening of 2 and a closing of -1.
            int64_t sinceStart = 0, sinceEnd = 0;
            for (const auto& m : db->query("SELECT quantity, created_at FROM inventory_movements WHERE inventory_id = ?",
                                           {srv::db::Text(v.inventoryId)})) {
                const int64_t at = RefNs(m.text("created_at"), INT64_MIN);
                if (at >= start) sinceStart += m.integer("quantity");
                if (at >= end) sinceEnd += m.integer("quantity");
            }
            // A stock row made during the month has no opening stock but does count at the end;
            // one made after the month counts in neither.
            if (v.createdNs < start) opening += v.stock - sinceStart;
            if (v.createdNs < end) {
                closing += v.stock - sinceEnd;
                // Low stock is judged by the closing figure of a single variant, not by the
                // product's sum, and an alert level of 0 switches the check off.
                if (Tracks(p) && v.alert > 0 && v.alert >= v.stock - sinceEnd) low = true;
            }
        }
        item["openingStock"] = opening;
        item["closingStock"] = closing;
        // The key is added just when it is true. Writing false instead would make the comparison
        // of items fail.
        if (low) item["lowStock"] = true;
        rows.push_back({item, sold[p.id].first, RefLower(p.name), p.id});
    }
    // Most units first, then the lower-cased name, then the id. The names apple, Apple and APPLE
    // become equal in lower case, so for equal units the ids put x-bare before x-case1 and
    // x-case2.
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        if (a.quantity != b.quantity) return a.quantity > b.quantity;
        if (a.key != b.key) return a.key < b.key;
        return a.id < b.id;
    });
    for (const auto& r : rows) expected.push_back(r.item);

    const auto report = service->GetProductSalesReport(month);
    const json tree = srv::model::ToJson(report);
    // A fatal check, because the loop below indexes both arrays up to the same length. Comparing
    // by position tests the order of the items too.
    ASSERT_EQ(tree["items"].size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(tree["items"][i], expected[i]) << "item " << i;
    // Guards against a period without sales, in which a row of zeros on both sides would agree and
    // prove little.
    EXPECT_GT(tree["totalSales"].get<int64_t>(), 0);

    std::string text;
    // The direct text is held against the dump of the same report, so this part tests the writer
    // alone and not the figures.
    srv::model::AppendJsonText(text, report);
    EXPECT_EQ(text, srv::api::DumpJson(tree));
}

TEST_F(ProductReportReference, StockAndReorderHoldTheReferenceItemsAndTheirText) {
    // The time is passed in rather than read from the clock, so the window stays over the
    // fixture's days. Thirty days before 3 April is 4 March, which takes in the five fixture days.
    const rp::TimePoint now = rp::DayStart(rp::Date{std::chrono::year(2026), std::chrono::month(4), std::chrono::day(3)}, {});
    const int days = 30, cover = 14;
    const int64_t since = rp::Ns(rp::AddCalendarDays(now, -days));

    // Units sold per variant (or per product for lines without one), less completed returns since.
    std::map<std::string, int64_t> units;
    // Orders that are still open count as sold here; just cancelled, voided and deleted ones are
    // left out. The monthly report above takes completed orders alone.
    for (const auto& i : db->query("SELECT i.id, i.product_id, i.variant_id, i.quantity, o.created_at FROM order_items i "
                                   "JOIN orders o ON o.id = i.order_id WHERE o.license_id = 7 AND o.deleted_at IS NULL "
                                   "AND o.status NOT IN ('cancelled', 'voided')")) {
        if (RefNs(i.text("created_at"), INT64_MIN) < since) continue;
        int64_t returned = 0;
        for (const auto& l : db->query("SELECT l.quantity, r.created_at FROM order_refund_lines l JOIN order_refunds r "
                                       "ON r.id = l.refund_id WHERE l.order_item_id = ? AND r.status = 'completed' "
                                       "AND r.license_id = 7", {srv::db::Text(i.text("id"))})) {
            // A return counts by the date of the refund and not by that of the order, and a refund
            // with an unreadable time is left out.
            if (RefNs(l.text("created_at"), INT64_MIN) >= since) returned += l.integer("quantity");
        }
        // A line without a variant is booked under its product id followed by a bar, which keeps
        // it apart from variant ids. The default variant picks that entry up later.
        const std::string key = i.text("variant_id").empty() ? i.text("product_id") + "|" : i.text("variant_id");
        units[key] += std::max<int64_t>(0, i.integer("quantity") - returned);
    }

    struct Row {
        json item;
        int rank;
        double daysLeft;
        int64_t reorder;
        std::string name;
    };
    std::vector<Row> rows;
    int64_t value = 0;
    for (const auto& p : Catalogue()) {
        // The report has one row per variant of a tracked product. A tracked product without
        // variants, such as x-bare, therefore gives no row.
        if (!Tracks(p)) continue;
        for (const auto& v : p.variants) {
            int64_t sold = units[v.id];
            json item = {{"productId", p.id}, {"variantId", v.id}, {"name", p.name},
                         {"category", p.category.empty() ? "Uncategorized" : p.category},
                         {"costPrice", v.cost}, {"stock", v.stock}, {"minStockAlert", v.alert}};
            // The variant's name appears just where it tells rows apart. x-multi still has Small
            // and Large after Gone was deleted, so both are named.
            if (p.variants.size() > 1 && !v.name.empty()) item["variantName"] = v.name;
            if (!v.barcode.empty()) item["barcode"] = v.barcode;
            int64_t onOrder = 0;
            // Purchases, and sales without a variant, are known by product alone. Booking them on
            // the default variant counts them once; adding them to each variant would multiply
            // them.
            if (v.isDefault) {
                sold += units[p.id + "|"];
                auto pending = db->queryOne("SELECT SUM(pi.quantity) AS q FROM purchase_items pi JOIN purchases pu ON "
                                            "pu.id = pi.purchase_id WHERE pu.license_id = 7 AND pu.status = 'pending' "
                                            "AND pu.deleted_at IS NULL AND pi.product_id = ?", {srv::db::Text(p.id)});
                // SUM over no rows is NULL, which leaves onOrder at 0. The sum is read as a real
                // number and rounded to whole units.
                if (pending && !pending->isNull("q")) onOrder = std::llround(pending->real("q"));
                int64_t latest = INT64_MIN;
                for (const auto& b : db->query("SELECT pi.unit_price, pu.vendor_name, COALESCE(pu.received_at, "
                                               "pu.created_at) AS at FROM purchase_items pi JOIN purchases pu ON pu.id = "
                                               "pi.purchase_id WHERE pu.license_id = 7 AND pu.status = 'received' AND "
                                               "pu.deleted_at IS NULL AND pi.product_id = ? ORDER BY pu.rowid, pi.rowid",
                                               {srv::db::Text(p.id)})) {
                    const int64_t at = RefNs(b.text("at"), INT64_MIN);
                    // The latest purchase is found by comparing instants, since stored times may
                    // differ in form and offset. Unreadable times are skipped, and of two equal
                    // times the first in rowid order stays.
                    if (at == INT64_MIN || at <= latest) continue;
                    latest = at;
                    item["lastPurchaseCost"] = b.integer("unit_price");
                    // A later purchase without a vendor must remove the name set by an earlier
                    // one, or the cost of one purchase would stand beside the vendor of another.
                    if (b.text("vendor_name").empty()) {
                        item.erase("lastVendor");
                    } else {
                        item["lastVendor"] = b.text("vendor_name");
                    }
                    item["lastPurchasedAt"] = srv::timetext::StoredTimeToRfc3339(b.text("at"));
                }
            }
            const double average = static_cast<double>(sold) / days;
            // Negative stock counts as nothing left: the -2 of xi-legacy neither gives negative
            // days nor raises the reorder.
            const int64_t left = std::max<int64_t>(0, v.stock);
            std::optional<double> daysLeft;
            // Rounded to one decimal: 4 left and 7 sold in 30 days give 17.14, stored as 17.1.
            // Without sales there is no value and the item lacks the key.
            if (average > 0) daysLeft = std::round(static_cast<double>(left) / average * 10.0) / 10.0;
            // Out is tested first, so a stock of 0 is not called low. An alert level of 0 turns
            // low off; xi-small with 4 in stock and an alert of 6 is low.
            const std::string status = v.stock <= 0 ? "out" : v.alert > 0 && v.stock <= v.alert ? "low" : "ok";
            // The target covers the coming days plus the alert level. With 7 sold in 30 days, 14
            // days need 3.27, rounded up to 4; an alert of 6 makes 10, and 4 in stock with nothing
            // on order leaves 6 to reorder.
            int64_t target = static_cast<int64_t>(std::ceil(cover * average)) + v.alert;
            // A variant that is out of stock, with no sales and no alert level, would have a
            // target of 0; this raises it to 1 so that the report still suggests something.
            if (status != "ok" && target == 0) target = std::max<int64_t>(1, v.alert + 1);
            const int64_t reorder = std::max<int64_t>(0, target - onOrder - left);
            item["soldInPeriod"] = sold;
            item["dailyAverage"] = average;
            if (daysLeft) item["daysLeft"] = *daysLeft;
            item["onOrder"] = onOrder;
            item["suggestedReorder"] = reorder;
            item["status"] = status;
            // Negative stock is left out of the value, so that it does not lower the worth of the
            // other rows. xi-small adds 4 * 20 = 80.
            if (v.stock > 0) value += v.stock * v.cost;
            // Infinity stands for no sales, which places such rows after those with a number of
            // days within the same status.
            rows.push_back({item, status == "out" ? 0 : status == "low" ? 1 : 2, daysLeft.value_or(INFINITY), reorder,
                            p.name});
        }
    }
    // The sort is stable, so rows equal in all four keys keep the catalogue's order. Names are
    // compared by their bytes here, with capitals before small letters, unlike in the sales
    // report.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        if (a.rank != b.rank) return a.rank < b.rank;
        if (a.daysLeft != b.daysLeft) return a.daysLeft < b.daysLeft;
        if (a.reorder != b.reorder) return a.reorder > b.reorder;
        return a.name < b.name;
    });

    const auto report = service->GetStockReport(days, cover, now);
    const json tree = srv::model::ToJson(report);
    ASSERT_EQ(tree["items"].size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(tree["items"][i], rows[i].item) << "item " << i;
    EXPECT_EQ(tree["summary"]["stockValue"], value);
    // Tracked counts rows, that is variants and not products: x-multi adds 2.
    EXPECT_EQ(tree["summary"]["tracked"], rows.size());

    std::string text;
    srv::model::AppendJsonText(text, report);
    EXPECT_EQ(text, srv::api::DumpJson(tree));
}

}  // namespace

// Profit and loss over a range that is most of the stored orders (the lines are read in one pass)
// and over one day of them (through the order index), against a line-by-line reference: lines
// with a recorded cost (0 included), lines costed at their variant's price today, at their
// product's default variant, and lines without a usable cost (variant gone from the table, cost 0,
// product without a default variant), less completed returns of any date; pending returns, open
// orders count as sold, cancelled and voided ones do not.
TEST_F(ProductReportReference, ProfitAndLossCostsEveryLineAsTheReferenceDoes) {
    // Lines of an older store may name a variant that is no longer stored.
    db->exec("PRAGMA foreign_keys = OFF");
    // Splits the fixture's lines by rowid % 11: 0 has a recorded cost of 0, 1 no recorded cost, 2
    // a variant that is not stored, 3 a variant costing 0, 4 an empty and 5 a NULL variant id.
    // Buckets 4 and 5 fall back on the default variants xv-small at 20 and xv-case2 at 60. The
    // added refunds are dated 1 May, outside both ranges, so they leave revenue alone.
    db->exec(R"sql(
UPDATE product_variants SET cost_price = 0 WHERE id = 'xv-legacy0';
UPDATE order_items SET unit_cost = 0 WHERE rowid % 11 = 0 AND id NOT LIKE '%-x';
UPDATE order_items SET unit_cost = NULL WHERE rowid % 11 = 1 AND id NOT LIKE '%-x';
UPDATE order_items SET unit_cost = NULL, variant_id = 'nowhere' WHERE rowid % 11 = 2 AND id NOT LIKE '%-x';
UPDATE order_items SET unit_cost = NULL, variant_id = 'xv-legacy0', product_id = 'x-legacy0'
  WHERE rowid % 11 = 3 AND id NOT LIKE '%-x';
UPDATE order_items SET unit_cost = NULL, variant_id = '', product_id = 'x-multi' WHERE rowid % 11 = 4 AND id NOT LIKE '%-x';
UPDATE order_items SET unit_cost = NULL, variant_id = NULL, product_id = 'x-case2' WHERE rowid % 11 = 5 AND id NOT LIKE '%-x';
INSERT INTO order_refunds (id, order_id, license_id, shift_id, created_by_user_id, mode, status, reason,
                           idempotency_key, total_amount, tax_amount, created_at)
SELECT 'pl-' || i.id, i.order_id, 7, o.shift_id, 'x', 'item_return',
       CASE WHEN i.rowid % 4 = 0 THEN 'pending' ELSE 'completed' END, 'x', 'pl-' || i.id, 10, 1, '2026-05-01 00:00:00Z'
FROM order_items i JOIN orders o ON o.id = i.order_id WHERE i.rowid % 6 = 0 AND i.id NOT LIKE '%-x';
INSERT INTO order_refund_lines (id, refund_id, order_item_id, license_id, quantity, subtotal_amount, total_amount,
                                tax_amount, discount_amount, product_name)
SELECT 'pll-' || i.id, 'pl-' || i.id, i.id, 7, i.rowid % 3, 0, 10, 0, 0, 'x'
FROM order_items i WHERE i.rowid % 6 = 0 AND i.id NOT LIKE '%-x';
)sql");
    // SQLite does not check existing rows again when enforcement is switched back on, so the lines
    // that name the variant nowhere stay in place.
    db->exec("PRAGMA foreign_keys = ON");

    // The expected sums, with two counts of lines: those costed at a price of today, and those for
    // which no cost was found. Lines with a recorded cost are in neither.
    struct Want {
        int64_t revenue = 0, cost = 0, estimated = 0, missing = 0;
    };
    const auto reference = [&](rp::Date from, rp::Date to) {
        const rp::Period range = rp::DashboardRange(from, to, {}).range;
        const auto inRange = [&](const std::string& stored) {
            const int64_t ns = RefNs(stored, INT64_MIN);
            // Both ends belong to the range here, so the end is compared with <= and no nanosecond
            // is added as in the sales test.
            return ns >= rp::Ns(range.start) && ns <= rp::Ns(range.end);
        };
        Want w;
        for (const auto& o : db->query("SELECT id, created_at, status, deleted_at, grand_total, tax_amount FROM orders "
                                       "WHERE license_id = 7 ORDER BY rowid")) {
            if (!o.isNull("deleted_at") || o.text("status") == "cancelled" || o.text("status") == "voided") continue;
            if (!inRange(o.text("created_at"))) continue;
            // Revenue is net of tax, for orders and for the refunds taken off below, so that it
            // can be set against cost.
            w.revenue += o.integer("grand_total") - o.integer("tax_amount");
            for (const auto& r : db->query("SELECT total_amount, tax_amount, created_at FROM order_refunds WHERE "
                                           "order_id = ? AND status = 'completed'",
                                           {srv::db::Text(o.text("id"))})) {
                // A refund lowers revenue just when its own date lies in the range, whereas the
                // returned units a few lines on have no date test.
                if (inRange(r.text("created_at"))) w.revenue -= r.integer("total_amount") - r.integer("tax_amount");
            }
            for (const auto& i : db->query("SELECT id, product_id, variant_id, quantity, unit_cost FROM order_items "
                                           "WHERE order_id = ? ORDER BY rowid",
                                           {srv::db::Text(o.text("id"))})) {
                const auto back = db->queryOne(
                    "SELECT COALESCE(SUM(rl.quantity), 0) AS n FROM order_refund_lines rl JOIN order_refunds r ON "
                    "r.id = rl.refund_id WHERE r.status = 'completed' AND rl.order_item_id = ?",
                    {srv::db::Text(i.text("id"))});
                const int64_t kept = std::max<int64_t>(0, i.integer("quantity") - back->integer("n"));
                // The test is for NULL and not for 0: a recorded cost of 0 is a known cost, adds
                // nothing and must not count as missing.
                if (!i.isNull("unit_cost")) {
                    w.cost += kept * i.integer("unit_cost");
                    continue;
                }
                std::optional<srv::db::Row> current;
                // A named variant that is not found does not fall back on the product's default
                // variant; the line counts as missing. The fallback is for lines with an empty or
                // NULL variant id.
                if (!i.text("variant_id").empty()) {
                    // There is no condition on deleted_at, so a soft-deleted variant still
                    // supplies its price. Just a row that is gone from the table yields nothing.
                    current = db->queryOne("SELECT cost_price FROM product_variants WHERE id = ?",
                                           {srv::db::Text(i.text("variant_id"))});
                } else {
                    current = db->queryOne("SELECT cost_price FROM product_variants WHERE license_id = 7 AND "
                                           "product_id = ? AND is_default = 1 ORDER BY rowid LIMIT 1",
                                           {srv::db::Text(i.text("product_id"))});
                }
                if (current && !current->isNull("cost_price") && current->integer("cost_price") > 0) {
                    w.cost += kept * current->integer("cost_price");
                    // Counts lines and not units, so a line of 3 adds 1 here while its cost is
                    // taken three times.
                    ++w.estimated;
                } else {
                    ++w.missing;
                }
            }
        }
        return w;
    };

    const rp::Date first{std::chrono::year(2026), std::chrono::month(3), std::chrono::day(29)};
    // The pairs are 29 March to 2 April, the whole fixture, and 31 March alone.
    for (const auto& [from, to] : {std::pair{first, rp::AddDays(first, 4)}, std::pair{rp::AddDays(first, 2), rp::AddDays(first, 2)}}) {
        const Want want = reference(from, to);
        const auto got = service->GetProfitLoss(from, to);
        SCOPED_TRACE(rp::DateText(from) + " to " + rp::DateText(to));
        // Both kinds of line must occur in each range; otherwise the equalities below could hold
        // as 0 against 0 and test nothing.
        EXPECT_GT(want.estimated, 0);
        EXPECT_GT(want.missing, 0);
        EXPECT_EQ(got.revenue, want.revenue);
        EXPECT_EQ(got.costOfGoods, want.cost);
        EXPECT_EQ(got.estimatedCostLines, want.estimated);
        EXPECT_EQ(got.missingCostLines, want.missing);
        // Worked out from the reference figures rather than the service's own, so an error in
        // either part shows up here as well.
        EXPECT_EQ(got.grossProfit, want.revenue - want.cost);
    }
}
