// The Customers tab and its dialogs against the real local server, with a recording
// pass-through on loopback in front of it that shows what the app sent: the paged list with
// its search, filters and pager, the rows, the add/edit/delete forms, the details dialog's
// orders by period, the import dialog, and the sample workbook.
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QUrlQuery>
#include <QtTest>

#include "await_task.h"
#include "components/common/toast.h"
#include "components/widgets/submit_button.h"
#include "core/session/auth_repository.h"
#include "core/storage/box.h"
#include "core/formats/xlsx_reader.h"
#include "screens/customers/customer_details_dialog.h"
#include "screens/customers/customer_forms.h"
#include "screens/customers/customer_order_period.h"
#include "screens/customers/customers_index.h"
#include "screens/customers/import_customers_dialog.h"
#include "services/pos_customers.h"
#include "services/pos_orders.h"
#include "services/pos_shifts.h"
#include "support/customer_permissions.h"
#include "support/fake_platform.h"
#include "support/real_pos_server.h"
#include "support/reply_dropping_proxy.h"
#include "support/session_clients.h"

using namespace kelvora::app;
using kelvora::app::test::awaitTask;
using kelvora::app::test::RealPosServer;
using kelvora::app::test::ReplyDroppingProxy;

namespace {

// The cashier is seeded with this PIN and then logs in with it, so the two uses in initTestCase
// must agree.
constexpr const char* kPin = "314159";

// A request line reads method, target, version, so the target is the second field between spaces
// and the query is what follows its question mark. A target with no question mark gives an empty
// query. Parameters keep the order in which they were sent, so a comparison of toString() pins
// their order as well as their values.
QUrlQuery queryOf(const std::string& requestLine) {
    const QString line = QString::fromStdString(requestLine);
    const QString target = line.section(QLatin1Char(' '), 1, 1);
    return QUrlQuery(target.section(QLatin1Char('?'), 1));
}

// Runs the event loop between checks so that replies and timers are handled while the test waits.
// The condition is checked first, before any event is processed; waitLoaded below exists because
// of that. A timeout gives false and does not fail the test by itself, so callers wrap it in
// QVERIFY.
bool waitFor(const std::function<bool()>& done, int ms = 10000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms) return false;
        QTest::qWait(10);
    }
    return true;
}

}  // namespace

// The tests share one server, session and window. Customers are wiped before each test, but
// orders, the shift and the proxy's record of requests carry over, so request checks compare with
// a count taken earlier in the same test.
class CustomersScreenTest : public QObject {
    Q_OBJECT

    RealPosServer real_;
    std::unique_ptr<ReplyDroppingProxy> proxy_;
    QTemporaryDir dir_;
    std::unique_ptr<Box> main_;
    std::unique_ptr<HiveTokenStore> store_;
    std::unique_ptr<AuthRepository> auth_;
    std::unique_ptr<POSServerService> server_;
    // Stands in for the system's file dialogs: a test queues a path in answers for the next dialog
    // to return, and requests keeps what the app asked for. With no answer queued the dialog
    // counts as cancelled.
    testing::FakeFileDialogs dialogs_;
    std::unique_ptr<QWidget> window_;
    // The shift that orders are booked on. It is opened the first time detailsOrders needs it and
    // then kept, since init() does not remove shifts.
    QString shiftId_;

    // Points into the fixture, so it is valid only after initTestCase. Each call gives a separate
    // copy, which lets detailsOrders replace the clock and the order opener without touching other
    // tests.
    CustomersContext context() {
        CustomersContext c(*server_);
        c.licenseNumber = 42;
        c.fileDialogs = &dialogs_;
        c.dialogParent = window_.get();
        return c;
    }
    // A client that works beside the screen, used to change data without the screen knowing. It is
    // a temporary, so its task has to be awaited within the same expression. Its calls go through
    // the proxy too and show up in request counts.
    PosCustomers customers() { return PosCustomers(*server_, nullptr, 42); }

