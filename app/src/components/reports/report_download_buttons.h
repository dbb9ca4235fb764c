#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/report_forms/printable_report.h"
#include "services/report_export_service.h"

namespace kelvora::app {

class GlossyButton;

// "Download PDF" and "Download Excel" for one report, with an optional trailing control (the
// preview's Print). One export at a time: a press while one runs, or while disabled, does
// nothing. The outcome is a green or red snack. Layout: with a trailing control and at least
// 520 px, three equal columns; else lines of buttons, side by side from 360 px, full width below,
// the trailing control on its own line.
class ReportDownloadButtons : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kSpacing = 12;
    static constexpr int kSideBySideWidth = 360;
    static constexpr int kOneRowWidth = 520;
    static constexpr int kButtonHeight = 48;

    ReportDownloadButtons(ReportExportService service, PrintableReportData report, QWidget* parent = nullptr);

    void setReport(PrintableReportData report) { report_ = std::move(report); }
    const PrintableReportData& report() const { return report_; }
    // Taken over by the buttons (reparented); null removes the one there.
    void setTrailing(QWidget* trailing);
    QWidget* trailing() const { return trailing_; }
    // Both buttons inactive (a caller sets it while it prints).
    void setButtonsDisabled(bool disabled);
    bool buttonsDisabled() const { return disabled_; }
    // Told true when an export starts and false when it ends. Without an owner, false comes only
    // while these buttons still exist; with one, whenever the owner still exists, so an owner that
    // dropped the buttons during an export (a product change) is never left busy.
    void setOnBusyChanged(std::function<void(bool)> onBusyChanged, QObject* owner = nullptr) {
        onBusyChanged_ = std::move(onBusyChanged);
        busyOwner_ = owner;
    }

    std::optional<ReportExportFormat> runningFormat() const { return running_; }
    bool isExporting() const { return running_.has_value(); }
    GlossyButton* pdfButton() const { return pdf_; }
    GlossyButton* excelButton() const { return excel_; }

    // What a press of the format's button does.
    void press(ReportExportFormat format);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  signals:
    // After an export ended (saved, cancelled or failed) while the buttons still exist.
    void exportFinished();

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    QCoro::Task<void> run(ReportExportFormat format);
    void refresh();
    void arrange(int width);
    QList<QRect> slotsFor(int width) const;

    ReportExportService service_;
    PrintableReportData report_;
    GlossyButton* pdf_;
    GlossyButton* excel_;
    QPointer<QWidget> trailing_;
    bool disabled_ = false;
    std::optional<ReportExportFormat> running_;
    std::function<void(bool)> onBusyChanged_;
    QPointer<QObject> busyOwner_;
};

}  // namespace kelvora::app
