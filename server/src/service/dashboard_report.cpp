// The sales dashboard: key figures of a range of business days and of the period before it, the
// sales curve (by hour for one day, else by day), takings by payment method, the best products and
// categories, and the sales of each staff member.
#include <algorithm>
#include <map>
#include <optional>

#include "repository/dashboard_report_repository.h"
#include "repository/report_sql.h"
#include "service/report_read.h"
#include "util/money_limits.h"

namespace kelvora::server::service {
namespace {

namespace r = reports;
using repository::reportsql::Narrow;

constexpr int64_t kTopBuckets = 10;
constexpr int64_t kHourNs = 3600LL * 1000000000LL;

void Add(model::DashboardSummary& to, const model::DashboardSummary& group) {
    to.orders += group.orders;
    to.grossSales = Narrow(static_cast<__int128>(to.grossSales) + group.grossSales);
    to.discounts = Narrow(static_cast<__int128>(to.discounts) + group.discounts);
    to.refunds = Narrow(static_cast<__int128>(to.refunds) + group.refunds);
    to.netSales = Narrow(static_cast<__int128>(to.netSales) + group.netSales);
    to.tax = Narrow(static_cast<__int128>(to.tax) + group.tax);
}

model::DashboardSummary WithAverage(model::DashboardSummary s) {
    s.averageSale = s.orders > 0 ? s.netSales / s.orders : 0;
    return s;
}

// A group without a label shows the fallback.
std::vector<model::DashboardBucket> Labelled(std::vector<model::DashboardBucket> groups, const char* fallback) {
    for (auto& g : groups) {
        if (g.label.empty()) g.label = fallback;
    }
    return groups;
}

// The summary of every group.
model::DashboardSummary Total(const std::vector<repository::HourStaffTotal>& groups) {
    model::DashboardSummary t;
    for (const auto& g : groups) Add(t, g.sums);
    return t;
}

// Sales per opening staff member, highest net sales first (ties: no staff member first, then by id);
// "Unknown" without a staff row.
std::vector<model::DashboardStaff> ByStaff(const std::vector<repository::HourStaffTotal>& groups) {
    std::map<std::optional<std::string>, std::pair<std::string, model::DashboardSummary>> byId;
    for (const auto& g : groups) {
        auto& [name, sums] = byId[g.staffId];
        if (g.staffName > name) name = g.staffName;
        Add(sums, g.sums);
    }
    std::vector<model::DashboardStaff> out;
    for (const auto& [id, named] : byId) {
        const auto& [name, sums] = named;
        out.push_back({id.value_or(""), name.empty() ? "Unknown" : name, sums.orders, sums.netSales, sums.discounts,
                       sums.refunds});
    }
    // byId is ordered by id with no staff member first, so a stable sort keeps that order in ties.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.netSales > b.netSales; });
    return out;
}

}  // namespace

model::SalesDashboard ReportService::GetSalesDashboard(r::Date from, r::Date to) {
    Read read(pool_, store_);
    repository::DashboardReportRepository repo(read.db());
    const auto periods = r::DashboardRange(from, to, read.day());
    const r::Period& range = periods.range;
    model::SalesDashboard out;
    out.from = timetext::ToRfc3339(range.start);
    out.to = timetext::ToRfc3339(range.end);
    out.hourly = periods.days == 1;
    const auto groups = repo.HourStaffTotals(read.store(), range);
    out.current = WithAverage(Total(groups));
    out.previous = WithAverage(repo.Summary(read.store(), periods.previous));

    // The curve: one point per hour of the day (23 or 25 when the clocks change) or per day.
    std::vector<r::TimePoint> starts;
    if (out.hourly) {
        for (auto t = range.start; t <= range.end; t += std::chrono::hours(1)) starts.push_back(t);
    } else {
        for (int64_t i = 0; i < periods.days; ++i) starts.push_back(r::DayStart(r::AddDays(from, i), read.day()));
    }
    out.series.reserve(starts.size());
    for (const auto& s : starts) out.series.push_back({timetext::ToRfc3339(s), 0, 0});
    // Hours after the range start, then (by day) the point whose day holds that hour.
    std::vector<int64_t> hourOfPoint;
    for (const auto& s : starts) hourOfPoint.push_back((r::Ns(s) - r::Ns(range.start)) / kHourNs);
    size_t point = 0;
    for (const auto& g : groups) {  // by hour
        if (g.hour < 0) continue;
        while (point + 1 < hourOfPoint.size() && hourOfPoint[point + 1] <= g.hour) ++point;
        if (hourOfPoint[point] > g.hour) continue;
        out.series[point].netSales += g.sums.netSales;
        out.series[point].orders += g.sums.orders;
    }

    for (const auto& p : repo.Payments(read.store(), range)) {
        out.byPayment.push_back({p.method, r::HumanizeKey(p.method), p.amount, p.count, 0});
    }
    auto top = repo.TopProductsAndCategories(read.store(), range, kTopBuckets);
    out.topProducts = std::move(top.products);
    out.topCategories = Labelled(std::move(top.categories), "Uncategorized");
    out.byStaff = ByStaff(groups);
    return out;
}

}  // namespace kelvora::server::service
