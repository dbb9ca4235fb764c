// The shift flow of a signed-in cashier against the real local server: the open-shift form on
// the main window's first showing, the resume offer, drawer movements and expenses from the
// shift sheet, the close with its count and its summary; a scripted server for a re-read that
// fails after a stored movement.
#include <QLabel>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QApplication>
#include <QCheckBox>
#include <QSignalSpy>
#include <QTest>
#include <QtTest>

#include "await_task.h"
#include "components/common/glossy_button.h"
#include "components/common/toast.h"
#include "components/widgets/currency.h"
#include "core/report_forms/sales_report_builders.h"
#include "core/storage/device_id.h"
#include "screens/home/index_page.h"
#include "screens/shift/cash_movement_dialog.h"
#include "screens/shift/open_shift_dialog.h"
#include "screens/shift/shift_sheet.h"
#include "screens/shift/shift_status_banner.h"
#include "screens/shift/shift_summary_dialog.h"
#include "screens/shift/shift_rows.h"
#include "services/pos_shifts.h"
#include "theme/theme.h"
#include "utils/price.h"
#include "support/real_pos_server.h"
#include "support/report_shop.h"
#include "support/scripted_http_server.h"
#include "support/signed_in_rig.h"

using namespace kelvora::app;
using kelvora::app::test::awaitTask;
using kelvora::app::test::RealPosServer;
using kelvora::app::test::ScriptedAnswer;
using kelvora::app::test::ScriptedHttpServer;
using kelvora::app::test::ScriptedRequest;
using kelvora::app::test::SignedInRig;

namespace {

// All four staff of initTestCase get this PIN, so a login in any test that uses real_ needs
// nothing but the staff id.
constexpr const char* kPin = "2468";
// Upper limit in milliseconds for the QTRY waits. A wait ends as soon as its condition holds, so a
// large value costs time only when a test is about to fail.
constexpr int kWait = 20000;

// Returns the first descendant of type T that is on screen and not yet finished, or null. A dialog
// that has been answered can still be in the object tree, and the isFinished() test keeps it from
// being taken for the next one of its type. The tests use the result both ways: they wait for it
// to become non-null after opening a dialog, and for it to become null after closing one. T must
// offer isFinished() besides being a QWidget.
template <typename T>
T* shown(QWidget* window) {
    for (T* w : window->findChildren<T*>()) {
        if (w->isVisible() && !w->isFinished()) return w;
    }
    return nullptr;
}

// QVERIFY returns from the function it stands in, so a null widget marks the test as failed and
// leaves this helper, while the calling test runs on to its next line.
void click(QWidget* w) {
    QVERIFY(w);
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

// Replaces the whole content without needing the keyboard focus. insert() passes the text through
// the field's validator, if it has one, so the field may end up with less than was given.
void type(QLineEdit* field, const QString& text) {
    field->clear();
    field->insert(text);
}

// A top-level window standing in for the app's, with the main window in it.
struct Window {
    // The dependencies are built from objects that the rig owns. The tests declare the rig before
    // the Window, so the page is destroyed first; keep that order.
    explicit Window(SignedInRig& rig) {
        ShiftViewDeps shift{*rig.shifts, rig.staff.get(), {rig.boxes.configs.get(), rig.boxes.main.get(), {}}};
        page = new IndexPage(IndexPageDeps{*rig.session, shift, *rig.boxes.configs, {}, {}, {}});
        page->resize(1300, 820);
        ToastHost::setAppWindow(page);
    }
    // The page is created without a parent, so nothing else deletes it. Dialogs that are its
    // children go with it.
    ~Window() { delete page; }
    QString toast() const { return ToastHost::of(page)->currentMessage(); }
    QColor toastColor() const { return ToastHost::of(page)->currentColor(); }
    IndexPage* page;
};

}  // namespace

// Qt Test runs the private slots in the order of their declaration, and real_ with its staff,
// shifts and request counts is shared by them. The tests that use it therefore sign in as
// different people, and the first one can expect that no shift has been opened yet. A new test
// that opens a shift or books an expense on real_ belongs after it, with a person of its own.
class ShiftFlowTest : public QObject {
    Q_OBJECT

    RealPosServer real_;

    // Reads a list as the signed-in user, straight from the server and not from the app's state.
    // The list may be "data" itself or "items" inside it. An answer of neither shape gives an
    // empty array, so a caller must expect an entry before it calls last().
    QJsonArray listOf(SignedInRig& rig, const QString& path) {
        const JsonReply reply = awaitTask(rig.server->get(path));
        const QJsonValue data = reply->toObject().value(QStringLiteral("data"));
        if (data.isArray()) return data.toArray();
        return data.toObject().value(QStringLiteral("items")).toArray();
    }

  private slots:
    // Qt Test calls this once before the first test and skips the tests if it fails. The names
    // given here are the ones that the dialog and banner texts are compared with later.
    void initTestCase() {
        std::string why;
        QVERIFY2(real_.start(kelvora::app::test::kShiftCatalog, kelvora::app::test::kShiftRoleDefaults,
                             {{"cashier-1", "Ana", "cashier", kPin},
                              {"cashier-2", "Bo", "cashier", kPin},
                              {"cashier-3", "Cy", "cashier", kPin},
                              {"manager-1", "Mira Manager", "manager", kPin}},
                             {}, &why),
                 why.c_str());
    }

