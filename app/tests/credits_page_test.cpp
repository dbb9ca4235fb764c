// The Wallet tab and its update dialog against the real local server, with a recording
// pass-through on loopback in front of it that shows what the app sent and can hold a reply
// back: balances with their totals, search and pages, the ledger with its labels, filters and
// pages, and the balance changes of the dialog.
#include <QComboBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <QtTest>
#include <ctime>

#include "await_task.h"
#include "components/common/glossy_button.h"
#include "components/common/toast.h"
#include "components/widgets/currency.h"
#include "core/session/auth_repository.h"
#include "core/storage/box.h"
#include "screens/credits/credits_page.h"
#include "screens/credits/update_credit_dialog.h"
#include "screens/credits/wallet_rows.h"
#include "services/pos_customers.h"
#include "support/customer_permissions.h"
#include "support/real_pos_server.h"
#include "support/reply_dropping_proxy.h"
#include "support/session_clients.h"

using namespace kelvora::app;
using kelvora::app::test::awaitTask;
using kelvora::app::test::RealPosServer;
using kelvora::app::test::ReplyDroppingProxy;
using kelvora::app::test::wireSessionClients;

namespace {

// Used twice in initTestCase: to seed the cashier on the server and to log in as that cashier.
// Both must stay the same value or the login that every server call depends on fails.
constexpr const char* kPin = "314159";

// Polls through QTest::qWait so the event loop keeps turning and replies can arrive; a plain sleep
// would starve the page under test. The condition is tested before any event is processed, so a
// wait for "not loading" passes at once unless the action before it has already set the loading
// flag. Returns false once ms has passed.
bool waitFor(const std::function<bool()>& done, int ms = 10000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms) return false;
        QTest::qWait(10);
    }
    return true;
}

// Builds a ledger entry with just the fields that the label rules in rows() turn on; the rest keep
// their defaults. Amounts are in hundredths, so 500 is shown as 5.00.
CustomerBalanceEntry entry(const char* id, const char* kind, qint64 amount, qint64 after) {
    CustomerBalanceEntry e;
    e.id = QString::fromLatin1(id);
    e.kind = QString::fromLatin1(kind);
    e.amount = amount;
    e.balanceAfter = after;
    return e;
}

}  // namespace

// One server, proxy, session and window serve all tests, and init() resets the rows between them.
// Members are destroyed in reverse order of declaration, so the window and its children go before
// the service they call, and the proxy goes before the server behind it.
class CreditsPageTest : public QObject {
    Q_OBJECT

    RealPosServer real_;
    // Its record of requests is not cleared between tests, so a test that counts requests either
    // takes a count beforehand or uses a customer id that no other test posts to.
    std::unique_ptr<ReplyDroppingProxy> proxy_;
    QTemporaryDir dir_;
    std::unique_ptr<Box> main_;
    std::unique_ptr<Box> configs_;
    std::unique_ptr<HiveTokenStore> store_;
    std::unique_ptr<AuthRepository> auth_;
    std::unique_ptr<POSServerService> server_;
    std::unique_ptr<QWidget> window_;

