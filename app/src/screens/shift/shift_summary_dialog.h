#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>

#include "components/common/modal_card.h"
#include "core/records/shift_model.h"
#include "services/print_configs.h"

class QPushButton;

namespace kelvora::app {

class Box;
class GlossyButton;
class ReportDownloadButtons;
namespace platform {
class FileDialogs;
}

// Sends the printable shift report of a closed shift to the given printer; throws on failure.
using ShiftReportPrinter = std::function<QCoro::Task<void>(const ShiftModel& shift, const PrinterDevice& printer)>;

// What the summary reads: the configuration box (currency and multiplier), the main box (the
// default printer) and, once the report builders are in, the printer of the shift report.
struct ShiftSummaryDeps {
    const Box* configs = nullptr;
    const Box* main = nullptr;
    ShiftReportPrinter printReport;
    // With the configuration box: the shift report's PDF and Excel downloads through these dialogs.
    platform::FileDialogs* fileDialogs = nullptr;
};

// "Shift Closed": the figures of a shift that has just been closed, at most 480 wide and at most
// the window's height less 48 (its content scrolls). "Done" closes it; "Print Report" prints
// the shift report. A click outside does not close it.
class ShiftSummaryDialog : public ModalCard {
    Q_OBJECT
  public:
    ShiftSummaryDialog(QWidget* anyWidgetOfWindow, const ShiftModel& shift, ShiftSummaryDeps deps);

    QPushButton* doneButton() const { return done_; }
    GlossyButton* printButton() const { return print_; }
    bool isPrinting() const { return printing_; }
    // The downloads of the shift report; null without file dialogs.
    ReportDownloadButtons* downloadButtons() const { return downloads_; }
    bool isDownloading() const { return downloading_; }
    // The value text of a row by its label ("Difference"), or an empty text.
    QString rowValue(const QString& label) const;
    QColor rowValueColor(const QString& label) const;

  private:
    QCoro::Task<void> handlePrint();
    void setPrinting(bool printing);

    ShiftModel shift_;
    ShiftSummaryDeps deps_;
    QPushButton* done_;
    GlossyButton* print_;
    ReportDownloadButtons* downloads_ = nullptr;
    bool printing_ = false;
    bool downloading_ = false;
};

// Shows the summary for the closed shift on the window of `context` and waits until it closes.
QCoro::Task<void> showShiftSummaryDialog(QWidget* context, ShiftModel closed, ShiftSummaryDeps deps);

}  // namespace kelvora::app
