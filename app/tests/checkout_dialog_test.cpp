// The checkout dialog against the real local server, with network printers on 127.0.0.1 for the
// receipt and the kitchen: amounts and change, the partial and wallet rules, what each completion
// sends and prints and in which order, and the failures after a save.
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>

#include "components/common/glossy_button.h"
#include "components/common/modal_sheet.h"
#include "components/widgets/currency.h"
#include "core/formats/json_reader.h"
#include "screens/billing/checkout/checkout_controls.h"
#include "screens/billing/pickers/select_customer.h"
#include "support/reply_dropping_proxy.h"
#include "support/sale_till.h"
#include "theme/theme.h"
#include "utils/price.h"

using namespace kelvora::app;
using namespace kelvora::app::test;

namespace {

// Builds order lines and customers by hand, opens the real checkout dialog on them and follows
// each completion to the requests sent, the rows in the server's database and the bytes at the
// printers. The main till sends its orders through a proxy that records them and can drop a reply;
// tests that need other tax settings start their own server and till. Server, till and window are
// set up once and live for the whole run, so orders, jobs and requests pile up and the tests
// compare against counts noted at their start.
OrderItemModel lineOf(const char* productId, const char* variantId, double price, double quantity) {
    OrderItemModel l = OrderItemModel::fromProduct({}, QString::fromLatin1(productId), QString::fromLatin1(productId), {},
                                                   QStringLiteral("unit"), price, 0, QString::fromLatin1(variantId));
    l.quantity = quantity;
    return l;
}

// The balance is in minor units and is what the dialog reckons with; the server keeps its own. A
// test that completes a wallet sale sets both alike, through setCustomerBalance and here.
POSCustomer customerOf(const QString& id, const char* name, double balance) {
    POSCustomer c;
    c.id = id;
    c.fullName = QString::fromUtf8(name);
    c.creditBalance = balance;
    return c;
}

}  // namespace

// The order of the members matters at the end: they are destroyed from the last up, so the window
// with its dialogs goes first, then the till, then the proxy, and the server they talk to last.
class CheckoutDialogTest : public QObject {
    Q_OBJECT

    RealPosServer real_;
    std::unique_ptr<ReplyDroppingProxy> proxy_;
    std::unique_ptr<SaleTill> till_;
    std::unique_ptr<QWidget> window_;
    // The id the server gave the customer in initTestCase; tests send it and look it up in the
    // database.
    QString customer_;
    QStringList messages_;
    // Filled together with messages_, one colour for each text, so the last entries of both belong
    // to the same message.
    QList<QColor> colours_;
    int completions_ = 0;
    // Closed jobs when the test began. The printers are not emptied between tests, so receipts()
    // and tickets() subtract these bases.
    int receiptBase_ = 0;
    int kitchenBase_ = 0;

    // Jobs the printers took since the test began.
    int receipts() { return till_->receiptPrinter.closedJobs() - receiptBase_; }
    int tickets() { return till_->kitchenPrinter.closedJobs() - kitchenBase_; }
    // Tickets travel over TCP and can arrive after the completion has returned, so this polls for
    // up to 5 seconds. It accepts more than n.
    bool waitForTickets(int n) { return QTest::qWaitFor([&] { return tickets() >= n; }, 5000); }
    // Takes the last element without a check: call waitForTickets first, or the ticket may be
    // missing or an earlier one.
    QByteArray lastTicket() { return till_->kitchenPrinter.received.last(); }

    // Opens a dialog on the shared till, counting its completions and recording its messages. It
    // replaces any onComplete the caller set. The message signal is connected only once checkout()
    // has returned, so what is said while opening is not recorded.
    CheckoutWidget* open(CheckoutRequest request) {
        request.onComplete = [this] { ++completions_; };
        CheckoutWidget* w = checkout(window_.get(), till_->services(), std::move(request));
        connect(w, &CheckoutWidget::message, this, [this](const QString& t, const QColor& c) {
            messages_ << t;
            colours_ << c;
        });
        return w;
    }
    // Runs a completion to its end (the dialog closed or idle again).
    void complete(CheckoutWidget* w, bool print) {
        // A finished sale closes and deletes the dialog, so the raw pointer may be dangling after
        // the wait. The guard turns null then, which counts as done, just as an open dialog that
        // is no longer busy does after a failure.
        QPointer<CheckoutWidget> guard(w);
        awaitTask(w->completeCheckout(print));
        // A failed QVERIFY returns from this helper only; the calling test goes on, already marked
        // as failed.
        QVERIFY(QTest::qWaitFor([&] { return !guard || !guard->isBusy(); }, 10000));
    }
    std::string lastOrderBody() {
        // One copy of the list, so that rbegin and rend below belong to the same container.
        const auto seen = proxy_->seen();
        for (auto it = seen.rbegin(); it != seen.rend(); ++it) {
            // Walks back from the newest request. The space after "orders" keeps requests on paths
            // below it out of the POST match, while an edit carries the order's id after the
            // slash. With no match the body is empty.
            if (it->requestLine.rfind("POST /v1/orders ", 0) == 0 || it->requestLine.rfind("PUT /v1/orders/", 0) == 0) {
                return it->body;
            }
        }
        return {};
    }
    // An empty or unreadable body gives an empty object, so the checks on its fields fail without
    // a crash.
    QJsonObject lastBody() { return QJsonDocument::fromJson(QByteArray::fromStdString(lastOrderBody())).object(); }
    int posts() { return proxy_->count("POST /v1/orders "); }
    bool receiptHas(const QByteArray& text) {
        return QTest::qWaitFor([&] {
            // The count comes first: with no receipt in this test, last() would be an earlier
            // test's paper or read from an empty list.
            return receipts() > 0 && till_->receiptPrinter.received.last().contains(text);
        }, 5000);
    }
    QString lastMessage() const { return messages_.isEmpty() ? QString() : messages_.last(); }
    // Writes the balance straight into the server's database, past its API, so a wallet test
    // starts from an exact figure whatever earlier sales left.
    void setCustomerBalance(qint64 balance) {
        QVERIFY(real_.exec("UPDATE customers SET balance = " + std::to_string(balance) + " WHERE id = '" +
                           customer_.toStdString() + "';"));
    }

