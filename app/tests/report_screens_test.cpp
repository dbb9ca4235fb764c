// The report download buttons, the report preview, the product statistics tab and the VAT
// report screen, over the real local server where they load figures.
#include <QCoroSignal>
#include <QComboBox>
#include <QLineSeries>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

#include "await_task.h"
#include "components/common/glossy_button.h"
#include "components/common/toast.h"
#include "components/reports/report_download_buttons.h"
#include "components/reports/report_preview_dialog.h"
#include "screens/more/vat_report/vat_report_index.h"
#include "screens/products/product_stats_tab.h"
#include "screens/shift/shift_summary_dialog.h"
#include "services/pos_reports.h"
#include "support/report_files_rig.h"
#include "support/scripted_http_server.h"

using namespace kelvora::app;
using kelvora::app::test::awaitTask;

namespace {

// The QTRY macros go on as soon as their condition holds, so this long limit costs time only in a
// run that fails.
constexpr int kWaitMs = 60000;  // a loaded machine runs the server and the exports slowly

// A save dialog that answers only when released, so an export can be caught while it runs.
class GatedDialogs : public QObject, public platform::FileDialogs {
    Q_OBJECT
  public:
    QCoro::Task<std::optional<QString>> openFile(QWidget*, platform::FileDialogRequest) override { co_return std::nullopt; }
    // The request is recorded before the coroutine suspends, so a test that sees requests.size()
    // grow knows the export has reached its dialog. The release signal is not remembered: a
    // release() sent before that point would resume nothing, and the export would go on waiting.
    // The answer is read after the resume, so a test may set it at any time up to the release.
    QCoro::Task<std::optional<QString>> saveFile(QWidget*, platform::FileDialogRequest request) override {
        requests << request;
        co_await qCoro(this, &GatedDialogs::released);
        co_return answer;
    }
    void release() { emit released(); }
    // An empty answer stands for a dialog the user cancelled, and a path for the file they chose.
    std::optional<QString> answer;
    QList<platform::FileDialogRequest> requests;
  signals:
    void released();
};

// Builds a report with one case of each kind the preview has to lay out: a plain row, a total row,
// a stock row with alert, a row with text only, a header line of blanks, and a section that has a
// note but no rows. The preview test looks for these exact texts, so change the two together.
PrintableReportData smallReport() {
    PrintableReportData report;
    report.title = QStringLiteral("Shift Report");
    report.subtitle = QStringLiteral("16 Dec 2026");
    report.headerLines = {QStringLiteral("Generated 16 Dec 2026"), QStringLiteral("  "), QStringLiteral("Cashier: Omar")};
    PrintableReportSection sales;
    sales.title = QStringLiteral("Sales");
    sales.rows = {{QStringLiteral("Cash"), QStringLiteral("25 AED"), false, 2500},
                  {QStringLiteral("Total"), QStringLiteral("40 AED"), true, 4000}};
    PrintableReportSection stock;
    stock.title = QStringLiteral("Stock");
    // This row feeds three texts the preview test expects: the 10 appears as the opening stock,
    // the missing closing stock as "Unavailable", and the last flag brings up "Low stock alert".
    PrintableReportRow tracked{QStringLiteral("Arabica Beans"), QStringLiteral("3 sold • 37.5 AED"), false, 3750, 3, 10,
                               std::nullopt, true};
    stock.rows = {tracked, {QStringLiteral("Untracked tea"), QStringLiteral("2 sold")}};
    PrintableReportSection empty;
    empty.title = QStringLiteral("Refunds");
    empty.note = QStringLiteral("Refunds of the shift.");
    report.sections = {sales, stock, empty};
    return report;
}

// The toast host is looked up on the window, so a widget at any depth inside it finds the same
// message.
QString toastText(QWidget* w) { return ToastHost::of(w->window())->currentMessage(); }

QStringList labelTexts(QWidget* root) {
    QCoreApplication::processEvents();  // widgets added to a shown layout show on the next turn
    QStringList out;
    // isVisibleTo(root) asks whether a label would show if root itself were shown. It therefore
    // leaves out hidden labels, yet still works for a tab on which a test never called show(),
    // where isVisible() would be false for each label.
    for (QLabel* l : root->findChildren<QLabel*>())
        if (l->isVisibleTo(root)) out << l->text();
    return out;
}

}  // namespace

