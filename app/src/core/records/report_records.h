/*
 * Holds the report figures that the client reads from JSON, as plain value structs with one static
 * fromMap each. Larger reports are built from smaller structs: a report's fromMap calls those of
 * its parts, and the result owns copies of everything. There is no toMap, so data flows one way,
 * from the map into the struct. Integers and flags start at zero or false, so a default-made
 * struct is the same as an empty report. Several fromMap functions fill their struct by position,
 * which makes the order of members part of the contract.
 */
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

namespace kelvora::app {

// Read-only snapshots of the server's reports. Amounts are minor units. Report members that
// must be numbers are cut toward zero; the dashboard's are rounded, halves away from zero.
// A member of the wrong JSON type is a JsonReadError naming it.

struct VATReportSnapshot {
    // Doubles, unlike the integer amounts of the other reports, so compare them with care and
    // round them when they are shown.
    double salesAmount = 0, salesVAT = 0, salesTotal = 0;
    double purchasesAmount = 0, purchasesVAT = 0, purchasesTotal = 0;
    double netSalesAmount = 0, netVAT = 0, netTotal = 0;
    static VATReportSnapshot fromMap(const QJsonObject& map);
};

struct ProductReportItemSnapshot {
    QString productId, productName, variantName;
    qint64 totalQuantity = 0, salesTotal = 0;
    // Empty means that no stock figure came with the report; 0 means a stock of none.
    std::optional<qint64> openingStock, closingStock;
    bool lowStock = false;
    static ProductReportItemSnapshot fromMap(const QJsonObject& map);
};

struct ProductSalesReportSnapshot {
    QString month;
    // Sent alongside the items and not derived from them, so the two may disagree.
    qint64 totalProducts = 0, totalQuantity = 0, totalSales = 0;
    QList<ProductReportItemSnapshot> items;
    static ProductSalesReportSnapshot fromMap(const QJsonObject& map);
};

struct DashboardSummary {
    // Filled by position in fromMap. Adding or moving a member here means changing the list there
    // as well.
    qint64 orders = 0, grossSales = 0, discounts = 0, refunds = 0, netSales = 0, tax = 0, averageSale = 0;
    static DashboardSummary fromMap(const QJsonObject& map);
};

struct DashboardPoint {
    // Null in a default-made point, but fromMap sets it in each case, falling back to the epoch.
    QDateTime start;
    qint64 netSales = 0, orders = 0;
    static DashboardPoint fromMap(const QJsonObject& map);
};

struct DashboardBucket {
    QString label;
    // Filled by position, amount first; swapping these two would compile and exchange the values.
    qint64 amount = 0, quantity = 0;
    static DashboardBucket fromMap(const QJsonObject& map);
};

struct DashboardStaff {
    QString name;
    qint64 orders = 0, netSales = 0, discounts = 0, refunds = 0;
    static DashboardStaff fromMap(const QJsonObject& map);
};

struct SalesDashboard {
    bool hourly = false;
    // A period missing from the map is left all zeros and looks the same as a period without
    // sales.
    DashboardSummary current, previous;
    QList<DashboardPoint> series;
    QList<DashboardBucket> byPayment, topProducts, topCategories;
    QList<DashboardStaff> byStaff;
    static SalesDashboard fromMap(const QJsonObject& map);
};

// Reports of one month, one week, one business day's shifts, and profit and loss.

struct WeeklySalesBucketSnapshot {
    // Dates are kept as the text received, so parse them before comparing or formatting.
    QString label, startDate, endDate;
    qint64 orderCount = 0, salesTotal = 0;
    static WeeklySalesBucketSnapshot fromMap(const QJsonObject& map);
};

struct PaymentBreakdownSnapshot {
    QString paymentMethod;
    qint64 refundsTotal = 0, netTotal = 0;
    static PaymentBreakdownSnapshot fromMap(const QJsonObject& map);
};

struct MonthlySalesReportSnapshot {
    QString month;
    // Names shared with the weekly and the shift sales reports: one template fills them in all
    // three, so rename them together.
    qint64 orderCount = 0, grossSales = 0, netSales = 0, taxAmount = 0, discountAmount = 0, roundingAmount = 0,
           refundAmount = 0;
    QList<WeeklySalesBucketSnapshot> weeklySales;
    // Empty when the report had no usable list, so an empty breakdown does not prove that there
    // were no payments.
    QList<PaymentBreakdownSnapshot> paymentBreakdown;
    static MonthlySalesReportSnapshot fromMap(const QJsonObject& map);
};

struct ReportStaffSummary {
    QString id, name, role;
    static ReportStaffSummary fromMap(const QJsonObject& map);
};

struct ReportAmountBucketSnapshot {
    // Both are strings filled by position, key first.
    QString key, label;
    qint64 amount = 0, count = 0;
    static ReportAmountBucketSnapshot fromMap(const QJsonObject& map);
};

struct WeeklySalesDaySnapshot {
    QString label, date;
    qint64 orderCount = 0, salesTotal = 0;
    static WeeklySalesDaySnapshot fromMap(const QJsonObject& map);
};

struct WeeklyCurrentUserReportSnapshot {
    QString startDate, endDate;
    // One person here, where the shift reports hold a list of staff.
    ReportStaffSummary staff;
    qint64 orderCount = 0, grossSales = 0, netSales = 0, taxAmount = 0, discountAmount = 0, roundingAmount = 0,
           refundAmount = 0;
    QList<PaymentBreakdownSnapshot> paymentBreakdown;
    QList<ReportAmountBucketSnapshot> orderTypeBreakdown;
    QList<WeeklySalesDaySnapshot> dailySales;
    static WeeklyCurrentUserReportSnapshot fromMap(const QJsonObject& map);
};

struct ShiftExpenseReportItemSnapshot {
    QString category, description;
    qint64 amount = 0;
    QString paymentSource, expenseDate;
    // Set when the map has the member, so test it before use.
    std::optional<QString> invoiceRef;
    QString paidByName, shiftStaff;
    static ShiftExpenseReportItemSnapshot fromMap(const QJsonObject& map);
};

struct ShiftExpenseReportSnapshot {
    QString businessDate;
    QList<ReportStaffSummary> staff;
    // The last four are also members of the shift expense summary, and the same template fills
    // both structs.
    qint64 shiftCount = 0, totalCount = 0, totalAmount = 0, cashAmount = 0, creditAmount = 0;
    QList<ReportAmountBucketSnapshot> byCategory;
    QList<ShiftExpenseReportItemSnapshot> items;
    static ShiftExpenseReportSnapshot fromMap(const QJsonObject& map);
};

struct ShiftCashMovementSummarySnapshot {
    // Each figure is an amount of its own; fromMap applies no sign and works out no balance.
    qint64 cashIn = 0, cashOut = 0, sales = 0, refunds = 0, expenses = 0;
    static ShiftCashMovementSummarySnapshot fromMap(const QJsonObject& map);
};

struct ShiftExpenseSummarySnapshot {
    // Check this before using the totals: an expense summary that was not sent also reads as
    // zeros.
    bool available = false;
    qint64 totalCount = 0, totalAmount = 0, cashAmount = 0, creditAmount = 0;
    QList<ReportAmountBucketSnapshot> byCategory;
    static ShiftExpenseSummarySnapshot fromMap(const QJsonObject& map);
};

struct ShiftSalesReportSnapshot {
    QString businessDate;
    QList<ReportStaffSummary> staff;
    // openingCash and expectedCash belong to this report alone; the others are filled by the
    // templates shared with the other reports.
    qint64 shiftCount = 0, openingCash = 0, expectedCash = 0, orderCount = 0, grossSales = 0, netSales = 0, taxAmount = 0,
           discountAmount = 0, roundingAmount = 0, refundAmount = 0;
    QList<PaymentBreakdownSnapshot> paymentBreakdown;
    ShiftCashMovementSummarySnapshot cashMovements;
    ShiftExpenseSummarySnapshot expenseSummary;
    static ShiftSalesReportSnapshot fromMap(const QJsonObject& map);
};

// Its integers are rounded, halves away from zero, like the dashboard's.
struct ProfitLossExpense {
    QString category;
    qint64 amount = 0;
    static ProfitLossExpense fromMap(const QJsonObject& map);
};

struct ProfitLoss {
    qint64 revenue = 0, costOfGoods = 0, grossProfit = 0;
    double grossMargin = 0;  // gross profit as a percentage of revenue
    qint64 expenses = 0;
    QList<ProfitLossExpense> expensesByCategory;
    // The last two are rounded on reading like the amounts, although their names speak of lines.
    qint64 netProfit = 0, estimatedCostLines = 0, missingCostLines = 0;
    static ProfitLoss fromMap(const QJsonObject& map);
};

}  // namespace kelvora::app