  private slots:
    void initTestCase() {
        std::string why;
        // Credit sales are switched on because the "credit taken" row lets a customer's wallet go
        // below zero.
        QVERIFY2(real_.start(kSaleCatalog, kSaleRoleDefaults, {{"cashier-1", "Ana", "cashier", kSalePin}},
                             {{"allow_credit_sales", "true"}}, &why),
                 why.c_str());
        // The rows lineOf refers to by id. Meal and Box belong to the category whose printer is
        // Kitchen; Tea has no category. Prices are in minor units, so the meal is 42.50. Each
        // product has one default variant, and table t-1 starts out available.
        QVERIFY(real_.exec(
            "INSERT INTO categories (id, license_id, name, printer) VALUES ('c-hot', 42, 'Hot', 'Kitchen');"
            "INSERT INTO products (id, license_id, name, base_price, category_id) VALUES"
            " ('p-meal', 42, 'Meal', 4250, 'c-hot'), ('p-box', 42, 'Box', 10000, 'c-hot'), ('p-tea', 42, 'Tea', 300, NULL);"
            "INSERT INTO product_variants (id, license_id, product_id, name, selling_price, cost_price, is_default) VALUES"
            " ('v-meal', 42, 'p-meal', 'Plate', 4250, 100, 1), ('v-box', 42, 'p-box', 'Box', 10000, 100, 1),"
            " ('v-tea', 42, 'p-tea', 'Cup', 300, 100, 1);"
            "INSERT INTO table_sections (id, license_id, name, is_active, display_order) VALUES ('s-1', 42, 'Main', 1, 0);"
            "INSERT INTO tables (id, license_id, section_id, table_number, capacity, status, is_active, name) VALUES"
            " ('t-1', 42, 's-1', '1', 4, 'available', 1, 'Window');"));
        // The proxy needs the server's port and the till needs the proxy's, hence the order. The
        // till gets two addresses, the server's own and the proxy's; only requests that take the
        // second are seen by posts() and lastOrderBody().
        proxy_ = std::make_unique<ReplyDroppingProxy>(real_.api().port());
        till_ = std::make_unique<SaleTill>(real_.origin(), QStringLiteral("http://127.0.0.1:%1").arg(proxy_->port()));
        till_->signIn(QStringLiteral("cashier-1"));
        customer_ = *awaitTask(till_->customers->addCustomer(QJsonObject{{"name", "Mona"}, {"phone", "0502"}})).id;
        window_ = std::make_unique<QWidget>();
        window_->resize(1280, 820);
        window_->show();
        // Reads the categories before the first sale and checks that the one inserted above has
        // arrived.
        QCOMPARE(awaitTask(till_->caches->cache().getCategories(true)).size(), 1);
    }
    // Runs before each test and brings back what the tests change: the recorded messages, the
    // counters, the printer bases and the print settings.
    void init() {
        messages_.clear();
        colours_.clear();
        completions_ = 0;
        till_->steps.clear();
        receiptBase_ = till_->receiptPrinter.closedJobs();
        kitchenBase_ = till_->kitchenPrinter.closedJobs();
        // Off unless a test turns it on, so the drawer pulse on a receipt can only come from that
        // test's choice.
        PrintDB::saveOpenDrawerAfterPrint(*till_->main, false);
        // Saved again each time because noDefaultPrinterStillSaves removes it.
        PrintDB::saveDefaultPrinter(*till_->main, QStringLiteral("Receipt"), QStringLiteral("network"),
                                    till_->receiptPrinter.address());
    }
    void cleanup() {
        // The messages tell why a dialog refused or failed, which the failed comparison alone does
        // not show.
        if (QTest::currentTestFailed()) qWarning().noquote() << "Messages:" << messages_.join(QStringLiteral(" | "));
        // Some tests end with their dialog open, on purpose or after a failure; a sheet left
        // behind would sit over the next test's dialog.
        for (ModalSheet* s : window_->findChildren<ModalSheet*>()) s->close();
        // Runs the event loop so that closing and deferred deletion finish before the next test
        // opens a dialog.
        QTest::qWait(20);
    }

