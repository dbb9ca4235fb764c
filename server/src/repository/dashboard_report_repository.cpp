#include "repository/dashboard_report_repository.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "db/database.h"
#include "repository/report_sql.h"
#include "repository/sales_lines.h"
#include "util/text_index.h"

namespace kelvora::server::repository {
namespace {

using reportsql::AppendPeriod;
using reportsql::Narrow;
using reportsql::kOrderNet;
using reportsql::kSalesOrder;
using text::TextIndex;

std::string SalesOrdersWhere() { return std::string(" WHERE o.license_id = ? AND ") + kSalesOrder; }

// The sums of a summary, over the orders "o" of a query.
std::string SummarySums() {
    return std::string(
               "COUNT(*) AS n, COALESCE(SUM(o.grand_total + o.discount_amount), 0) AS gross, "
               "COALESCE(SUM(o.discount_amount), 0) AS discounts, "
               "COALESCE(SUM(o.refunded_amount), 0) AS refunds, COALESCE(SUM(") +
           kOrderNet + "), 0) AS net, COALESCE(SUM(o.tax_amount), 0) AS tax";
}

model::DashboardSummary SummaryOf(const db::Row& row) {
    model::DashboardSummary s;
    s.orders = row.integer("n");
    s.grossSales = row.integer("gross");
    s.discounts = row.integer("discounts");
    s.refunds = row.integer("refunds");
    s.netSales = row.integer("net");
    s.tax = row.integer("tax");
    return s;
}

// A group of sold lines: the amount (total less discount), the units and the number of orders;
// a NULL amount or quantity adds nothing.
struct Group {
    explicit Group(std::string k) : key(std::move(k)) {}

    std::string key;
    std::string label;
    __int128 amount = 0;
    __int128 quantity = 0;
    int64_t orders = 0;
    std::optional<int64_t> lastOrder;

    void CountOrder(int64_t order) {
        if (lastOrder == order) return;
        lastOrder = order;
        ++orders;
    }
    void Add(int64_t order, const db::RowCursor& row, int amountColumn, int quantityColumn) {
        if (!row.isNull(amountColumn)) amount += row.integer(amountColumn);
        if (!row.isNull(quantityColumn)) quantity += row.integer(quantityColumn);
        CountOrder(order);
    }
};

// The `limit` greatest groups by amount (ties by key).
std::vector<model::DashboardBucket> Best(std::vector<Group> groups, int64_t limit) {
    auto before = [](const Group& a, const Group& b) { return a.amount != b.amount ? a.amount > b.amount : a.key < b.key; };
    const size_t n = limit < 0 ? groups.size() : std::min(groups.size(), static_cast<size_t>(limit));
    std::partial_sort(groups.begin(), groups.begin() + static_cast<std::ptrdiff_t>(n), groups.end(), before);
    std::vector<model::DashboardBucket> out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        model::DashboardBucket b;
        b.key = std::move(groups[i].key);
        b.label = std::move(groups[i].label);
        b.amount = Narrow(groups[i].amount);
        b.quantity = Narrow(groups[i].quantity);
        b.count = groups[i].orders;
        out.push_back(std::move(b));
    }
    return out;
}

}  // namespace

model::DashboardSummary DashboardReportRepository::Summary(int64_t store, const reports::Period& period) {
    std::string sql = "SELECT " + SummarySums() + " FROM orders o" + SalesOrdersWhere();
    std::vector<db::Value> params{db::Int(store)};
    AppendPeriod(sql, params, "o.created_at", period);
    auto row = db_.queryOne(sql, params);
    return row ? SummaryOf(*row) : model::DashboardSummary{};
}