    // Requests of the customer page route, in order.
    std::vector<std::string> pageRequests() {
        // The question mark in the prefix ends the path, so other customer routes are left out.
        // The record covers the whole run; tests look at its end or at an index noted beforehand.
        std::vector<std::string> out;
        for (const auto& s : proxy_->seen())
            if (s.requestLine.rfind("GET /v1/customers/page?", 0) == 0) out.push_back(s.requestLine);
        return out;
    }
    // A shown screen whose first load has ended.
    std::unique_ptr<CustomersIndex> openScreen() {
        auto screen = std::make_unique<CustomersIndex>(context(), window_.get());
        window_->layout()->addWidget(screen.get());
        screen->show();
        const size_t before = pageRequests().size();
        // Waiting for loading to end is not enough, as the flag may also be down before a load
        // starts, so a new page request must be on record too. The lambda gives QVERIFY a void
        // function to return from; on a timeout the test is marked failed and the screen is still
        // returned.
        [&] { QVERIFY(waitFor([&] { return pageRequests().size() > before && !screen->isLoading(); })); }();
        return screen;
    }
    void waitLoaded(CustomersIndex& s) {
        // Turns the event loop once before looking at the flag, so that a load started from a
        // queued event has a chance to begin. Without it the wait could pass on the state from
        // before the action.
        QTest::qWait(1);
        QVERIFY(waitFor([&] { return !s.isLoading(); }));
    }
    void seedCustomers(int n) {
        // Ids are padded to three digits and creation times are one second apart: customer 100
        // gets 10:01:40. The list shows the newest first, so higher numbers come on earlier pages,
        // and the paging test works out from this which customers are on which page.
        QVERIFY(real_.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(n) +
                           ") INSERT INTO customers (id, license_id, name, balance, customer_type, created_at, updated_at)"
                           " SELECT printf('c-%03d', i), 42, printf('Customer %03d', i), 0, 'individual',"
                           " printf('2026-01-01 10:%02d:%02d.000000000+00:00', i / 60, i % 60),"
                           " '2026-01-01 10:00:00.000000000+00:00' FROM n;"));
    }
    // Looks for a visible dialog by object name for up to three seconds and returns null if none
    // appears. Hidden ones are skipped, because a closed dialog can stay among the window's
    // children until its deletion runs.
    QDialog* openDialog(const QString& name) {
        QDialog* found = nullptr;
        waitFor([&] {
            for (QDialog* d : window_->findChildren<QDialog*>(name))
                if (d->isVisible()) found = d;
            return found != nullptr;
        }, 3000);
        return found;
    }
    QString toast() { return ToastHost::of(window_.get())->currentMessage(); }

  private slots:
    void initTestCase() {
        std::string why;
        QVERIFY2(real_.start(test::kCustomerCatalog, test::kCustomerRoleDefaults, {{"cashier-1", "Ana", "cashier", kPin}}, {}, &why), why.c_str());
        // detailsOrders places orders for this product, so both the product and its default
        // variant must exist. init() leaves them alone.
        QVERIFY(real_.exec("INSERT INTO products (id, license_id, name, base_price) VALUES ('p-tea', 42, 'Tea', 300);"
                           "INSERT INTO product_variants (id, license_id, product_id, name, selling_price, cost_price, is_default)"
                           " VALUES ('v-tea', 42, 'p-tea', 'Default', 300, 100, 1);"));
        proxy_ = std::make_unique<ReplyDroppingProxy>(real_.api().port());
        // The clients are pointed at the proxy rather than at the server; otherwise nothing would
        // be recorded and the request checks would have nothing to read.
        const QString origin = QStringLiteral("http://127.0.0.1:%1").arg(proxy_->port());
        main_ = Box::open(dir_.path(), QStringLiteral("bMain"));
        test::wireSessionClients(*main_, origin, ServerClientSettings{origin}, store_, auth_, server_);
        awaitTask(auth_->login(QStringLiteral("cashier-1"), QString::fromLatin1(kPin)));
        window_ = std::make_unique<QWidget>();
        window_->setLayout(new QVBoxLayout);
        window_->resize(1300, 800);
        window_->show();
    }

    // Orders from an earlier test still name their customer, so they are detached before the
    // customers are deleted; ledger rows, which belong to a customer, are deleted outright.
    void init() { QVERIFY(real_.exec("DELETE FROM balance_entries; UPDATE orders SET customer_id = NULL; DELETE FROM customers;")); }

    void cleanup() {
        if (QTest::currentTestFailed()) {
            const std::string out = real_.api().process().output();
            // Prints the last 3000 characters of the server's output, where the cause of a failure
            // is most likely to be. Shorter output is printed from its start, as the subtraction
            // on an unsigned size would wrap around.
            qWarning().noquote() << QString::fromStdString(out.substr(out.size() > 3000 ? out.size() - 3000 : 0));
        }
        // Closes whatever the test left open, since the dialogs are children of the shared window.
        // The wait after it lets pending deletions run.
        for (QDialog* d : window_->findChildren<QDialog*>()) d->reject();
        QTest::qWait(20);
    }

    // Empty list, the search debounce and its limit, no match and "Clear filters".
    void searchAndEmptyStates() {
        auto screen = openScreen();
        QCOMPARE(screen->bodyText(), QStringLiteral("No customers yet"));
        QVERIFY(!screen->clearFiltersShown());
        QCOMPARE(screen->showingText(), QStringLiteral("Showing 0\u20130 of 0 customers"));
        QCOMPARE(screen->pageText(), QStringLiteral("Page 1 of 1"));
        QVERIFY(!screen->previousButton()->isEnabled());
        QVERIFY(!screen->nextButton()->isEnabled());
        const auto first = queryOf(pageRequests().back());
        // The full query is compared, which shows that unset filters are left out rather than sent
        // as empty values.
        QCOMPARE(first.toString(), QStringLiteral("page=1&pageSize=25"));

        const size_t before = pageRequests().size();
        screen->searchField()->setFocus();
        // Three key presses come well within the debounce time, so they must lead to one request
        // that carries the whole word, not one for each letter.
        QTest::keyClicks(screen->searchField(), QStringLiteral("abc"));
        QTest::qWait(CustomersIndex::kSearchDebounceMs + 100);
        waitLoaded(*screen);
        QCOMPARE(pageRequests().size(), before + 1);
        QCOMPARE(queryOf(pageRequests().back()).queryItemValue(QStringLiteral("search")), QStringLiteral("abc"));
        QCOMPARE(screen->bodyText(), QStringLiteral("No customers match these filters"));
        QVERIFY(screen->clearFiltersShown());
        // A trailing space changes nothing once trimmed.
        QTest::keyClick(screen->searchField(), Qt::Key_Space);
        QTest::qWait(CustomersIndex::kSearchDebounceMs + 100);
        // The count is the same as before the space: the trimmed text equals the term already
        // searched for, so no new request goes out even after the debounce has run.
        QCOMPARE(pageRequests().size(), before + 1);

        screen->searchField()->setText(QString(201, QLatin1Char('x')));
        QCOMPARE(screen->searchField()->text().size(), 200);
        // Puts the old term back before the debounce of the long text can fire, so the 200
        // characters are never searched for.
        screen->searchField()->setText(QStringLiteral("abc"));

        screen->balanceChoice()->setCurrentIndex(3);
        // QComboBox emits activated for a choice made by the user and not for setCurrentIndex, so
        // the test sends the signal itself to act as a user's pick.
        emit screen->balanceChoice()->activated(3);
        waitLoaded(*screen);
        QCOMPARE(queryOf(pageRequests().back()).queryItemValue(QStringLiteral("balance")), QStringLiteral("credit"));
        screen->clickClearFilters();
        waitLoaded(*screen);
        // Search and balance are both gone from one query, and the page is back at 1. The field is
        // checked separately, because the request alone would not show text left standing in it.
        QCOMPARE(queryOf(pageRequests().back()).toString(), QStringLiteral("page=1&pageSize=25"));
        QCOMPARE(screen->searchField()->text(), QString());
        QVERIFY(!screen->balanceFilter());
        QCOMPARE(screen->bodyText(), QStringLiteral("No customers yet"));
    }

    // Deletes elsewhere, then a save: the page that ran past the end steps back; the only row of
    // a page deleted: the page before; an add while searching: filters cleared, page 1.
    void pagingFollowsChanges() {
        // At 25 a page this gives four full pages. Page 4 holds customers 25 down to 1, the
        // oldest.
        seedCustomers(100);
        auto screen = openScreen();
        QCOMPARE(screen->pageText(), QStringLiteral("Page 1 of 4"));
        for (int i = 0; i < 3; ++i) {
            screen->nextButton()->click();
            waitLoaded(*screen);
        }
        QCOMPARE(screen->page(), 4);
        QCOMPARE(screen->rows().size(), 25);
        // Forty customers go, which leaves 60 on three pages of 25, 25 and 10. The screen still
        // shows page 4 as it was loaded earlier.
        for (int i = 61; i <= 100; ++i)  // the newest, on pages 1 and 2
            QVERIFY(awaitTask(customers().deleteCustomer(QStringLiteral("c-%1").arg(i, 3, 10, QLatin1Char('0')))));

        // The first row of the old page 4 is customer 25, who was not among those deleted, so the
        // save itself succeeds and the reload after it is what finds the page missing.
        QDialog* edit = screen->editCustomer(0);
        QVERIFY(edit);
        auto* form = edit->findChild<EditCustomerWidget*>();
        form->fields()->phone->setText(QStringLiteral("+971 50 000 0001"));
        const size_t before = pageRequests().size();
        form->submitButton()->click();
        // Waits for two requests, because the reload first asks for page 4 again, learns that it
        // lies past the end, and then asks for page 3. Waiting for the loading flag alone could
        // end before the first of them begins.
        QVERIFY2(waitFor([&] { return pageRequests().size() >= before + 2 && !screen->isLoading(); }), qPrintable(toast()));
        const auto asked = pageRequests();
        QCOMPARE(queryOf(asked[before]).queryItemValue(QStringLiteral("page")), QStringLiteral("4"));
        QCOMPARE(queryOf(asked[before + 1]).queryItemValue(QStringLiteral("page")), QStringLiteral("3"));
        QCOMPARE(screen->page(), 3);
        QCOMPARE(screen->total(), 60);
        QCOMPARE(screen->rows().size(), 10);
        QCOMPARE(screen->pageText(), QStringLiteral("Page 3 of 3"));
        QVERIFY(!screen->nextButton()->isEnabled());
        QVERIFY(waitFor([&] { return toast() == QStringLiteral("Customer updated successfully"); }));

        // Page 3 down to one customer, which is then deleted from its edit form.
        for (int i = 2; i <= 10; ++i)
            QVERIFY(awaitTask(customers().deleteCustomer(QStringLiteral("c-%1").arg(i, 3, 10, QLatin1Char('0')))));
        screen->fetchPage();
        waitLoaded(*screen);
        QCOMPARE(screen->rows().size(), 1);
        auto* remove = screen->editCustomer(0)->findChild<EditCustomerWidget*>();
        // The button only raises the question; the deletion follows once the confirmation dialog
        // is accepted. With 50 customers left there are exactly two full pages, so the screen ends
        // on page 2.
        remove->deleteButton()->click();
        QDialog* confirm = openDialog(QStringLiteral("deleteCustomerConfirmation"));
        QVERIFY(confirm);
        confirm->accept();
        QVERIFY(waitFor([&] { return screen->page() == 2 && !screen->isLoading(); }));
        QCOMPARE(queryOf(pageRequests().back()).queryItemValue(QStringLiteral("page")), QStringLiteral("2"));
        QCOMPARE(screen->total(), 50);

        // A search set, then a customer added.
        screen->searchField()->setText(QStringLiteral("Customer 01"));
        // Waits on the applied term and not on the field, since the field changes at once while
        // the term follows after the debounce.
        QVERIFY(waitFor([&] { return screen->searchTerm() == QStringLiteral("Customer 01") && !screen->isLoading(); }));
        // The text matches customers 10 to 19, but number 10 was deleted above, so nine are left.
        QCOMPARE(screen->total(), 9);
        screen->addCustomer();
        // The dialog may be deleted once the customer is saved. The QPointer makes that visible as
        // null, and the last check of this test accepts either a deleted or a hidden dialog.
        QPointer<QDialog> add = openDialog(QStringLiteral("addCustomerDialog"));
        QVERIFY(add);
        auto* addForm = add->findChild<AddCustomerWidget*>();
        addForm->fields()->name->setText(QStringLiteral("Zoe"));
        addForm->submitButton()->click();
        // The new name does not match the search, so a total of 51 can only be reached if the
        // filters are dropped: the 50 from before and the new one.
        QVERIFY(waitFor([&] { return screen->total() == 51 && !screen->isLoading(); }));
        QCOMPARE(screen->page(), 1);
        QCOMPARE(screen->searchTerm(), QString());
        QCOMPARE(screen->searchField()->text(), QString());
        QCOMPARE(queryOf(pageRequests().back()).toString(), QStringLiteral("page=1&pageSize=25"));
        QVERIFY(!add || !add->isVisible());
    }

    // The cells of a row: credit owed, zero balance, a blank name, wallet funds.
    void rowCells() {
        // The creation times fall from r1 to r3, which fixes the row order that the checks below
        // rely on.
        QVERIFY(real_.exec("INSERT INTO customers (id, license_id, name, customer_code, phone, balance, customer_type, created_at)"
                           " VALUES ('r1', 42, 'owes', ' ', '+1 555', -1250, 'business', '2026-01-03 10:00:00.000000000+00:00'),"
                           " ('r2', 42, 'zero', 'C-7', NULL, 0, 'individual', '2026-01-02 10:00:00.000000000+00:00'),"
                           " ('r3', 42, '   ', NULL, NULL, 300, 'individual', '2026-01-01 10:00:00.000000000+00:00');"));
        auto screen = openScreen();
        QCOMPARE(screen->rows().size(), 3);
        const QString dash = QStringLiteral("\u2014");
        // A code made of blanks counts as missing and shows a dash, like the missing address or
        // mail data. The avatar letter is in upper case although the name is not, and a debt of
        // -1250 is shown without its sign under a caption.
        QCOMPARE(screen->rowTexts(0), (QStringList{"O", "owes", dash, "+1 555", dash, "Business", "Credit owed\n12.50"}));
        QCOMPARE(screen->rowTexts(1), (QStringList{"Z", "zero", "C-7", dash, dash, "Individual", dash}));
        // A blank name gives a question mark as avatar while the name cell keeps its blanks. A
        // positive balance is the bare amount, with no caption; a zero, in the row before, is a
        // dash.
        QCOMPARE(screen->rowTexts(2), (QStringList{"?", "   ", dash, dash, dash, "Individual", "3.00"}));
        QCOMPARE(screen->showingText(), QStringLiteral("Showing 1\u20133 of 3 customers"));
        screen->setRowsPerPage(10);
        waitLoaded(*screen);
        QCOMPARE(queryOf(pageRequests().back()).toString(), QStringLiteral("page=1&pageSize=10"));
    }

    // The add and edit forms: the name rule, what is sent, server refusals, the delete question.
    void forms() {
        // Takes the phone number that the form will try next, so that the refusal comes from the
        // server's own check.
        QVERIFY(awaitTask(customers().addCustomer({{"name", "Taken"}, {"phone", "+971 50 111 2222"}})).id);
        bool added = false;
        showAddCustomerDialog(context(), [&](const POSCustomer&) { added = true; });
        QPointer<QDialog> dialog = openDialog(QStringLiteral("addCustomerDialog"));
        QVERIFY(dialog);
        auto* form = dialog->findChild<AddCustomerWidget*>();
        // The space at the end closes the path, so posts to longer routes below a customer, such
        // as balance changes, are not counted.
        const int posts = proxy_->count("POST /v1/customers ");
        form->submitButton()->click();
        // Gives a wrongly sent request time to show up before the count is compared; checking at
        // once would prove nothing.
        QTest::qWait(50);
        const QList<QLabel*> nameError = dialog->findChildren<QLabel*>();
        QVERIFY(std::any_of(nameError.begin(), nameError.end(), [](QLabel* l) {
            return l->isVisible() && l->text() == QStringLiteral("Please enter customer name");
        }));
        QCOMPARE(proxy_->count("POST /v1/customers "), posts);

        form->fields()->name->setText(QStringLiteral("Ana"));
        form->fields()->customerId->setText(QStringLiteral(" C-1 "));
        form->fields()->phone->setText(QStringLiteral("+971 50 111 2222"));
        form->submitButton()->click();
        QVERIFY(waitFor([&] { return toast() == QStringLiteral("This phone number is already used by another customer."); }));
        QVERIFY(dialog->isVisible());
        QVERIFY(!added);
        // The refused request is the last one on record. The customer code was typed with blanks
        // around it and is sent trimmed, and the type is sent as individual though the test never
        // chose one.
        const auto body = QJsonDocument::fromJson(QByteArray::fromStdString(proxy_->seen().back().body)).object();
        QCOMPARE(body.value("customerId").toString(), QStringLiteral("C-1"));
        QCOMPARE(body.value("name").toString(), QStringLiteral("Ana"));
        QCOMPARE(body.value("customerType").toString(), QStringLiteral("individual"));
        QCOMPARE(body.value("licenseId").toInt(), 42);

        form->fields()->phone->setText(QStringLiteral(" +971 50 333 4444 "));
        form->submitButton()->click();
        QVERIFY2(waitFor([&] { return added; }), qPrintable(toast()));
        QVERIFY(waitFor([&] { return !dialog || !dialog->isVisible(); }));
        const auto sent = QJsonDocument::fromJson(QByteArray::fromStdString(proxy_->seen().back().body)).object();
        // The phone number goes out exactly as typed, blanks included, unlike the customer code,
        // which the form trims.
        QCOMPARE(sent.value("phone").toString(), QStringLiteral(" +971 50 333 4444 "));
        QCOMPARE(toast(), QStringLiteral("Customer added successfully"));

        // "Cancel" in the delete question sends nothing; a refused delete calls nothing.
        const POSCustomer gone = awaitTask(customers().addCustomer({{"name", "Gone"}}));
        bool deleted = false;
        // Opened without a screen around it, so the callbacks are the test's own and show directly
        // whether the dialog reports a deletion.
        QDialog* edit = showEditCustomerDialog(context(), gone, [](const POSCustomer&) {}, [&] { deleted = true; });
        auto* editForm = edit->findChild<EditCustomerWidget*>();
        const int deletes = proxy_->count("DELETE ");
        editForm->deleteButton()->click();
        QDialog* confirm = openDialog(QStringLiteral("deleteCustomerConfirmation"));
        QVERIFY(confirm);
        QCOMPARE(confirm->windowTitle(), QStringLiteral("Delete Customer"));
        confirm->reject();
        QTest::qWait(50);
        QCOMPARE(proxy_->count("DELETE "), deletes);
        QVERIFY(edit->isVisible());

        // Deletes the customer behind the dialog's back, so that the dialog's own attempt is
        // refused by the server.
        QVERIFY(awaitTask(customers().deleteCustomer(*gone.id)));
        editForm->deleteButton()->click();
        confirm = openDialog(QStringLiteral("deleteCustomerConfirmation"));
        confirm->accept();
        QVERIFY(waitFor([&] { return toast() == QStringLiteral("Failed to delete customer"); }));
        // Two more than before: the direct deletion above passes through the same proxy, and the
        // other is the dialog's attempt.
        QCOMPARE(proxy_->count("DELETE "), deletes + 2);
        QVERIFY(!deleted);
        QVERIFY(edit->isVisible());
        // The busy state must be lifted after a failure, or the form would stay locked with no way
        // to try again.
        QVERIFY(!editForm->isDeleting());
    }

    // An edit dialog opened at balance 0 does not undo a credit made meanwhile.
    void staleEditKeepsBalance() {
        const POSCustomer ana = awaitTask(customers().addCustomer({{"name", "Ana"}}));
        QPointer<QDialog> edit = showEditCustomerDialog(context(), ana, [](const POSCustomer&) {}, [] {});
        // The credit is booked after the dialog took its copy of the customer, so the form now
        // holds an outdated balance of 0.
        awaitTask(customers().adjustBalance(*ana.id, 500, false));
        auto* form = edit->findChild<EditCustomerWidget*>();
        form->fields()->email->setText(QStringLiteral("ana@example.com"));
        form->submitButton()->click();
        QVERIFY(waitFor([&] { return !edit || !edit->isVisible(); }));
        const auto body = QJsonDocument::fromJson(QByteArray::fromStdString(proxy_->seen().back().body)).object();
        QVERIFY(proxy_->seen().back().requestLine.rfind("PUT /v1/customers/" + ana.id->toStdString(), 0) == 0);
        // The form does send its old balance of 0. What keeps the 500 is that the server does not
        // take the balance from this request, as the read below shows.
        QCOMPARE(body.value("creditBalance").toDouble(), 0.0);
        QCOMPARE(body.value("status").toString(), QStringLiteral("active"));
        const auto stored = awaitTask(customers().getCustomer(*ana.id));
        QCOMPARE(stored->creditBalance, 500.0);
        QCOMPARE(stored->email, QStringLiteral("ana@example.com"));
    }

    // Each row gives a period, a moment and the expected bounds in local time. The end is the
    // first moment of the following period, not the last of this one, so neighbouring periods meet
    // without a gap. The period travels as an int, a type that test columns accept without
    // registration.
    void periodBounds_data() {
        QTest::addColumn<int>("period");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QDateTime>("from");
        QTest::addColumn<QDateTime>("to");
        auto at = [](int y, int m, int d, int h = 0) { return QDateTime(QDate(y, m, d), QTime(h, 0)); };
        QTest::newRow("today") << int(CustomerOrderPeriod::today) << at(2026, 3, 4, 15) << at(2026, 3, 4) << at(2026, 3, 5);
        // Weeks run from Monday, so late on Sunday the 8th still belongs to the week that began on
        // the 2nd. The next row checks the other edge, midnight on Monday itself.
        QTest::newRow("week on a Sunday") << int(CustomerOrderPeriod::thisWeek) << at(2026, 3, 8, 23) << at(2026, 3, 2) << at(2026, 3, 9);
        QTest::newRow("week on a Monday") << int(CustomerOrderPeriod::thisWeek) << at(2026, 3, 2, 0) << at(2026, 3, 2) << at(2026, 3, 9);
        // The month before January lies in the previous year, and in the next row the end of
        // December lies in the following one; a bare change of the month number would give month 0
        // or 13.
        QTest::newRow("last month in January") << int(CustomerOrderPeriod::lastMonth) << at(2026, 1, 15) << at(2025, 12, 1) << at(2026, 1, 1);
        QTest::newRow("this month in December") << int(CustomerOrderPeriod::thisMonth) << at(2025, 12, 31, 22) << at(2025, 12, 1) << at(2026, 1, 1);
        QTest::newRow("this month in February") << int(CustomerOrderPeriod::thisMonth) << at(2028, 2, 29) << at(2028, 2, 1) << at(2028, 3, 1);
    }
    void periodBounds() {
        QFETCH(int, period);
        QFETCH(QDateTime, now);
        QFETCH(QDateTime, from);
        QFETCH(QDateTime, to);
        // Both bounds are optional, and dereferencing them is fine for the periods in the table.
        // The period "all" has no start, which the last line checks.
        const auto [f, t] = CustomerOrderPeriodDetails::bounds(static_cast<CustomerOrderPeriod>(period), now);
        QCOMPARE(*f, from);
        QCOMPARE(*t, to);
        QVERIFY(!CustomerOrderPeriodDetails::bounds(CustomerOrderPeriod::all, now).first);
    }

    // The details dialog: no order request until "Orders", pages of ten, the period sent, a
    // reload after an order's dialog closes.
    void detailsOrders() {
        // The blank phone is deliberate: the details must show a dash for it, just as for a
        // missing one.
        const POSCustomer ana = awaitTask(customers().addCustomer({{"name", "Ana"}, {"phone", " "}}));
        if (shiftId_.isEmpty()) shiftId_ = awaitTask(PosShifts(*server_).openShift(QStringLiteral("cashier-1"), QStringLiteral("dev-1"), 0, {})).id;
        PosOrders orders(*server_);
        // 21 orders at ten a page make pages of 10, 10 and 1, so the last page is short and there
        // is a middle page with neighbours on both sides.
        for (int i = 0; i < 21; ++i) {
            const QJsonObject item{{"productId", "p-tea"}, {"quantity", 1}, {"price", 0}};
            awaitTask(orders.createOrder({{"orderType", "pickup"}, {"orderChannel", "pos"}, {"orderContext", "counter"},
                                          {"openedByUserId", "cashier-1"}, {"customerId", *ana.id}, {"shiftId", shiftId_},
                                          {"items", QJsonArray{item}}}));
        }
        int opened = 0;
        CustomersContext c = context();
        // Takes the place of the order's dialog. It counts the call and finishes straight away,
        // which to the details dialog looks like an order that was opened and closed again.
        c.openOrder = [&](QWidget*, OrderModel) -> QCoro::Task<void> {
            ++opened;
            co_return;
        };
        c.clock = [] { return QDateTime(QDate(2026, 3, 8), QTime(12, 0)); };  // a Sunday
        // The customer's id is part of the route, so requests for other customers cannot disturb
        // the counts.
        const std::string route = "GET /v1/orders/customer/" + ana.id->toStdString() + "/page";
        const int before = proxy_->count(route);
        auto* dialog = new CustomerDetailsDialog(c, ana, window_.get());
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->open();
        // Leaves time for a request to appear that should not be made while the first tab is
        // showing.
        QTest::qWait(50);
        QCOMPARE(proxy_->count(route), before);
        QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("balanceCaption"))->text(), QStringLiteral("Wallet balance"));
        QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("detail_Phone"))->text(), QStringLiteral("\u2014"));

        dialog->tabs()->setCurrentIndex(1);
        QVERIFY(waitFor([&] { return proxy_->count(route) == before + 1 && !dialog->isLoading(); }));
        QCOMPARE(queryOf(proxy_->seen().back().requestLine).toString(), QStringLiteral("page=1&pageSize=10"));
        QCOMPARE(dialog->total(), 21);
        QCOMPARE(dialog->pageText(), QStringLiteral("1 / 3"));
        QCOMPARE(dialog->orderTitles().size(), 10);
        QVERIFY(dialog->orderSubtitles().first().endsWith(QStringLiteral(" \u00B7 open")) ||
                dialog->orderSubtitles().first().contains(QStringLiteral(" \u00B7 ")));
        QVERIFY(!dialog->previousButton()->isEnabled());
        dialog->nextButton()->click();
        // Checks the page number as well as the flag, since the flag by itself may be down before
        // the load begins.
        QVERIFY(waitFor([&] { return !dialog->isLoading() && dialog->page() == 2; }));
        dialog->nextButton()->click();
        QVERIFY(waitFor([&] { return !dialog->isLoading() && dialog->page() == 3; }));
        QCOMPARE(dialog->pageText(), QStringLiteral("3 / 3"));
        QCOMPARE(dialog->orderTitles().size(), 1);
        QVERIFY(!dialog->nextButton()->isEnabled());
        QVERIFY(dialog->previousButton()->isEnabled());

        // Leaving the tab and coming back does not load again; an order's dialog closed does.
        const int loads = proxy_->count(route);
        dialog->tabs()->setCurrentIndex(0);
        dialog->tabs()->setCurrentIndex(1);
        QTest::qWait(30);
        QCOMPARE(proxy_->count(route), loads);
        dialog->openOrder(0);
        // Exactly one reload follows the closed order, and it asks for page 3 again, so the user
        // does not lose their place.
        QVERIFY(waitFor([&] { return proxy_->count(route) == loads + 1 && !dialog->isLoading(); }));
        QCOMPARE(opened, 1);
        QCOMPARE(queryOf(proxy_->seen().back().requestLine).queryItemValue(QStringLiteral("page")), QStringLiteral("3"));

        // "This week" on a Sunday: from Monday 00:00 to the next Monday 00:00, as UTC.
        dialog->choosePeriod(CustomerOrderPeriod::thisWeek);
        QVERIFY(waitFor([&] { return !dialog->isLoading(); }));
        const QUrlQuery week = queryOf(proxy_->seen().back().requestLine);
        QCOMPARE(week.queryItemValue(QStringLiteral("page")), QStringLiteral("1"));
        // The sent text is read back as UTC and compared with a local midnight. QDateTime compares
        // moments, so the check holds in whichever time zone the test runs. The change of period
        // also went back from page 3 to page 1.
        QCOMPARE(QDateTime::fromString(week.queryItemValue(QStringLiteral("from"), QUrl::FullyDecoded), Qt::ISODateWithMs),
                 QDateTime(QDate(2026, 3, 2), QTime(0, 0)));
        QCOMPARE(QDateTime::fromString(week.queryItemValue(QStringLiteral("to"), QUrl::FullyDecoded), Qt::ISODateWithMs),
                 QDateTime(QDate(2026, 3, 9), QTime(0, 0)));
        QCOMPARE(dialog->ordersBodyText(), QStringLiteral("No orders for this period"));
        dialog->reject();
    }

    // The import dialog: row errors listed (at most the server's 50), the list reloaded only
    // when customers went in; the sample workbook imports cleanly and saves byte for byte.
    void importDialog() {
        auto screen = openScreen();
        QTemporaryDir files;
        const QString mixed = files.filePath(QStringLiteral("mixed.csv"));
        {
            // The inner block closes the file, and so writes out its buffer, before the dialog
            // reads it. After the header come three good rows, the third without a type, and then
            // 60 rows with no name.
            QFile f(mixed);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("Name,Phone,Customer Type\nAna,+1 1,Individual\nBo,+1 2,Business\nCy,,\n");
            for (int i = 0; i < 60; ++i) f.write(",+2 " + QByteArray::number(i) + ",\n");
        }
        const QString bad = files.filePath(QStringLiteral("bad.csv"));
        {
            QFile f(bad);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("Name,Customer Type\nDee,Robot\n,Individual\n");
        }
        const size_t loads = pageRequests().size();
        screen->importCustomers();
        auto* dialog = qobject_cast<ImportCustomersDialog*>(openDialog(QStringLiteral("importCustomersDialog")));
        QVERIFY(dialog);
        QVERIFY(!dialog->importEnabled());
        QCOMPARE(dialog->fileTitle(), QStringLiteral("Choose file"));
        QCOMPARE(dialog->closeLabel(), QStringLiteral("Cancel"));
        QCOMPARE(dialog->supportedFields(), ImportCustomersDialog::fields());

        // The queued path is what the file dialog returns when the tile is clicked.
        dialogs_.answers.push_back(mixed);
        dialog->fileTile()->click();
        QVERIFY(waitFor([&] { return dialog->importEnabled(); }));
        QCOMPARE(dialog->fileTitle(), QStringLiteral("mixed.csv"));
        QCOMPARE(dialog->fileSubtitle(), QStringLiteral("Ready to import"));
        dialog->importFile();
        // The result must be there and the import must have ended; the checks after this also read
        // the reloaded list.
        QVERIFY(waitFor([&] { return dialog->result() && !dialog->isImporting(); }));
        QCOMPARE(dialog->resultText(), QStringLiteral("3 imported, 60 failed."));
        QCOMPARE(dialog->rowErrorLines().size(), 50);
        // Rows are numbered as in the file, with the header as row 1. The three good customers are
        // rows 2 to 4, so the first failure is row 5.
        QCOMPARE(dialog->rowErrorLines().first(), QStringLiteral("Row 5: customer name is required"));
        QCOMPARE(dialog->shownNote(), QStringLiteral("Showing the first 50 errors."));
        QCOMPARE(dialog->closeLabel(), QStringLiteral("Close"));
        QVERIFY(!dialog->importEnabled());
        // One reload, since three customers went in. After the second file, which brings in none,
        // the count is still the same.
        QCOMPARE(pageRequests().size(), loads + 1);
        QCOMPARE(screen->total(), 3);

        dialogs_.answers.push_back(bad);
        dialog->pickFile();
        QVERIFY(waitFor([&] { return dialog->importEnabled(); }));
        // Picking another file drops the result of the previous import, so old errors are not
        // shown beside a new file.
        QVERIFY(!dialog->result());
        dialog->importFile();
        QVERIFY(waitFor([&] { return dialog->result() && !dialog->isImporting(); }));
        QCOMPARE(dialog->resultText(), QStringLiteral("0 imported, 2 failed."));
        QCOMPARE(dialog->rowErrorLines(), (QStringList{"Row 2: customer type must be Individual or Business",
                                                        "Row 3: customer name is required"}));
        QCOMPARE(dialog->shownNote(), QString());
        QCOMPARE(pageRequests().size(), loads + 1);

        // The sample: two customers, no failure; saved under a name without its extension.
        const QString asset = context().samplePath();
        dialogs_.answers.push_back(asset);
        dialog->pickFile();
        QVERIFY(waitFor([&] { return dialog->importEnabled(); }));
        dialog->importFile();
        QVERIFY(waitFor([&] { return dialog->result() && !dialog->isImporting(); }));
        QCOMPARE(dialog->resultText(), QStringLiteral("2 imported, 0 failed."));
        QVERIFY(dialog->rowErrorLines().isEmpty());

        // The chosen name has no extension, so .xlsx is added. The checks make sure that the copy
        // matches the asset byte for byte and that no file is left under the bare name.
        dialogs_.answers.push_back(files.filePath(QStringLiteral("foo")));
        awaitTask(dialog->downloadSample());
        QCOMPARE(dialogs_.requests.back().title, QStringLiteral("Save customer import sample"));
        QCOMPARE(dialogs_.requests.back().suggestedName, QStringLiteral("customer_import_sample.xlsx"));
        QFile savedFile(files.filePath(QStringLiteral("foo.xlsx"))), assetFile(asset);
        QVERIFY(savedFile.open(QIODevice::ReadOnly) && assetFile.open(QIODevice::ReadOnly));
        QCOMPARE(savedFile.readAll(), assetFile.readAll());
        QVERIFY(!QFile::exists(files.filePath(QStringLiteral("foo"))));
        QCOMPARE(toast(), QStringLiteral("Sample Excel saved"));
        // The extension is recognised in upper case too, so the name stays as chosen and does not
        // get a second one.
        dialogs_.answers.push_back(files.filePath(QStringLiteral("BAR.XLSX")));
        awaitTask(dialog->downloadSample());
        QVERIFY(QFile::exists(files.filePath(QStringLiteral("BAR.XLSX"))));
        // Cancelled: nothing written, nothing shown.
        const int files0 = QDir(files.path()).count();
        awaitTask(dialog->downloadSample());
        QCOMPARE(QDir(files.path()).count(), files0);
        QVERIFY(!dialog->error());
        dialog->reject();
    }

    // The sample's sheet as the app's own reader sees it: the supported columns and two rows.
    void sampleWorkbook() {
        const QList<QStringList> rows = XlsxReader::readFirstSheet(context().samplePath());
        // The header counts as a row, which together with the two customers makes three. This
        // agrees with the two that importDialog brings in from the same file.
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[0], (QStringList{"Name", "Customer ID", "Address", "Phone", "Email", "Tax Number", "Customer Type",
                                       "Opening Balance"}));
        QCOMPARE(rows[1].first(), QStringLiteral("Ana Costa"));
        // Index 6 is the Customer Type column of the header checked above.
        QCOMPARE(rows[2][6], QStringLiteral("Business"));
        // A workbook is a zip archive, so bytes that are not one must raise the reader's own error
        // type on construction and not pass as an empty sheet.
        QVERIFY_THROWS_EXCEPTION(XlsxReadError, XlsxReader(QByteArray("not a zip")));
    }
};

QTEST_MAIN(CustomersScreenTest)
#include "customers_screen_test.moc"
