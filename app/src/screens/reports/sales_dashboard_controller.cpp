/*
 * Holds the chosen date range and hands out report loads for it, one cache for the dashboard and
 * one for profit and loss. Choosing a range or refreshing emits changed(); the next call of
 * dashboard() or profitLoss() then returns the cached load for those days or starts a new one
 * through run(). The caller gets the load at once, still in progress, and run() later writes the
 * answer or the error into that same object and queues another changed().
 */
#include "screens/reports/sales_dashboard_controller.h"

#include <QMetaObject>
#include <exception>

#include "services/pos_reports.h"

namespace kelvora::app {

QString reportRangePresetLabel(ReportRangePreset preset) {
    switch (preset) {
        case ReportRangePreset::today: return QStringLiteral("Today");
        case ReportRangePreset::yesterday: return QStringLiteral("Yesterday");
        case ReportRangePreset::thisWeek: return QStringLiteral("This week");
        case ReportRangePreset::thisMonth: return QStringLiteral("This month");
        case ReportRangePreset::lastMonth: return QStringLiteral("Last month");
        case ReportRangePreset::custom: return QStringLiteral("Custom");
    }
    return {};
}

QString reportFailureText(const QString& message) {
    static const QString kPrefix = QStringLiteral("Exception: ");
    return message.startsWith(kPrefix) ? message.mid(kPrefix.size()) : message;
}

SalesDashboardController::SalesDashboardController(DashboardLoader dashboard, ProfitLossLoader profitLoss, Clock clock,
                                                   QObject* parent)
    : QObject(parent),
      dashboardLoader_(std::move(dashboard)),
      profitLossLoader_(std::move(profitLoss)),
      clock_(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); })) {
    // Set in the body because rangeFor() asks clock_ for today's date, and clock_ is ready by now.
    range_ = rangeFor(ReportRangePreset::today);
}

std::unique_ptr<SalesDashboardController> SalesDashboardController::withClient(PosReports& reports, QObject* parent) {
    return std::make_unique<SalesDashboardController>(
        [&reports](QDate from, QDate to) { return reports.getSalesDashboard(from, to); },
        [&reports](QDate from, QDate to) { return reports.getProfitLoss(from, to); }, Clock{}, parent);
}

QDate SalesDashboardController::today() const { return clock_().date(); }

DateRange SalesDashboardController::rangeFor(ReportRangePreset preset) const {
    const QDate day = today();
    switch (preset) {
        case ReportRangePreset::today: return {day, day};
        case ReportRangePreset::yesterday: return {day.addDays(-1), day.addDays(-1)};
        // dayOfWeek() runs from 1 for Monday to 7 for Sunday, so the week starts on Monday: a
        // Wednesday goes back 2 days, a Monday none.
        case ReportRangePreset::thisWeek: return {day.addDays(-(day.dayOfWeek() - 1)), day};
        case ReportRangePreset::thisMonth: return {QDate(day.year(), day.month(), 1), day};
        case ReportRangePreset::lastMonth: {
            // Stepping back from the first of the month avoids clamping to a shorter month, and
            // January leads to December of the year before.
            const QDate first = QDate(day.year(), day.month(), 1).addMonths(-1);
            return {first, first.addMonths(1).addDays(-1)};
        }
        // Custom has no formula of its own, so it stands for the range already chosen.
        case ReportRangePreset::custom: return range_;
    }
    return range_;
}

void SalesDashboardController::selectPreset(ReportRangePreset preset) {
    if (preset == ReportRangePreset::custom) return;
    preset_ = preset;
    range_ = rangeFor(preset);
    emit changed();
}

void SalesDashboardController::selectCustom(DateRange range) {
    preset_ = ReportRangePreset::custom;
    // Ends given in reverse are swapped, so start is never after end and both orders share one
    // cache key.
    range_ = range.start <= range.end ? range : DateRange{range.end, range.start};
    emit changed();
}

// Views that still hold a dropped load keep it through their shared pointer.
void SalesDashboardController::refresh() {
    dashboards_.remove(cacheKey());
    profitLosses_.remove(cacheKey());
    emit changed();
}

QString SalesDashboardController::cacheKey() const {
    return range_.start.toString(Qt::ISODate) + QLatin1Char('|') + range_.end.toString(Qt::ISODate);
}

// A static coroutine with parameters taken by value: the loader and the load live in its own
// frame, so it can finish after the controller is gone. The controller is touched only through
// self, at the end.
template <typename T, typename Loader>
QCoro::Task<void> SalesDashboardController::run(QPointer<SalesDashboardController> self, Loader loader,
                                                std::shared_ptr<ReportLoad<T>> load, QDate from, QDate to) {
    try {
        // The loader is called inside the try, so an exception thrown before the first wait also
        // ends as a failed load.
        QCoro::Task<T> task = loader(from, to);
        T value = co_await std::move(task);
        load->value = std::move(value);
        load->state = ReportLoad<T>::State::finished;
    } catch (const UserFacingError& e) {
        load->error = reportFailureText(e.message());
        load->state = ReportLoad<T>::State::failed;
    } catch (const std::exception& e) {
        load->error = reportFailureText(QString::fromUtf8(e.what()));
        load->state = ReportLoad<T>::State::failed;
    }
    // Told on the next turn of the event loop, so that a view asking for a load is never
    // rebuilt from inside that call.
    if (self) QMetaObject::invokeMethod(self.data(), &SalesDashboardController::changed, Qt::QueuedConnection);
}

SalesDashboardController::DashboardLoadPtr SalesDashboardController::dashboard() {
    const QString key = cacheKey();
    if (auto it = dashboards_.constFind(key); it != dashboards_.constEnd()) return *it;
    auto load = std::make_shared<ReportLoad<SalesDashboard>>();
    // Stored before the request starts, so a second call during the wait gets this same load
    // instead of sending another request. The task returned by run() is dropped; the coroutine
    // runs on without it.
    dashboards_.insert(key, load);
    run<SalesDashboard>(QPointer<SalesDashboardController>(this), dashboardLoader_, load, range_.start, range_.end);
    return load;
}

SalesDashboardController::ProfitLossLoadPtr SalesDashboardController::profitLoss() {
    const QString key = cacheKey();
    if (auto it = profitLosses_.constFind(key); it != profitLosses_.constEnd()) return *it;
    auto load = std::make_shared<ReportLoad<ProfitLoss>>();
    profitLosses_.insert(key, load);
    run<ProfitLoss>(QPointer<SalesDashboardController>(this), profitLossLoader_, load, range_.start, range_.end);
    return load;
}

}  // namespace kelvora::app