// Qt Test runs the private slots in the order they are declared, and they share one server rig,
// one set of boxes and one temporary directory. Settings, rights, database rows and the request
// log thus carry over from one test to the next. Tests compare request counts with an earlier
// count or look at the last request, and put changed settings back before they end.
class ReportScreensTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    Boxes boxes_;
    std::unique_ptr<test::ReportFilesRig> rig_;
    // Declared last so that it is destroyed first: widgets still parented to the window go before
    // the rig, the boxes and the temporary directory that they were built on.
    std::unique_ptr<QWidget> window_;

    // Makes an export service around the dialogs of the calling test and the shared configuration
    // box, with its assets taken from the folder beside the test program.
    ReportExportService service(platform::FileDialogs& dialogs) {
        ReportExportService s(dialogs, *boxes_.configs);
        s.setAssetsDirectory(QCoreApplication::applicationDirPath() + QStringLiteral("/assets"));
        return s;
    }

    // Replacing window_ deletes the window of the previous test together with any child widgets
    // left in it. The returned pointer is therefore good only until the next call, and the caller
    // must not delete it.
    QWidget* freshWindow(int width = 900, int height = 800) {
        window_ = std::make_unique<QWidget>();
        window_->resize(width, height);
        window_->show();
        return window_.get();
    }

  private slots:
    // A failed check here makes Qt Test skip the test functions, so none of them needs to ask
    // whether the server or the boxes came up.
    void initTestCase() {
        QVERIFY(dir_.isValid());
        boxes_ = Boxes::openIn(dir_.path());
        rig_ = std::make_unique<test::ReportFilesRig>();
        std::string why;
        QVERIFY2(rig_->start(&why), why.c_str());
    }

    // The widths sit on both sides of the layout limits: at 359 the buttons are stacked, at 360
    // the two downloads share a row with the trailing button below, and at 520 all three share one
    // row.
    void buttonLayouts_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("sideBySide");
        QTest::addColumn<bool>("oneRow");
        QTest::newRow("359") << 359 << false << false;
        QTest::newRow("360") << 360 << true << false;
        QTest::newRow("520") << 520 << true << true;
    }
    void buttonLayouts() {
        QFETCH(int, width);
        QFETCH(bool, sideBySide);
        QFETCH(bool, oneRow);
        QWidget* w = freshWindow();
        testing::FakeFileDialogs dialogs;
        auto* buttons = new ReportDownloadButtons(service(dialogs), smallReport(), w);
        auto* print = new GlossyButton(QStringLiteral("Print"));
        buttons->setTrailing(print);
        // No layout manages the buttons here, so the test has to give them the height they ask for
        // at this width, as a parent layout would.
        buttons->resize(width, buttons->heightForWidth(width));
        buttons->show();
        QCoreApplication::processEvents();
        // geometry() is relative to the parent widget, so comparing these rectangles makes sense
        // only while the three buttons are siblings.
        const QRect pdf = buttons->pdfButton()->geometry(), excel = buttons->excelButton()->geometry(),
                    trailing = print->geometry();
        QCOMPARE(pdf.top() == excel.top(), sideBySide);
        QCOMPARE(trailing.top() == pdf.top(), oneRow);
        if (!sideBySide) {
            QCOMPARE(pdf.width(), width);
            QCOMPARE(excel.width(), width);
        } else if (!oneRow) {
            // The gap of 12 is split between the two halves: at 360 each button is 360 / 2 - 6 =
            // 174 wide, and 174 + 12 + 174 fills the row.
            QCOMPARE(pdf.width(), width / 2 - 6);
            // QRect::right() is the last pixel inside the rectangle, left + width - 1, so a button
            // that reaches the edge of a 360 wide row ends at 359.
            QCOMPARE(excel.right(), width - 1);
        } else {
            QCOMPARE(pdf.width(), excel.width());
            QCOMPARE(trailing.width(), pdf.width());
            // The extra 1 again comes from right() being inside the button: one that ends at pixel
            // 164 and a next one that starts at 177 leave 177 - 164 - 1 = 12 free pixels.
            QCOMPARE(excel.left() - pdf.right() - 1, 12);
        }
        if (!oneRow) QCOMPARE(trailing.width(), width);
        QCOMPARE(buttons->pdfButton()->label(), QStringLiteral("Download PDF"));
        QCOMPARE(buttons->excelButton()->label(), QStringLiteral("Download Excel"));
    }

    // Takes the same pair of buttons through a saved, a cancelled and a failed export in turn, so
    // it also shows that each outcome leaves them ready for the next press.
    void onePressAtATimeAndTheOutcomes() {
        QWidget* w = freshWindow();
        GatedDialogs dialogs;
        auto* buttons = new ReportDownloadButtons(service(dialogs), smallReport(), w);
        QList<bool> busy;
        buttons->setOnBusyChanged([&](bool b) { busy << b; });
        buttons->resize(520, 120);
        buttons->show();

        // Saved: a green snack with the path.
        dialogs.answer = dir_.filePath(QStringLiteral("shift.pdf"));
        buttons->press(ReportExportFormat::pdf);
        // Once the dialog has been asked, the export is held until release(), so the loading and
        // blocked states below can be checked without a race.
        QTRY_COMPARE_WITH_TIMEOUT(dialogs.requests.size(), 1, kWaitMs);
        QVERIFY(buttons->pdfButton()->isLoading());
        QVERIFY(!buttons->excelButton()->isActionable());
        buttons->press(ReportExportFormat::excel);  // ignored while the PDF runs
        // Gives a wrongly started second export the chance to reach the dialog before the count is
        // checked.
        QCoreApplication::processEvents();
        QCOMPARE(dialogs.requests.size(), 1);
        dialogs.release();
        QTRY_VERIFY_WITH_TIMEOUT(!buttons->isExporting(), kWaitMs);
        // Exactly one change to busy and one back: the ignored Excel press must not add entries of
        // its own.
        QCOMPARE(busy, (QList<bool>{true, false}));
        QCOMPARE(toastText(w), QStringLiteral("PDF report saved to ") + dir_.filePath(QStringLiteral("shift.pdf")));
        QVERIFY(buttons->pdfButton()->isActionable() && buttons->excelButton()->isActionable());

        // Cancelled: no snack, both active again.
        ToastHost::of(w)->show(QStringLiteral("-"), Qt::gray, QIcon(), 1);
        QTRY_VERIFY(toastText(w).isEmpty());
        dialogs.answer.reset();
        buttons->press(ReportExportFormat::excel);
        QTRY_COMPARE_WITH_TIMEOUT(dialogs.requests.size(), 2, kWaitMs);
        dialogs.release();
        QTRY_VERIFY_WITH_TIMEOUT(!buttons->isExporting(), kWaitMs);
        QVERIFY(toastText(w).isEmpty());
        QVERIFY(buttons->excelButton()->isActionable());

        // A failed write: the red snack, and the file can be saved again.
        dialogs.answer = dir_.filePath(QStringLiteral("no/such/folder/shift.pdf"));
        buttons->press(ReportExportFormat::pdf);
        QTRY_COMPARE_WITH_TIMEOUT(dialogs.requests.size(), 3, kWaitMs);
        dialogs.release();
        QTRY_COMPARE_WITH_TIMEOUT(toastText(w), QStringLiteral("Unable to save PDF report. Try again."), kWaitMs);
        QVERIFY(!buttons->isExporting());
        // Three exports with two changes each make six entries, so the cancelled and the failed
        // one also report their end.
        QCOMPARE(busy.size(), 6);
        QCOMPARE(busy.last(), false);

        // Disabled buttons ignore presses.
        buttons->setButtonsDisabled(true);
        buttons->press(ReportExportFormat::pdf);
        QVERIFY(!buttons->isExporting());
    }

    void previewShowsTheReportAndBlocksWhileBusy() {
        QWidget* w = freshWindow();
        GatedDialogs dialogs;
        dialogs.answer.reset();
        auto* preview = new ReportPreviewDialog(w, service(dialogs), smallReport());
        int prints = 0;
        // The callback only tells the owner about the click. The printing state is a separate
        // matter, switched on and off through setPrinting(), as done further down.
        preview->setOnPrint([&] { ++prints; });
        preview->present();
        QCoreApplication::processEvents();
        const QStringList texts = labelTexts(preview);
        // The texts must match whole labels. They go through fromUtf8 because the bullet in the
        // stock line is not ASCII. "No data available" comes from the Refunds section, which has
        // no rows, and is shown as well as its note.
        for (const char* t : {"Shift Report", "16 Dec 2026", "Generated 16 Dec 2026", "Cashier: Omar", "Sales", "Cash",
                              "25 AED", "Low stock alert", "Opening stock: 10    Closing stock: Unavailable",
                              "3 sold • 37.5 AED", "Untracked tea", "Refunds of the shift.", "No data available"})
            QVERIFY2(texts.contains(QString::fromUtf8(t)), t);
        QVERIFY(!texts.contains(QStringLiteral("  ")));  // the blank header line has no chip

        QVERIFY(preview->closeButton()->isEnabled());
        preview->printButton()->click();
        QCOMPARE(prints, 1);

        // Exporting: Close and Print wait; the download buttons show their own busy state.
        preview->downloadButtons()->press(ReportExportFormat::excel);
        QTRY_COMPARE_WITH_TIMEOUT(dialogs.requests.size(), 1, kWaitMs);
        QVERIFY(preview->isDownloading());
        QVERIFY(!preview->closeButton()->isEnabled());
        QVERIFY(!preview->printButton()->isActionable());
        dialogs.release();
        QTRY_VERIFY_WITH_TIMEOUT(!preview->isDownloading(), kWaitMs);
        QVERIFY(preview->closeButton()->isEnabled());

        // Printing: everything waits.
        preview->setPrinting(true);
        QVERIFY(!preview->closeButton()->isEnabled());
        QVERIFY(preview->printButton()->isLoading());
        QVERIFY(preview->downloadButtons()->buttonsDisabled());
        QVERIFY(!preview->downloadButtons()->pdfButton()->isActionable());
        preview->printButton()->click();
        // The count is still 1 from the first click, so a click during printing never reached the
        // callback.
        QCOMPARE(prints, 1);
        preview->setPrinting(false);
        QVERIFY(preview->downloadButtons()->pdfButton()->isActionable());

        preview->closeButton()->click();
        QVERIFY(preview->isFinished());
        QCOMPARE(preview->result(), static_cast<int>(ModalCard::Rejected));
        // The dialogs object is local to this test while the window lives on until the next
        // freshWindow(), so the preview is deleted here, before the object its service was built
        // on goes away. Other tests delete their widgets at the end for the same reason.
        delete preview;
    }

    // The shift has nothing but an id, and the dialogs give no answer, so the export ends as
    // cancelled. That is enough to see the title of the request and the Done button being held
    // while the download runs.
    void shiftSummaryDownloadsTheShiftReport() {
        QWidget* w = freshWindow();
        GatedDialogs dialogs;
        ShiftSummaryDeps deps;
        deps.configs = boxes_.configs.get();
        deps.main = boxes_.main.get();
        deps.fileDialogs = &dialogs;
        ShiftModel shift;
        shift.id = QStringLiteral("shift-1");
        auto* summary = new ShiftSummaryDialog(w, shift, deps);
        summary->present();
        QVERIFY(summary->downloadButtons());
        summary->downloadButtons()->press(ReportExportFormat::pdf);
        QTRY_COMPARE_WITH_TIMEOUT(dialogs.requests.size(), 1, kWaitMs);
        QVERIFY(dialogs.requests.first().title.startsWith(QStringLiteral("Save SHIFT REPORT as PDF")));
        QVERIFY(!summary->doneButton()->isEnabled());
        dialogs.release();
        QTRY_VERIFY_WITH_TIMEOUT(!summary->isDownloading(), kWaitMs);
        QVERIFY(summary->doneButton()->isEnabled());
        delete summary;
        // Without file dialogs the summary stays as it was.
        auto* plain = new ShiftSummaryDialog(w, shift, ShiftSummaryDeps{boxes_.configs.get(), boxes_.main.get(), {}});
        QVERIFY(!plain->downloadButtons());
        delete plain;
    }

    void statsDefaultPeriodAllTimeAndPicker() {
        QWidget* w = freshWindow(1000, 900);
        rig_->setRights({});
        const QString prefix = QStringLiteral("GET /v1/reports/products/") + QString::fromStdString(rig_->productId) +
                               QStringLiteral("/stats?");
        // The rig's request log spans the whole run, so the test notes the count first and expects
        // exactly one more after the tab has loaded.
        const int before = static_cast<int>(rig_->requests(prefix.toStdString()).size());
        auto* tab = new ProductStatsTab(rig_->deps(), rig_->product(), w);
        tab->resize(1000, 900);
        tab->show();
        QTRY_COMPARE_WITH_TIMEOUT(tab->state(), ProductStatsTab::State::shown, kWaitMs);
        const QDate today = QDate::currentDate();
        QStringList sent = rig_->requests(prefix.toStdString());
        QCOMPARE(sent.size(), before + 1);
        // Both ends count, so 29 days back to today makes thirty days. The space after the last
        // date is the one that ends the target in the HTTP request line, which proves that no
        // further parameter follows.
        QVERIFY2(sent.last().startsWith(prefix + QStringLiteral("from=") + today.addDays(-29).toString(Qt::ISODate) +
                                        QStringLiteral("&to=") + today.toString(Qt::ISODate) + QStringLiteral(" ")),
                 qPrintable(sent.last()));
        QCOMPARE(tab->report()->totals.netUnits, 6);
        QCOMPARE(tab->report()->totals.orderCount, 3);
        // Thirty daily points: a line without dots.
        QVERIFY(tab->trendChart());
        QVERIFY(tab->downloadButtons());
        QVERIFY2(labelTexts(tab).contains(QStringLiteral("Gross profit")), qPrintable(labelTexts(tab).join(QLatin1Char('|'))));

        // "All time" sends range=all.
        awaitTask(tab->choosePeriod(ProductStatsTab::Period::all));
        QTRY_COMPARE_WITH_TIMEOUT(tab->state(), ProductStatsTab::State::shown, kWaitMs);
        sent = rig_->requests(prefix.toStdString());
        QVERIFY2(sent.last().startsWith(prefix + QStringLiteral("range=all ")), qPrintable(sent.last()));

        // A cancelled picker keeps the period and the figures, and sends nothing.
        int pickerCalls = 0;
        std::optional<DateRange> answer;
        // The lambda holds answer by reference and reads it on each call, so the test steers later
        // picks by assigning to the variable. An empty value means the picker was cancelled.
        tab->setRangePicker([&](QWidget*, std::optional<DateRange>) -> QCoro::Task<std::optional<DateRange>> {
            ++pickerCalls;
            co_return answer;
        });
        const qsizetype count = rig_->requests(prefix.toStdString()).size();
        awaitTask(tab->choosePeriod(ProductStatsTab::Period::custom));
        QCOMPARE(pickerCalls, 1);
        QCOMPARE(tab->period(), ProductStatsTab::Period::all);
        QCOMPARE(tab->state(), ProductStatsTab::State::shown);
        QCOMPARE(rig_->requests(prefix.toStdString()).size(), count);
        QVERIFY(!tab->rangeButton()->isVisible());

        // Seven days draw dots, eight do not.
        answer = DateRange{today.addDays(-6), today};
        awaitTask(tab->choosePeriod(ProductStatsTab::Period::custom));
        QTRY_COMPARE_WITH_TIMEOUT(tab->state(), ProductStatsTab::State::shown, kWaitMs);
        QCOMPARE(tab->report()->trend.size(), 7);
        // The cast is unchecked, so it relies on the first series of the trend chart being a line
        // series. An empty chart counts as having no dots.
        auto dots = [tab] {
            const auto series = tab->trendChart()->chart()->series();
            return !series.isEmpty() && static_cast<QLineSeries*>(series.first())->pointsVisible();
        };
        QVERIFY(dots());
        QVERIFY(tab->rangeButton()->isVisible());
        // The locale is fixed so that the expected month names do not depend on the machine that
        // runs the test.
        QCOMPARE(tab->rangeButton()->text(), QLocale(QLocale::English, QLocale::UnitedStates).toString(today.addDays(-6), QStringLiteral("dd MMM yyyy")) +
                                                 QStringLiteral(" \u2013 ") +
                                                 QLocale(QLocale::English, QLocale::UnitedStates).toString(today, QStringLiteral("dd MMM yyyy")));
        answer = DateRange{today.addDays(-7), today};
        awaitTask(tab->choosePeriod(ProductStatsTab::Period::custom));
        QTRY_COMPARE_WITH_TIMEOUT(tab->state(), ProductStatsTab::State::shown, kWaitMs);
        QCOMPARE(tab->report()->trend.size(), 8);
        QVERIFY(!dots());
        delete tab;
    }

    void statsPeriodsCountCalendarDays() {
        // 29 calendar days back, across the change from summer time in Europe.
        qputenv("TZ", "Europe/Berlin");
        const auto [from, to] = ProductStatsTab::periodDates(ProductStatsTab::Period::month, QDate(2026, 11, 10), std::nullopt);
        QCOMPARE(*from, QDate(2026, 10, 12));
        QCOMPARE(*to, QDate(2026, 11, 10));
        // This case catches day counting by hours. Berlin loses an hour on 29 March 2026, so six
        // times 24 hours before midnight of 31 March is 23:00 on 24 March, one date too early.
        // Calendar days give 25 March.
        QCOMPARE(*ProductStatsTab::periodDates(ProductStatsTab::Period::week, QDate(2026, 3, 31), std::nullopt).first,
                 QDate(2026, 3, 25));
        QCOMPARE(*ProductStatsTab::periodDates(ProductStatsTab::Period::thisMonth, QDate(2026, 3, 31), std::nullopt).first,
                 QDate(2026, 3, 1));
        // A custom period without a chosen range has no start date, so callers must test the
        // optional before they use it.
        QVERIFY(!ProductStatsTab::periodDates(ProductStatsTab::Period::custom, QDate(2026, 3, 31), std::nullopt).first);
        // The variable belongs to the whole process, so it is removed before the later tests work
        // with dates.
        qunsetenv("TZ");
        // The pairs mark the limits for the figure columns: three from 760 pixels, two from 480,
        // one below that.
        QCOMPARE(ProductStatsTab::figureColumns(760), 3);
        QCOMPARE(ProductStatsTab::figureColumns(759), 2);
        QCOMPARE(ProductStatsTab::figureColumns(480), 2);
        QCOMPARE(ProductStatsTab::figureColumns(479), 1);
    }

    void statsEstimatedCostAndDeniedRight() {
        QWidget* w = freshWindow(1000, 900);
        rig_->setRights({});
        // One unit sold without a saved cost is valued at the current cost: an estimate.
        QVERIFY(rig_->real.exec("UPDATE order_items SET unit_cost = NULL WHERE rowid = (SELECT rowid FROM order_items "
                                "WHERE quantity = 1 LIMIT 1)"));
        auto* tab = new ProductStatsTab(rig_->deps(), rig_->product(), w);
        QTRY_COMPARE_WITH_TIMEOUT(tab->state(), ProductStatsTab::State::shown, kWaitMs);
        QCOMPARE(tab->report()->totals.estimatedCostUnits, 1);
        QStringList texts = labelTexts(tab);
        QVERIFY(texts.contains(QStringLiteral("Estimated gross profit")));
        QVERIFY(texts.contains(QStringLiteral("Estimated cost of goods")));
        delete tab;

        // Denied: the text alone, and no request.
        rig_->setRights({{QStringLiteral("reports.audit.read"), QStringLiteral("deny")}});
        const qsizetype sent = rig_->requests("GET /v1/reports/products/").size();
        tab = new ProductStatsTab(rig_->deps(), rig_->product(), w);
        tab->show();
        QCoreApplication::processEvents();
        QCOMPARE(tab->state(), ProductStatsTab::State::denied);
        QVERIFY(labelTexts(tab).contains(QStringLiteral("You do not have permission to view product reports.")));
        // A request that should not happen can only be ruled out by giving it time to show up in
        // the log.
        QTest::qWait(200);
        QCOMPARE(rig_->requests("GET /v1/reports/products/").size(), sent);
        delete tab;
        // The rights live in the shared rig, and the next test loads figures without setting any
        // rights itself.
        rig_->setRights({});
    }

    // Replaces the product while an export is held at its dialog, so the export finishes after the
    // buttons that started it are gone. The tab must still leave its busy state, or its period
    // menu and refresh button would stay disabled for good.
    void statsProductChangeDuringADownloadLeavesTheTabUsable() {
        QWidget* w = freshWindow(1000, 900);
        GatedDialogs dialogs;
        CatalogueDeps deps = rig_->deps();
        deps.fileDialogs = &dialogs;
        auto* tab = new ProductStatsTab(deps, rig_->product(), w);
        QTRY_COMPARE_WITH_TIMEOUT(tab->state(), ProductStatsTab::State::shown, kWaitMs);
        tab->downloadButtons()->press(ReportExportFormat::excel);
        QTRY_COMPARE_WITH_TIMEOUT(dialogs.requests.size(), 1, kWaitMs);
        QVERIFY(tab->isBusy());
        QVERIFY(!tab->periodMenu()->isEnabled());
        QVERIFY(!tab->refreshButton()->isEnabled());
        POSProduct other;
        other.id = QStringLiteral("no-such-product");
        other.name = QStringLiteral("Other");
        tab->setProduct(other);  // the body and its buttons go
        dialogs.release();
        QTRY_VERIFY_WITH_TIMEOUT(!tab->isBusy(), kWaitMs);
        QVERIFY(tab->periodMenu()->isEnabled());
        // The server does not have to know this product. Any final state will do, as long as the
        // tab does not stay waiting.
        QTRY_VERIFY_WITH_TIMEOUT(tab->state() != ProductStatsTab::State::waiting, kWaitMs);
        delete tab;
    }

    void vatScreen() {
        QWidget* w = freshWindow(1000, 900);
        // An empty tax number must leave out the tax number box, so it is cleared before the
        // screen is built.
        rig_->configs->put(QStringLiteral("tax_number"), QString());
        int pickerCalls = 0;
        std::optional<QDate> pick;
        auto* vat = new VatReportIndex(*rig_->server, *rig_->configs, *rig_->main, rig_->dialogs, w);
        vat->setMonthPicker([&](QWidget*, QDate) -> QCoro::Task<std::optional<QDate>> {
            ++pickerCalls;
            co_return pick;
        });
        vat->resize(1000, 900);
        vat->show();
        QTRY_VERIFY_WITH_TIMEOUT(vat->report().has_value(), kWaitMs);
        const QDate today = QDate::currentDate();
        // The month goes out without a leading zero, and the closing space shows that it is the
        // last parameter.
        QVERIFY2(rig_->requests("GET /v1/reports/vat?").last().startsWith(
                     QStringLiteral("GET /v1/reports/vat?year=%1&month=%2 ").arg(today.year()).arg(today.month())),
                 qPrintable(rig_->requests("GET /v1/reports/vat?").last()));
        QVERIFY(!vat->body()->findChild<QWidget*>(QStringLiteral("vatTrnBox")));
        QVERIFY(labelTexts(vat).contains(QStringLiteral("VAT PAYABLE REPORT FOR THE MONTH OF ") +
                                         QLocale(QLocale::English, QLocale::UnitedStates).toString(today, QStringLiteral("MMMM yyyy")).toUpper()));

        // Dismissing the picker changes nothing; two quick picks show only the last one.
        awaitTask(vat->pickMonth());
        QCOMPARE(pickerCalls, 1);
        QCOMPARE(vat->selectedMonth().month(), today.month());
        vat->selectMonth(QDate(2025, 3, 9));
        vat->selectMonth(QDate(2025, 5, 20));
        QTRY_VERIFY_WITH_TIMEOUT(vat->report().has_value(), kWaitMs);
        // Leaves time for a late answer to the March request to arrive, which must not replace
        // May. The chosen day is dropped as well: 20 May is kept as 1 May.
        QTest::qWait(300);
        QCOMPARE(vat->selectedMonth(), QDate(2025, 5, 1));
        QVERIFY(vat->monthChip()->text().startsWith(QStringLiteral("May 2025")));

        // The downloaded PDF names the net line.
        rig_->dialogs.answers = {dir_.filePath(QStringLiteral("vat.pdf"))};
        vat->downloadButtons()->press(ReportExportFormat::pdf);
        QTRY_VERIFY_WITH_TIMEOUT(!vat->downloadButtons()->isExporting(), kWaitMs);
        QProcess text;
        // Needs the pdftotext program on the search path; the "-" sends the text to standard
        // output. If the program cannot start, waitForFinished() returns false and the test fails
        // there.
        text.start(QStringLiteral("pdftotext"), {dir_.filePath(QStringLiteral("vat.pdf")), QStringLiteral("-")});
        QVERIFY(text.waitForFinished(20000));
        const QString all = QString::fromUtf8(text.readAllStandardOutput());
        QVERIFY2(all.contains(QStringLiteral("Net Sales / VAT Payable")), qPrintable(all));
        QVERIFY2(all.contains(QStringLiteral("May 2025")), qPrintable(all));
        delete vat;
    }

    void vatFiguresColoursAndTaxNumber() {
        // A negative net VAT at multiplier 1000, and a slow first month overtaken by a second:
        // replies scripted on a loopback fake, since a fresh shop's server has no such figures.
        test::ScriptedHttpServer fake;
        // Only the net VAT and the delay depend on the request: March gets 0 after 900 ms, and
        // other months get -12500 at once. The figures are whole minor units, so at multiplier
        // 1000 the sales amount 12345 is shown as 12.345.
        fake.script([](const test::ScriptedRequest& r) {
            test::ScriptedAnswer a;
            const bool slow = r.target.find("month=3") != std::string::npos;
            const int net = slow ? 0 : -12500;
            a.body = "{\"success\":true,\"data\":{\"salesAmount\":12345,\"salesVAT\":617,\"salesTotal\":12962,"
                     "\"purchasesAmount\":250000,\"purchasesVAT\":13117,\"purchasesTotal\":263117,"
                     "\"netSalesAmount\":-237655,\"netVAT\":" + std::to_string(net) + ",\"netTotal\":-250155}}";
            if (slow) a.delay = std::chrono::milliseconds(900);
            return a;
        });
        POSServerService client(ServerClientSettings{fake.origin()});
        QWidget* w = freshWindow(1000, 900);
        rig_->configs->put(QStringLiteral("tax_number"), QStringLiteral("100234567890003"));
        rig_->configs->put(QStringLiteral("currency_multiplier"), QStringLiteral("1000"));
        auto* vat = new VatReportIndex(client, *rig_->configs, *rig_->main, rig_->dialogs, w);
        QTRY_VERIFY_WITH_TIMEOUT(vat->report().has_value(), kWaitMs);
        QVERIFY(vat->body()->findChild<QWidget*>(QStringLiteral("vatTrnBox")));
        QVERIFY(labelTexts(vat).contains(QStringLiteral("100234567890003")));
        // Looks the label up by its object name on every call, so each check reads the body as it
        // is at that moment. Cell 0, 0 holds the sales amount and cell 2, 1 the net VAT.
        const auto cell = [vat](int row, int column) {
            return vat->body()->findChild<QLabel*>(QStringLiteral("vatCell_%1_%2").arg(row).arg(column));
        };
        QCOMPARE(cell(0, 0)->text(), QStringLiteral("12.345"));
        QCOMPARE(cell(2, 1)->text(), QStringLiteral("-12.500"));
        QVERIFY2(cell(2, 1)->styleSheet().contains(QStringLiteral("#d32f2f")), qPrintable(cell(2, 1)->styleSheet()));

        // March is slow and comes back with a zero net VAT after May's answer: May stays.
        vat->selectMonth(QDate(2025, 3, 1));
        vat->selectMonth(QDate(2025, 5, 1));
        QTRY_VERIFY_WITH_TIMEOUT(vat->report().has_value(), kWaitMs);
        // Longer than the 900 ms delay of the March reply, so that reply has had time to come in
        // before the May figures are checked again.
        QTest::qWait(1300);
        QCOMPARE(vat->selectedMonth(), QDate(2025, 5, 1));
        QCOMPARE(vat->report()->netVAT, -12500.0);

        // Zero is green.
        vat->selectMonth(QDate(2025, 3, 1));
        QTRY_VERIFY_WITH_TIMEOUT(vat->report().has_value(), kWaitMs);
        QVERIFY2(cell(2, 1)->styleSheet().contains(QStringLiteral("#388e3c")), qPrintable(cell(2, 1)->styleSheet()));
        // These settings are kept in the rig that the tests share, so the multiplier and the empty
        // tax number are set for whatever runs next.
        rig_->configs->put(QStringLiteral("currency_multiplier"), QStringLiteral("100"));
        rig_->configs->put(QStringLiteral("tax_number"), QString());
        delete vat;
    }

    void vatFailureShowsRetry() {
        QWidget* w = freshWindow(1000, 900);
        // Must come before the screen is built, since the screen loads its report straight away.
        // Only one reply is dropped, which is why the retry further down succeeds against the same
        // server.
        rig_->proxy->dropNextReply("GET /v1/reports/vat?");
        auto* vat = new VatReportIndex(*rig_->server, *rig_->configs, *rig_->main, rig_->dialogs, w);
        QTRY_VERIFY_WITH_TIMEOUT(!vat->failure().isEmpty(), kWaitMs);
        QVERIFY(vat->body()->findChild<QPushButton*>(QStringLiteral("vatRetry")));
        // The month can still be changed after a failure, so Retry is not the only way on.
        QVERIFY(vat->monthChip()->isEnabled());
        vat->body()->findChild<QPushButton*>(QStringLiteral("vatRetry"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(vat->report().has_value(), kWaitMs);
        delete vat;
    }
};

// The include after this line brings in the meta-object code for the Q_OBJECT classes declared in
// this source file; without it their signals and test slots would not link.
QTEST_MAIN(ReportScreensTest)
#include "report_screens_test.moc"