std::vector<HourStaffTotal> DashboardReportRepository::HourStaffTotals(int64_t store, const reports::Period& period) {
    // The staff name is looked up once per group, not per order (staffs.id is unique, so every order
    // of a group finds the same row).
    std::string sql = "SELECT g.h AS h, g.id AS id, (SELECT MAX(s.name) FROM staffs s WHERE s.id = g.id) AS name, "
                      "g.n AS n, g.gross AS gross, g.discounts AS discounts, g.refunds AS refunds, g.net AS net, "
                      "g.tax AS tax FROM (SELECT (instant_ns(o.created_at) - ?) / 3600000000000 AS h, "
                      "o.opened_by_user_id AS id, " +
                      SummarySums() + " FROM orders o" + SalesOrdersWhere();
    std::vector<db::Value> params{db::Int(reports::Ns(period.start)), db::Int(store)};
    AppendPeriod(sql, params, "o.created_at", period);
    sql += " GROUP BY h, o.opened_by_user_id) g ORDER BY h";
    std::vector<HourStaffTotal> out;
    for (const auto& row : db_.query(sql, params)) {
        out.push_back({row.integer("h"), row.optText("id"), row.text("name"), SummaryOf(row)});
    }
    return out;
}

std::vector<PaymentMethodTotal> DashboardReportRepository::Payments(int64_t store, const reports::Period& period) {
    std::string sql =
        "SELECT p.payment_method AS method, "
        "COALESCE(SUM(CASE WHEN p.kind = 'payment' AND p.status = 'completed' THEN p.amount ELSE 0 END), 0) - "
        "COALESCE(SUM(CASE WHEN p.kind IN ('refund', 'void') OR p.status IN ('refunded', 'voided') "
        "THEN p.amount ELSE 0 END), 0) AS amount, "
        "COALESCE(SUM(CASE WHEN p.kind = 'payment' AND p.status = 'completed' THEN 1 ELSE 0 END), 0) AS n "
        "FROM payments p WHERE +p.license_id = ?";
    std::vector<db::Value> params{db::Int(store)};
    AppendPeriod(sql, params, "p.paid_at", period);
    sql += " GROUP BY p.payment_method ORDER BY amount DESC, p.payment_method";
    std::vector<PaymentMethodTotal> out;
    for (const auto& row : db_.query(sql, params)) {
        out.push_back({row.text("method"), row.integer("amount"), row.integer("n")});
    }
    return out;
}

TopBuckets DashboardReportRepository::TopProductsAndCategories(int64_t store, const reports::Period& period,
                                                               int64_t limit) {
    // One streamed read of the period's lines, totalled per product in memory. CROSS JOIN keeps
    // the orders as the outer loop, so the lines of an order come one after another and an
    // order is counted once per group by remembering the last order seen in it.
    std::string sql =
        "SELECT oi.product_id, oi.product_name, o.rowid, oi.total - oi.discount_amount, oi.quantity "
        "FROM orders o CROSS JOIN order_items oi ON oi.order_id = o.id" +
        SalesOrdersWhere();
    std::vector<db::Value> params{db::Int(store)};
    AppendPeriod(sql, params, "o.created_at", period);
    std::vector<Group> products;
    TextIndex byKey;
    const auto productKey = [&](size_t n) -> std::string_view { return products[n].key; };
    struct Line {
        size_t product;
        int64_t order;
    };
    std::vector<Line> lines;
    db_.forEach(sql, params, [&](const db::RowCursor& row) {
        const std::string_view key = row.text(0);
        const uint64_t h = TextIndex::Hash(key);
        size_t n = byKey.find(key, h, productKey);
        if (n == TextIndex::kNone) {
            n = products.size();
            products.emplace_back(std::string(key));
            byKey.add(h, n);
        }
        Group& g = products[n];
        const int64_t order = row.integer(2);
        g.Add(order, row, 3, 4);
        if (const std::string_view name = row.text(1); name > g.label) g.label = name;
        lines.push_back({n, order});
    });

    // The category of each product row of the store (deleted ones too), from a pass over the
    // (store, id, category) index: far cheaper than a look-up per product over a long period.
    std::vector<std::string> categoryOf(products.size());
    if (!products.empty()) {
        db_.forEach("SELECT p.id, p.category_id FROM products p WHERE p.license_id = ?", {db::Int(store)},
                    [&](const db::RowCursor& row) {
                        const std::string_view id = row.text(0);
                        if (size_t n = byKey.find(id, TextIndex::Hash(id), productKey); n != TextIndex::kNone) {
                            categoryOf[n] = std::string(row.text(1));
                        }
                    });
    }

    // Categories add up their products' lines, in the lines' order for the order counts.
    std::vector<Group> categories;
    std::unordered_map<std::string_view, size_t> categoryIndex;
    std::vector<size_t> categoryOfProduct(products.size());
    for (size_t i = 0; i < products.size(); ++i) {
        auto found = categoryIndex.find(categoryOf[i]);
        if (found == categoryIndex.end()) {
            found = categoryIndex.emplace(categoryOf[i], categories.size()).first;  // categoryOf outlives the index
            categories.emplace_back(categoryOf[i]);
        }
        categoryOfProduct[i] = found->second;
        categories[found->second].amount += products[i].amount;
        categories[found->second].quantity += products[i].quantity;
    }
    for (const Line& l : lines) categories[categoryOfProduct[l.product]].CountOrder(l.order);

    TopBuckets out;
    out.products = Best(std::move(products), limit);
    out.categories = Best(std::move(categories), limit);
    // A category's name is looked up for the groups shown only (categories.id is unique).
    for (auto& b : out.categories) {
        auto row = db_.queryOne("SELECT MAX(c.name) AS name FROM categories c WHERE c.id = ?", {b.key});
        b.label = row ? row->text("name") : std::string();
    }
    return out;
}