    // Hands out raw and reference access to fixture members, so it can be called only after
    // initTestCase has filled them. License 42 matches the license of the rows inserted by SQL.
    CustomersContext context() {
        CustomersContext c(*server_);
        c.licenseNumber = 42;
        c.configs = configs_.get();
        c.dialogParent = window_.get();
        return c;
    }
    // Returns a page whose first load has ended. The caller owns it although the window is its
    // parent: when the unique_ptr deletes it first, Qt takes it out of the window's children, so
    // it is not deleted twice.
    std::unique_ptr<CreditsPage> openPage() {
        auto page = std::make_unique<CreditsPage>(context(), window_.get());
        window_->layout()->addWidget(page.get());
        page->show();
        // QVERIFY expands to a bare return on failure, which does not compile in a function that
        // returns a value, so it sits in a lambda. A timeout therefore marks the test failed but
        // still hands the page back.
        [&] { QVERIFY(waitFor([&] { return !page->isLoading(); })); }();
        return page;
    }
    // Writes the row straight into the database, past the API, so the balance has no ledger entry
    // behind it. receivePayment relies on this when it expects a single entry. An empty phone is
    // stored as NULL.
    void customer(const std::string& id, const std::string& name, qint64 balance, const std::string& phone = "") {
        QVERIFY(real_.exec(std::string("INSERT INTO customers (id, license_id, name, phone, balance, customer_type, created_at,"
                                       " updated_at) VALUES ('") + id + "', 42, '" + name + "', " + (phone.empty() ? "NULL" : "'" + phone + "'") + ", " +
                           std::to_string(balance) +
                           ", 'individual', '2026-01-01 10:00:00.000000000+00:00', '2026-01-01 10:00:00.000000000+00:00');"));
    }
    // Picks the recorded requests whose request line starts with the prefix, oldest first. A
    // result is the request line, a newline and the body, so a caller gets the body by cutting
    // after the first newline.
    std::vector<std::string> sent(const std::string& prefix) {
        std::vector<std::string> out;
        for (const auto& s : proxy_->seen())
            if (s.requestLine.rfind(prefix, 0) == 0) out.push_back(s.requestLine + "\n" + s.body);
        return out;
    }
    // Asks the server itself rather than the page, so a test can tell a stored balance from a
    // displayed one. The customer must exist, because the result is dereferenced unchecked.
    double serverBalance(const QString& id) {
        PosCustomers client(*server_, nullptr, 42);
        return awaitTask(client.getCustomer(id))->creditBalance;
    }
    QString toast() { return ToastHost::of(window_.get())->currentMessage(); }
    UpdateCreditDialog* openDialog() {
        UpdateCreditDialog* found = nullptr;
        waitFor([&] {
            for (auto* d : window_->findChildren<UpdateCreditDialog*>())
                if (d->isVisible() && !d->isFinished()) found = d;
            return found != nullptr;
        }, 3000);
        return found;
    }

  private slots:
    void initTestCase() {
        std::string why;
        QVERIFY2(real_.start(test::kCustomerCatalog, test::kCustomerRoleDefaults, {{"cashier-1", "Ana", "cashier", kPin}}, {}, &why),
                 why.c_str());
        // The server must be started by now, since the proxy forwards to its port. The clients
        // below get the proxy's origin, not the server's, which is what puts their requests on
        // record.
        proxy_ = std::make_unique<ReplyDroppingProxy>(real_.api().port());
        const QString origin = QStringLiteral("http://127.0.0.1:%1").arg(proxy_->port());
        main_ = Box::open(dir_.path(), QStringLiteral("bMain"));
        configs_ = Box::open(dir_.path(), QStringLiteral("bConfigs"));
        wireSessionClients(*main_, origin, ServerClientSettings{origin}, store_, auth_, server_);
        awaitTask(auth_->login(QStringLiteral("cashier-1"), QString::fromLatin1(kPin)));
        window_ = std::make_unique<QWidget>();
        // openPage() adds pages through window_->layout(), which is null until a layout is set
        // here.
        window_->setLayout(new QVBoxLayout);
        window_->resize(1400, 820);
        window_->show();
    }

    void init() {
        // Ledger rows name their customer through customer_id, so they go before the customers do.
        QVERIFY(real_.exec("DELETE FROM balance_entries; DELETE FROM customers;"));
        // useWallet switches this setting on; dropping it here keeps the tests independent of
        // their order.
        configs_->remove(QStringLiteral("allow_credit_sales"));
    }

    void cleanup() {
        // Dialogs hang on the window, not on the page, so they can outlive the page of the test
        // that opened them. The short wait after rejecting lets pending deletions run before the
        // next test looks for dialogs.
        for (auto* d : window_->findChildren<UpdateCreditDialog*>()) d->reject();
        QTest::qWait(20);
    }

