#pragma once

#include <QCoroTask>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTimeZone>
#include <QWidget>
#include <functional>
#include <optional>

#include "components/reports/report_preview_dialog.h"
#include "core/records/order_model.h"
#include "core/report_forms/printable_report.h"
#include "receipts/report_receipt_controller.h"
#include "screens/reports/reports_db.h"
#include "screens/reports/reports_index.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace kelvora::app {

namespace platform {
class FileDialogs;
}

class AuthRepository;
class Box;
class Currency;
class DailySalesLineChart;
class GlossyButton;
class MonthlySalesBarChart;
class POSServerService;
class PrinterHub;
class ReportPanel;
class ResponsiveGrid;

struct SalesReportsDeps {
    POSServerService& server;
    AuthRepository& auth;
    const Box& configs;  // bConfigs: hours, currency, store block of the printout
    const Box& main;     // bMain: the default printer and the paper size
    PrinterHub& printers;
    platform::FileDialogs& fileDialogs;  // the preview's PDF and Excel downloads
    // The clock and the zone the business dates are worked out in. Default: the system's.
    std::function<QDateTime()> now = {};
    QTimeZone zone = QTimeZone::systemTimeZone();
    // The printout's options ("Printed:" moment, web address).
    ReportReceiptController::Options receiptOptions = {};
};

// The local sales overview (the day's, week's and month's sales, the seven-day trend, this
// month's weeks against last month's, the day's orders) and the printable reports (shift,
// shift expenses, weekly, monthly, product), each previewed before it is printed or saved.
// What is shown follows the signed-in staff member's rights; a manager or owner reads the whole
// store, anyone else only their own figures (the server keeps to the same scope).
class SalesReports : public QWidget {
    Q_OBJECT
  public:
    struct ReportOption {
        QString key, title, description;
    };

    SalesReports(ReportsSection section, SalesReportsDeps deps, QWidget* parent = nullptr);
    ~SalesReports() override;

    ReportsSection section() const { return section_; }
    QDate selectedDate() const { return selectedDate_; }
    // Picking a date in the picker: a new date reloads the overview.
    void pickDate(QDate date);
    void openDatePicker();

    // What the screen shows now.
    bool isLocked() const;
    QString scopeLabel() const { return scopeLabel_; }
    std::optional<QString> staffFilter() const { return staffFilter_; }
    QList<ReportOption> reportOptions() const { return options_; }
    QStringList cardTitles() const;
    QStringList chartTitles() const;
    QStringList chartSubtitles() const;
    bool hasTransactionsPanel() const;
    QStringList transactionLines() const;  // "Order #12 | Jan 15, 1:30 AM | 12.50"
    QString emptyTransactionsText() const;  // "" while orders are listed
    double daySales() const { return daySales_; }
    double weekSales() const { return weekSales_; }
    double monthSales() const { return monthSales_; }
    DailySales lastSevenDays() const { return lastSeven_; }
    QList<double> thisMonthWeeks() const { return thisMonthWeeks_; }
    QList<double> lastMonthWeeks() const { return lastMonthWeeks_; }
    QList<OrderModel> dayOrders() const { return dayOrders_; }
    // Loads finished since the screen opened (tests wait on it).
    int completedLoads() const { return completedLoads_; }
    QString busyReportKey() const { return busyKey_; }
    QWidget* reportTile(const QString& key) const;

    // Opens a report (a tile or its "Preview" button).
    void openReport(const QString& key);
    // The preview on show, or null.
    ReportPreviewDialog* openPreview() const { return preview_; }
    // Print from the preview on show.
    void printFromPreview();
    bool isPrinting() const { return printing_; }

  signals:
    void overviewLoaded();
    void previewShown();
    void previewClosed();

  private:
    struct Access;
    Access access() const;
    QDateTime now() const;
    void rebuild();
    void buildHeader(QVBoxLayout* page);
    void buildCards(QVBoxLayout* page);
    void buildPanel(QVBoxLayout* page);
    void buildOverviewRow(QVBoxLayout* page);
    void refreshFigures();
    void refreshTransactions();
    void resetFigures();
    QCoro::Task<void> loadOverview();
    QCoro::Task<void> runReport(QString key);
    QCoro::Task<std::optional<PrintableReportData>> buildReport(QString key);
    // Shows the preview of a report and completes when it is closed.
    QCoro::Task<void> presentPreview(QString title, PrintableReportData report);
    QCoro::Task<void> printReport(QString title, PrintableReportData report);
    void setPrinting(bool printing);

    ReportsSection section_;
    SalesReportsDeps deps_;
    QDate selectedDate_;
    QString scopeLabel_;
    std::optional<QString> staffFilter_;
    QString staffId_;
    bool manager_ = false;
    QList<ReportOption> options_;

    double daySales_ = 0, weekSales_ = 0, monthSales_ = 0;
    DailySales lastSeven_;
    QList<double> thisMonthWeeks_{0, 0, 0, 0}, lastMonthWeeks_{0, 0, 0, 0};
    QList<OrderModel> dayOrders_;
    quint64 loadGeneration_ = 0;
    int completedLoads_ = 0;

    QString busyKey_;
    QString previewTitle_;
    PrintableReportData previewReport_;
    QPointer<ReportPreviewDialog> preview_;
    bool printing_ = false;
    bool downloading_ = false;

    QWidget* body_ = nullptr;  // rebuilt when the staff member changes
    QLabel* headerDate_ = nullptr;
    QPushButton* dateButton_ = nullptr;
    QList<std::pair<QString, Currency*>> cards_;
    QList<std::pair<QString, QWidget*>> tiles_;
    QList<ReportPanel*> chartPanels_;
    DailySalesLineChart* lineChart_ = nullptr;
    MonthlySalesBarChart* barChart_ = nullptr;
    QWidget* transactions_ = nullptr;
    QVBoxLayout* transactionRows_ = nullptr;
    QLabel* emptyTransactions_ = nullptr;
    QStringList transactionLines_;
};

}  // namespace kelvora::app