    // Follows one shift from opening to closing, with money typed in major units and checked in
    // minor ones. At 100 to the unit: 1250 opening cash, 1250 in and 300 out leave 2200 expected;
    // a count of 1700 ends 500 short.
    void openingOnFirstShowThenDrawerAndClose() {
        SignedInRig rig(real_.origin());
        awaitTask(rig.auth->login(QStringLiteral("cashier-1"), QString::fromLatin1(kPin)));
        // The login has finished and the user id is in the main box before show(), so the first
        // showing already finds a signed-in cashier.
        rig.boxes.main->put(QStringLiteral("currentUserId"), QStringLiteral("cashier-1"));
        Window w(rig);
        w.page->show();
        // QApplication::focusWidget() is null while no window of the application has the focus, so
        // the focus checks below need an active window first.
        QVERIFY(QTest::qWaitForWindowActive(w.page));

        // The form on the first showing; 12.5 at x100 opens with 1250 and this device's id.
        OpenShiftDialog* form = nullptr;
        // The assignment inside the condition is repeated at each try, and form keeps the dialog
        // found by the try that succeeds.
        QTRY_VERIFY_WITH_TIMEOUT((form = shown<OpenShiftDialog>(w.page)) != nullptr, kWait);
        QCOMPARE(form->findChild<QLabel*>(QStringLiteral("dialogText"))->text(),
                 QStringLiteral("Start a new shift for Ana. Enter opening cash and an optional note."));
        // Empty with the hint "0", and the keyboard on it: the digits typed are the amount.
        QCOMPARE(form->cashField()->text(), QString());
        QCOMPARE(form->cashField()->placeholderText(), QStringLiteral("0"));
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(form->cashField()));
        // The keys go to whatever has the focus, not to the cash field by name. That shows a
        // cashier can type at once without clicking, and the text is "100" and not "0100" because
        // the 0 is a placeholder.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("100"));
        QCOMPARE(form->cashField()->text(), QStringLiteral("100"));
        // Only the reading of the text is checked here and nothing is sent: 100 at 100 minor units
        // to the unit is 10000.
        QCOMPARE(readOpenShiftRequest(form->cashField()->text(), {}, 100)->openingCash, 10000);
        // Tab moves on to the note.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(form->noteField()));
        type(form->cashField(), QStringLiteral("-1"));
        click(form->openButton());  // a negative amount opens nothing
        QVERIFY(!form->isBusy());
        QVERIFY(form->isVisible());
        type(form->cashField(), QStringLiteral("abc12x.5"));
        click(form->openButton());  // nor does what is no amount, and the form says so
        QTRY_COMPARE_WITH_TIMEOUT(w.toast(), QStringLiteral("Enter the opening cash as an amount, such as 150 or 150.50."),
                                  kWait);
        QVERIFY(!form->isBusy());
        QVERIFY(form->isVisible());
        // Both refused presses were settled in the form: the server has seen no request to open a
        // shift.
        QCOMPARE(real_.requestCount("POST", "/v1/shifts/open"), 0);
        type(form->cashField(), QStringLiteral("12.5"));
        // The blanks around the note are there to be trimmed; the stored note is compared with
        // "float" below.
        form->noteField()->setPlainText(QStringLiteral("  float  "));
        click(form->openButton());
        // Checked straight after the press, with no wait between, so the form must turn busy
        // within the click itself. Were that left until the answer came, the second press below
        // could send a second request.
        QVERIFY(form->isBusy());
        click(form->openButton());  // busy: one press, one request
        // The result has no value until the check started by the first showing is over. The count
        // of open requests is read after that, when a second one would have had its chance to
        // arrive.
        QTRY_VERIFY_WITH_TIMEOUT(w.page->shiftCheckResult().has_value(), kWait);
        QCOMPARE(*w.page->shiftCheckResult(), true);
        QCOMPARE(real_.requestCount("POST", "/v1/shifts/open"), 1);
        // A copy, because the current shift changes with each movement and is gone after the
        // close, while the id is still needed for the paths below.
        const ShiftModel opened = *rig.shifts->currentShift();
        // 12.5 typed at 100 minor units to the unit: 1250.
        QCOMPARE(opened.openingCash, 1250.0);
        QCOMPARE(opened.openingNotes, QStringLiteral("float"));
        QCOMPARE(*opened.deviceId, DeviceController::getLocalDeviceId(*rig.boxes.main));
        QVERIFY(w.page->shiftBanner()->showsOpenShift());
        // Only the beginning is compared; what follows the name is left open.
        QVERIFY(w.page->shiftBanner()->subtitle().startsWith(QStringLiteral("Ana • ")));

