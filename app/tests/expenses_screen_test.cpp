// The expenses module against the real local server (through a recording pass-through that can
// hold a reply back), in the Asia/Dubai zone: the range presets and what they send, the newest
// answer winning, the ledger texts and the "Add Expense" form's checks, cash and credit paths.
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QLineEdit>
#include <QUrl>
#include <QtTest>
#include <ctime>

#include "await_task.h"
#include "components/common/glossy_button.h"
#include "components/common/toast.h"
#include "core/session/auth_repository.h"
#include "screens/more/expenses/expense_form.h"
#include "screens/more/expenses/expense_views.h"
#include "screens/more/expenses/expenses_index.h"
#include "services/pos_expenses.h"
#include "services/pos_shifts.h"
#include "support/holding_pass_through.h"
#include "support/real_pos_server.h"
#include "support/signed_in_rig.h"
#include "utils/expense_categories.h"

using namespace kelvora::app;
using kelvora::app::test::awaitTask;
using kelvora::app::test::HoldingPassThrough;
using kelvora::app::test::RealPosServer;
using kelvora::app::test::SignedInRig;

namespace {

// Used both to seed the cashier on the server and to log in, so the two always agree.
constexpr const char* kPin = "246810";
// Upper limit in milliseconds for the QTRY waits. They return as soon as their condition holds, so
// a passing run rarely takes this long.
constexpr int kWait = 8000;
// Method and path without the query. Tests that care about the dates read them from the recorded
// request line instead.
const char* kReport = "GET /v1/expenses/report";

// Builds a local time, which is Dubai time only because main sets the zone before any test runs.
QDateTime dubai(int y, int m, int d, int h = 10) { return QDateTime(QDate(y, m, d), QTime(h, 0)); }

// Percent-decodes a recorded request line, so the date checks can compare plain ISO text whether
// or not the colons were escaped.
QString decoded(const std::string& line) { return QUrl::fromPercentEncoding(QByteArray::fromStdString(line)); }

}  // namespace

class ExpensesScreenTest : public QObject {
    Q_OBJECT
    RealPosServer real_;
    // The chain is rig_ to proxy_ to real_: the rig knows only the proxy's origin, so its requests
    // are recorded on the way to the server. real_ is declared first and is therefore destroyed
    // last.
    std::unique_ptr<HoldingPassThrough> proxy_;
    std::unique_ptr<SignedInRig> rig_;
    std::unique_ptr<QWidget> window_;

    // Dereferences rig_, so it can be called only after initTestCase. Tests that check exact date
    // bounds pass a fixed clock; the others leave it empty.
    ExpensesDeps deps(std::function<QDateTime()> now = {}) {
        return ExpensesDeps{*rig_->server, *rig_->shifts, *rig_->auth, *rig_->boxes.configs, std::move(now)};
    }
    QString toast() const { return ToastHost::of(window_.get())->currentMessage(); }

  private slots:
    // The order matters: the server must be running before its port can be given to the proxy, and
    // the proxy must exist before the rig can take its origin. The login then already travels
    // through the proxy.
    void initTestCase() {
        std::string why;
        QVERIFY2(real_.start(kelvora::app::test::kShiftCatalog, kelvora::app::test::kShiftRoleDefaults,
                             {{"cashier-1", "Ana", "cashier", kPin}}, {}, &why),
                 why.c_str());
        proxy_ = std::make_unique<HoldingPassThrough>(real_.api().port());
        rig_ = std::make_unique<SignedInRig>(QString::fromStdString(proxy_->origin()));
        awaitTask(rig_->auth->login(QStringLiteral("cashier-1"), QString::fromLatin1(kPin)));
        rig_->boxes.main->put(QStringLiteral("currentUserId"), QStringLiteral("cashier-1"));
        window_ = std::make_unique<QWidget>();
        window_->resize(1400, 900);
        window_->show();
        ToastHost::setAppWindow(window_.get());
    }

