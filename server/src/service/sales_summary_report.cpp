// The sales summaries (daily, monthly with weekly buckets, the weekly report of one staff member,
// the shift report) and the shift expense report.
#include <unordered_map>

#include "repository/report_sales_repository.h"
#include "service/report_read.h"
#include "util/error.h"
#include "util/money_limits.h"

namespace kelvora::server::service {
namespace {

namespace r = reports;
using repository::ReportSalesRepository;

std::string OrderTypeLabel(const std::string& type) {
    if (type == "pickup") return "Pickup";
    if (type == "in_shop") return "In Shop";
    if (type == "delivery") return "Delivery";
    // Any other type falls back to a label made from its key, so it still appears in the
    // breakdown.
    return r::HumanizeKey(type);
}

// An empty string counts as no filter, as it does in LoadStaff, so the echoed staffId is either
// absent or non-empty.
std::optional<std::string> EchoFilter(const ReportStaffFilter& staff) {
    if (!staff || staff->empty()) return std::nullopt;
    return staff;
}

// The staff who opened a shift in the period; with a filter naming someone who opened none, that
// member alone (when the store has them).
std::vector<model::ReportStaffSummary> LoadStaff(ReportSalesRepository& repo, int64_t store, const r::Period& period,
                                                 const ReportStaffFilter& staff) {
    auto list = repo.ShiftStaff(store, period, staff);
    // Without this fallback a member who opened no shift in the period would look unknown, and
    // GetWeeklyCurrentUserReport would refuse the request.
    if (list.empty() && staff && !staff->empty()) {
        try {
            if (auto member = repo.StaffMember(store, *staff)) list.push_back(*member);
        } catch (const std::exception&) {
            // an unreadable staff row leaves the list empty
        }
    }
    return list;
}

}  // namespace

model::DailySalesReportResponse ReportService::GetDailySalesReport(std::optional<r::Date> day,
                                                                   const ReportStaffFilter& staff) {
    // Declared before repo, which is built on its connection, so that repo is destroyed first.
    Read read(pool_, store_);
    ReportSalesRepository repo(read.db());
    const r::Date date = read.DateOr(day);
    const r::Period period = r::DayBounds(date, read.day());
    model::DailySalesReportResponse out;
    out.businessDate = r::DateText(date);
    out.staffId = EchoFilter(staff);
    // Totals and payment breakdown are asked for with the same period and filter, so the two
    // describe the same selection.
    out.totals = repo.OrderSummary(read.store(), period, staff);
    out.paymentBreakdown = repo.PaymentBreakdown(read.store(), period, staff);
    return out;
}

model::MonthlySalesReportResponse ReportService::GetMonthlySalesReport(std::optional<std::chrono::year_month> month,
                                                                       const ReportStaffFilter& staff) {
    Read read(pool_, store_);
    ReportSalesRepository repo(read.db());
    const r::Date today = read.DateOr(std::nullopt);
    // Without a month the report covers the one that holds the current date, which may still be
    // running.
    const std::chrono::year_month ym = month ? *month : std::chrono::year_month(today.year(), today.month());
    const r::Period period = r::MonthBounds(ym, read.day());
    model::MonthlySalesReportResponse out;
    out.month = r::MonthText(ym);
    out.staffId = EchoFilter(staff);
    out.totals = repo.OrderSummary(read.store(), period, staff);
    // The calendar supplies the length, so February 2024 ends on the 29th and gets a fifth bucket
    // holding that single day.
    const unsigned lastDay = static_cast<unsigned>((ym / std::chrono::last).day());
    // Buckets are runs of seven days counted from the 1st, not calendar weeks: a month of 31 days
    // gives 1-7, 8-14, 15-21, 22-28 and 29-31, and one of 28 days exactly four.
    for (unsigned k = 1, first = 1; first <= lastDay; ++k, first += 7) {
        const unsigned last = std::min(first + 6, lastDay);
        const r::Date from = ym / std::chrono::day(first);
        const r::Date to = ym / std::chrono::day(last);
        // Both ends use the same read.day() setting as the month's own period, so a bucket follows
        // the same day boundary as the totals above it.
        const r::Period bucket{r::DayStart(from, read.day()), r::DayBounds(to, read.day()).end};
        // One more query for each bucket, four or five in a month; a bucket without orders is
        // still listed.
        const auto totals = repo.OrderSummary(read.store(), bucket, staff);
        out.weeklySales.push_back(
            {"Week " + std::to_string(k), r::DateText(from), r::DateText(to), totals.orderCount, totals.netSales});
    }
    out.paymentBreakdown = repo.PaymentBreakdown(read.store(), period, staff);
    return out;
}

model::WeeklyCurrentUserReportResponse ReportService::GetWeeklyCurrentUserReport(std::optional<r::Date> day,
                                                                                 const std::string& staffId) {
    // LoadStaff takes an empty id for no filter, so it has to be turned away here or the report
    // would not be tied to one member.
    if (staffId.empty()) throw InvalidError(kReportStaffIDRequired);
    Read read(pool_, store_);
    ReportSalesRepository repo(read.db());
    const r::Date monday = r::WeekStart(read.DateOr(day));
    const r::Period week = r::WeekBounds(monday, read.day());
    const ReportStaffFilter filter = staffId;
    model::WeeklyCurrentUserReportResponse out;
    out.totals = repo.OrderSummary(read.store(), week, filter);
    out.paymentBreakdown = repo.PaymentBreakdown(read.store(), week, filter);
    for (const auto& t : repo.OrderTypeBreakdown(read.store(), week, filter)) {
        // The raw type is kept beside its label, so a reader can tell types apart without relying
        // on the wording.
        out.orderTypeBreakdown.push_back({t.orderType, OrderTypeLabel(t.orderType), t.amount, t.count});
    }
    auto staff = LoadStaff(repo, read.store(), week, filter);
    // Reached when the member opened no shift in the week and the direct lookup found nobody or
    // failed. A known member without shifts still gets a report.
    if (staff.empty()) throw InvalidError(kReportStaffNotFound);
    out.staff = staff.front();
    // Each day has its own query and its own entry, so the list holds seven entries even when some
    // days had no orders.
    for (int i = 0; i < 7; ++i) {
        const r::Date d = r::AddDays(monday, i);
        const auto totals = repo.OrderSummary(read.store(), r::DayBounds(d, read.day()), filter);
        out.dailySales.push_back({r::WeekdayLabel(d), r::DateText(d), totals.orderCount, totals.netSales});
    }
    out.startDate = r::DateText(monday);
    // The end date is the last day included, not the day after: a week that starts on 2025-03-10
    // ends on 2025-03-16.
    out.endDate = r::DateText(r::AddDays(monday, 6));
    return out;
}

model::ShiftSalesReportResponse ReportService::GetShiftSalesReport(std::optional<r::Date> day,
                                                                   const ReportStaffFilter& staff,
                                                                   bool includeExpenses) {
    Read read(pool_, store_);
    ReportSalesRepository repo(read.db());
    const r::Date date = read.DateOr(day);
    const r::Period period = r::DayBounds(date, read.day());
    model::ShiftSalesReportResponse out;
    out.businessDate = r::DateText(date);
    out.totals = repo.OrderSummary(read.store(), period, staff);
    out.paymentBreakdown = repo.PaymentBreakdown(read.store(), period, staff);
    out.staff = LoadStaff(repo, read.store(), period, staff);
    out.shifts = repo.ShiftTotals(read.store(), period, staff);
    out.cashMovements = repo.ShiftCashMovements(read.store(), period, staff);
    // When expenses are not asked for the query is skipped and expenseSummary keeps its default
    // value.
    if (includeExpenses) out.expenseSummary = repo.ExpenseSummary(read.store(), period, staff);
    return out;
}

model::ShiftExpenseReportResponse ReportService::GetShiftExpenseReport(std::optional<r::Date> day,
                                                                       const ReportStaffFilter& staff) {
    Read read(pool_, store_);
    ReportSalesRepository repo(read.db());
    const r::Date date = read.DateOr(day);
    const r::Period period = r::DayBounds(date, read.day());
    model::ShiftExpenseReportResponse out;
    out.businessDate = r::DateText(date);
    out.staff = LoadStaff(repo, read.store(), period, staff);
    // Taken from ShiftTotals because the expense items say nothing about a shift without expenses.
    out.shiftCount = repo.ShiftTotals(read.store(), period, staff).shiftCount;
    out.items = repo.ShiftExpenseItems(read.store(), period, staff);
    // Maps a category to its index in out.byCategory. An index stays valid when push_back
    // reallocates the vector, where a pointer would not.
    std::unordered_map<std::string, size_t> bucketOf;
    for (const auto& item : out.items) {
        out.totalCount += 1;
        money::AddTo(out.totalAmount, item.amount);
        // Every source other than "credit" counts as cash, so each item goes into the total and
        // exactly one of the two amounts.
        if (item.paymentSource == "credit") {
            money::AddTo(out.creditAmount, item.amount);
        } else {
            money::AddTo(out.cashAmount, item.amount);
        }
        // The index offered is the slot push_back fills if the category is new; for a known one
        // emplace keeps the stored index and fresh is false. Items fuel 500, rent 2000, fuel 300
        // give fuel at index 0 with 800 and count 2, and rent at index 1 with 2000 and count 1.
        // Buckets therefore stand in order of first appearance.
        auto [it, fresh] = bucketOf.emplace(item.category, out.byCategory.size());
        if (fresh) {
            // The category stays as stored, even when empty; only the label falls back to "other".
            out.byCategory.push_back(
                {item.category, item.category.empty() ? "other" : item.category, item.amount, 1});
        } else {
            money::AddTo(out.byCategory[it->second].amount, item.amount);
            out.byCategory[it->second].count += 1;
        }
    }
    // Until here the label holds the raw key, so the conversion runs once for each category and
    // not for each item.
    for (auto& bucket : out.byCategory) bucket.label = r::HumanizeKey(bucket.label);
    return out;
}

}  // namespace kelvora::server::service