    void cashWithChangeAndTheFollowRule() {
        CheckoutRequest r;
        r.items = {lineOf("p-meal", "v-meal", 4250, 1)};
        r.orderType = OrderType::Takeaway;
        CheckoutWidget* w = open(r);
        // The field is filled with the total without trailing zeros, while the summary shows the
        // currency's two decimals.
        QCOMPARE(w->amountReceivedText(), QStringLiteral("42.5"));
        QCOMPARE(w->summary()->totalText(), QStringLiteral("42.50"));
        w->setAmountReceivedText(QStringLiteral("50"));
        // 5000 received less 4250 due.
        QCOMPARE(w->change(), 750.0);
        QCOMPARE(w->summary()->rowAmount(QStringLiteral("Change Due")), QStringLiteral("7.50"));
        // A typed amount survives rounding; the total drops to 42.00.
        w->setRounding(true);
        // Rounding takes 50 off 4250. With 5000 still in the field the change grows from 750 to
        // 800.
        QCOMPARE(w->total(), 4200.0);
        QCOMPARE(w->summary()->rowAmount(QStringLiteral("Rounding")), QStringLiteral("-0.50"));
        QCOMPARE(w->amountReceivedText(), QStringLiteral("50"));
        QCOMPARE(w->change(), 800.0);
        // Below the total: no change row. Emptied: the next change of the total fills it again.
        w->setAmountReceivedText(QStringLiteral("10"));
        QVERIFY(!w->summary()->rowLabels().contains(QStringLiteral("Change Due")));
        w->setAmountReceivedText(QString());
        // The emptied field follows the total again: switching the rounding off brings 4250 back
        // and with it the text "42.5".
        w->setRounding(false);
        QCOMPARE(w->amountReceivedText(), QStringLiteral("42.5"));
        w->setAmountReceivedText(QStringLiteral("50"));
        // On the wallet no cash changes hands, so the change row goes even though 50 is still in
        // the field. Back on cash below, the typed 50 counts again.
        w->setPaymentMethod(PaymentMethod::Credit);
        QVERIFY(!w->summary()->rowLabels().contains(QStringLiteral("Change Due")));
        w->setPaymentMethod(PaymentMethod::Cash);

        complete(w, false);
        QCOMPARE(completions_, 1);
        QCOMPARE(lastMessage(), QStringLiteral("Checkout completed. You can find it in Paid Orders."));
        const QJsonObject body = lastBody();
        const QJsonObject payment = body.value("payments").toArray().first().toObject();
        // The payment is booked at the total, and the 50.00 handed over goes separately as the
        // tender, so the change never counts as money paid.
        QCOMPARE(payment.value("amount").toInt(), 4250);
        QCOMPARE(payment.value("tenderAmount").toInt(), 5000);
        QCOMPARE(payment.value("paymentMethod").toString(), QStringLiteral("cash"));
        // Saved without printing: a kitchen ticket, no receipt.
        QVERIFY(waitForTickets(1));
        QVERIFY(lastTicket().contains("KITCHEN TICKET"));
        // Gives a receipt sent by mistake time to arrive before the count is taken as 0.
        QTest::qWait(50);
        QCOMPARE(receipts(), 0);
    }

