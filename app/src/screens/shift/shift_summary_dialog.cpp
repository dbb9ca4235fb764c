/*
 * Lays out the figures of a closed shift once, in the constructor, and then handles printing and
 * downloading its report. The dialog keeps its own copy of the shift for the later print.
 * printing_ and downloading_ work together: "Done" is enabled only while both are false, so each
 * path that changes one flag also has to consider the other. The row lookups find values again
 * through the labels' object and accessible names.
 */
#include "screens/shift/shift_summary_dialog.h"

#include "components/reports/report_download_buttons.h"
#include "core/report_forms/report_builders.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include "components/common/glossy_button.h"
#include "components/common/toast.h"
#include "screens/shift/shift_rows.h"
#include "services/main_db.h"
#include "services/receipt_configs.h"
#include "theme/theme.h"
#include "utils/price.h"

namespace kelvora::app {

namespace {

const QString kSummaryTime = QStringLiteral("dd MMM yyyy, hh:mm AP");

}  // namespace

ShiftSummaryDialog::ShiftSummaryDialog(QWidget* anyWidgetOfWindow, const ShiftModel& shift, ShiftSummaryDeps deps)
    : ModalCard(anyWidgetOfWindow, 480, /*dismissible=*/false), shift_(shift), deps_(std::move(deps)) {
    setObjectName(QStringLiteral("shiftSummaryDialog"));
    // Without a configuration box the multiplier falls back to 100. The same value goes to price()
    // and differenceText(), so all amounts in the dialog share one scale.
    const qint64 multiplier = deps_.configs ? MainDB(*deps_.configs).priceMultiplier() : 100;
    auto price = [multiplier](double amount) { return displayAmount(amount, multiplier); };

    content()->addWidget(shift_rows::header(shift_rows::iconBadge(LineIcon::CheckCircle, shades::kGreen700),
                                            QStringLiteral("Shift Closed"), QStringLiteral("Review the summary below")));
    // The rows are collected first, so a shift with neither staff name nor times gets no empty
    // box.
    QList<QWidget*> meta;
    const QString staffName = shift.staffName.value_or(QString());
    if (!staffName.isEmpty()) meta << shift_rows::metaRow(QStringLiteral("Staff"), staffName);
    if (shift.openedAt) meta << shift_rows::metaRow(QStringLiteral("Opened"), shift_rows::formatTime(*shift.openedAt, kSummaryTime));
    if (shift.closedAt) meta << shift_rows::metaRow(QStringLiteral("Closed"), shift_rows::formatTime(*shift.closedAt, kSummaryTime));
    if (!meta.isEmpty()) content()->addWidget(shift_rows::box(meta));

    // Zero stays green, a positive difference turns blue and a negative one red, so 2.50 is blue
    // and -2.50 is red. The figure comes from the shift and is not recalculated from the expected
    // and counted rows.
    QColor verdictColor = shades::kGreen700;
    if (shift.difference > 0) verdictColor = shades::kBlue700;
    if (shift.difference < 0) verdictColor = shades::kRed700;
    content()->addWidget(shift_rows::sectionTitle(QStringLiteral("Cash")));
    content()->addWidget(shift_rows::summaryRow(QStringLiteral("Opening Cash"), price(shift.openingCash)));
    content()->addWidget(shift_rows::summaryRow(QStringLiteral("Cash In"), price(shift.displayCashIn())));
    content()->addWidget(shift_rows::summaryRow(QStringLiteral("Cash Out"), price(shift.displayCashOut())));
    content()->addWidget(shift_rows::summaryRow(QStringLiteral("Expected Cash"), price(shift.expectedCash), true));
    content()->addWidget(shift_rows::summaryRow(QStringLiteral("Counted Cash"), price(shift.closingCash), true));
    content()->addWidget(shift_rows::summaryRow(QStringLiteral("Difference"), differenceText(shift.difference, multiplier),
                                                true, verdictColor));
    content()->addWidget(shift_rows::sectionTitle(QStringLiteral("Sales")));
    content()->addWidget(shift_rows::summaryRow(QStringLiteral("Total Sales"), price(shift.totalSales), true));
    for (const ShiftPaymentLine& line : shiftPaymentLines(shift)) {
        content()->addWidget(shift_rows::summaryRow(line.label, price(line.amount)));
    }
    content()->addWidget(shift_rows::summaryRow(QStringLiteral("Refunds"), price(shift.totalRefunds)));
    content()->addWidget(shift_rows::summaryRow(QStringLiteral("Expenses"), price(shift.totalExpenses)));
    // Notes made only of white space are trimmed to nothing and get no section.
    const QString notes = shift.closingNotes.trimmed();
    if (!notes.isEmpty()) {
        content()->addWidget(shift_rows::sectionTitle(QStringLiteral("Closing Notes")));
        auto* text = new QLabel(notes);
        text->setObjectName(QStringLiteral("closingNotes"));
        text->setWordWrap(true);
        text->setFont(theme::appFont(14));
        content()->addWidget(text);
    }

    // Both pointers are dereferenced below, so both are required. Otherwise downloads_ stays null,
    // which setPrinting() allows for.
    if (deps_.fileDialogs && deps_.configs) {
        downloads_ = new ReportDownloadButtons(ReportExportService(*deps_.fileDialogs, *deps_.configs),
                                               buildShiftReport(shift_, MainDB(*deps_.configs).reportCurrency()), this);
        // done_ is assigned further down, so this callback must not run before the constructor has
        // got past that point.
        downloads_->setOnBusyChanged([this](bool busy) {
            downloading_ = busy;
            done_->setEnabled(!printing_ && !downloading_);
        });
        content()->addSpacing(6);
        content()->addWidget(downloads_);
    }

    auto* buttons = new QHBoxLayout;
    done_ = textButton(QStringLiteral("Done"), this);
    // The returned task is dropped on purpose: a QCoro task starts at once and keeps running
    // without its handle.
    print_ = primaryButton(lineIcon(LineIcon::Print, Qt::white, 20), QStringLiteral("Print Report"),
                           [this] { handlePrint(); }, {}, this);
    print_->setButtonHeight(48);
    buttons->addStretch();
    buttons->addWidget(done_);
    buttons->addWidget(print_);
    content()->addSpacing(6);
    content()->addLayout(buttons);
    connect(done_, &QPushButton::clicked, this, [this] {
        if (!printing_ && !downloading_) accept();
    });
}

// Only labels named "summaryValue" whose accessible name equals the row label are considered, so
// the row builder has to set both. With duplicate labels the first match wins.
QString ShiftSummaryDialog::rowValue(const QString& label) const {
    for (QLabel* value : findChildren<QLabel*>(QStringLiteral("summaryValue"))) {
        if (value->accessibleName() == label) return value->text();
    }
    return {};
}

// Gives an invalid colour when no row has this label, which sets it apart from a row drawn in
// black.
QColor ShiftSummaryDialog::rowValueColor(const QString& label) const {
    for (QLabel* value : findChildren<QLabel*>(QStringLiteral("summaryValue"))) {
        if (value->accessibleName() == label) return value->palette().color(QPalette::WindowText);
    }
    return {};
}

// Needs done_ and print_ to exist, so it may run only after construction. Ending a print enables
// "Done" only if no download is running.
void ShiftSummaryDialog::setPrinting(bool printing) {
    printing_ = printing;
    done_->setEnabled(!printing && !downloading_);
    if (downloads_) downloads_->setButtonsDisabled(printing);
    print_->setLabel(printing ? QStringLiteral("Printing…") : QStringLiteral("Print Report"));
    print_->setLoading(printing);
}

QCoro::Task<void> ShiftSummaryDialog::handlePrint() {
    // The print button is not disabled during a download, so this test is what makes a click do
    // nothing then.
    if (printing_ || downloading_) co_return;
    // The default printer is looked up at each click, so a change made while the dialog is open
    // takes effect. Without a main box the result is the same as without a printer.
    const std::optional<PrinterDevice> printer =
        deps_.main ? ReceiptConfigs::getDefaultPrinterDevice(*deps_.main) : std::nullopt;
    if (!printer) {
        snack(QStringLiteral("No printer configured"), shades::kRed700, std::nullopt, this);
        co_return;
    }
    QPointer<ShiftSummaryDialog> self(this);
    setPrinting(true);
    try {
        // Thrown inside the try block, so a missing printer function ends like a failed print:
        // with a red message and the buttons restored. Calling the empty std::function would throw
        // too, but with a less helpful text.
        if (!deps_.printReport) throw std::runtime_error("the shift report is not available on this build");
        co_await deps_.printReport(shift_, *printer);
        snack(QStringLiteral("Shift report sent to printer"), shades::kGreen700, std::nullopt, self);
    } catch (const std::exception& e) {
        snack(QStringLiteral("Printing failed: ") + QString::fromUtf8(e.what()), shades::kRed700, std::nullopt, self);
    }
    // The dialog may have been destroyed during the wait, so its state is reset only if it still
    // exists.
    if (self) setPrinting(false);
}

// The shift and dependencies are taken by value, so the coroutine frame owns them while it waits.
QCoro::Task<void> showShiftSummaryDialog(QWidget* context, ShiftModel closed, ShiftSummaryDeps deps) {
    co_await openAndWait(new ShiftSummaryDialog(context, closed, std::move(deps)));
}

}  // namespace kelvora::app