    // Keys match regardless of case, outer spaces, and hyphen or underscore. Two different keys,
    // inventory and raw-materials, share one label, and an empty key stays empty instead of
    // getting a default.
    void categoryLabels_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("label");
        QTest::newRow("inventory") << " INVENTORY " << "Raw Materials";
        QTest::newRow("hyphens") << "raw-materials" << "Raw Materials";
        QTest::newRow("underscores") << "drawer_withdrawal" << "Drawer Withdrawal";
        QTest::newRow("capitals") << "MARKETING" << "Marketing";
        QTest::newRow("cash") << "cash" << "Cash";
        QTest::newRow("empty") << "" << "";
    }
    void categoryLabels() {
        QFETCH(QString, key);
        QFETCH(QString, label);
        QCOMPARE(expenseCategoryLabel(key), label);
    }

    void presetsCoverTheLocalDays() {
        const ExpenseRange none;
        // Saturday 1 March 2025; Sunday 2 March; February of a leap year.
        ExpenseRange today = expensePresetRange(ExpenseRangePreset::today, dubai(2025, 3, 1), none);
        // Dubai is four hours ahead of UTC, so local midnight on 1 March is 20:00 UTC on 28
        // February. The end is the last millisecond of the local day, not the next midnight.
        QCOMPARE(today.start.toUTC().toString(Qt::ISODateWithMs), QStringLiteral("2025-02-28T20:00:00.000Z"));
        QCOMPARE(today.end.toUTC().toString(Qt::ISODateWithMs), QStringLiteral("2025-03-01T19:59:59.999Z"));
        // Weeks run Monday to Sunday. Late on Sunday 2 March still belongs to the week that began
        // on Monday 24 February.
        ExpenseRange week = expensePresetRange(ExpenseRangePreset::week, dubai(2025, 3, 2, 23), none);
        QCOMPARE(week.start, QDateTime(QDate(2025, 2, 24), QTime(0, 0)));
        QCOMPARE(week.end, QDateTime(QDate(2025, 3, 2), QTime(23, 59, 59, 999)));
        ExpenseRange month = expensePresetRange(ExpenseRangePreset::month, dubai(2024, 2, 10), none);
        QCOMPARE(month.end, QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59, 999)));
        // The custom preset ignores the clock and hands back the range passed as its last
        // argument.
        QCOMPARE(expensePresetRange(ExpenseRangePreset::custom, dubai(2024, 2, 10), today), today);
        // A range within one day shows a single date; a longer one within the same year shows the
        // year once, after the end date.
        QCOMPARE(expenseRangeLabel(today.start, today.end), QStringLiteral("01 Mar 2025"));
        QCOMPARE(expenseRangeLabel(week.start, week.end), QStringLiteral("24 Feb \u2013 02 Mar 2025"));
    }

    void todayAndThisWeekSendUtcBounds() {
        // The proxy is shared by all tests, so requests are counted relative to this starting
        // value.
        const int before = proxy_->count(kReport);
        ExpensesIndex screen(deps([] { return dubai(2025, 3, 2, 9); }), window_.get());
        QTRY_VERIFY_WITH_TIMEOUT(!screen.isLoading(), kWait);
        auto sent = proxy_->matching(kReport);
        QCOMPARE(int(sent.size()), before + 1);
        QVERIFY2(decoded(sent.back().requestLine).contains(QStringLiteral("startDate=2025-03-01T20:00:00.000Z&endDate=2025-03-02T19:59:59.999Z")),
                 qPrintable(decoded(sent.back().requestLine)));
        // "Today" again: the same bounds, no new request.
        screen.presetChip(ExpenseRangePreset::today)->click();
        QCOMPARE(proxy_->count(kReport), before + 1);
        screen.presetChip(ExpenseRangePreset::week)->click();
        // This wait relies on the click having already set the loading state; otherwise it would
        // pass at once and the check below would read the previous request.
        QTRY_VERIFY_WITH_TIMEOUT(!screen.isLoading(), kWait);
        sent = proxy_->matching(kReport);
        // The fixed day is a Sunday, the last day of its week, so only the start moves compared
        // with today: Monday 24 February 00:00 in Dubai is 23 February 20:00 UTC.
        QVERIFY(decoded(sent.back().requestLine).contains(QStringLiteral("startDate=2025-02-23T20:00:00.000Z&endDate=2025-03-02T19:59:59.999Z")));
        QCOMPARE(screen.presetChip(ExpenseRangePreset::week)->isChecked(), true);
        // The custom chip's tooltip shows the range in force even when another preset chose it.
        QCOMPARE(screen.presetChip(ExpenseRangePreset::custom)->toolTip(),
                 QStringLiteral("Choose dates \u00b7 24 Feb \u2013 02 Mar 2025"));
    }

    void rowTexts_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("category");
        QTest::addColumn<QString>("staff");
        QTest::addColumn<QString>("shift");
        // The entry type wins over the category: a drawer withdrawal filed under rent is still
        // labelled as a withdrawal. Names win over ids in the same way, so the shift shows Bo and
        // not s-1.
        QTest::newRow("withdrawal") << R"({"entryType":"drawer_withdrawal","category":"rent","expenseDate":"2025-03-01T13:08:00Z",
            "paidByStaff":{"name":"Ana"},"shiftId":"s-1","shift":{"staff":{"name":"Bo"}}})"
                                    << "Drawer Withdrawal" << "Ana" << "Bo";
        QTest::newRow("nobody") << R"({"category":"inventory","expenseDate":"2025-03-01T13:08:00Z"})"
                                << "Raw Materials" << "Unknown staff" << "No shift";
        // With no names in the reply, the raw ids are shown; the "Unknown staff" and "No shift"
        // texts appear only when the ids are absent too.
        QTest::newRow("ids only") << R"({"category":"other","expenseDate":"2025-03-01T13:08:00Z","paidBy":"cashier-9","shiftId":"s-2"})"
                                  << "Other" << "cashier-9" << "s-2";
    }
    void rowTexts() {
        QFETCH(QString, json);
        QFETCH(QString, category);
        QFETCH(QString, staff);
        QFETCH(QString, shift);
        const ExpenseModel row = ExpenseModel::fromMap(QJsonDocument::fromJson(json.toUtf8()).object());
        QCOMPARE(expense_texts::category(row), category);
        QCOMPARE(expense_texts::staff(row), staff);
        QCOMPARE(expense_texts::shift(row), shift);
        // 13:08 UTC is 5:08 PM in Dubai, in the locale's short form.
        QCOMPARE(expense_texts::time(row.expenseDate), QStringLiteral("5:08 PM"));
        QCOMPARE(expense_texts::countLine(1), QStringLiteral("1 entry"));
    }

    void cashFormWithoutShiftThenChecks() {
        // Clears the local shift so the form starts in its cash state with nothing to link to. A
        // shift is opened only in a later test.
        rig_->shifts->clearLocalShift();
        const int posts = proxy_->count("POST /v1/expenses");
        auto* form = new CreateExpenseDialog(window_.get(), deps());
        form->present();
        QCOMPARE(form->shiftNote()->isVisibleTo(form), true);
        QCOMPARE(form->shiftNote()->text(), QStringLiteral("No active shift found. Open a shift before recording a cash expense."));
        QVERIFY(form->shiftNote()->styleSheet().contains(QStringLiteral("#D32F2F")));
        QVERIFY(!form->saveButton()->hasAction());
        form->paymentBox()->setCurrentIndex(1);  // credit
        QCOMPARE(form->shiftNote()->isVisibleTo(form), false);
        QVERIFY(form->saveButton()->hasAction());

        // Zero, negative and non-numeric amounts with a good description, then a blank description
        // with a good amount, so each half of the check is exercised alone.
        const std::pair<const char*, const char*> refused[] = {{"Rent", "0"}, {"Rent", "-1"}, {"Rent", "abc"}, {"   ", "5"}};
        for (const auto& [description, amount] : refused) {
            form->descriptionField()->setText(QString::fromLatin1(description));
            form->amountField()->setText(QString::fromLatin1(amount));
            // Calls submit directly instead of clicking, so the refusal has to come from submit
            // itself.
            awaitTask(form->submit());
            QCOMPARE(toast(), QStringLiteral("Enter a valid description and amount"));
            QVERIFY(!form->isFinished());
        }
        QCOMPARE(proxy_->count("POST /v1/expenses"), posts);
        // The form must be gone before the cash test, which takes the first CreateExpenseDialog
        // found under the window and could otherwise pick up this one.
        delete form;
    }

    void creditWithoutReferenceSendsNull() {
        auto* form = new CreateExpenseDialog(window_.get(), deps());
        form->present();
        form->paymentBox()->setCurrentIndex(1);
        form->descriptionField()->setText(QStringLiteral("  Printer paper  "));
        form->amountField()->setText(QStringLiteral("7"));
        awaitTask(form->submit());
        QVERIFY(form->isFinished());
        QCOMPARE(form->result(), int(ModalCard::Accepted));
        const auto posts = proxy_->matching("POST /v1/expenses");
        const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(posts.back().body)).object();
        // isNull is true only for an explicit JSON null. A missing key reads as undefined and
        // would fail here.
        QCOMPARE(body.value(QStringLiteral("invoiceRef")).isNull(), true);
        QCOMPARE(body.value(QStringLiteral("paymentSource")).toString(), QStringLiteral("credit"));
        QCOMPARE(body.value(QStringLiteral("description")).toString(), QStringLiteral("Printer paper"));
        // Amounts are sent as whole hundredths: 7 becomes 700.
        QCOMPARE(body.value(QStringLiteral("amount")).toInteger(), 700);
        QCOMPARE(body.value(QStringLiteral("paidBy")).toString(), QStringLiteral("cashier-1"));
        delete form;
    }

    void cashExpenseGoesOnTheOpenShiftAndIsListed() {
        // The shift stays open for the next test, which also needs the "Ice" expense recorded
        // here.
        awaitTask(rig_->shifts->openShift(0, {}, QStringLiteral("cashier-1")));
        const QString shiftId = rig_->shifts->currentShift()->id;
        ExpensesIndex screen(deps(), window_.get());
        screen.resize(1300, 700);
        screen.show();
        QTRY_VERIFY_WITH_TIMEOUT(!screen.isLoading(), kWait);
        // The task stays pending while the form is open. The form must already exist when the call
        // returns, because it is looked up straight away without waiting.
        auto done = screen.createExpense();
        CreateExpenseDialog* form = window_->findChild<CreateExpenseDialog*>();
        QVERIFY(form);
        QCOMPARE(form->shiftNote()->text(), QStringLiteral("This will be linked to the active shift and recorded as a cash expense."));
        form->descriptionField()->setText(QStringLiteral("Ice"));
        form->amountField()->setText(QStringLiteral("12.50"));
        form->invoiceField()->setText(QStringLiteral("INV-9"));
        // Selects by the stored category key, so the test does not depend on the displayed label
        // or its position.
        form->categoryBox()->setCurrentIndex(form->categoryBox()->findData(QStringLiteral("utilities")));
        awaitTask(form->submit());
        // Submitting closes the form, which lets createExpense finish; the wait below then covers
        // the reload of the list.
        awaitTask(std::move(done));
        QTRY_VERIFY_WITH_TIMEOUT(!screen.isLoading(), kWait);
        bool listed = false;
        for (const ExpenseModel& e : screen.report().items) {
            if (e.description != QLatin1String("Ice")) continue;
            listed = true;
            QCOMPARE(e.amount, qint64(1250));
            QCOMPARE(e.shiftId.value_or(QString()), shiftId);
            QCOMPARE(e.paymentSource, QStringLiteral("cash"));
            QCOMPARE(e.invoiceRef.value_or(QString()), QStringLiteral("INV-9"));
        }
        // Without this, a list lacking the entry would pass, since the loop would compare nothing.
        QVERIFY(listed);
        QCOMPARE(screen.ledger()->rowCount(), int(screen.report().items.size()));
    }

    void onlyTheNewestAnswerIsShown() {
        ExpensesIndex screen(deps(), window_.get());
        QTRY_VERIFY_WITH_TIMEOUT(!screen.isLoading(), kWait);
        QVERIFY(screen.report().items.size() >= 1);
        // Utilities (the cash "Ice") with its answer held, then credit utilities: nothing.
        proxy_->holdNext(kReport);
        screen.setCategoryFilter(QStringLiteral("utilities"));
        QTRY_VERIFY_WITH_TIMEOUT(proxy_->holding(), kWait);
        // Sent while the utilities answer is still held, so the replies arrive in the opposite
        // order to the requests. The held one contains "Ice"; if it were applied late, the list
        // would show an entry instead of none.
        screen.setPaymentFilter(QStringLiteral("credit"));
        QTRY_VERIFY_WITH_TIMEOUT(!screen.isLoading(), kWait);
        proxy_->releaseHeld();
        // A later round trip on the same client: the held answer has come and gone by then.
        awaitTask(PosExpenses(*rig_->server).getExpenseReport(QDateTime::currentDateTime(), QDateTime::currentDateTime()));
        // Lets queued work run, so a late answer would have had its chance to change the screen
        // before the checks.
        QCoreApplication::processEvents();
        QCOMPARE(screen.report().items.size(), 0);
        QCOMPARE(screen.ledger()->messageText(), QStringLiteral("No expenses found for the selected range."));
        QCOMPARE(screen.countText(), QStringLiteral("0 entries"));
        QCOMPARE(screen.categoryBox()->currentText(), QStringLiteral("Utilities"));
        QCOMPARE(screen.paymentBox()->currentText(), QStringLiteral("Credit"));
    }

    // Tears down in reverse of creation: the widgets go before the rig they use, and the rig
    // before the proxy it talks to.
    void cleanupTestCase() {
        window_.reset();
        rig_.reset();
        proxy_.reset();
    }
};

int main(int argc, char** argv) {
    // The zone must be set before Qt or the C library first works with local time, because the
    // expected UTC bounds and the 5:08 PM text depend on it.
    qputenv("TZ", "Asia/Dubai");
    tzset();
    QApplication app(argc, argv);
    ExpensesScreenTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "expenses_screen_test.moc"