        // The sheet from the banner; cash in 12.5.
        click(w.page->shiftBanner());
        ShiftSheet* sheet = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((sheet = shown<ShiftSheet>(w.page)) != nullptr, kWait);
        QVERIFY(sheet->showsOpenShift());
        // Presses an action of the sheet, fills in the dialog that appears and saves. It does not
        // wait for the outcome, so the caller has to wait for the toast before it looks at the
        // shift or the server. The dialog has an expense switch for cash out only; for cash in
        // expenseSwitch() is null and asExpense has no effect.
        auto record = [&](const QString& action, const QString& amount, bool asExpense) {
            click(sheet->button(action));
            CashMovementDialog* dialog = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT((dialog = shown<CashMovementDialog>(w.page)) != nullptr, kWait);
            if (dialog->expenseSwitch()) {
                QVERIFY(dialog->expenseSwitch()->isChecked());  // on at first for a cash out
                dialog->expenseSwitch()->setChecked(asExpense);
            }
            type(dialog->amountField(), amount);
            click(dialog->saveButton());
        };
        record(QStringLiteral("Cash In"), QStringLiteral("12.5"), false);
        QTRY_COMPARE_WITH_TIMEOUT(w.toast(), QStringLiteral("Cash In recorded successfully."), kWait);
        // The shift held by the app already carries the new total when the success toast is seen,
        // with no further read asked for by the test.
        QCOMPARE(rig.shifts->currentShift()->displayCashIn(), 1250.0);
        const QString movements = QStringLiteral("shifts/") + opened.id + QStringLiteral("/cash-movements");
        // Read back from the server, so this checks what was stored and not what the dialog
        // believes it sent.
        QJsonObject movement = listOf(rig, movements).last().toObject();
        QCOMPARE(movement.value(QStringLiteral("amount")).toInteger(), 1250);
        QCOMPARE(movement.value(QStringLiteral("type")).toString(), QStringLiteral("cash_in"));
        QCOMPARE(movement.value(QStringLiteral("purpose")).toString(), QStringLiteral("general"));

        // Cash out booked as an expense with an empty note.
        record(QStringLiteral("Cash Out"), QStringLiteral("3"), true);
        QTRY_COMPARE_WITH_TIMEOUT(w.toast(), QStringLiteral("Cash Out recorded successfully."), kWait);
        // 3 at 100 minor units to the unit: 300.
        QCOMPARE(rig.shifts->currentShift()->totalExpenses, 300.0);
        const QJsonArray expenses = listOf(rig, QStringLiteral("expenses"));
        // The path carries no filter, so an expense booked on real_ by an earlier test could upset
        // this count.
        QCOMPARE(expenses.size(), 1);
        // record() leaves the note and category alone, so "other" and "Shift expense" are what an
        // expense gets when the cashier says nothing about it.
        QCOMPARE(expenses[0].toObject().value(QStringLiteral("category")).toString(), QStringLiteral("other"));
        QCOMPARE(expenses[0].toObject().value(QStringLiteral("description")).toString(), QStringLiteral("Shift expense"));

        // A negative amount sends nothing.
        const int posted = real_.requestCount("POST", ("/v1/" + movements).toStdString());
        record(QStringLiteral("Cash Out"), QStringLiteral("-1"), false);
        QTRY_COMPARE_WITH_TIMEOUT(w.toast(), QStringLiteral("Please enter a valid non-negative amount."), kWait);
        QCOMPARE(w.toastColor(), shades::kRed700);
        QCOMPARE(real_.requestCount("POST", ("/v1/" + movements).toStdString()), posted);

        // Close: an unreadable count sends nothing; then 5 short of the expected cash.
        const std::string closePath = "/v1/shifts/" + opened.id.toStdString() + "/close";
        click(sheet->button(QStringLiteral("Close Shift")));
        CloseShiftDialog* closing = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((closing = shown<CloseShiftDialog>(w.page)) != nullptr, kWait);
        // Counted Cash starts empty (the expected 22 = 12.5 + 12.5 - 3 is shown, not typed in);
        // closing with nothing counted, or with what is no amount, sends nothing.
        QVERIFY(closing->countedField()->text().isEmpty());
        click(closing->closeButton());
        QTRY_COMPARE_WITH_TIMEOUT(w.toast(), QStringLiteral("Please enter a valid counted cash amount."), kWait);
        QCOMPARE(real_.requestCount("POST", closePath), 0);
        click(sheet->button(QStringLiteral("Close Shift")));
        QTRY_VERIFY_WITH_TIMEOUT((closing = shown<CloseShiftDialog>(w.page)) != nullptr, kWait);
        type(closing->countedField(), QStringLiteral("abc12x.5"));
        click(closing->closeButton());
        QTRY_COMPARE_WITH_TIMEOUT(w.toast(), QStringLiteral("Please enter a valid counted cash amount."), kWait);
        QCOMPARE(real_.requestCount("POST", closePath), 0);
        // A refused count must leave the shift open in the app as well, or the next close would
        // have nothing to act on.
        QVERIFY(rig.shifts->currentShift());

