#include "api/handlers/report_handler.h"

#include <charconv>
#include <nlohmann/json.hpp>
#include <variant>

#include "api/guards.h"
#include "api/handler_support.h"
#include "api/response.h"
#include "model/report.h"
#include "model/stock_report.h"
#include "service/interfaces.h"
#include "service/report_service.h"
#include "util/error.h"
#include "util/report_periods.h"

namespace kelvora::server::api {
namespace {

namespace r = reports;
using nlohmann::json;

constexpr const char* kMissingStaff = "missing authenticated staff";
constexpr int64_t kMaxRangeDays = 366;

// A day query: empty means the current business day (nothing), else YYYY-MM-DD.
std::optional<std::optional<r::Date>> DateQuery(const std::string& text) {
    if (text.empty()) return std::optional<r::Date>{};
    auto d = r::ParseDateText(text);
    if (!d) return std::nullopt;
    return std::optional<r::Date>{*d};
}

std::optional<std::optional<std::chrono::year_month>> MonthQuery(const std::string& text) {
    if (text.empty()) return std::optional<std::chrono::year_month>{};
    auto m = r::ParseMonthText(text);
    if (!m) return std::nullopt;
    return std::optional<std::chrono::year_month>{*m};
}

// The whole text as a decimal integer; `fallback` when absent or not one.
int64_t IntQuery(const std::string& text, int64_t fallback) {
    int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return fallback;
    return v;
}

struct DateRange {
    r::Date from, to;
};

// `from` and `to` as dates, `to` on or after `from`, at most a year apart; else the message.
std::variant<DateRange, std::string> ReportDates(const Context& ctx) {
    auto from = r::ParseDateText(ctx.Query("from"));
    if (!from) return std::string("from must be a date (YYYY-MM-DD)");
    auto to = r::ParseDateText(ctx.Query("to"));
    if (!to) return std::string("to must be a date (YYYY-MM-DD)");
    const int64_t days = r::DaysBetween(*from, *to);
    if (days < 0) return std::string("to must be on or after from");
    if (days > kMaxRangeDays) return std::string("choose a range of a year or less");
    return DateRange{*from, *to};
}

// The staff filter of a scoped report, or nothing after answering 400 without a signed-in member.
std::optional<service::ReportStaffFilter> ScopedStaff(Context& ctx) {
    const model::Staff* staff = ctx.GetAuthenticatedStaff();
    if (!staff) {
        response::Error(ctx, 400, kMissingStaff);
        return std::nullopt;
    }
    if (staff->role == model::kRoleOwner || staff->role == model::kRoleManager) {
        std::string asked = ctx.Query("staffId");
        if (asked.empty()) return service::ReportStaffFilter{};
        return service::ReportStaffFilter{asked};
    }
    return service::ReportStaffFilter{staff->id};
}

// Runs a report whose failures answer 400 with their text (404 for a missing record when asked).
template <class F>
void Answer400(Context& ctx, F&& run) {
    try {
        response::JSON(ctx, 200, model::ToJson(run()));
    } catch (const std::exception& e) {
        AnswerRefusal(ctx, e);
    }
}

// Runs a report whose failures answer 500 "Internal server error".
template <class F>
void Answer500(Context& ctx, const char* what, F&& run) {
    try {
        response::JSON(ctx, 200, model::ToJson(run()));
    } catch (const std::exception& e) {
        AnswerInternalFailure(ctx, what, e);
    }
}

// Runs a report of one row per product, written straight as JSON text: a catalogue of a few
// hundred thousand products is too long a list to build as a tree first. Failures answer as
// Answer500 does when `what` names the report, else as Answer400.
template <class F>
void AnswerLongReport(Context& ctx, const char* what, F&& run) {
    std::string body;
    try {
        const auto report = run();
        body = "{\"data\":";
        model::AppendJsonText(body, report);
        body += ",\"success\":true}";
    } catch (const std::exception& e) {
        if (what) return AnswerInternalFailure(ctx, what, e);
        return AnswerRefusal(ctx, e);
    }
    ctx.Send(200, std::move(body), kJsonType);
}

}  // namespace

void ReportHandler::GetSalesDashboard(Context& ctx) {
    auto dates = ReportDates(ctx);
    if (auto* msg = std::get_if<std::string>(&dates)) return response::Error(ctx, 400, *msg);
    const auto range = std::get<DateRange>(dates);
    Answer500(ctx, "sales dashboard", [&] { return reports_.GetSalesDashboard(range.from, range.to); });
}

void ReportHandler::GetProfitLoss(Context& ctx) {
    auto dates = ReportDates(ctx);
    if (auto* msg = std::get_if<std::string>(&dates)) return response::Error(ctx, 400, *msg);
    const auto range = std::get<DateRange>(dates);
    Answer500(ctx, "profit and loss", [&] { return reports_.GetProfitLoss(range.from, range.to); });
}

void ReportHandler::GetStockReport(Context& ctx) {
    const int64_t days = IntQuery(ctx.Query("days"), 30);
    const int64_t cover = IntQuery(ctx.Query("cover"), 14);
    if (days < 7 || days > 365) return response::Error(ctx, 400, "days must be between 7 and 365");
    if (cover < 1 || cover > 180) return response::Error(ctx, 400, "cover must be between 1 and 180");
    AnswerLongReport(ctx, "stock report",
                     [&] { return reports_.GetStockReport(days, cover, timetext::Clock::now()); });
}

void ReportHandler::GetDailySalesReport(Context& ctx) {
    auto day = DateQuery(ctx.Query("date"));
    if (!day) return response::Error(ctx, 400, "invalid date");
    auto staff = ScopedStaff(ctx);
    if (!staff) return;
    Answer400(ctx, [&] { return reports_.GetDailySalesReport(*day, *staff); });
}

void ReportHandler::GetMonthlySalesReport(Context& ctx) {
    auto month = MonthQuery(ctx.Query("month"));
    if (!month) return response::Error(ctx, 400, "invalid month");
    auto staff = ScopedStaff(ctx);
    if (!staff) return;
    Answer400(ctx, [&] { return reports_.GetMonthlySalesReport(*month, *staff); });
}

void ReportHandler::GetShiftSalesReport(Context& ctx) {
    auto day = DateQuery(ctx.Query("date"));
    if (!day) return response::Error(ctx, 400, "invalid date");
    auto staff = ScopedStaff(ctx);
    if (!staff) return;
    // Expenses only for a member who may read them; a failed check counts as no.
    bool withExpenses = false;
    if (auto store = ctx.GetLicenseID()) {
        try {
            withExpenses = permissions_.HasPermission(*store, ctx.GetAuthenticatedStaff()->id, kReportsShiftExpensesKey);
        } catch (const std::exception&) {
            withExpenses = false;
        }
    }
    Answer400(ctx, [&] { return reports_.GetShiftSalesReport(*day, *staff, withExpenses); });
}

void ReportHandler::GetShiftExpenseReport(Context& ctx) {
    auto day = DateQuery(ctx.Query("date"));
    if (!day) return response::Error(ctx, 400, "invalid date");
    auto staff = ScopedStaff(ctx);
    if (!staff) return;
    Answer400(ctx, [&] { return reports_.GetShiftExpenseReport(*day, *staff); });
}

void ReportHandler::GetWeeklyCurrentUserReport(Context& ctx) {
    auto day = DateQuery(ctx.Query("date"));
    if (!day) return response::Error(ctx, 400, "invalid date");
    const model::Staff* staff = ctx.GetAuthenticatedStaff();
    if (!staff) return response::Error(ctx, 401, kMissingStaff);
    Answer400(ctx, [&] { return reports_.GetWeeklyCurrentUserReport(*day, staff->id); });
}

void ReportHandler::GetProductSalesReport(Context& ctx) {
    auto month = MonthQuery(ctx.Query("month"));
    if (!month) return response::Error(ctx, 400, "invalid month");
    AnswerLongReport(ctx, nullptr, [&] { return reports_.GetProductSalesReport(*month); });
}

void ReportHandler::GetProductStats(Context& ctx) {
    const r::BusinessDay calendar{};
    const r::Date today = r::LocalDate(timetext::Clock::now());
    const r::TimePoint to = r::DayStart(r::AddDays(today, 1), calendar);
    std::optional<r::TimePoint> from = r::DayStart(r::AddDays(today, -29), calendar);
    std::optional<r::TimePoint> end = to;
    const std::string fromText = ctx.Query("from"), toText = ctx.Query("to");
    if (ctx.Query("range") == "all") {
        from.reset();
    } else if (!fromText.empty() || !toText.empty()) {
        auto f = r::ParseDateText(fromText);
        if (!f) return response::Error(ctx, 400, "invalid from date");
        auto t = r::ParseDateText(toText);
        if (!t || r::DaysBetween(*f, *t) < 0 || r::DaysBetween(*t, today) < 0) {
            return response::Error(ctx, 400, "invalid to date");
        }
        from = r::DayStart(*f, calendar);
        end = r::DayStart(r::AddDays(*t, 1), calendar);
    }
    try {
        response::JSON(ctx, 200, model::ToJson(reports_.GetProductStats(ctx.Param("productID"), from, *end)));
    } catch (const std::exception& e) {
        if (IsRecordNotFound(e)) return response::Error(ctx, 404, "product not found");
        AnswerRefusal(ctx, e);
    }
}

void ReportHandler::GetVATReport(Context& ctx) {
    const int64_t year = IntQuery(ctx.Query("year"), 0);
    const int64_t month = IntQuery(ctx.Query("month"), 0);
    r::Period period;
    if (year >= 1900 && year <= 2200 && month >= 1 && month <= 12) {
        const std::chrono::year_month ym{std::chrono::year(static_cast<int>(year)),
                                         std::chrono::month(static_cast<unsigned>(month))};
        period = r::MonthBounds(ym, r::BusinessDay{});
    } else {
        const std::string startText = ctx.Query("startDate"), endText = ctx.Query("endDate");
        if (startText.empty() || endText.empty()) {
            return response::Error(ctx, 400, "year/month or startDate/endDate is required");
        }
        auto start = r::ParseZonedTime(startText);
        if (!start) return response::Error(ctx, 400, "invalid startDate");
        auto end = r::ParseZonedTime(endText);
        if (!end) return response::Error(ctx, 400, "invalid endDate");
        period = {start->instant, end->instant};
    }
    Answer400(ctx, [&] { return reports_.GetVATReport(period); });
}

void ReportHandler::GetReconciliationReport(Context& ctx) {
    const std::string startText = ctx.Query("startDate"), endText = ctx.Query("endDate");
    if (startText.empty() || endText.empty()) {
        return response::Error(ctx, 400, "startDate and endDate are required");
    }
    auto start = r::ParseZonedTime(startText);
    if (!start) return response::Error(ctx, 400, "invalid startDate");
    auto end = r::ParseZonedTime(endText);
    if (!end) return response::Error(ctx, 400, "invalid endDate");
    Answer400(ctx, [&] { return reports_.GetReconciliationReport(*start, *end); });
}

void RegisterReportRoutes(RouteGroup& g, ReportHandler& h, service::PermissionService& permissions) {
    auto guard = [&](const char* key) { return RequirePermission(permissions, key); };
    auto call = [&h](void (ReportHandler::*fn)(Context&)) { return [&h, fn](Context& ctx) { (h.*fn)(ctx); }; };
    g.Get("/reports/dashboard", guard(kReportsDashboardKey), call(&ReportHandler::GetSalesDashboard));
    g.Get("/reports/stock", guard(kReportsStockKey), call(&ReportHandler::GetStockReport));
    g.Get("/reports/profit-loss", guard(kReportsProfitKey), call(&ReportHandler::GetProfitLoss));
    g.Get("/reports/daily", guard(kReportsDailyKey), call(&ReportHandler::GetDailySalesReport));
    g.Get("/reports/shift", guard(kReportsDailyKey), call(&ReportHandler::GetShiftSalesReport));
    g.Get("/reports/shift-expenses", guard(kReportsShiftExpensesKey), call(&ReportHandler::GetShiftExpenseReport));
    g.Get("/reports/weekly/current-user", guard(kReportsDailyKey), call(&ReportHandler::GetWeeklyCurrentUserReport));
    g.Get("/reports/monthly", guard(kReportsMonthlyKey), call(&ReportHandler::GetMonthlySalesReport));
    g.Get("/reports/products", guard(kReportsProductsKey), call(&ReportHandler::GetProductSalesReport));
    g.Get("/reports/products/:productID/stats", guard(kReportsProductsKey), call(&ReportHandler::GetProductStats));
    g.Get("/reports/vat", guard(kReportsVatKey), call(&ReportHandler::GetVATReport));
    g.Get("/reports/reconciliation", guard(kReportsReconciliationKey), call(&ReportHandler::GetReconciliationReport));
}

RouteRegistrar ReportRoutes(ReportHandler& handler, service::PermissionService& permissions) {
    return [&handler, &permissions](RouteGroup& group) { RegisterReportRoutes(group, handler, permissions); };
}

}  // namespace kelvora::server::api
