// VAT, reconciliation and profit and loss.
#include "model/shift.h"
#include "repository/dashboard_report_repository.h"
#include "repository/report_sql.h"
#include "repository/report_sales_repository.h"
#include "service/report_read.h"

namespace kelvora::server::service {
namespace {

namespace r = reports;
using repository::reportsql::Narrow;

}  // namespace

model::VATReportResponse ReportService::GetVATReport(const r::Period& period) {
    Read read(pool_, store_);
    repository::ReportSalesRepository repo(read.db());
    const auto sales = repo.VatSales(read.store(), period);
    const auto refunds = repo.VatRefunds(read.store(), period);
    const auto purchases = repo.ReceivedPurchases(read.store(), period);
    model::VATReportResponse out;
    out.salesAmount = sales.base - refunds.base;
    out.salesVAT = sales.tax - refunds.tax;
    out.salesTotal = sales.gross - refunds.gross;
    out.purchasesAmount = purchases.base;
    out.purchasesVAT = purchases.tax;
    out.purchasesTotal = purchases.gross;
    out.netSalesAmount = out.salesAmount - out.purchasesAmount;
    out.netVAT = out.salesVAT - out.purchasesVAT;
    out.netTotal = out.salesTotal - out.purchasesTotal;
    return out;
}

model::ReconciliationReportResponse ReportService::GetReconciliationReport(const r::ZonedTime& start,
                                                                           const r::ZonedTime& end) {
    Read read(pool_, store_);
    repository::ReportSalesRepository repo(read.db());
    const r::Period period{start.instant, end.instant};
    const auto totals = repo.OrderSummary(read.store(), period, std::nullopt);
    model::ReconciliationReportResponse out;
    out.startDate = r::ZonedText(start);
    out.endDate = r::ZonedText(end);
    out.orderCount = totals.orderCount;
    out.grossSales = totals.grossSales;
    out.netSales = totals.netSales;
    out.refundAmount = totals.refundAmount;
    out.paymentBreakdown = repo.PaymentBreakdown(read.store(), period, std::nullopt);
    out.expensesTotal = repo.ExpensesTotal(read.store(), period);
    out.purchasesTotal = repo.ReceivedPurchases(read.store(), period).gross;
    // The cash figures are the drawer's own: the expected cash is what the movements put in and
    // took out. Cash sales are what the sale movements kept (the tender less the change handed
    // back and less voided payments, both of which the payments book as movements of their own);
    // cash in and out are the staff's own pay-ins and withdrawals.
    __int128 sales = 0, refunds = 0, expenses = 0, cashIn = 0, cashOut = 0;
    for (const auto& [key, amount] : repo.CashMovementsByType(read.store(), period)) {
        const auto& [type, purpose] = key;
        const bool ofPayments = purpose == model::kPurposeOrderChange || purpose == model::kPurposePaymentVoid;
        if (type == model::kMovementSale) sales += amount;
        else if (type == model::kMovementRefund) refunds += amount;
        else if (type == model::kMovementExpense) expenses += amount;
        else if (type == model::kMovementCashIn && ofPayments) sales += amount;
        else if (type == model::kMovementCashIn) cashIn += amount;
        else if (type == model::kMovementCashOut && ofPayments) sales -= amount;
        else if (type == model::kMovementCashOut) cashOut += amount;
    }
    out.cashSales = Narrow(sales);
    out.cashRefunds = Narrow(refunds);
    out.cashExpenses = Narrow(expenses);
    out.cashIn = Narrow(cashIn);
    out.cashOut = Narrow(cashOut);
    out.expectedCash = Narrow(sales + cashIn - refunds - expenses - cashOut);
    return out;
}

model::ProfitLoss ReportService::GetProfitLoss(r::Date from, r::Date to) {
    Read read(pool_, store_);
    repository::DashboardReportRepository repo(read.db());
    const auto range = r::DashboardRange(from, to, read.day()).range;
    model::ProfitLoss out;
    out.from = timetext::ToRfc3339(range.start);
    out.to = timetext::ToRfc3339(range.end);
    out.revenue = Narrow(static_cast<__int128>(repo.SalesBase(read.store(), range)) - repo.RefundBase(read.store(), range));

    __int128 cost = 0;
    for (const auto& group : repo.CostGroups(read.store(), range)) {
        if (group.unitCost) {
            cost += static_cast<__int128>(group.keptUnits) * *group.unitCost;
        } else if (group.currentCost && *group.currentCost > 0) {
            cost += static_cast<__int128>(group.keptUnits) * *group.currentCost;
            out.estimatedCostLines += group.lines;
        } else {
            out.missingCostLines += group.lines;
        }
    }
    out.costOfGoods = Narrow(cost);
    out.grossProfit = Narrow(static_cast<__int128>(out.revenue) - out.costOfGoods);
    if (out.revenue > 0) out.grossMargin = static_cast<double>(out.grossProfit) * 100.0 / static_cast<double>(out.revenue);

    out.expensesByCategory = repo.ExpensesByCategory(read.store(), range);
    __int128 expenses = 0;
    for (const auto& e : out.expensesByCategory) expenses += e.amount;
    out.expenses = Narrow(expenses);
    out.netProfit = Narrow(static_cast<__int128>(out.grossProfit) - out.expenses);
    return out;
}

}  // namespace kelvora::server::service