int64_t DashboardReportRepository::SalesBase(int64_t store, const reports::Period& period) {
    std::string sql = "SELECT COALESCE(SUM(o.grand_total - o.tax_amount), 0) AS base FROM orders o" + SalesOrdersWhere();
    std::vector<db::Value> params{db::Int(store)};
    AppendPeriod(sql, params, "o.created_at", period);
    auto row = db_.queryOne(sql, params);
    return row ? row->integer("base") : 0;
}

int64_t DashboardReportRepository::RefundBase(int64_t store, const reports::Period& period) {
    // Only refunds of the orders the sales base counts: a void is stored as a refund of its whole
    // order, and a voided order is already out of the base. The refunds come first (CROSS JOIN
    // keeps that order) and find their order by id: starting from the period's orders would scan
    // every refund of the store once per order.
    std::string sql = std::string("SELECT COALESCE(SUM(") + reportsql::kRefundNet +
                      "), 0) AS base FROM order_refunds r CROSS JOIN orders o ON o.id = r.order_id "
                      "AND +o.license_id = r.license_id WHERE r.license_id = ? AND r.status = 'completed' AND " +
                      kSalesOrder;
    std::vector<db::Value> params{db::Int(store)};
    AppendPeriod(sql, params, "r.created_at", period);
    AppendPeriod(sql, params, "o.created_at", period);
    auto row = db_.queryOne(sql, params);
    return row ? row->integer("base") : 0;
}

