#pragma once

#include <QCoroTask>
#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "components/common/date_range_dialog.h"
#include "core/records/report_records.h"

namespace kelvora::app {

class PosReports;

enum class ReportRangePreset { today, yesterday, thisWeek, thisMonth, lastMonth, custom };
QString reportRangePresetLabel(ReportRangePreset preset);
inline constexpr ReportRangePreset kReportRangePresets[] = {ReportRangePreset::today,     ReportRangePreset::yesterday,
                                                            ReportRangePreset::thisWeek,  ReportRangePreset::thisMonth,
                                                            ReportRangePreset::lastMonth, ReportRangePreset::custom};

// One load of a report: in progress until the answer is in, then finished or failed. Views hold
// it by pointer; an answer that arrives after its entry left the cache changes only this copy.
template <typename T>
struct ReportLoad {
    enum class State { loading, finished, failed };
    State state = State::loading;
    std::optional<T> value;
    QString error;  // the failure's message, a leading "Exception: " removed
};

// The range and the cached loads that the Overview, Sales and Profit & Loss tabs share. Ranges are
// days (both ends inclusive); presets are worked out by calendar arithmetic on today's date, so a
// daylight-saving change never moves a day. A load is cached under its range's days until
// refresh() drops it; nothing expires by time.
class SalesDashboardController : public QObject {
    Q_OBJECT
public:
    using DashboardLoader = std::function<QCoro::Task<SalesDashboard>(QDate, QDate)>;
    using ProfitLossLoader = std::function<QCoro::Task<ProfitLoss>(QDate, QDate)>;
    using Clock = std::function<QDateTime()>;
    using DashboardLoadPtr = std::shared_ptr<const ReportLoad<SalesDashboard>>;
    using ProfitLossLoadPtr = std::shared_ptr<const ReportLoad<ProfitLoss>>;

    // No clock: the system's local time.
    SalesDashboardController(DashboardLoader dashboard, ProfitLossLoader profitLoss, Clock clock = {},
                             QObject* parent = nullptr);
    // The loaders of the reports client (which must outlive the controller).
    static std::unique_ptr<SalesDashboardController> withClient(PosReports& reports, QObject* parent = nullptr);

    DateRange rangeFor(ReportRangePreset preset) const;
    void selectPreset(ReportRangePreset preset);  // ignores custom
    void selectCustom(DateRange range);
    void refresh();  // drops the current range's loads of both caches

    ReportRangePreset preset() const { return preset_; }
    DateRange range() const { return range_; }
    QString cacheKey() const;

    // The cached load of the current range, started when there is none.
    DashboardLoadPtr dashboard();
    ProfitLossLoadPtr profitLoss();

    QDate today() const;

signals:
    void changed();

private:
    template <typename T, typename Loader>
    static QCoro::Task<void> run(QPointer<SalesDashboardController> self, Loader loader,
                                 std::shared_ptr<ReportLoad<T>> load, QDate from, QDate to);

    DashboardLoader dashboardLoader_;
    ProfitLossLoader profitLossLoader_;
    Clock clock_;
    ReportRangePreset preset_ = ReportRangePreset::today;
    DateRange range_;
    QHash<QString, std::shared_ptr<ReportLoad<SalesDashboard>>> dashboards_;
    QHash<QString, std::shared_ptr<ReportLoad<ProfitLoss>>> profitLosses_;
};

// A failure's text as the report tabs show it: a leading "Exception: " removed.
QString reportFailureText(const QString& message);

}  // namespace kelvora::app