        click(sheet->button(QStringLiteral("Close Shift")));
        QTRY_VERIFY_WITH_TIMEOUT((closing = shown<CloseShiftDialog>(w.page)) != nullptr, kWait);
        // 17 counted against 22 expected gives the -5.00 that the summary shows below.
        type(closing->countedField(), QStringLiteral("17"));
        click(closing->closeButton());
        QVERIFY(closing->closeButton()->isLoading());
        // A second press while the button is loading. The count of 1 further down shows that it
        // sent nothing.
        click(closing->closeButton());
        ShiftSummaryDialog* summary = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((summary = shown<ShiftSummaryDialog>(w.page)) != nullptr, kWait);
        QCOMPARE(real_.requestCount("POST", closePath), 1);
        QCOMPARE(w.toast(), QStringLiteral("Shift closed successfully."));
        QCOMPARE(summary->rowValue(QStringLiteral("Difference")), QStringLiteral("-5.00 · Short"));
        QCOMPARE(summary->rowValueColor(QStringLiteral("Difference")), shades::kRed700);
        QCOMPARE(summary->rowValue(QStringLiteral("Counted Cash")), QStringLiteral("17.00"));
        // The current shift is already cleared while the summary is still on screen, so the
        // summary has to live on the closed shift it was given.
        QVERIFY(!rig.shifts->currentShift());
        click(summary->doneButton());
        QTRY_VERIFY_WITH_TIMEOUT(!shown<ShiftSummaryDialog>(w.page), kWait);
        // The sheet stays open behind the summary and changes in place to its "No Open Shift"
        // form, with a button to start the next shift.
        QVERIFY(sheet->isVisible());
        QVERIFY(!sheet->showsOpenShift());
        QVERIFY(sheet->button(QStringLiteral("Open Shift")));
        QCOMPARE(w.page->shiftBanner()->title(), QStringLiteral("No Open Shift"));
    }