    // The printed receipt of a cash sale as the server saved it: the signed-in cashier's name, the
    // cash tendered and the change, and the drawer; a card sale keeps the drawer shut.
    // As a cashier's hands go: the dialog opens with the keyboard on "Amount received" and the
    // amount due selected, so the typed tender replaces it; Tab leaves the field.
    void theTypedTenderReplacesTheAmountDue() {
        // Keyboard focus is given only in an active window; without this wait the focus checks
        // could fail for reasons outside the dialog.
        QVERIFY(QTest::qWaitForWindowActive(window_.get()));
        CheckoutRequest r;
        r.items = {lineOf("p-meal", "v-meal", 4250, 1)};
        r.orderType = OrderType::Takeaway;
        CheckoutWidget* w = open(r);
        QLineEdit* field = w->amountInput()->field();
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(field));
        QCOMPARE(field->text(), QStringLiteral("42.5"));
        // The selection is what makes typing replace the amount: without it the keys 5 and 0 would
        // be added to 42.5.
        QCOMPARE(field->selectedText(), QStringLiteral("42.5"));
        // The keys go to whichever widget has the focus, not to the field by name, so the test
        // also shows that no click is needed.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("50"));
        QCOMPARE(field->text(), QStringLiteral("50"));
        QCOMPARE(w->amountReceivedText(), QStringLiteral("50"));
        QCOMPARE(w->change(), 750.0);
        QCOMPARE(w->summary()->rowAmount(QStringLiteral("Change Due")), QStringLiteral("7.50"));
        // "Total payable" carries the currency's sign as the rows above do.
        auto* total = w->summary()->findChild<Currency*>(QStringLiteral("totalPayable"));
        QVERIFY(total);
        QCOMPARE(total->sign()->code(), QStringLiteral("AED"));
        QCOMPARE(total->amountText(), QStringLiteral("42.50"));
        // Leaving the field must not refill it with the amount due; the check below still finds
        // 50.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY(QApplication::focusWidget() != field);
        QCOMPARE(w->amountReceivedText(), QStringLiteral("50"));
        complete(w, false);
        QCOMPARE(completions_, 1);
        const QJsonObject payment = lastBody().value("payments").toArray().first().toObject();
        QCOMPARE(payment.value("tenderAmount").toInt(), 5000);
        QCOMPARE(payment.value("amount").toInt(), 4250);
        // The kitchen's ticket names the order by the number its receipt carries.
        QVERIFY(waitForTickets(1));
        // The ticket must carry a positive number on its order line; an id or a blank there would
        // not match the digits.
        const QRegularExpression numbered(QStringLiteral("Order: (\\d+)\n"));
        const QRegularExpressionMatch ticket = numbered.match(QString::fromLatin1(lastTicket()));
        QVERIFY2(ticket.hasMatch(), lastTicket().constData());
        QVERIFY(ticket.captured(1).toLongLong() > 0);
    }

    void receiptNamesTheCashierAndTheCashTaken() {
        // Switched on for both sales of this test, so the missing pulse on the second is due to
        // the card and not to the setting.
        PrintDB::saveOpenDrawerAfterPrint(*till_->main, true);
        CheckoutRequest r;
        r.items = {lineOf("p-meal", "v-meal", 4250, 1)};
        r.orderType = OrderType::Takeaway;
        CheckoutWidget* w = open(r);
        w->setAmountReceivedText(QStringLiteral("50"));
        complete(w, true);
        QVERIFY(receiptHas("Cashier: Ana\n"));
        const QByteArray cash = till_->receiptPrinter.received.last();
        QVERIFY(!cash.contains("N/A"));
        QVERIFY(cash.contains("Cash Tendered"));
        QVERIFY(cash.contains("50 AED\n"));
        // The change of 750 minor units, printed without trailing zeros as the tender is.
        QVERIFY(cash.contains("7.5 AED\n"));
        // The pulse travels inside the receipt's own job, so one connection both prints and opens
        // the drawer.
        QVERIFY(cash.contains(QByteArray("\x1b\x70\x30\x33\x30", 5)));
        QVERIFY(cash.startsWith(QByteArray("\x1b@\x1bt\x10", 5)));

        CheckoutRequest card;
        card.items = {lineOf("p-tea", "v-tea", 300, 1)};
        CheckoutWidget* c = open(card);
        c->setPaymentMethod(PaymentMethod::Card);
        // The cash receipt already counts as one in this test, so receiptHas could be satisfied by
        // it; the wait is for one more than now.
        const int before = receipts();
        complete(c, true);
        QVERIFY(QTest::qWaitFor([&] { return receipts() > before; }, 5000));
        const QByteArray paper = till_->receiptPrinter.received.last();
        QVERIFY(paper.contains("Cashier: Ana\n"));
        // Looks for the first two bytes of the pulse only, so a pulse with other values after them
        // would be caught too.
        QVERIFY(!paper.contains(QByteArray("\x1b\x70", 2)));
        QVERIFY(!paper.contains("Cash Tendered"));
    }

    void partialNeedsAPaidAmountBelowTheTotal() {
        CheckoutRequest r;
        r.items = {lineOf("p-box", "v-box", 10000, 1)};
        r.customer = customerOf(customer_, "Mona", 10000);
        CheckoutWidget* w = open(r);
        w->setPaymentStatus(kStatusPartial);
        // Nothing entered, the full total and zero: none of the three leaves a real part paid and
        // a real part owed, so each blocks both buttons.
        for (const QString& paid : {QString(), QStringLiteral("100"), QStringLiteral("0")}) {
            w->setPaidAmountText(paid);
            QVERIFY(!w->actionButtons()->printButton()->isActionable());
            QVERIFY(!w->actionButtons()->saveButton()->isEnabled());
            QCOMPARE(w->walletSummary()->lines().last(), QStringLiteral("Enter a paid amount below the total"));
        }
        // The customer is asked for first: 30 is a good part payment of 100, yet the only line is
        // the one about the missing customer.
        w->setCustomer(std::nullopt);
        w->setPaidAmountText(QStringLiteral("30"));
        QCOMPARE(w->walletSummary()->lines(), QStringList{QStringLiteral("Select a customer to use their wallet")});
        QVERIFY(!w->canComplete());
        // Wallet mode without a customer: disabled as well.
        w->setPaymentMethod(PaymentMethod::Credit);
        QVERIFY(!w->canComplete());
        QCOMPARE(w->actionButtons()->saveButton()->text(), QStringLiteral("Pay with wallet"));
    }

    // Partial 30.00 in cash of 100.00, paid from a wallet that covers the rest, or with credit.
    void partialWithTheWallet_data() {
        QTest::addColumn<qint64>("balance");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("label");
        // Of 10000, 3000 is paid in cash and 7000 is left. A balance of 10000 covers that; one of
        // 5000 leaves 2000 on credit, which changes both the message and the receipt's label.
        QTest::newRow("wallet covers") << qint64(10000) << "Paid from wallet" << "Cash + Wallet";
        QTest::newRow("credit taken") << qint64(5000) << "Checkout completed with credit" << "Cash + Wallet + Credit";
    }
    void partialWithTheWallet() {
        QFETCH(qint64, balance);
        QFETCH(QString, outcome);
        QFETCH(QString, label);
        // The server's balance and the one given to the dialog have to agree, or the two would
        // split the remaining 7000 differently.
        setCustomerBalance(balance);
        CheckoutRequest r;
        r.items = {lineOf("p-box", "v-box", 10000, 1)};
        r.customer = customerOf(customer_, "Mona", double(balance));
        CheckoutWidget* w = open(r);
        w->setPaymentStatus(kStatusPartial);
        w->setPaidAmountText(QStringLiteral("30"));
        QVERIFY(w->canComplete());
        // In a part payment the amount received follows the paid amount, not the total of 100.
        QCOMPARE(w->amountReceivedText(), QStringLiteral("30"));
        // The wallet gives what it holds, up to the 7000 left: 70.00 in the first row, 50.00 in
        // the second.
        QCOMPARE(w->walletSummary()->figure(QStringLiteral("From wallet")), displayAmount(std::min<qint64>(balance, 7000), 100));
        complete(w, true);
        QCOMPARE(lastMessage(), outcome);
        const QJsonArray payments = lastBody().value("payments").toArray();
        // The request is the same in both rows: cash first, then the whole rest as one credit
        // payment. How much of it the wallet covers is not sent.
        QCOMPARE(payments.size(), 2);
        QCOMPARE(payments[0].toObject().value("amount").toInt(), 3000);
        QCOMPARE(payments[0].toObject().value("paymentMethod").toString(), QStringLiteral("cash"));
        QCOMPARE(payments[1].toObject().value("amount").toInt(), 7000);
        QCOMPARE(payments[1].toObject().value("paymentMethod").toString(), QStringLiteral("credit"));
        QVERIFY(receiptHas(QByteArray("Payment Method: ") + label.toLatin1()));
    }

    void unpaidSendsNoPaymentAndPrintsUnpaid() {
        CheckoutRequest r;
        r.items = {lineOf("p-tea", "v-tea", 300, 2)};
        CheckoutWidget* w = open(r);
        // A method is chosen on purpose: with the status unpaid it must show neither in the
        // request nor on the receipt.
        w->setPaymentMethod(PaymentMethod::Card);
        w->setPaymentStatus(kStatusUnpaid);
        complete(w, true);
        QCOMPARE(lastMessage(), QStringLiteral("Checkout completed. You can find it in Active Orders."));
        // The key itself is missing; an empty list of payments would not pass.
        QVERIFY(!lastBody().contains("payments"));
        QVERIFY(receiptHas("Payment Method: Unpaid"));
    }

    // The steps of a printed table checkout that resumes a held order, in order, with the drawer
    // pulse inside the receipt.
    void stepsInOrderWithTheDrawerPulse() {
        PrintDB::saveOpenDrawerAfterPrint(*till_->main, true);
        // The till must have read the tables before getTable can find t-1.
        awaitTask(till_->tables->refresh());
        const auto table = till_->tables->getTable(QStringLiteral("t-1"));
        QVERIFY(table);
        SubmitOrderRequest hold{std::nullopt, {lineOf("p-meal", "v-meal", 4250, 1)}, OrderType::DineIn};
        hold.selectedTable = table;
        const OrderModel held = awaitTask(till_->submission->submitOrder(hold));
        // Records the held order in the till's own store for the table; the last check of this
        // test asks that store whether the order is gone.
        awaitTask(till_->submission->syncActiveShadow(std::nullopt, held, OrderType::DineIn, std::nullopt, 4250, {}, {}, table));
        QCOMPARE(queryNumber(real_, "SELECT count(*) FROM tables WHERE id = 't-1' AND status = 'occupied'"), 1);

        QStringList order;
        // The hold above has already sent a POST, so the checkout's own is counted from here.
        const int postsBefore = posts();
        // Forgets what the hold recorded, so a step found later belongs to the checkout.
        till_->steps.clear();
        // The POST is answered before the shift is read: the shift read notes the count it saw.
        auto seenTable = connect(till_->tableOrders.get(), &TableOrderDB::ordersChanged, this, [&] {
            if (!order.contains(QStringLiteral("table"))) order << QStringLiteral("table");
        });
        // A printer is noted when the till connects to it, which marks the start of the job and
        // not its end.
        auto seenKitchen = connect(&till_->kitchenPrinter.listener, &QTcpServer::newConnection, this,
                                   [&] { order << QStringLiteral("kitchen"); });
        auto seenReceipt = connect(&till_->receiptPrinter.listener, &QTcpServer::newConnection, this,
                                   [&] { order << QStringLiteral("receipt"); });
        CheckoutRequest r;
        r.items = {lineOf("p-meal", "v-meal", 4250, 1)};
        r.selectedTable = table;
        // Resuming through orderId makes a new order and cancels the held one, where apiOrderId in
        // the edit test changes the existing order in place.
        r.orderId = held.id;
        CheckoutWidget* w = open(r);
        QVERIFY(w->summary()->infoTexts().contains(QStringLiteral("Window")));
        QObject probe;
        int postsAtShift = -1;
        // Connected after the "table" handler on the same signal, and Qt calls handlers in the
        // order they were connected. On the first change after the shift read, "table" is
        // therefore already in the list and "shift" is put in front of it.
        auto shiftSeen = connect(till_->tableOrders.get(), &TableOrderDB::ordersChanged, &probe, [&] {
            // Changes before the shift read are passed over. The count is taken once, at the first
            // change after it, and shows that the POST was already out before the table's orders
            // changed.
            if (postsAtShift < 0 && !till_->steps.isEmpty()) postsAtShift = posts();
            if (!till_->steps.isEmpty() && !order.contains(QStringLiteral("shift"))) order.prepend(QStringLiteral("shift"));
        });
        complete(w, true);
        // Waits for the paper itself before the handlers are cut; the receipt is the last step
        // expected in the list.
        QVERIFY(receiptHas(QByteArray("\x1b\x70\x30\x33\x30", 5)));
        // These handlers refer to locals of this test while the till and printers live on, so they
        // must be cut before it returns.
        disconnect(seenTable);
        disconnect(seenKitchen);
        disconnect(seenReceipt);
        disconnect(shiftSeen);
        // One POST for the paid order; closing the held one does not send a second.
        QCOMPARE(posts(), postsBefore + 1);
        QCOMPARE(postsAtShift, postsBefore + 1);
        QCOMPARE(till_->steps, QStringList{QStringLiteral("shift")});
        QCOMPARE(order, (QStringList{"shift", "table", "kitchen", "receipt"}));
        QCOMPARE(lastMessage(), QStringLiteral("Checkout completed. You can find it in Paid Orders."));
        // The held order is closed and the server's table free again: the held-order store, read
        // again from the server's active orders after the close, no longer has it.
        QCOMPARE(queryNumber(real_, "SELECT count(*) FROM tables WHERE id = 't-1' AND status = 'available'"), 1);
        QCOMPARE(queryNumber(real_, "SELECT count(*) FROM orders WHERE id = '" + held.id.toStdString() + "' AND status = 'cancelled'"), 1);
        QVERIFY(!till_->tableOrders->getOrder(held.id));
    }

    void noDefaultPrinterStillSaves() {
        // init saves the printer again, so the removal lasts for this test only.
        till_->main->remove(QStringLiteral("defaultPrinter"));
        CheckoutRequest r;
        r.items = {lineOf("p-tea", "v-tea", 300, 1)};
        const int before = posts();
        CheckoutWidget* w = open(r);
        QPointer<ModalSheet> sheet = w->sheet();
        complete(w, true);
        QCOMPARE(posts(), before + 1);
        QCOMPARE(completions_, 1);
        // The sale is saved, so the dialog closes although the printing failed; left open, it
        // would invite the cashier to sell the same order twice.
        QVERIFY(QTest::qWaitFor([&] { return !sheet; }, 2000));
        QCOMPARE(lastMessage(), QStringLiteral("Checkout completed. Receipt printing failed: No printer configured. "
                                               "Select a printer in Print Settings."));
        QCOMPARE(colours_.last(), theme::kFailure);
    }

    void anEditIsAPutWithAKitchenUpdate() {
        const OrderModel held = awaitTask(till_->submission->submitOrder(
            SubmitOrderRequest{std::nullopt, {lineOf("p-meal", "v-meal", 4250, 1)}, OrderType::DineIn}));
        // A ticket for the first submission may still be on its way. The short wait and the new
        // base below keep it from being counted as the update.
        QTest::qWait(50);
        kitchenBase_ = till_->kitchenPrinter.closedJobs();
        CheckoutRequest r;
        r.items = {lineOf("p-meal", "v-meal", 4250, 2)};
        // The id of an order already on the server makes this an edit, sent as one PUT with the
        // quantity raised from 1 to 2.
        r.apiOrderId = held.id;
        CheckoutWidget* w = open(r);
        const int puts = proxy_->count("PUT /v1/orders/");
        complete(w, false);
        QCOMPARE(proxy_->count("PUT /v1/orders/"), puts + 1);
        QVERIFY(waitForTickets(1));
        QVERIFY(lastTicket().contains("KITCHEN UPDATE"));
    }

    void aDoublePressSendsOneOrderAndEscapeWaits() {
        CheckoutRequest r;
        r.items = {lineOf("p-tea", "v-tea", 300, 3)};
        CheckoutWidget* w = open(r);
        QPointer<ModalSheet> sheet = w->sheet();
        const int before = posts();
        w->actionButtons()->saveButton()->click();
        // Busy as soon as the click returns, before the event loop runs again. That leaves no gap
        // in which a second press could start another completion.
        QVERIFY(w->isBusy());
        w->actionButtons()->saveButton()->click();
        // Called directly as well, past the disabled buttons: the widget itself must refuse a
        // second run.
        w->completeCheckout(true);
        QTest::keyClick(sheet, Qt::Key_Escape);
        // Neither Escape nor a dismissal may close the dialog while the order is under way, since
        // its outcome would then have no place to show.
        sheet->dismissByUser();
        QVERIFY(sheet && sheet->isVisible());
        QVERIFY(QTest::qWaitFor([&] { return !sheet; }, 10000));
        QCOMPARE(posts(), before + 1);
        QCOMPARE(completions_, 1);
    }

    void aLostReplySavedAgainMakesOneOrder() {
        // Counted in the server's database, because after a lost reply the requests seen say
        // nothing about how many orders were made.
        const qint64 before = queryNumber(real_, "SELECT count(*) FROM orders");
        CheckoutRequest r;
        r.items = {lineOf("p-tea", "v-tea", 300, 4)};
        CheckoutWidget* w = open(r);
        // Only the next matching reply is lost, so the second attempt gets through normally.
        proxy_->dropNextReply("POST /v1/orders ");
        complete(w, false);
        // With the outcome unknown the dialog stays open and reports the failure, and onComplete
        // is not called, so the cart is still there for the second try.
        QVERIFY(w->sheet() && w->sheet()->isVisible());
        QCOMPARE(colours_.last(), theme::kFailure);
        QCOMPARE(completions_, 0);
        // Pressed again in the same dialog, which is what lets the second save end up as the same
        // order; the database gains one row in all.
        complete(w, false);
        QCOMPARE(completions_, 1);
        QCOMPARE(queryNumber(real_, "SELECT count(*) FROM orders"), before + 1);
    }

    void anOnlineOrdersCustomerIsFixed() {
        CheckoutRequest r;
        r.items = {lineOf("p-tea", "v-tea", 300, 1)};
        r.customer = customerOf(customer_, "Mona", 0);
        // The notes are all that sets this request apart from a shop sale: the text before the
        // first dot is shown as the order's number.
        r.notes = QStringLiteral("Online order #12 \u00b7 Sara \u00b7 Deliver to 5 <b>Palm</b> St");
        CheckoutWidget* w = open(r);
        QVERIFY(w->isOnlineOrder());
        QVERIFY(!w->summary()->customerButton());
        // Called directly although the button is gone; no customer picker may open by another way
        // either.
        w->chooseCustomer();
        QVERIFY(window_->findChildren<SelectCustomer*>().isEmpty());
        QVERIFY(w->summary()->infoTexts().contains(QStringLiteral("Online order #12")));
        complete(w, false);
        QCOMPARE(lastBody().value("customerId").toString(), customer_);
    }

    void aDiscountAboveTheGrossGoesAsTheGross() {
        CheckoutRequest r;
        r.items = {lineOf("p-tea", "v-tea", 300, 2)};
        // Far above the gross of 600: it counts as 600, so the total is 0 and not negative, and
        // the server is sent 600.
        r.discount = 99999;
        CheckoutWidget* w = open(r);
        QCOMPARE(w->total(), 0.0);
        QCOMPARE(w->summary()->rowAmount(QStringLiteral("Discount")), QStringLiteral("-6.00"));
        complete(w, false);
        QCOMPARE(lastBody().value("discountAmount").toInt(), 600);
    }

    // Exclusive tax of 5 % on one line of 9.99: the dialog asks 10.49, the server's grand total.
    void exclusiveTaxPaysTheServersTotal() {
        RealPosServer taxed;
        std::string why;
        QVERIFY2(taxed.start(kSaleCatalog, kSaleRoleDefaults, {{"cashier-1", "Ana", "cashier", kSalePin}},
                             {{"enable_tax", "true"}, {"tax_method", "exclusive"}, {"tax_rate", "5"}, {"tax_name", "VAT"}},
                             &why),
                 why.c_str());
        QVERIFY(taxed.exec("INSERT INTO products (id, license_id, name, base_price) VALUES ('p-odd', 42, 'Odd', 999);"
                           "INSERT INTO product_variants (id, license_id, product_id, name, selling_price, cost_price, is_default)"
                           " VALUES ('v-odd', 42, 'p-odd', 'One', 999, 100, 1);"));
        // Both addresses are the server's own: nothing here needs the proxy's count.
        SaleTill till(taxed.origin(), taxed.origin());
        // The till keeps its own copy of the tax settings, so they are set here to match those the
        // server was started with.
        till.configs->put(QStringLiteral("enable_tax"), QStringLiteral("true"));
        till.configs->put(QStringLiteral("tax_method"), QStringLiteral("exclusive"));
        till.configs->put(QStringLiteral("tax_rate"), QStringLiteral("5"));
        till.signIn(QStringLiteral("cashier-1"));
        OrderItemModel line = lineOf("p-odd", "v-odd", 999, 1);
        // 5 % of 999 is 49.95. The dialog rounds it to 50 for the line and asks 1049, which must
        // equal the grand total the server works out by itself.
        line.unitTax = 49.95;
        line.taxLines = {OrderItemTaxLine{QString(), QStringLiteral("VAT"), 5, 49.95, 0}};
        CheckoutRequest r;
        r.items = {line};
        // Set by hand because open() would use the shared till and its untaxed server.
        r.onComplete = [this] { ++completions_; };
        CheckoutWidget* w = checkout(window_.get(), till.services(), r);
        QCOMPARE(w->total(), 1049.0);
        QCOMPARE(w->summary()->rowAmount(QStringLiteral("VAT (5%)")), QStringLiteral("0.50"));
        awaitTask(w->completeCheckout(false));
        QCOMPARE(completions_, 1);
        QCOMPARE(queryNumber(taxed, "SELECT grand_total FROM orders"), 1049);
        QCOMPARE(queryNumber(taxed, "SELECT paid_amount FROM orders"), 1049);
        QCOMPARE(queryNumber(taxed, "SELECT balance_amount FROM orders"), 0);
    }

    // A till whose taxes are not the server's, exclusive VAT on one line of 10.00. Its tax list
    // failed to load: the checkout reads it again and shows the server's total before taking
    // money. The server's rate then goes from 10 % to 20 % behind the till's back: the sale is
    // booked with 1.00 owing, so the dialog does not say it completed, shows what was paid and
    // what is owed, reads the taxes again, and takes the rest by card.
    void aSaleTheServerPricesOtherwiseIsNotCompletedUntilPaid() {
        RealPosServer taxed;
        std::string why;
        // No rate is given in the settings: it comes from the tax rows inserted below, reached
        // from the product through its tax group.
        QVERIFY2(taxed.start(kSaleCatalog, kSaleRoleDefaults, {{"cashier-1", "Ana", "cashier", kSalePin}},
                             {{"branch_id", "b1"}, {"enable_tax", "true"}, {"tax_method", "exclusive"}}, &why),
                 why.c_str());
        QVERIFY(taxed.exec(
            "INSERT INTO taxes (id, branch_id, name, rate, is_active) VALUES ('t-vat', 'b1', 'VAT', 10, 1);"
            "INSERT INTO tax_groups (id, branch_id, name, is_active) VALUES ('g-vat', 'b1', 'Standard', 1);"
            "INSERT INTO tax_group_taxes (tax_group_id, tax_id, sort_order) VALUES ('g-vat', 't-vat', 0);"
            "INSERT INTO products (id, license_id, name, base_price, tax_group_id) VALUES ('p-jam', 42, 'Jam', 1000, 'g-vat');"
            "INSERT INTO product_variants (id, license_id, product_id, name, selling_price, cost_price, is_default)"
            " VALUES ('v-jam', 42, 'p-jam', 'Jar', 1000, 100, 1);"));
        SaleTill till(taxed.origin(), taxed.origin());
        till.configs->put(QStringLiteral("enable_tax"), QStringLiteral("true"));
        till.configs->put(QStringLiteral("tax_method"), QStringLiteral("exclusive"));
        till.signIn(QStringLiteral("cashier-1"));
        int done = 0;
        QStringList said;
        // Like open() but on this test's own till, with its own count and messages.
        const auto openOn = [&](QList<OrderItemModel> items) {
            CheckoutRequest r;
            r.items = std::move(items);
            r.onComplete = [&done] { ++done; };
            CheckoutWidget* w = checkout(window_.get(), till.services(), r);
            connect(w, &CheckoutWidget::message, this, [&said](const QString& t, const QColor&) { said << t; });
            return w;
        };

        // The cart was priced without its tax; nothing is sent until the dialog shows 11.00.
        CheckoutWidget* w = openOn({lineOf("p-jam", "v-jam", 1000, 1)});
        QCOMPARE(w->summary()->totalText(), QStringLiteral("10.00"));
        // The first press sends no order: it reads the taxes, reprices the line from 1000 to 1100
        // and stops, so the cashier can ask for the new amount.
        awaitTask(w->completeCheckout(false));
        QCOMPARE(done, 0);
        QCOMPARE(queryNumber(taxed, "SELECT count(*) FROM orders"), 0);
        QVERIFY(till.taxCatalogue->loaded());
        QCOMPARE(w->summary()->totalText(), QStringLiteral("11.00"));
        // The amount received was never typed over, so it follows the new total.
        QCOMPARE(w->amountReceivedText(), QStringLiteral("11"));
        QVERIFY2(said.last().startsWith(QStringLiteral("Prices were brought up to date: the total is now 11.00.")),
                 qPrintable(said.last()));
        awaitTask(w->completeCheckout(false));
        QCOMPARE(done, 1);
        QCOMPARE(said.last(), QStringLiteral("Checkout completed. You can find it in Paid Orders."));
        QCOMPARE(queryNumber(taxed, "SELECT grand_total FROM orders"), 1100);
        QCOMPARE(queryNumber(taxed, "SELECT balance_amount FROM orders"), 0);

        // The server's rate changes; the till still prices at 10 %.
        QVERIFY(taxed.exec("UPDATE taxes SET rate = 20 WHERE id = 't-vat';"));
        // Priced with the till's old rate, a tax of 100 on 1000, while the server now reckons 200.
        OrderItemModel line = lineOf("p-jam", "v-jam", 1000, 1);
        line.unitTax = 100;
        line.taxLines = {OrderItemTaxLine{QStringLiteral("t-vat"), QStringLiteral("VAT"), 10, 100, 0}};
        w = openOn({line});
        QPointer<ModalSheet> sheet = w->sheet();
        QCOMPARE(w->summary()->totalText(), QStringLiteral("11.00"));
        const int receiptsBefore = till.receiptPrinter.closedJobs();
        // Only messages from here on are searched, since the sale before did say "completed".
        const qsizetype mark = said.size();
        awaitTask(w->completeCheckout(true));
        // Booked at 12.00 with 11.00 paid: not completed, nothing printed, the cart let go.
        QCOMPARE(done, 2);
        for (const QString& text : said.mid(mark)) QVERIFY2(!text.contains(QStringLiteral("completed")), qPrintable(text));
        QCOMPARE(said.last(), QStringLiteral("Not fully paid: 1.00 is still owed on this order. Take the rest to complete "
                                             "the checkout."));
        QVERIFY(sheet && sheet->isVisible());
        // 1000 plus the server's tax of 200 is 1200; less the 1100 paid, 100 is owed.
        QCOMPARE(w->owedAmount(), std::optional<double>(100));
        QCOMPARE(w->summary()->totalText(), QStringLiteral("12.00"));
        QCOMPARE(w->summary()->rowAmount(QStringLiteral("Paid")), QStringLiteral("11.00"));
        QCOMPARE(w->summary()->rowAmount(QStringLiteral("Still Owed")), QStringLiteral("1.00"));
        QCOMPARE(w->summary()->rowAmount(QStringLiteral("VAT")), QStringLiteral("2.00"));
        // The field now asks for the rest only, not for the new total.
        QCOMPARE(w->amountReceivedText(), QStringLiteral("1"));
        // The order already stands on the server, so its payment status is no longer the cashier's
        // to choose.
        QVERIFY(!w->statusSelector()->isVisible());
        QCOMPARE(till.receiptPrinter.closedJobs(), receiptsBefore);
        // The newest order, used as a subquery in the checks below; the first sale of this test is
        // in the same table.
        const std::string booked = "(SELECT id FROM orders ORDER BY created_at DESC LIMIT 1)";
        QCOMPARE(queryNumber(taxed, "SELECT balance_amount FROM orders WHERE id = " + booked), 100);
        // The till holds the server's taxes again.
        const QList<Tax> held = till.taxes->cachedTaxes();
        // One tax held, at 20: the reread list took the place of the one at 10 %.
        QCOMPARE(held.size(), 1);
        QCOMPARE(held.first().rate, 20.0);

        // The rest by card, with the receipt: the order is paid and the checkout completes.
        w->methodSelector()->tile(PaymentMethod::Card)->click();
        awaitTask(w->completeCheckout(true));
        QVERIFY(QTest::qWaitFor([&] { return !sheet; }, 5000));
        QCOMPARE(done, 2);
        QCOMPARE(said.last(), QStringLiteral("Checkout completed. You can find it in Paid Orders."));
        QCOMPARE(queryNumber(taxed, "SELECT balance_amount FROM orders WHERE id = " + booked), 0);
        // The rest is added as a second payment on the same order, 1100 and then 100; no new order
        // is made for it.
        QCOMPARE(queryNumber(taxed, "SELECT count(*) FROM payments WHERE order_id = " + booked), 2);
        QCOMPARE(queryNumber(taxed, "SELECT amount FROM payments WHERE payment_method = 'card' AND order_id = " + booked), 100);
        QVERIFY(QTest::qWaitFor([&] { return till.receiptPrinter.closedJobs() > receiptsBefore; }, 5000));
        const QByteArray paper = till.receiptPrinter.received.last();
        QVERIFY(paper.contains("Jam"));
        // The receipt is held back until the order is paid, and its label names the method that
        // settled the rest.
        QVERIFY(paper.contains("Payment Method: Card\n"));
    }
};

QTEST_MAIN(CheckoutDialogTest)
#include "checkout_dialog_test.moc"
