#pragma once

#include <QCoroTask>
#include <QDate>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "components/reports/report_download_buttons.h"
#include "core/records/vat_report_data.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace kelvora::app {

class Box;
class POSServerService;
namespace platform {
class FileDialogs;
}

// The monthly VAT report (More module "addon-vat-report"): output, input and payable VAT of one
// calendar month as the server computes them, and its download as PDF or XLSX. The last month
// picked always wins; a failed load shows its message and "Retry" with the month chip usable.
class VatReportIndex : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* kModuleId = "addon-vat-report";
    using MonthPicker = std::function<QCoro::Task<std::optional<QDate>>(QWidget* parent, QDate current)>;

    VatReportIndex(POSServerService& server, Box& configs, const Box& main, platform::FileDialogs& fileDialogs,
                   QWidget* parent = nullptr);

    // The month picker; the app's month picker (1 January 2020 to today) unless set.
    void setMonthPicker(MonthPicker picker) { picker_ = std::move(picker); }

    QDate selectedMonth() const { return month_; }
    const std::optional<VATReportData>& report() const { return report_; }
    const QString& failure() const { return failure_; }
    bool isLoading() const { return !report_ && failure_.isEmpty(); }

    // A new month (only its year and month count) and a load.
    void selectMonth(QDate month);
    QCoro::Task<void> pickMonth();
    void reload();

    QPushButton* monthChip() const { return chip_; }
    QWidget* body() const { return body_; }
    ReportDownloadButtons* downloadButtons() const { return buttons_; }

  signals:
    void settled();  // an answer or a failure is on screen

  private:
    QCoro::Task<void> load();
    void showState();

    POSServerService& server_;
    Box& configs_;
    const Box& main_;
    platform::FileDialogs& fileDialogs_;
    QDate month_;
    std::optional<VATReportData> report_;
    QString failure_;
    int generation_ = 0;
    MonthPicker picker_;

    QPushButton* chip_ = nullptr;
    QWidget* body_ = nullptr;
    QVBoxLayout* bodyLayout_ = nullptr;
    QPointer<ReportDownloadButtons> buttons_;
};

}  // namespace kelvora::app
