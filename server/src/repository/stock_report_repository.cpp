/*
 * Gathers the raw figures behind the stock and sales reports and leaves the reckoning to the
 * caller. Large tables are read in one pass with a row callback and joined in memory, by position
 * while rows arrive in matching order and by id otherwise. The statistics queries first select
 * orders, then fetch their lines, refunds and refund lines by id list and hang them on the right
 * order. Times are compared as nanosecond counts, not as stored text. The object holds nothing but
 * the connection, so its methods can be called in any order.
 */
#include "repository/stock_report_repository.h"

#include <nlohmann/json.hpp>

#include "db/database.h"
#include "repository/report_sql.h"
#include "repository/sales_lines.h"
#include "util/stored_time.h"

namespace kelvora::server::repository {
namespace {

using reportsql::AppendPeriod;
using reportsql::AppendSince;

// A missing time and one that cannot be parsed both give nothing, and the caller picks the
// fallback: LastPurchases skips the row, StatsProductRow uses 0.
std::optional<int64_t> InstantOf(const std::optional<std::string>& stored) {
    if (!stored) return std::nullopt;
    auto t = timetext::ParseStoredTime(*stored);
    if (!t) return std::nullopt;
    return reports::Ns(*t);
}

// The JSON text is unpacked by json_each in SQL, so any number of ids needs one parameter. The
// dump call throws when an id is not valid UTF-8.
std::string IdArray(const std::vector<std::string>& ids) { return nlohmann::json(ids).dump(); }

// ReadStatsOrders reads the columns by these aliases, and the queries also sort by t, so an alias
// must be changed in all those places.
constexpr const char* kStatsOrderColumns =
    "o.id AS id, instant_ns(o.created_at) AS t, o.subtotal_amount AS subtotal, o.tax_amount AS tax, "
    "o.discount_amount AS discount, o.grand_total AS grand, o.rounding_amount AS rounding, "
    "o.delivery_fee AS delivery";

// The orders a query over "o" selects (kStatsOrderColumns), each with its lines, its completed
// refunds and their lines, in stored order.
std::vector<StatsOrder> ReadStatsOrders(db::Database& db, int64_t store, const std::string& sql,
                                        const std::vector<db::Value>& params) {
    std::vector<StatsOrder> orders;
    // Maps an order id to its position in orders. Positions stay valid while the vector grows,
    // which pointers would not.
    std::unordered_map<std::string, size_t> byId;
    std::vector<std::string> ids;
    for (const auto& row : db.query(sql, params)) {
        StatsOrder o;
        o.id = row.text("id");
        o.createdNs = row.integer("t");
        o.subtotalAmount = row.integer("subtotal");
        o.taxAmount = row.integer("tax");
        o.discountAmount = row.integer("discount");
        o.grandTotal = row.integer("grand");
        o.roundingAmount = row.integer("rounding");
        o.deliveryFee = row.integer("delivery");
        // The size before the push is the position the order is about to get, 0 for the first one.
        // Both uses of o.id must come before the move below empties it.
        byId[o.id] = orders.size();
        ids.push_back(o.id);
        orders.push_back(std::move(o));
    }
    if (orders.empty()) return orders;
    const std::string idList = IdArray(ids);
    // The unary plus keeps SQLite from using an index on license_id, so the lines are found
    // through their order ids. The store is still checked on each row. Sorting by rowid gives each
    // order its lines in stored order.
    for (const auto& row : db.query("SELECT id, order_id, product_id, variant_id, variant_name, quantity, total, "
                                     "tax_amount, discount_amount, unit_cost FROM order_items WHERE +license_id = ? "
                                     "AND order_id IN (SELECT value FROM json_each(?)) ORDER BY rowid",
                                     {db::Int(store), db::Text(idList)})) {
        auto it = byId.find(row.text("order_id"));
        if (it == byId.end()) continue;
        orders[it->second].items.push_back({row.text("id"), row.text("product_id"), row.text("variant_id"), row.text("variant_name"),
                                            row.integer("quantity"), row.integer("total"), row.integer("tax_amount"),
                                            row.integer("discount_amount"), row.optInteger("unit_cost")});
    }
    // Refund lines name only their refund, so this leads from a refund id to its place. The third
    // refund of the first order is stored as (0, 2).
    std::unordered_map<std::string, std::pair<size_t, size_t>> refundAt;  // refund id -> (order, refund)
    std::vector<std::string> refundIds;
    for (const auto& row : db.query("SELECT id, order_id, mode, total_amount FROM order_refunds WHERE +license_id = ? "
                                     "AND status = 'completed' AND order_id IN (SELECT value FROM json_each(?)) "
                                     "ORDER BY instant_ns(created_at), rowid",
                                     {db::Int(store), db::Text(idList)})) {
        auto it = byId.find(row.text("order_id"));
        if (it == byId.end()) continue;
        auto& refunds = orders[it->second].refunds;
        // Must run before the push_back below, while the size still equals the new refund's
        // position.
        refundAt[row.text("id")] = {it->second, refunds.size()};
        refundIds.push_back(row.text("id"));
        refunds.push_back({row.text("mode"), row.integer("total_amount"), {}});
    }
    // Orders without completed refunds are finished here, which saves the third query.
    if (refundIds.empty()) return orders;
    for (const auto& row : db.query("SELECT refund_id, order_item_id, quantity, subtotal_amount, total_amount, tax_amount, discount_amount "
                                     "FROM order_refund_lines WHERE +license_id = ? "
                                     "AND refund_id IN (SELECT value FROM json_each(?)) ORDER BY rowid",
                                     {db::Int(store), db::Text(IdArray(refundIds))})) {
        auto it = refundAt.find(row.text("refund_id"));
        if (it == refundAt.end()) continue;
        // The braces fill StatsRefundLine in its declared order, where total and tax stand before
        // subtotal, although the SELECT names subtotal first. Swapping two of these integers would
        // compile without complaint.
        orders[it->second.first].refunds[it->second.second].lines.push_back(
            {row.text("order_item_id"), row.integer("quantity"), row.integer("total_amount"),
             row.integer("tax_amount"), row.integer("subtotal_amount"), row.integer("discount_amount")});
    }
    return orders;
}

}  // namespace

namespace {

// Finds the row a child row names among rows read in stored order. Children are mostly stored in
// their parents' order, so the row after the last one found is tried first; the map by id is only
// built once a child is out of that order.
template <class Rows, class IdOf>
class StoredOrderJoin {
  public:
    StoredOrderJoin(Rows& rows, IdOf idOf) : rows_(rows), idOf_(idOf) {}