    // The words of ledger entries, the balances' order, totals and search, and the pager's texts.
    void rows() {
        // The label follows from the kind, the balance around the entry and the id. A payment that
        // ends at -1 is a sale on credit, while one that ends at 0 only used the wallet. A credit
        // of 500 ending at 200 started at -300, so it paid a debt; ending at 500 it started at 0,
        // so it added funds. With the same numbers as e4, the order-payment: id takes precedence.
        // Empty and unknown kinds share one fallback.
        const struct {
            CustomerBalanceEntry e;
            const char* label;
        } cases[] = {
            {entry("e1", "opening", 500, 500), "Opening balance"},
            {entry("e2", "payment", -101, -1), "Credit sale"},
            {entry("e3", "payment", -100, 0), "Wallet used"},
            {entry("e4", "credit", 500, 200), "Payment received"},
            {entry("e5", "credit", 500, 500), "Funds added"},
            {entry("order-payment:o1", "credit", 500, 200), "Wallet / credit reversed"},
            {entry("e7", "", 5, 5), "Adjustment"},
            {entry("e8", "x", 5, 5), "Adjustment"},
        };
        for (const auto& c : cases) QCOMPARE(wallet::entryLabel(c.e), QString::fromLatin1(c.label));

        QList<POSCustomer> all;
        // NaN is not equal to 0, so it passes a plain non-zero filter, and its comparisons are all
        // false, which can upset a sort. The expected order puts it last, after the larger and the
        // negative balance.
        for (const auto& [name, balance] : {std::pair{"Zero", 0.0}, {"Owes", -250.0}, {"Holds", 500.0}, {"Odd", std::nan("")}}) {
            POSCustomer c;
            c.fullName = QString::fromLatin1(name);
            c.creditBalance = balance;
            all << c;
        }
        const auto holders = wallet::balanceHolders(all);
        QStringList names;
        for (const auto& c : holders) names << c.fullName;
        QCOMPARE(names, (QStringList{"Holds", "Owes", "Odd"}));
        // A single NaN added to a sum makes the whole sum NaN, so these exact values also show
        // that the odd balance counts towards neither total.
        QCOMPARE(wallet::walletTotals(holders).walletTotal, 500.0);
        QCOMPARE(wallet::walletTotals(holders).creditOwed, 250.0);
        // A search of blanks counts as no search and keeps all three, NaN included; the next one
        // is trimmed and matched without regard to case.
        QCOMPARE(wallet::searchHolders(holders, QStringLiteral("   ")).size(), 3);
        QCOMPARE(wallet::searchHolders(holders, QStringLiteral(" OWE ")).size(), 1);

        // Arguments are page, page size and row count. Page 2 of 31 rows at 30 a page starts at 31
        // and is cut off at 31; with no rows the range is 0 to 0, yet the pager still says page 1
        // of 1.
        QCOMPARE(wallet::showingText(1, 30, 31), QStringLiteral("Showing 1\u201330 of 31"));
        QCOMPARE(wallet::pageText(1, 30, 31), QStringLiteral("Page 1 of 2"));
        QCOMPARE(wallet::showingText(2, 30, 31), QStringLiteral("Showing 31\u201331 of 31"));
        QCOMPARE(wallet::showingText(1, 30, 0), QStringLiteral("Showing 0\u20130 of 0"));
        QCOMPARE(wallet::pageText(1, 30, 0), QStringLiteral("Page 1 of 1"));
        // 16 rows at 15 a page make 2 pages, so a request for page 3 is brought back to 2.
        QCOMPARE(wallet::shownPage(3, 16, 15), 2);
    }

    // Today's window of the totals is the local calendar day, sent as UTC.
    void totalsWindow() {
        const QByteArray before = qgetenv("TZ");
        qputenv("TZ", "Asia/Dubai");
        // The C library reads TZ again on tzset, so the changed variable is applied here, before
        // the path is built.
        tzset();
        const QUrlQuery q(PosCustomers::creditSummaryPath(QDate(2026, 3, 5)).section(QLatin1Char('?'), 1));
        // The old zone is put back before the comparisons, because a failing QCOMPARE leaves the
        // function and would otherwise leave later tests in the wrong zone.
        if (before.isEmpty()) qunsetenv("TZ");
        else qputenv("TZ", before);
        tzset();
        // Dubai is four hours ahead of UTC with no summer time, so midnight on 5 March is 20:00
        // UTC on 4 March. The end of the window is the next local midnight.
        QCOMPARE(q.queryItemValue(QStringLiteral("from"), QUrl::FullyDecoded), QStringLiteral("2026-03-04T20:00:00.000Z"));
        QCOMPARE(q.queryItemValue(QStringLiteral("to"), QUrl::FullyDecoded), QStringLiteral("2026-03-05T20:00:00.000Z"));
    }