std::vector<CostGroup> DashboardReportRepository::CostGroups(int64_t store, const reports::Period& period) {
    // Units returned per line by completed refunds, whatever their date (a few rows).
    std::unordered_map<std::string, int64_t, TextKeyHash, std::equal_to<>> returned;
    db_.forEach(
        "SELECT rl.order_item_id, SUM(rl.quantity) FROM order_refund_lines rl JOIN order_refunds r ON r.id = rl.refund_id "
        "WHERE r.status = 'completed' AND rl.order_item_id IS NOT NULL GROUP BY rl.order_item_id",
        {}, [&](const db::RowCursor& row) { returned.emplace(row.text(0), row.integer(1)); });

    // The lines are summed as they are read: those with a recorded cost by that cost, the others by
    // the variant they name (or their product, for a line without one), whose current cost is then
    // looked up once per variant or product rather than once per line.
    struct Kept {
        int64_t units = 0;
        int64_t lines = 0;
    };
    std::unordered_map<int64_t, Kept> byUnitCost;
    std::unordered_map<std::string, Kept, TextKeyHash, std::equal_to<>> byVariant, byProduct;
    std::string window;
    std::vector<db::Value> windowParams;
    AppendPeriod(window, windowParams, "o.created_at", period);
    ForEachSalesLine(db_, store, window, windowParams, {"id", "quantity", "unit_cost", "variant_id", "product_id"},
                     [&](const db::RowCursor& row) {
                         Kept* group = nullptr;
                         if (!row.isNull(2)) {
                             group = &byUnitCost[row.integer(2)];
                         } else if (const std::string_view variant = row.text(3); !variant.empty()) {
                             auto it = byVariant.find(variant);
                             if (it == byVariant.end()) it = byVariant.emplace(variant, Kept{}).first;
                             group = &it->second;
                         } else {
                             const std::string_view product = row.text(4);
                             auto it = byProduct.find(product);
                             if (it == byProduct.end()) it = byProduct.emplace(product, Kept{}).first;
                             group = &it->second;
                         }
                         ++group->lines;
                         if (row.isNull(1)) return;  // a line without a quantity keeps no units
                         __int128 units = row.integer(1);
                         if (!returned.empty()) {
                             if (auto it = returned.find(row.text(0)); it != returned.end()) units -= it->second;
                         }
                         if (units > 0) group->units = Narrow(group->units + units);
                     });

    std::vector<CostGroup> out;
    for (const auto& [cost, kept] : byUnitCost) out.push_back({cost, std::nullopt, kept.units, kept.lines});
    // The current cost of a named variant is its cost price (none when the variant is gone); that of
    // a product is its default variant's.
    const auto addCurrent = [&](const std::string& sql, std::vector<db::Value> params, const auto& groups) {
        if (groups.empty()) return;
        std::vector<std::string> keys;
        keys.reserve(groups.size());
        for (const auto& entry : groups) keys.push_back(entry.first);
        params.push_back(db::Text(nlohmann::json(keys).dump()));
        std::unordered_map<std::string, std::optional<int64_t>, TextKeyHash, std::equal_to<>> current;
        db_.forEach(sql, params, [&](const db::RowCursor& row) {
            current.emplace(row.text(0), row.isNull(1) ? std::nullopt : std::optional<int64_t>(row.integer(1)));
        });
        for (const auto& [key, kept] : groups) {
            auto it = current.find(key);
            out.push_back({std::nullopt, it == current.end() ? std::nullopt : it->second, kept.units, kept.lines});
        }
    };
    addCurrent("SELECT j.value, v.cost_price FROM json_each(?) j JOIN product_variants v ON v.id = j.value", {},
               byVariant);
    addCurrent("SELECT j.value, (SELECT d.cost_price FROM product_variants d WHERE d.license_id = ? AND "
               "d.product_id = j.value AND d.is_default = 1 ORDER BY d.rowid LIMIT 1) FROM json_each(?) j",
               {db::Int(store)}, byProduct);
    return out;
}

std::vector<model::ProfitLossExpense> DashboardReportRepository::ExpensesByCategory(int64_t store,
                                                                                    const reports::Period& period) {
    std::string sql =
        "SELECT e.category AS category, COALESCE(SUM(e.amount), 0) AS total FROM expenses e WHERE e.license_id = ?";
    std::vector<db::Value> params{db::Int(store)};
    AppendPeriod(sql, params, "e.expense_date", period);
    sql += " GROUP BY e.category ORDER BY total DESC, e.category";
    std::vector<model::ProfitLossExpense> out;
    for (const auto& row : db_.query(sql, params)) out.push_back({row.text("category"), row.integer("total")});
    return out;
}

}  // namespace kelvora::server::repository
