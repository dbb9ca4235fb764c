// The sales dashboard: key figures of a range of business days and of the period before it, the
// sales curve (by hour for one day, else by day), takings by payment method, the best products and
// categories, and the sales of each staff member.
#include "repository/dashboard_report_repository.h"
#include "service/report_read.h"

namespace kelvora::server::service {
namespace {

namespace r = reports;

constexpr int64_t kTopBuckets = 10;
constexpr int64_t kHourNs = 3600LL * 1000000000LL;

model::DashboardSummary WithAverage(model::DashboardSummary s) {
    s.averageSale = s.orders > 0 ? s.netSales / s.orders : 0;
    return s;
}

std::vector<model::DashboardBucket> Buckets(const std::vector<repository::ItemGroup>& groups, const char* fallback) {
    std::vector<model::DashboardBucket> out;
    for (const auto& g : groups) {
        out.push_back({g.key, g.label.empty() ? fallback : g.label, g.amount, g.orders, g.quantity});
    }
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
    out.current = WithAverage(repo.Summary(read.store(), range));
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
    const int64_t startNs = r::Ns(range.start);
    for (const auto& order : repo.OrderPoints(read.store(), range)) {
        int64_t index = -1;
        if (out.hourly) {
            index = (order.createdNs - startNs) / kHourNs;
        } else {
            const auto created = r::TimePoint(std::chrono::duration_cast<r::TimePoint::duration>(
                std::chrono::nanoseconds(order.createdNs)));
            index = r::DaysBetween(from, r::BusinessDateOf(created, read.day()));
        }
        if (index < 0 || index >= static_cast<int64_t>(out.series.size())) continue;
        out.series[static_cast<size_t>(index)].netSales += order.netSales;
        out.series[static_cast<size_t>(index)].orders += 1;
    }

    for (const auto& p : repo.Payments(read.store(), range)) {
        out.byPayment.push_back({p.method, r::HumanizeKey(p.method), p.amount, p.count, 0});
    }
    out.topProducts = Buckets(repo.TopProducts(read.store(), range, kTopBuckets), "");
    out.topCategories = Buckets(repo.TopCategories(read.store(), range, kTopBuckets), "Uncategorized");
    out.byStaff = repo.Staff(read.store(), range);
    for (auto& s : out.byStaff) {
        if (s.name.empty()) s.name = "Unknown";
    }
    return out;
}

}  // namespace kelvora::server::service