    // Customers at 500, 0 and -250: two rows, 500 first, the totals; the search and its empty
    // text; no balances at all.
    void balances() {
        {
            // The inner block destroys this page before customers are inserted, so the second page
            // starts with a load of its own.
            auto page = openPage();
            QCOMPARE(page->bodyText(), QStringLiteral("No wallet balances or credit owed"));
        }
        customer("c-1", "Hana", 500, "0501");
        customer("c-2", "Zed", 0);
        customer("c-3", "Omar", -250, "0502");
        auto page = openPage();
        const auto rows = page->shownBalances();
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0].fullName, QStringLiteral("Hana"));
        // Only the first two texts are compared. The debt of -250 appears without its sign as
        // 2.50.
        QCOMPARE(page->statTexts().mid(0, 2), (QStringList{"Wallet Total 5.00", "Credit owed 2.50"}));
        const auto owedRow = page->findChildren<QWidget*>(QStringLiteral("balanceRow")).value(1);
        QVERIFY(owedRow && owedRow->findChild<QLabel*>(QStringLiteral("balanceLine")));
        QTest::keyClicks(page->searchField(), QStringLiteral("   "));
        QCOMPARE(page->shownBalances().size(), 2);
        // The body is read with no wait in between, so the search has to work on the balances
        // already loaded rather than ask the server.
        page->searchField()->setText(QStringLiteral("nobody"));
        QCOMPARE(page->bodyText(), QStringLiteral("No customers match your search"));
        QCOMPARE(page->statTexts().first(), QStringLiteral("Wallet Total 5.00"));  // the search leaves the totals
    }

    // Page 2 of 20 balances; ten of them brought to 0 through the API and "Refresh wallet": the
    // page falls back to the last one.
    void refreshPagesBack() {
        // Ids are padded to two digits and balances run from 100 to 2000. With the largest first,
        // page 1 holds customers 20 to 6 and page 2 the last five.
        for (int i = 1; i <= 20; ++i)
            customer(QStringLiteral("c-%1").arg(i, 2, 10, QLatin1Char('0')).toStdString(), "Customer " + std::to_string(i), 100 * i);
        auto page = openPage();
        QCOMPARE(page->showingText(), QStringLiteral("Showing 1\u201315 of 20"));
        page->nextButton()->click();
        QCOMPARE(page->balancesPage(), 2);
        PosCustomers client(*server_, nullptr, 42);
        // Takes from customers 1 to 10 exactly what they hold, for example 300 from the third, so
        // they drop out of the list. The ten left fit on one page of 15, and page 2 no longer
        // exists.
        for (int i = 1; i <= 10; ++i) awaitTask(client.adjustBalance(QStringLiteral("c-%1").arg(i, 2, 10, QLatin1Char('0')), 100 * i, true));
        page->refreshButton()->click();
        QVERIFY(waitFor([&] { return !page->isLoading(); }));
        QCOMPARE(page->balancesPage(), 1);
        QCOMPARE(page->showingText(), QStringLiteral("Showing 1\u201310 of 10"));
        QVERIFY(!page->previousButton()->isEnabled() && !page->nextButton()->isEnabled());
    }

    // 31 entries over two pages; none at all; two quick kind changes with the first reply held
    // back; a customer's history keeps the kind filter.
    void ledger() {
        customer("c-1", "Hana", 3100);
        customer("c-2", "Omar", 0);
        // Entries get a minute each, so their order by time is definite, and the running balance
        // ends at 3100, the balance the customer was seeded with.
        QVERIFY(real_.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 31)"
                           " INSERT INTO balance_entries (id, license_id, customer_id, amount, kind, balance_after, created_at)"
                           " SELECT printf('e-%02d', i), 42, 'c-1', 100, 'credit', 100 * i,"
                           " printf('2026-02-01 10:%02d:00.000000000+00:00', i) FROM n;"));
        auto page = openPage();
        page->transactionsTab()->click();
        QVERIFY(waitFor([&] { return !page->entriesLoading(); }));
        QCOMPARE(page->entries()->items.size(), 30);
        QCOMPARE(page->showingText(), QStringLiteral("Showing 1\u201330 of 31"));
        QCOMPARE(page->pageText(), QStringLiteral("Page 1 of 2"));
        page->nextButton()->click();
        QVERIFY(waitFor([&] { return !page->entriesLoading(); }));
        QCOMPARE(page->showingText(), QStringLiteral("Showing 31\u201331 of 31"));


        // "Funds added" held back, then "Opening balances" at once: only the newer answer shows.
        QVERIFY(real_.exec("INSERT INTO balance_entries (id, license_id, customer_id, amount, kind, balance_after, created_at)"
                           " VALUES ('op-1', 42, 'c-2', 0, 'opening', 0, '2026-01-01 09:00:00.000000000+00:00');"));
        // The hold applies to the next matching request, so the "credit" request must go out
        // first; the 100 ms wait after the filter change gives it time to. The later 900 ms wait
        // outlasts the 700 ms hold, so the late reply has come in before the checks. A single
        // label then proves that its rows did not replace the newer ones.
        proxy_->holdNextReply("GET /v1/customers/balance-entries", 700);
        page->setKindFilter(QStringLiteral("credit"));
        QTest::qWait(100);
        page->setKindFilter(QStringLiteral("opening"));
        QTest::qWait(900);
        QVERIFY(!page->entriesLoading());
        QCOMPARE(page->entryLabels(), QStringList{"Opening balance"});
        QCOMPARE(page->transactionsPage(), 1);

        // A customer's history keeps the kind and shows the customer's chip.
        page->selectTab(false);
        POSCustomer omar;
        omar.id = QStringLiteral("c-2");
        omar.fullName = QStringLiteral("Omar");
        page->showHistory(omar);
        QVERIFY(waitFor([&] { return !page->entriesLoading(); }));
        QVERIFY(page->transactionsShown());
        QCOMPARE(page->kindFilter(), QStringLiteral("opening"));
        QCOMPARE(page->historyChipText(), std::optional<QString>(QStringLiteral("Omar")));
        const QUrlQuery q(QString::fromStdString(sent("GET /v1/customers/balance-entries").back()).section(' ', 1, 1).section('?', 1));
        QCOMPARE(q.queryItemValue(QStringLiteral("customerId")), QStringLiteral("c-2"));
        QCOMPARE(q.queryItemValue(QStringLiteral("kind")), QStringLiteral("opening"));

        // Nothing at all: rows 0 to 0, both buttons off.
        page->setKindFilter(QStringLiteral("payment"));
        QVERIFY(waitFor([&] { return !page->entriesLoading(); }));
        QCOMPARE(page->bodyText(), QStringLiteral("No transactions found"));
        QCOMPARE(page->showingText(), QStringLiteral("Showing 0–0 of 0"));
        QCOMPARE(page->pageText(), QStringLiteral("Page 1 of 1"));
        QVERIFY(!page->previousButton()->isEnabled() && !page->nextButton()->isEnabled());
    }

    // The dialog's checks before sending, a use of the wallet within and beyond the balance, the
    // server's refusal, and a success that closes, reloads and says so.
    void useWallet() {
        customer("c-1", "Hana", 1000);
        auto page = openPage();
        UpdateCreditDialog* dialog = page->showUpdateDialog(page->shownBalances().first());
        QCOMPARE(dialog->balanceLabel(), QStringLiteral("Wallet balance"));
        QCOMPARE(dialog->actionLabel(), QStringLiteral("Add funds"));
        const int before = static_cast<int>(sent("POST /v1/customers/c-1/balance").size());
        // Zero, text and a negative number are refused with the same message; the count compared
        // further down shows that none of them reached the server.
        for (const char* typed : {"0", "abc", "-5"}) {
            dialog->amountField()->setText(QString::fromLatin1(typed));
            awaitTask(dialog->submit());
            QCOMPARE(toast(), QStringLiteral("Enter a positive amount"));
        }
        dialog->useChoice()->click();
        QCOMPARE(dialog->actionLabel(), QStringLiteral("Use wallet"));
        // 10.01 is 1001 against a balance of 1000, the smallest amount that goes over.
        dialog->amountField()->setText(QStringLiteral("10.01"));
        awaitTask(dialog->submit());
        QCOMPARE(toast(), QStringLiteral("Insufficient wallet balance. Enable Allow Credit Sales to use credit."));
        QCOMPARE(static_cast<int>(sent("POST /v1/customers/c-1/balance").size()), before);

        // Allowed in the app only: the server refuses, the dialog stays as it was.
        configs_->put(QStringLiteral("allow_credit_sales"), QStringLiteral("true"));
        awaitTask(dialog->submit());
        QCOMPARE(static_cast<int>(sent("POST /v1/customers/c-1/balance").size()), before + 1);
        QCOMPARE(ToastHost::of(window_.get())->currentColor(), QColor(0xD3, 0x2F, 0x2F));
        QVERIFY(!toast().isEmpty() && toast() != QStringLiteral("Balance updated"));
        QVERIFY(!dialog->isFinished());
        QCOMPARE(dialog->amountField()->text(), QStringLiteral("10.01"));
        QVERIFY(!dialog->addMode());

        // A successful submit ends in the dialog's deletion. The QPointer turns null then, while
        // the raw pointer must not be used after that wait.
        QPointer<UpdateCreditDialog> watched(dialog);
        dialog->amountField()->setText(QStringLiteral("10"));
        awaitTask(dialog->submit());
        QCOMPARE(toast(), QStringLiteral("Balance updated"));
        QVERIFY(waitFor([&] { return watched.isNull(); }));
        QCOMPARE(serverBalance(QStringLiteral("c-1")), 0.0);
        QCOMPARE(page->bodyText(), QStringLiteral("No wallet balances or credit owed"));  // reloaded before the toast
    }

    // A customer who owes: "Credit owed", "Receive payment", the body sent; a typed "1,250.5";
    // "View previous transactions".
    void receivePayment() {
        customer("c-3", "Omar", -300);
        auto page = openPage();
        UpdateCreditDialog* dialog = page->showUpdateDialog(page->shownBalances().first());
        QCOMPARE(dialog->balanceLabel(), QStringLiteral("Credit owed"));
        QCOMPARE(dialog->addChoiceLabel(), QStringLiteral("Receive payment"));
        QCOMPARE(dialog->findChild<Currency*>(QStringLiteral("balanceAmount"))->amountText(), QStringLiteral("3.00"));
        dialog->amountField()->setText(QStringLiteral("3"));
        QPointer<UpdateCreditDialog> watched(dialog);
        // Return in the field starts the submit without a task to await, so the dialog's
        // disappearance marks the end. The count of one below also shows that the key does not
        // send twice.
        QTest::keyClick(dialog->amountField(), Qt::Key_Return);
        QVERIFY(waitFor([&] { return watched.isNull(); }));
        QCOMPARE(toast(), QStringLiteral("Balance updated"));
        QCOMPARE(sent("POST /v1/customers/c-3/balance").size(), size_t(1));
        const std::string last = sent("POST /v1/customers/c-3/balance").back();
        // The whole object is compared, so an extra key fails too. The typed 3 goes out as 300,
        // positive, with the direction carried by the type.
        QCOMPARE(QJsonDocument::fromJson(QByteArray::fromStdString(last.substr(last.find('\n') + 1))).object(),
                 (QJsonObject{{"type", "credit"}, {"amount", 300}}));
        QCOMPARE(serverBalance(QStringLiteral("c-3")), 0.0);

        customer("c-4", "Lina", 5);
        // The new customer was inserted behind the page's back, so the page must reload to see it.
        // The first customer now stands at 0 and is no longer listed, which makes this one the
        // first row.
        awaitTask(page->refresh());
        dialog = page->showUpdateDialog(page->shownBalances().first());
        dialog->amountField()->setText(QStringLiteral("1,250.5"));
        awaitTask(dialog->submit());
        // The comma is dropped as a group separator and the single decimal means 50 hundredths:
        // 125050 plus the 5 already there gives 125055.
        QCOMPARE(serverBalance(QStringLiteral("c-4")), 125055.0);

        dialog = page->showUpdateDialog(page->shownBalances().first());
        dialog->historyButton()->click();
        QVERIFY(dialog->isFinished());
        QVERIFY(waitFor([&] { return !page->entriesLoading(); }));
        QVERIFY(page->transactionsShown());
        QCOMPARE(page->historyChipText(), std::optional<QString>(QStringLiteral("Lina")));
        QCOMPARE(page->entryLabels(), QStringList{"Funds added"});
    }
};

QTEST_MAIN(CreditsPageTest)
#include "credits_page_test.moc"
