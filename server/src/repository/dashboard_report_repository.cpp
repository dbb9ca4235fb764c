#include "repository/dashboard_report_repository.h"

#include "db/database.h"
#include "repository/report_sql.h"

namespace kelvora::server::repository {
namespace {

using reportsql::AppendPeriod;
using reportsql::kOrderNet;
using reportsql::kSalesOrder;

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
    // The period's lines are read once into a temporary table and grouped twice from it: by product,
    // and by the category of the store's product row, found in the (store, id, category) index of
    // the products; a category's name is looked up once per group (categories.id is unique).
    std::string sql =
        "WITH l AS MATERIALIZED (SELECT COALESCE(oi.product_id, '') AS pid, COALESCE(oi.product_name, '') AS pname, "
        "o.rowid AS ord, oi.total - oi.discount_amount AS amount, oi.quantity AS quantity "
        "FROM orders o CROSS JOIN order_items oi ON oi.order_id = o.id" +
        SalesOrdersWhere();
    std::vector<db::Value> params{db::Int(store)};
    AppendPeriod(sql, params, "o.created_at", period);
    sql +=
        ") SELECT * FROM (SELECT 0 AS g, pid AS k, MAX(pname) AS label, COALESCE(SUM(amount), 0) AS amount, "
        "COALESCE(SUM(quantity), 0) AS quantity, COUNT(DISTINCT ord) AS n FROM l GROUP BY k "
        "ORDER BY amount DESC, k LIMIT ?) "
        "UNION ALL SELECT 1 AS g, k, COALESCE((SELECT MAX(c.name) FROM categories c WHERE c.id = k), '') AS label, "
        "amount, quantity, n FROM (SELECT COALESCE(p.category_id, '') AS k, "
        "COALESCE(SUM(l.amount), 0) AS amount, COALESCE(SUM(l.quantity), 0) AS quantity, COUNT(DISTINCT l.ord) AS n "
        "FROM l LEFT JOIN products p ON p.id = l.pid AND p.license_id = ? GROUP BY k ORDER BY amount DESC, k LIMIT ?) "
        "ORDER BY g, amount DESC, k";
    params.push_back(db::Int(limit));
    params.push_back(db::Int(store));
    params.push_back(db::Int(limit));
    TopBuckets out;
    for (const auto& row : db_.query(sql, params)) {
        model::DashboardBucket b;
        b.key = row.text("k");
        b.label = row.text("label");
        b.amount = row.integer("amount");
        b.quantity = row.integer("quantity");
        b.count = row.integer("n");
        (row.integer("g") == 0 ? out.products : out.categories).push_back(std::move(b));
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
    std::string sql =
        "SELECT COALESCE(SUM(r.subtotal_amount - r.tax_amount), 0) AS base FROM order_refunds r "
        "WHERE r.license_id = ? AND r.status = 'completed'";
    std::vector<db::Value> params{db::Int(store)};
    AppendPeriod(sql, params, "r.created_at", period);
    auto row = db_.queryOne(sql, params);
    return row ? row->integer("base") : 0;
}

std::vector<CostGroup> DashboardReportRepository::CostGroups(int64_t store, const reports::Period& period) {
    // Returned units come from one pass over the completed refund lines (an automatic index serves
    // the join), not from a look-up per sold line; a line without a variant finds its product's
    // default through the (store, product) index of the variants.
    std::string sql =
        "SELECT oi.unit_cost AS unit_cost, "
        "COALESCE(v.cost_price, CASE WHEN COALESCE(oi.variant_id, '') = '' THEN "
        "(SELECT d.cost_price FROM product_variants d WHERE d.license_id = o.license_id AND d.product_id = oi.product_id "
        "AND d.is_default = 1 "
        "ORDER BY d.rowid LIMIT 1) END) AS current_cost, "
        "COALESCE(SUM(MAX(oi.quantity - COALESCE(rq.units, 0), 0)), 0) AS kept, COUNT(*) AS lines "
        "FROM orders o CROSS JOIN order_items oi ON oi.order_id = o.id "
        "LEFT JOIN product_variants v ON v.id = oi.variant_id "
        "LEFT JOIN (SELECT rl.order_item_id AS item, SUM(rl.quantity) AS units FROM order_refund_lines rl "
        "JOIN order_refunds r ON r.id = rl.refund_id WHERE r.status = 'completed' AND rl.order_item_id IS NOT NULL "
        "GROUP BY rl.order_item_id) rq ON rq.item = oi.id" +
        SalesOrdersWhere();
    std::vector<db::Value> params{db::Int(store)};
    AppendPeriod(sql, params, "o.created_at", period);
    sql += " GROUP BY unit_cost, current_cost";
    std::vector<CostGroup> out;
    for (const auto& row : db_.query(sql, params)) {
        out.push_back({row.optInteger("unit_cost"), row.optInteger("current_cost"), row.integer("kept"),
                       row.integer("lines")});
    }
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
