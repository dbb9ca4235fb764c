#include "repository/dashboard_report_repository.h"

#include "db/database.h"
#include "repository/report_sql.h"

namespace kelvora::server::repository {
namespace {

using reportsql::AppendPeriod;
using reportsql::kOrderNet;
using reportsql::kSalesOrder;

std::string SalesOrdersWhere() { return std::string(" WHERE o.license_id = ? AND ") + kSalesOrder; }

}  // namespace

model::DashboardSummary DashboardReportRepository::Summary(int64_t store, const reports::Period& period) {
    std::string sql = std::string(
                          "SELECT COUNT(*) AS n, COALESCE(SUM(o.grand_total + o.discount_amount), 0) AS gross, "
                          "COALESCE(SUM(o.discount_amount), 0) AS discounts, "
                          "COALESCE(SUM(o.refunded_amount), 0) AS refunds, COALESCE(SUM(") +
                      kOrderNet + "), 0) AS net, COALESCE(SUM(o.tax_amount), 0) AS tax FROM orders o" +
                      SalesOrdersWhere();
    std::vector<db::Value> params{db::Int(store)};
    AppendPeriod(sql, params, "o.created_at", period);
    model::DashboardSummary s;
    if (auto row = db_.queryOne(sql, params)) {
        s.orders = row->integer("n");
        s.grossSales = row->integer("gross");
        s.discounts = row->integer("discounts");
        s.refunds = row->integer("refunds");
        s.netSales = row->integer("net");
        s.tax = row->integer("tax");
    }
    return s;
}

std::vector<OrderPoint> DashboardReportRepository::OrderPoints(int64_t store, const reports::Period& period) {
    std::string sql = std::string("SELECT instant_ns(o.created_at) AS t, ") + kOrderNet + " AS net FROM orders o" +
                      SalesOrdersWhere();
    std::vector<db::Value> params{db::Int(store)};
    AppendPeriod(sql, params, "o.created_at", period);
    std::vector<OrderPoint> out;
    for (const auto& row : db_.query(sql, params)) out.push_back({row.integer("t"), row.integer("net")});
    return out;
}

std::vector<PaymentMethodTotal> DashboardReportRepository::Payments(int64_t store, const reports::Period& period) {
    std::string sql =
        "SELECT p.payment_method AS method, "
        "COALESCE(SUM(CASE WHEN p.kind = 'payment' AND p.status = 'completed' THEN p.amount ELSE 0 END), 0) - "
        "COALESCE(SUM(CASE WHEN p.kind IN ('refund', 'void') OR p.status IN ('refunded', 'voided') "
        "THEN p.amount ELSE 0 END), 0) AS amount, "
        "COALESCE(SUM(CASE WHEN p.kind = 'payment' AND p.status = 'completed' THEN 1 ELSE 0 END), 0) AS n "
        "FROM payments p WHERE p.license_id = ?";
    std::vector<db::Value> params{db::Int(store)};
    AppendPeriod(sql, params, "p.paid_at", period);
    sql += " GROUP BY p.payment_method ORDER BY amount DESC, p.payment_method";
    std::vector<PaymentMethodTotal> out;
    for (const auto& row : db_.query(sql, params)) {
        out.push_back({row.text("method"), row.integer("amount"), row.integer("n")});
    }
    return out;
}

std::vector<ItemGroup> DashboardReportRepository::Items(int64_t store, const reports::Period& period,
                                                        const std::string& keyExpr, const std::string& labelExpr,
                                                        int64_t limit) {
    std::string sql = "SELECT " + keyExpr + " AS k, " + labelExpr +
                      " AS label, COALESCE(SUM(oi.total - oi.discount_amount), 0) AS amount, "
                      "COUNT(DISTINCT oi.order_id) AS orders, COALESCE(SUM(oi.quantity), 0) AS quantity "
                      "FROM order_items oi JOIN orders o ON o.id = oi.order_id "
                      "LEFT JOIN products p ON p.id = oi.product_id "
                      "LEFT JOIN categories c ON c.id = p.category_id" +
                      SalesOrdersWhere();
    std::vector<db::Value> params{db::Int(store)};
    AppendPeriod(sql, params, "o.created_at", period);
    sql += " GROUP BY k ORDER BY amount DESC, k LIMIT ?";
    params.push_back(db::Int(limit));
    std::vector<ItemGroup> out;
    for (const auto& row : db_.query(sql, params)) {
        out.push_back({row.text("k"), row.text("label"), row.integer("amount"), row.integer("orders"),
                       row.integer("quantity")});
    }
    return out;
}

std::vector<ItemGroup> DashboardReportRepository::TopProducts(int64_t store, const reports::Period& period,
                                                              int64_t limit) {
    return Items(store, period, "oi.product_id", "MAX(oi.product_name)", limit);
}

std::vector<ItemGroup> DashboardReportRepository::TopCategories(int64_t store, const reports::Period& period,
                                                                int64_t limit) {
    return Items(store, period, "COALESCE(p.category_id, '')", "MAX(c.name)", limit);
}

std::vector<model::DashboardStaff> DashboardReportRepository::Staff(int64_t store, const reports::Period& period) {
    std::string sql = std::string("SELECT o.opened_by_user_id AS id, MAX(s.name) AS name, COUNT(*) AS n, "
                                  "COALESCE(SUM(") +
                      kOrderNet +
                      "), 0) AS net, COALESCE(SUM(o.discount_amount), 0) AS discounts, "
                      "COALESCE(SUM(o.refunded_amount), 0) AS refunds FROM orders o "
                      "LEFT JOIN staffs s ON s.id = o.opened_by_user_id" +
                      SalesOrdersWhere();
    std::vector<db::Value> params{db::Int(store)};
    AppendPeriod(sql, params, "o.created_at", period);
    sql += " GROUP BY o.opened_by_user_id ORDER BY net DESC, o.opened_by_user_id";
    std::vector<model::DashboardStaff> out;
    for (const auto& row : db_.query(sql, params)) {
        out.push_back({row.text("id"), row.text("name"), row.integer("n"), row.integer("net"),
                       row.integer("discounts"), row.integer("refunds")});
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

std::vector<CostLine> DashboardReportRepository::CostLines(int64_t store, const reports::Period& period) {
    // The refunded units of each line are read with it (one indexed look-up per line) instead of a
    // second round of queries over the line ids.
    std::string sql =
        "SELECT oi.id AS id, oi.quantity AS quantity, oi.unit_cost AS unit_cost, "
        "COALESCE(v.cost_price, CASE WHEN COALESCE(oi.variant_id, '') = '' THEN "
        "(SELECT d.cost_price FROM product_variants d WHERE d.product_id = oi.product_id AND d.is_default = 1 "
        "ORDER BY d.rowid LIMIT 1) END) AS current_cost, "
        "(SELECT COALESCE(SUM(rl.quantity), 0) FROM order_refund_lines rl "
        "JOIN order_refunds r ON r.id = rl.refund_id AND r.status = 'completed' "
        "WHERE rl.order_item_id = oi.id) AS refunded "
        "FROM order_items oi JOIN orders o ON o.id = oi.order_id "
        "LEFT JOIN product_variants v ON v.id = oi.variant_id" +
        SalesOrdersWhere();
    std::vector<db::Value> params{db::Int(store)};
    AppendPeriod(sql, params, "o.created_at", period);
    std::vector<CostLine> out;
    for (const auto& row : db_.query(sql, params)) {
        out.push_back({row.text("id"), row.integer("quantity"), row.integer("refunded"), row.optInteger("unit_cost"),
                       row.optInteger("current_cost")});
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