    // Tries the row after the last hit, then the last hit itself, because several children may
    // share a parent. With parents A, B and children A, A, B: the first A hits position 0, the
    // second misses at 1 and hits at 0, and B hits at 1. Before the first hit both candidates are
    // position 0. Returns null when no row has the id.
    auto* Find(std::string_view id) {
        for (size_t at : {next_, next_ ? next_ - 1 : 0}) {
            if (at < rows_.size() && idOf_(rows_[at]) == id) return Found(at);
        }
        // Built on the first miss and then kept. If two rows share an id, emplace keeps the
        // earlier one.
        if (byId_.empty()) {
            byId_.reserve(rows_.size());
            for (size_t i = 0; i < rows_.size(); ++i) byId_.emplace(idOf_(rows_[i]), i);
        }
        auto it = byId_.find(id);
        return it == byId_.end() ? nullptr : Found(it->second);
    }

  private:
    // Hits from the map move next_ as well, so after one child out of order the following ones can
    // be found by position again.
    auto* Found(size_t at) {
        next_ = at + 1;
        return &rows_[at];
    }

    // Held by reference: the rows must outlive the join and must not grow or move during it, since
    // Find hands out pointers into them.
    Rows& rows_;
    IdOf idOf_;
    size_t next_ = 0;
    // The keys are views of the ids inside the rows, so those strings must stay unchanged while
    // the map is in use.
    std::unordered_map<std::string_view, size_t> byId_;
};

}  // namespace

std::vector<CatalogProductRow> StockReportRepository::Catalog(int64_t store) {
    // Each table is read once in stored order and joined here by id: a join that looks up a
    // product's variants and a variant's first inventory row costs an index search per row, which
    // at a few hundred thousand products is most of the report.
    std::vector<CatalogProductRow> out;
    std::vector<std::string> categoryOf;  // per product: its category id ("" when none)
    // The plus signs keep SQLite from choosing an index on these columns, so the table can be
    // walked in rowid order without a sort.
    db_.forEach(
        "SELECT id, name, inventory_mode, track_inventory, category_id FROM products "
        "WHERE +license_id = ? AND +deleted_at IS NULL ORDER BY rowid",
        {db::Int(store)}, [&](const db::RowCursor& row) {
            // This reference is good only until the next row is added, so it must not be kept
            // beyond the callback.
            CatalogProductRow& p = out.emplace_back();
            p.id = row.text(0);
            p.name = row.text(1);
            p.inventoryMode = row.text(2);
            p.trackInventory = row.integer(3) != 0;
            categoryOf.emplace_back(row.isNull(4) ? std::string_view() : row.text(4));
        });
    if (out.empty()) return out;

    // Live categories by id, of any store, as a product's category id names them.
    std::unordered_map<std::string, std::string> categoryNames;
    db_.forEach("SELECT id, name FROM categories WHERE +deleted_at IS NULL", {},
                [&](const db::RowCursor& row) { categoryNames.emplace(row.text(0), row.text(1)); });
    for (size_t i = 0; i < out.size(); ++i) {
        if (categoryOf[i].empty()) continue;
        // A category id that names no live category leaves the product's category empty.
        if (auto it = categoryNames.find(categoryOf[i]); it != categoryNames.end()) out[i].category = it->second;
    }

    {
        // From here on no product is added to out, which the join needs for its views and
        // pointers.
        StoredOrderJoin products(out, [](const CatalogProductRow& p) { return std::string_view(p.id); });
        db_.forEach(
            "SELECT product_id, id, name, barcode, cost_price, is_default FROM product_variants "
            "WHERE +license_id = ? AND +deleted_at IS NULL ORDER BY rowid",
            {db::Int(store)}, [&](const db::RowCursor& row) {
                CatalogProductRow* p = products.Find(row.text(0));
                // Variants of a product that is deleted or belongs to another store find no parent
                // here and are dropped.
                if (!p) return;
                CatalogVariantRow& v = p->variants.emplace_back();
                v.variantId = row.text(1);
                v.variantName = row.text(2);
                v.barcode = row.text(3);
                v.costPrice = row.integer(4);
                v.isDefault = row.integer(5) != 0;
            });
    }
    // The variants in their products' order, now that no vector of them grows any more.
    std::vector<CatalogVariantRow*> variants;
    for (auto& p : out) {
        for (auto& v : p.variants) variants.push_back(&v);
    }
    // Without variants there is nothing an inventory row could belong to.
    if (variants.empty()) return out;
    // A variant's first live inventory row in stored order is its stock row.
    StoredOrderJoin stockRows(variants, [](const CatalogVariantRow* v) { return std::string_view(v->variantId); });
    db_.forEach(
        "SELECT variant_id, id, stock, min_stock_alert, created_at FROM inventories "
        "WHERE +license_id = ? AND +deleted_at IS NULL ORDER BY rowid",
        {db::Int(store)}, [&](const db::RowCursor& row) {
            // The joined rows are themselves pointers, so a hit is a pointer to a pointer and is
            // followed twice below.
            CatalogVariantRow** found = stockRows.Find(row.text(0));
            // A set inventoryId doubles as the mark that the variant already has its stock row.
            // With two live rows of stock 5 and then 8, the variant keeps 5.
            if (!found || (*found)->inventoryId) return;
            CatalogVariantRow& v = **found;
            v.inventoryId = std::string(row.text(1));
            v.stock = row.integer(2);
            v.minStockAlert = row.integer(3);
            if (!row.isNull(4)) {
                // When the time cannot be parsed the creation instant stays empty, but the row's
                // stock and alert level still count.
                if (auto t = timetext::ParseStoredTime(row.text(4))) v.inventoryCreatedNs = reports::Ns(*t);
            }
        });
    return out;
}

// sinceEnd is a part of sinceStart, so their difference is the net movement from start up to end.
// With +10 before the end and -3 after it, sinceStart is 7, sinceEnd is -3 and the difference is
// 10. An inventory row without movements since the start has no entry.
std::unordered_map<std::string, MovementSums> StockReportRepository::MovementSumsSince(int64_t store,
                                                                                       reports::TimePoint start,
                                                                                       reports::TimePoint end) {
    // The movements since the start come through the time index and are summed here: grouped in
    // SQL they would be read through the store's index, every movement of the store looked up.
    std::string sql =
        "SELECT m.inventory_id, m.quantity, instant_ns(m.created_at) FROM inventory_movements m "
        "WHERE +m.license_id = ?";
    std::vector<db::Value> params{db::Int(store)};
    // Extends the statement and its parameters together, so the store's value must already be in
    // params to match the first placeholder.
    AppendSince(sql, params, "m.created_at", start);
    const int64_t endNs = reports::Ns(end);
    std::unordered_map<std::string, MovementSums> out;
    // Kept outside the callback so that its buffer is reused from row to row.
    std::string id;
    db_.forEach(sql, params, [&](const db::RowCursor& row) {
        id.assign(row.text(0));
        MovementSums& sums = out[id];
        const int64_t quantity = row.integer(1);
        sums.sinceStart += quantity;
        // The end is exclusive for the period: a movement exactly at end is counted as after it.
        if (row.integer(2) >= endNs) sums.sinceEnd += quantity;
    });
    return out;
}

void StockReportRepository::UnitsSoldSince(
    int64_t store, reports::TimePoint since,
    const std::function<void(std::string_view variantId, std::string_view productId, int64_t units)>& add) {
    // Returned units per line first (a few rows), then the lines as they are read: a GROUP BY over
    // a year of lines would sort them all.
    std::unordered_map<std::string, int64_t, TextKeyHash, std::equal_to<>> returned;
    // Also picks up returns of lines sold before the start. They do no harm, because the pass
    // below never meets those lines. Refund lines that name no order line are left out, as there
    // is nothing to take them from.
    db_.forEach(
        "SELECT rl.order_item_id, SUM(rl.quantity) FROM order_refund_lines rl "
        "JOIN order_refunds r ON r.id = rl.refund_id WHERE r.license_id = ? AND r.status = 'completed' "
        "AND instant_ns(r.created_at) >= ? AND rl.order_item_id IS NOT NULL GROUP BY rl.order_item_id",
        {db::Int(store), db::Int(reports::Ns(since))},
        [&](const db::RowCursor& row) { returned.emplace(row.text(0), row.integer(1)); });
    std::string window;
    std::vector<db::Value> windowParams;
    AppendSince(window, windowParams, "o.created_at", since);
    // The column list fixes the positions used in the callback: 0 is the line id, 1 the variant, 2
    // the product and 3 the quantity.
    ForEachSalesLine(db_, store, window, windowParams, {"id", "variant_id", "product_id", "quantity"},
                     [&](const db::RowCursor& row) {
                         // A line without a quantity is skipped, so it never reaches add.
                         if (row.isNull(3)) return;
                         int64_t units = row.integer(3);
                         if (!returned.empty()) {
                             if (auto it = returned.find(row.text(0)); it != returned.end()) units -= it->second;
                         }
                         // Of 5 units sold with 2 returned, 3 are reported. With 2 sold and 2
                         // returned the line is skipped, as it would be if the returns exceeded
                         // the sale.
                         if (units > 0) add(row.text(1), row.text(2), units);
                     });
}

// Keeps one entry per product and replaces it whenever a later purchase turns up, so the rows need
// not arrive in time order. Products that were never received have no entry.
std::unordered_map<std::string, LastPurchase> StockReportRepository::LastPurchases(int64_t store) {
    // A received purchase without a receipt time is dated by its creation. The final sort by rowid
    // makes the winner of a tie predictable.
    const std::string sql =
        "SELECT pi.product_id AS pid, pi.unit_price AS price, pu.vendor_name AS vendor, "
        "COALESCE(pu.received_at, pu.created_at) AS at FROM purchase_items pi "
        "JOIN purchases pu ON pu.id = pi.purchase_id WHERE pu.license_id = ? AND pu.status = 'received' "
        "AND pu.deleted_at IS NULL AND pi.product_id IS NOT NULL ORDER BY pu.rowid, pi.rowid";
    std::unordered_map<std::string, LastPurchase> out;
    for (const auto& row : db_.query(sql, {db::Int(store)})) {
        const std::string at = row.text("at");
        auto ns = InstantOf(at);
        // A purchase whose time cannot be read cannot be ranked, so it is passed over.
        if (!ns) continue;
        const std::string pid = row.text("pid");
        auto it = out.find(pid);
        // Compares instants, not texts, and lets equal times lose. For instants 100, 100, 90 and
        // 120 the first is stored, the next two are skipped and the last replaces it.
        if (it != out.end() && *ns <= it->second.atNs) continue;
        out[pid] = {row.integer("price"), row.text("vendor"), *ns, at};
    }
    return out;
}

// The database does the summing here, and the result is read as a real number so that fractions
// survive. A product with nothing pending has no entry, which callers must take as zero.
std::unordered_map<std::string, double> StockReportRepository::OnOrder(int64_t store) {
    const std::string sql =
        "SELECT pi.product_id AS pid, COALESCE(SUM(pi.quantity), 0) AS quantity FROM purchase_items pi "
        "JOIN purchases pu ON pu.id = pi.purchase_id WHERE pu.license_id = ? AND pu.status = 'pending' "
        "AND pu.deleted_at IS NULL AND pi.product_id IS NOT NULL GROUP BY pi.product_id";
    std::unordered_map<std::string, double> out;
    for (const auto& row : db_.query(sql, {db::Int(store)})) out[row.text("pid")] = row.real("quantity");
    return out;
}

std::optional<StatsProduct> StockReportRepository::StatsProductRow(int64_t store, const std::string& productId) {
    auto row = db_.queryOne(
        "SELECT id, name, created_at FROM products WHERE id = ? AND license_id = ? AND deleted_at IS NULL LIMIT 1",
        {db::Text(productId), db::Int(store)});
    if (!row) return std::nullopt;
    // An unknown creation time becomes 0, so callers cannot tell it from the instant 0.
    return StatsProduct{row->text("id"), row->text("name"), InstantOf(row->optText("created_at")).value_or(0)};
}

std::vector<StatsVariant> StockReportRepository::StatsVariants(int64_t store, const std::string& productId) {
    std::vector<StatsVariant> out;
    for (const auto& row : db_.query("SELECT id, name, cost_price, is_default, deleted_at FROM product_variants "
                                     "WHERE product_id = ? AND license_id = ? ORDER BY rowid",
                                     {db::Text(productId), db::Int(store)})) {
        // Deleted variants are not filtered out by the query, and the last field tells them apart.
        out.push_back({row.text("id"), row.text("name"), row.integer("cost_price"), row.integer("is_default") != 0,
                       !row.isNull("deleted_at")});
    }
    return out;
}

std::vector<StatsOrder> StockReportRepository::StatsOrders(int64_t store, const std::string& productId,
                                                           std::optional<reports::TimePoint> from,
                                                           reports::TimePoint to) {
    // The product's lines (by-product index) name the orders, looked up by id: a product sold in a
    // few of the year's orders does not cost a look-up per order of the store.
    std::string sql = std::string("SELECT ") + kStatsOrderColumns +
                      " FROM orders o WHERE o.id IN (SELECT x.order_id FROM order_items x "
                      "WHERE x.product_id = ? AND +x.license_id = ?) AND +o.license_id = ? AND +o.status = 'completed' "
                      "AND +o.deleted_at IS NULL AND instant_ns(o.created_at) < ?";
    // The values follow the placeholders: product and store for the inner query, then store and
    // end for the outer one.
    std::vector<db::Value> params{db::Text(productId), db::Int(store), db::Int(store), db::Int(reports::Ns(to))};
    if (from) {
        // The start is inclusive and the end exclusive, so two adjoining spans never both count an
        // order. This condition is added last because its value goes to the end of params.
        sql += " AND instant_ns(o.created_at) >= ?";
        params.push_back(db::Int(reports::Ns(*from)));
    }
    // The id settles orders created at the same instant, so repeated runs list them alike.
    sql += " ORDER BY t, o.id";
    // Loads all lines of the chosen orders, those of other products too, so callers must pick out
    // the product's lines themselves.
    return ReadStatsOrders(db_, store, sql, params);
}

std::vector<StatsOrder> StockReportRepository::CompletedOrders(int64_t store, const reports::Period& period) {
    // Here license_id has no plus sign, unlike in StatsOrders, because the store and period, not a
    // list of ids, narrow the search.
    std::string sql = std::string("SELECT ") + kStatsOrderColumns +
                      " FROM orders o WHERE o.license_id = ? AND +o.status = 'completed' AND o.deleted_at IS NULL";
    std::vector<db::Value> params{db::Int(store)};
    AppendPeriod(sql, params, "o.created_at", period);
    sql += " ORDER BY t, o.id";
    return ReadStatsOrders(db_, store, sql, params);
}

}  // namespace kelvora::server::repository
