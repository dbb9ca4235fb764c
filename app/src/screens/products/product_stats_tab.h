#pragma once

#include <QChartView>
#include <QDate>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "components/common/date_range_dialog.h"
#include "components/reports/report_download_buttons.h"
#include "core/records/product_model.h"
#include "core/records/product_report_records.h"
#include "screens/products/catalogue_deps.h"

class QComboBox;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace kelvora::app {

// The product details' "Stats & Reports" tab: one product's sales, costs and profit over a
// period as the server computes them, a trend chart, a table by variant and the download of the
// same figures as a report. Only staff with reports.audit.read see figures.
class ProductStatsTab : public QWidget {
    Q_OBJECT
  public:
    enum class Period { today, week, month, thisMonth, all, custom };
    enum class State { denied, waiting, failed, shown };
    using RangePicker = std::function<QCoro::Task<std::optional<DateRange>>(QWidget* parent, std::optional<DateRange> current)>;

    // deps.fileDialogs must be set (the downloads save through it).
    ProductStatsTab(CatalogueDeps deps, POSProduct product, QWidget* parent = nullptr);

    // Another product (a different id) loads again.
    void setProduct(const POSProduct& product);
    // The custom range picker; the app's date-range dialog unless set (tests answer here).
    void setRangePicker(RangePicker picker) { picker_ = std::move(picker); }

    static QString periodLabel(Period period);
    // The dates sent for a period: calendar days back from `today`; none for all time.
    static std::pair<std::optional<QDate>, std::optional<QDate>> periodDates(Period period, QDate today,
                                                                           std::optional<DateRange> custom);
    // Figure cards per row: 3 from 760 px, 2 from 480, else 1.
    static int figureColumns(int width);

    Period period() const { return period_; }
    std::optional<DateRange> customRange() const { return custom_; }
    State state() const { return state_; }
    bool isBusy() const { return busyCount_ > 0; }
    const std::optional<ProductStatsReport>& report() const { return report_; }
    // The dates of the newest request (none for all time).
    std::pair<std::optional<QDate>, std::optional<QDate>> requestedDates() const { return requested_; }
    int requestCount() const { return requests_; }

    // What choosing a period in the menu does (the picker opens for custom dates).
    QCoro::Task<void> choosePeriod(Period period);
    void reload();

    QComboBox* periodMenu() const { return menu_; }
    QToolButton* refreshButton() const { return refresh_; }
    QPushButton* rangeButton() const { return rangeButton_; }
    QChartView* trendChart() const { return chart_; }
    ReportDownloadButtons* downloadButtons() const { return buttons_; }
    QWidget* body() const { return body_; }

  signals:
    // After every answer (figures or failure) that is shown.
    void settled();

  private:
    bool allowed() const;
    QCoro::Task<void> load();
    void showState();
    void refreshControls();
    void buildFigures(QVBoxLayout* column, const ProductStatsReport& report);
    void setBusy(bool busy);

    CatalogueDeps deps_;
    POSProduct product_;
    Period period_ = Period::month;
    std::optional<DateRange> custom_;
    State state_ = State::waiting;
    std::optional<ProductStatsReport> report_;
    std::pair<std::optional<QDate>, std::optional<QDate>> requested_;
    int generation_ = 0;
    int requests_ = 0;
    int busyCount_ = 0;
    bool requestedOnce_ = false;
    RangePicker picker_;

    QComboBox* menu_ = nullptr;
    QToolButton* refresh_ = nullptr;
    QPushButton* rangeButton_ = nullptr;
    QWidget* body_ = nullptr;
    QVBoxLayout* bodyLayout_ = nullptr;
    QLabel* denied_ = nullptr;
    QWidget* controls_ = nullptr;
    QPointer<QChartView> chart_;
    QPointer<ReportDownloadButtons> buttons_;
};

}  // namespace kelvora::app