    // A manager who put off the first form opens the shift from the "No Open Shift" sheet: the
    // form and the sheet name her, as the session knows her (the staff lists were never read).
    void aManagerOpensFromTheSheetUnderHerName() {
        SignedInRig rig(real_.origin());
        awaitTask(rig.auth->login(QStringLiteral("manager-1"), QString::fromLatin1(kPin)));
        rig.boxes.main->put(QStringLiteral("currentUserId"), QStringLiteral("manager-1"));
        // Precondition of the test: with the manager missing from the staff store, her name in the
        // texts below can only have come from elsewhere. If the rig ever filled that store, the
        // test would no longer prove anything about the session.
        QVERIFY(!rig.staff->get(QStringLiteral("manager-1")));
        Window w(rig);
        w.page->show();
        QVERIFY(QTest::qWaitForWindowActive(w.page));
        OpenShiftDialog* form = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((form = shown<OpenShiftDialog>(w.page)) != nullptr, kWait);
        click(form->cancelButton());
        // Putting the form off ends the check too: a result arrives although no shift was opened.
        QTRY_VERIFY_WITH_TIMEOUT(w.page->shiftCheckResult().has_value(), kWait);
        QCOMPARE(w.page->shiftBanner()->title(), QStringLiteral("No Open Shift"));

        // The spy is set up before the sheet opens, so its closing cannot slip by between two
        // waits.
        QSignalSpy sheetClosed(w.page->shiftBanner(), &ShiftStatusBanner::sheetClosed);
        click(w.page->shiftBanner());
        ShiftSheet* sheet = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((sheet = shown<ShiftSheet>(w.page)) != nullptr, kWait);
        QVERIFY(!sheet->showsOpenShift());
        click(sheet->button(QStringLiteral("Open Shift")));
        // The form cancelled earlier is finished, so shown() passes over it and finds the new one.
        QTRY_VERIFY_WITH_TIMEOUT((form = shown<OpenShiftDialog>(w.page)) != nullptr, kWait);
        QCOMPARE(form->findChild<QLabel*>(QStringLiteral("dialogText"))->text(),
                 QStringLiteral("Start a new shift for Mira Manager. Enter opening cash and an optional note."));
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(form->cashField()));
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("40"));
        // Return in the cash field submits the form just as the button does. 40 at 100 minor units
        // to the unit becomes 4000.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(rig.shifts->currentShift().has_value(), kWait);
        QCOMPARE(rig.shifts->currentShift()->openingCash, 4000.0);
        QCOMPARE(rig.shifts->currentShift()->staffId, QStringLiteral("manager-1"));
        QTRY_COMPARE_WITH_TIMEOUT(sheetClosed.size(), 1, kWait);  // the sheet closed once the shift was open

        // The sheet of the open shift and the banner name her too.
        QTRY_VERIFY_WITH_TIMEOUT(w.page->shiftBanner()->showsOpenShift(), kWait);
        QVERIFY2(w.page->shiftBanner()->subtitle().startsWith(QStringLiteral("Mira Manager")),
                 qPrintable(w.page->shiftBanner()->subtitle()));
        click(w.page->shiftBanner());
        QTRY_VERIFY_WITH_TIMEOUT((sheet = shown<ShiftSheet>(w.page)) != nullptr, kWait);
        QVERIFY(sheet->showsOpenShift());
        QStringList texts;
        // All label texts of the sheet are gathered, so that one search can show that her name
        // appears in exactly one "Opened" line and another that "Cashier" stands in no label at
        // all.
        for (QLabel* l : sheet->findChildren<QLabel*>()) texts << l->text();
        QVERIFY2(texts.filter(QStringLiteral("Mira Manager \u2022 Opened ")).size() == 1, qPrintable(texts.join('|')));
        QVERIFY2(texts.filter(QStringLiteral("Cashier")).isEmpty(), qPrintable(texts.join('|')));
    }

    // A shift that took cash, card, wallet and online payments, on the real server: the sheet
    // from the banner and the summary after the close give "Card Payments" the card payments
    // alone and every other method the name and the amount the day's shift report gives it.
    void paymentsByMethodAsTheReportNamesThem() {
        // A server of its own: the report below covers a whole day, and shifts or orders of other
        // tests on real_ would be mixed into its amounts.
        RealPosServer shop;
        std::string why;
        QVERIFY2(kelvora::app::test::startReportShop(shop, &why), why.c_str());
        kelvora::app::test::ReportShopSeeder seed(shop);
        QVERIFY(seed.signIn());
        const auto tea = seed.product("Tea", seed.category("Drinks"), 50, 20, 1000, 5, "TEA-9");
        QVERIFY(!seed.openShift().empty());
        // Each order is a quantity at a price of 50 minor units: 3 make 1.50 in cash, 30 make
        // 15.00 by card, 14 make 7.00 by wallet and 18 make 9.00 by bank, 32.50 in all. Four
        // different amounts mean that a mixed-up method cannot pass.
        seed.order({{tea, 3, 50}}, "cash");
        seed.order({{tea, 30, 50}}, "card");
        seed.order({{tea, 14, 50}}, "wallet");
        seed.order({{tea, 18, 50}}, "bank");  // the till's "Online"
        QVERIFY(seed.ok());

        // What the day's shift report names each method, and its amount as the sheet shows it.
        const auto report =
            shop.api().Get("/v1/reports/shift?date=" + QDate::currentDate().toString(Qt::ISODate).toStdString());
        QCOMPARE(report.status, 200);
        QStringList expected;
        for (const auto& entry : report.data()["paymentBreakdown"]) {
            const QString method = QString::fromStdString(entry["paymentMethod"].get<std::string>());
            // Cash has no payment row of its own on the sheet; it is counted in "Cash In".
            if (method == QLatin1String("cash")) continue;
            const QString label =
                method == QLatin1String("card") ? QStringLiteral("Card Payments") : report_text::humanizeKey(method);
            // Name and amount are joined into one string, so a right amount under a wrong name
            // fails as well.
            expected << label + u'=' + displayAmount(entry["netTotal"].get<double>(), 100);
        }
        // Sorted, as is the list from the sheet further down, so the order of the methods in the
        // report does not matter.
        expected.sort();
        // Pins the report's side to known values. Without it, a report with no methods and a sheet
        // with none would agree and pass.
        QCOMPARE(expected, (QStringList{"Bank=9.00", "Card Payments=15.00", "Wallet=7.00"}));

        SignedInRig rig(shop.origin());
        awaitTask(rig.auth->login(QStringLiteral("owner-1"), QString::fromLatin1(kelvora::app::test::kReportPin)));
        rig.boxes.main->put(QStringLiteral("currentUserId"), QStringLiteral("owner-1"));
        Window w(rig);
        w.page->show();
        QVERIFY(QTest::qWaitForWindowActive(w.page));
        ResumeShiftDialog* resume = nullptr;
        // The seeder has already opened a shift, so the first showing offers to resume it and does
        // not ask for opening cash.
        QTRY_VERIFY_WITH_TIMEOUT((resume = shown<ResumeShiftDialog>(w.page)) != nullptr, kWait);
        click(resume->resumeButton());
        QTRY_VERIFY_WITH_TIMEOUT(w.page->shiftBanner()->showsOpenShift(), kWait);

        click(w.page->shiftBanner());
        ShiftSheet* sheet = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((sheet = shown<ShiftSheet>(w.page)) != nullptr, kWait);
        QVERIFY(sheet->showsOpenShift());
        QStringList rows;
        for (QWidget* row : sheet->findChildren<QWidget*>(QStringLiteral("infoRow"))) {
            // findChildren() also returns hidden widgets, and only the rows a cashier can see
            // count here.
            if (!row->isVisible()) continue;
            auto* amount = row->findChild<Currency*>();
            QVERIFY(amount);
            rows << row->accessibleName() + u'=' + amount->amountText();
        }
        // The whole list is compared, order included: the method rows stand between "Cash Out" and
        // "Refunds", and rows without money still show 0.00.
        QCOMPARE(rows, (QStringList{"Cash In=1.50", "Cash Out=0.00", "Card Payments=15.00", "Wallet=7.00", "Bank=9.00",
                                    "Refunds=0.00", "Expenses=0.00"}));
        // Skips "Cash In" and "Cash Out" and takes the three method rows. The comparison above has
        // already fixed their places.
        QStringList methods = rows.mid(2, 3);
        methods.sort();
        QCOMPARE(methods, expected);

        click(sheet->button(QStringLiteral("Close Shift")));
        CloseShiftDialog* closing = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((closing = shown<CloseShiftDialog>(w.page)) != nullptr, kWait);
        // Exactly the 1.50 taken in cash. Card, wallet and bank payments put nothing in the
        // drawer, and the summary must call this count balanced.
        type(closing->countedField(), QStringLiteral("1.5"));
        click(closing->closeButton());
        ShiftSummaryDialog* summary = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((summary = shown<ShiftSummaryDialog>(w.page)) != nullptr, kWait);
        for (const QString& line : expected) {
            // The part before '=' is the label. The line is then rebuilt with the summary's own
            // amount and compared whole.
            const QString label = line.section(u'=', 0, 0);
            QCOMPARE(label + u'=' + summary->rowValue(label), line);
        }
        // 1.50 + 15.00 + 7.00 + 9.00: the total includes cash, which the expected list leaves out.
        QCOMPARE(summary->rowValue(QStringLiteral("Total Sales")), QStringLiteral("32.50"));
        QCOMPARE(summary->rowValue(QStringLiteral("Difference")), QStringLiteral("0.00 · Balanced"));
        click(summary->doneButton());
        QTRY_VERIFY_WITH_TIMEOUT(!shown<ShiftSummaryDialog>(w.page), kWait);
    }

    void cancelLeavesNoShiftAndALostAnswerStillOpens() {
        SignedInRig rig(real_.origin());
        awaitTask(rig.auth->login(QStringLiteral("cashier-2"), QString::fromLatin1(kPin)));
        // A plain widget takes the place of the main window: this test calls the service directly,
        // without the page and its check on first showing.
        QWidget host;
        host.resize(900, 700);
        host.show();
        AppUser bo;
        bo.id = QStringLiteral("cashier-2");
        bo.name = QStringLiteral("Bo");

        std::optional<bool> result;
        // The lambda captures nothing and takes all it needs as parameters. The closure is a
        // temporary that is gone after this statement, while the coroutine is still waiting for
        // the form; captures would die with it, but parameters live in the coroutine's frame.
        // Those passed by reference must outlive the coroutine, so they are locals of the test. A
        // QCoro task starts at once, so the call needs no await.
        [](ShiftService& s, QWidget* h, AppUser u, std::optional<bool>& out) -> QCoro::Task<void> {
            out = co_await s.ensureShiftStartedForUser(h, u);
        }(*rig.shifts, &host, bo, result);
        OpenShiftDialog* form = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((form = shown<OpenShiftDialog>(&host)) != nullptr, kWait);
        click(form->cancelButton());
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), kWait);
        // false means that the user declined, which differs from the empty optional of a check
        // still under way.
        QCOMPARE(*result, false);
        QVERIFY(!rig.shifts->currentShift());
        QVERIFY(!awaitTask(PosShifts(*rig.server).getActiveShift(QStringLiteral("cashier-2"))));

        // The shift appears on the server while the form is open: the refused open finds it.
        result.reset();
        [](ShiftService& s, QWidget* h, AppUser u, std::optional<bool>& out) -> QCoro::Task<void> {
            out = co_await s.ensureShiftStartedForUser(h, u);
        }(*rig.shifts, &host, bo, result);
        QTRY_VERIFY_WITH_TIMEOUT((form = shown<OpenShiftDialog>(&host)) != nullptr, kWait);
        // The order matters: the form has to be on screen before the shift is opened behind its
        // back, or the service could find that shift at the start and have no reason to ask.
        awaitTask(PosShifts(*rig.server).openShift(QStringLiteral("cashier-2"), QStringLiteral("other-till"), 0, {}));
        click(form->openButton());
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), kWait);
        QCOMPARE(*result, true);
        QVERIFY(rig.shifts->currentShift());
        // The device id tells the two possible shifts apart: "other-till" shows that the service
        // took over the shift already on the server.
        QCOMPARE(*rig.shifts->currentShift()->deviceId, QStringLiteral("other-till"));
        // The refusal was put right without the cashier's help, so no toast may appear.
        QCOMPARE(ToastHost::of(&host)->currentMessage(), QString());
    }

    void aFailedReReadStillReportsTheStoredMovement() {
        ScriptedHttpServer scripted;
        // Counts the reads of the shift across calls of the script; atomic, so the count also
        // holds if requests are answered on another thread.
        std::atomic<int> shiftReads{0};
        const std::string shift =
            R"({"success":true,"data":{"id":"s1","staffId":"cashier-1","status":"open","openingCash":0}})";
        scripted.script([&](const ScriptedRequest& r) -> ScriptedAnswer {
            // The first read gives the shift and each later one a 500. The movement in between is
            // accepted, which yields the case under test: money recorded, new totals out of reach.
            if (r.method == "GET" && r.path == "/v1/shifts/s1")
                return ++shiftReads == 1 ? ScriptedAnswer{200, shift} : ScriptedAnswer{500, R"({"success":false})"};
            if (r.method == "POST" && r.path == "/v1/shifts/s1/cash-movements")
                return {201, R"({"success":true,"data":{"id":"m1","shiftId":"s1","amount":1250,"type":"cash_in"}})"};
            return {404, R"({"success":false,"error":{"message":"not here"}})"};
        });
        SignedInRig rig(scripted.origin());
        // Nobody signs in here. The user and the open shift come from these two keys, and the ids
        // show up again in the request path and body checked below.
        rig.boxes.main->put(QStringLiteral("currentUserId"), QStringLiteral("cashier-1"));
        rig.boxes.main->put(QStringLiteral("currentShiftId"), QStringLiteral("s1"));
        QWidget host;
        host.resize(900, 700);
        host.show();
        [](ShiftService& s, QWidget* h) -> QCoro::Task<void> {
            co_await showCashMovementDialog(h, CashMovementType::CashIn, s);
        }(*rig.shifts, &host);
        CashMovementDialog* dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((dialog = shown<CashMovementDialog>(&host)) != nullptr, kWait);
        // Only money that leaves the drawer can be an expense, so the cash-in dialog has no such
        // switch.
        QVERIFY(!dialog->expenseSwitch());
        type(dialog->amountField(), QStringLiteral("12.5"));
        click(dialog->saveButton());
        QTRY_COMPARE_WITH_TIMEOUT(ToastHost::of(&host)->currentMessage(),
                                  QStringLiteral("Cash In recorded successfully. Shift totals could not be refreshed."), kWait);
        // The warning colour, since the movement is stored and only the totals are stale. An error
        // colour could lead the cashier to enter the same money again.
        QCOMPARE(ToastHost::of(&host)->currentColor(), theme::kWarning);
        // The failed read must not make the app send the movement a second time.
        QCOMPARE(scripted.count("/v1/shifts/s1/cash-movements"), 1);
        const auto body = scripted.seen();
        bool sawBody = false;
        for (const auto& r : body) {
            if (r.path != "/v1/shifts/s1/cash-movements") continue;
            const QJsonObject sent = QJsonDocument::fromJson(QByteArray::fromStdString(r.body)).object();
            // toInteger() gives 0 for anything that is not a whole number, so the amount has to be
            // sent as a JSON number in minor units, not as text or as 12.5.
            QCOMPARE(sent.value(QStringLiteral("amount")).toInteger(), 1250);
            QCOMPARE(sent.value(QStringLiteral("type")).toString(), QStringLiteral("cash_in"));
            QCOMPARE(sent.value(QStringLiteral("createdById")).toString(), QStringLiteral("cashier-1"));
            // The key must be sent with an explicit null: for a missing key value() gives an
            // undefined value, and isNull() is false for that.
            QVERIFY(sent.value(QStringLiteral("referenceId")).isNull());
            sawBody = true;
        }
        // The checks above run only for a matching request. Without this flag, a loop that found
        // none would pass.
        QVERIFY(sawBody);
    }

    // A cashier without the right to record cash in, cash out or a drawer expense reads the
    // server's reason, as it gives it, never a generic failure.
    void aRefusedMovementShowsTheServersReason() {
        const std::string shift =
            R"({"success":true,"data":{"id":"s1","staffId":"cashier-1","status":"open","openingCash":0}})";
        // The reason is put into the JSON as it stands, so it must hold no quotes or backslashes.
        const auto refusal = [](const std::string& reason) {
            return ScriptedAnswer{403, "{\"success\":false,\"error\":{\"message\":\"" + reason + "\"}}"};
        };
        ScriptedHttpServer scripted;
        scripted.script([&](const ScriptedRequest& r) -> ScriptedAnswer {
            // Reads of the shift succeed here, so a failure toast can only come from the refused
            // post.
            if (r.method == "GET" && r.path == "/v1/shifts/s1") return {200, shift};
            if (r.method == "POST" && r.path == "/v1/shifts/s1/cash-movements") {
                // The quoted type in the raw body decides the answer; anything that is not
                // "cash_in" is treated as cash out.
                return refusal(r.body.find("\"cash_in\"") != std::string::npos ? "A manager must record cash in."
                                                                                  : "A manager must record cash out.");
            }
            if (r.method == "POST" && r.path == "/v1/expenses") return refusal("A manager must record drawer expenses.");
            return {404, R"({"success":false,"error":{"message":"not here"}})"};
        });
        SignedInRig rig(scripted.origin());
        rig.boxes.main->put(QStringLiteral("currentUserId"), QStringLiteral("cashier-1"));
        rig.boxes.main->put(QStringLiteral("currentShiftId"), QStringLiteral("s1"));
        QWidget host;
        host.resize(900, 700);
        host.show();
        // Each case has a reason of its own, so the toast left by one round cannot satisfy the
        // wait of the next.
        const struct {
            CashMovementType type;
            bool asExpense;
            const char* reason;
        } cases[] = {{CashMovementType::CashIn, false, "A manager must record cash in."},
                     {CashMovementType::CashOut, false, "A manager must record cash out."},
                     {CashMovementType::CashOut, true, "A manager must record drawer expenses."}};
        for (const auto& c : cases) {
            [](ShiftService& s, QWidget* h, CashMovementType type) -> QCoro::Task<void> {
                co_await showCashMovementDialog(h, type, s);
            }(*rig.shifts, &host, c.type);
            CashMovementDialog* dialog = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT((dialog = shown<CashMovementDialog>(&host)) != nullptr, kWait);
            // The switch is on at first for a cash out, so the plain cash out has to turn it off
            // or it would be sent as an expense.
            if (dialog->expenseSwitch()) dialog->expenseSwitch()->setChecked(c.asExpense);
            type(dialog->amountField(), QStringLiteral("5"));
            click(dialog->saveButton());
            QTRY_COMPARE_WITH_TIMEOUT(ToastHost::of(&host)->currentMessage(), QString::fromLatin1(c.reason), kWait);
            QCOMPARE(ToastHost::of(&host)->currentColor(), shades::kRed700);
            // A refused movement closes its dialog too. The wait keeps the next round from picking
            // up this one.
            QTRY_VERIFY_WITH_TIMEOUT(!shown<CashMovementDialog>(&host), kWait);
        }
        // Three rounds, but two posts here: the cash out marked as an expense goes to the expenses
        // path alone and is not also posted as a movement.
        QCOMPARE(scripted.count("/v1/shifts/s1/cash-movements"), 2);
        QCOMPARE(scripted.count("/v1/expenses"), 1);
    }

    // Differences are in minor units and keep their sign, which picks both the word and the
    // colour: -500 reads "-5.00 · Short" in red, 250 reads "2.50 · Over" in blue.
    void summaryVerdicts_data() {
        QTest::addColumn<double>("difference");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("balanced") << 0.0 << "0.00 · Balanced" << shades::kGreen700;
        QTest::newRow("short") << -500.0 << "-5.00 · Short" << shades::kRed700;
        QTest::newRow("over") << 250.0 << "2.50 · Over" << shades::kBlue700;
    }
    // Runs once for each row of summaryVerdicts_data(). The dialog is built but not shown, as its
    // rows can be read without that.
    void summaryVerdicts() {
        QFETCH(double, difference);
        QFETCH(QString, text);
        QFETCH(QColor, colour);
        QWidget host;
        host.resize(900, 700);
        ShiftModel shift;
        shift.difference = difference;
        ShiftSummaryDialog dialog(&host, shift, {});
        QCOMPARE(dialog.rowValue(QStringLiteral("Difference")), text);
        QCOMPARE(dialog.rowValueColor(QStringLiteral("Difference")), colour);
        // No staff name, no closing note: no "Staff" row, no "Closing Notes" section.
        QVERIFY(!dialog.findChild<QLabel*>(QStringLiteral("closingNotes")));
        // Looks through every value label, because an empty "Staff" row would be as wrong as one
        // with a made-up name.
        for (QLabel* l : dialog.findChildren<QLabel*>(QStringLiteral("metaValue"))) QVERIFY(l->accessibleName() != "Staff");
    }

    // A drawer that paid back more than it held: the server's close gives an expected cash below 0;
    // the summary keeps it and does not call the count balanced.
    void aDrawerBelowZeroIsNotBalanced() {
        QWidget host;
        host.resize(900, 700);
        // 500 in the drawer less 3000 paid back gives -2500 expected. With 500 counted, the
        // difference is 500 - (-2500) = 3000, shown as 30.00 over.
        const ShiftModel shift = ShiftModel::fromMap(QJsonObject{{"id", "s-1"},
                                                                 {"status", "closed"},
                                                                 {"openingCash", 500},
                                                                 {"expectedCash", -2500},
                                                                 {"closingCash", 500},
                                                                 {"difference", 3000},
                                                                 {"totalRefunds", 3000}});
        // fromMap() must keep the sign. Raised to 0 here, the expected cash would no longer fit
        // the difference the server sent with it.
        QCOMPARE(shift.expectedCash, -2500.0);
        ShiftSummaryDialog dialog(&host, shift, {});
        QCOMPARE(dialog.rowValue(QStringLiteral("Expected Cash")), QStringLiteral("-25.00"));
        QCOMPARE(dialog.rowValue(QStringLiteral("Difference")), QStringLiteral("30.00 · Over"));
    }

    // The column names and types must match the QFETCH lines of the test below. The multiplier is
    // the number of minor units in one unit of the currency.
    void openingCashIsReadExactly_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<qint64>("multiplier");
        QTest::addColumn<qint64>("minor");  // -1: refused
        QTest::newRow("0") << "0" << qint64(100) << qint64(0);
        // An empty field shows the hint "0" and means it.
        QTest::newRow("empty, the hint's 0") << "" << qint64(100) << qint64(0);
        QTest::newRow("blank") << "   " << qint64(100) << qint64(0);
        QTest::newRow("12.5 at 100") << "12.5" << qint64(100) << qint64(1250);
        // Blanks around the amount are dropped, and the same text gives ten times the minor units:
        // 12.5 x 1000 = 12500.
        QTest::newRow("12.5 at 1000") << " 12.5 " << qint64(1000) << qint64(12500);
        // What is no amount is refused, never read as 0.
        QTest::newRow("thousands comma") << "1,000" << qint64(100) << qint64(-1);  // or a decimal comma
        // With a point present the comma can only group thousands, so this reads as 1250.50 and
        // gives 125050. The "1,000" above has no point to settle it and is refused.
        QTest::newRow("grouped with a point") << "1,250.50" << qint64(100) << qint64(125050);
        // A grouping comma needs three digits after it, and here only two follow.
        QTest::newRow("misgrouped") << "12,50.5" << qint64(100) << qint64(-1);
        QTest::newRow("negative") << "-1" << qint64(100) << qint64(-1);
        QTest::newRow("letters") << "abc12x.5" << qint64(100) << qint64(-1);
        QTest::newRow("exponent") << "1e3" << qint64(100) << qint64(-1);
        // 1.005 x 100 is 100.5, which is no whole number of minor units; it is refused and not
        // rounded.
        QTest::newRow("more decimals than the currency") << "1.005" << qint64(100) << qint64(-1);
        QTest::newRow("point first") << ".5" << qint64(100) << qint64(50);
    }
    // The note passed in is all blanks, so each accepted row also shows that such a note ends up
    // empty.
    void openingCashIsReadExactly() {
        QFETCH(QString, typed);
        QFETCH(qint64, multiplier);
        QFETCH(qint64, minor);
        const auto request = readOpenShiftRequest(typed, QStringLiteral("   "), multiplier);
        // For a refused amount the result must be empty, so there is no request whose fields could
        // be compared.
        if (minor < 0) {
            QVERIFY(!request);
            return;
        }
        QVERIFY(request);
        QCOMPARE(request->openingCash, minor);
        QCOMPARE(request->note, QString());
    }
};

// Supplies main() with an application object, which the widgets need. The moc file is included
// below because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(ShiftFlowTest)
#include "shift_flow_test.moc"
