// The Orders tab against the real local server: the lists and their words, newest first, Edit,
// a Refresh during a slow load, the order details with refunds and voids as the server records
// them, and the idempotency keys of the refund and void dialogs across a lost reply.
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QScrollBar>
#include <atomic>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "await_task.h"
#include "components/common/glossy_button.h"
#include "components/common/toast.h"
#include "core/session/auth_repository.h"
#include "core/storage/box.h"
#include "core/async/work_pool.h"
#include "screens/orders/order_details_dialog.h"
#include "screens/orders/orders_dependencies.h"
#include "screens/orders/orders_index.h"
#include "screens/orders/orders_list_view.h"
#include "screens/orders/orders_table.h"
#include "screens/orders/refund_order_dialog.h"
#include "screens/orders/void_dialogs.h"
#include "services/pos_orders.h"
#include "services/pos_shifts.h"
#include "support/order_permissions.h"
#include "support/real_pos_server.h"
#include "support/reply_dropping_proxy.h"
#include "support/scripted_http_server.h"
#include "support/session_clients.h"

using namespace kelvora::app;
using kelvora::app::test::awaitTask;
using kelvora::app::test::RealPosServer;
using kelvora::app::test::ReplyDroppingProxy;

namespace {

// Drives the order screens and dialogs against a live local server and checks both what they show
// and what the server has recorded. `initTestCase` starts the server, puts a proxy before it,
// signs the cashier in and opens a shift; order requests then pass through the proxy, which counts
// them and can lose a reply. The cases share one `Till`, whose shift and sign-in flag the screens
// read through callbacks, so a case that changes them has to put them back. Order matters: `lists`
// needs a server without orders and then seeds it, while later cases seed only if that has not
// happened.
constexpr const char* kPin = "314159";

// One till: boxes, the staff session against the server, the orders client through the proxy.
struct Till {
    // Stands first because members are destroyed in reverse order: the boxes stored in this
    // directory go before the directory is removed.
    QTemporaryDir dir;
    // `main` holds the current user's id, which the dialogs look up, and `configs` the shop type,
    // which chooses the words on the screens.
    std::unique_ptr<Box> main, configs;
    std::unique_ptr<HiveTokenStore> tokens;
    std::unique_ptr<AuthRepository> auth;
    std::unique_ptr<POSServerService> server;
    std::unique_ptr<PosOrders> orders;
    // Looked up through a callback each time, so a dialog that is already open notices when a case
    // clears or replaces it.
    std::optional<ShiftModel> shift;
    // Setting this to false makes the screens see nobody signed in, while the real session goes on
    // and need not be renewed.
    bool signedIn = true;
    int keys = 0;
    // The shift ids the screens asked to have read again. The callback only notes them and leaves
    // `shift` alone.
    QStringList refreshedShifts;
    std::unique_ptr<OrdersDependencies> deps;

    // The time-out is what a lost reply costs a case; it leaves room for an order written on a
    // loaded machine in the sanitizer build.
    Till(const QString& authOrigin, const QString& ordersOrigin,
         std::chrono::milliseconds requestTimeout = std::chrono::milliseconds(5000)) {
        main = Box::open(dir.path(), QStringLiteral("bMain"));
        configs = Box::open(dir.path(), QStringLiteral("bConfigs"));
        // The sign-in and the orders have separate origins, so that order requests can run through
        // the proxy while the sign-in goes straight to the server.
        ServerClientSettings client{ordersOrigin};
        client.requestTimeout = requestTimeout;
        test::wireSessionClients(*main, authOrigin, client, tokens, auth, server);
        orders = std::make_unique<PosOrders>(*server);
        // The callbacks capture `this`, so a `Till` has to stay where it was built. Being declared
        // last, the dependencies are also destroyed before the clients and boxes they were given.
        deps = std::make_unique<OrdersDependencies>(OrdersDependencies{
            *orders, *main, *configs, [this] { return shift; },
            [this](QString id) -> QCoro::Task<void> {
                refreshedShifts << id;
                co_return;
            },
            [this]() -> std::optional<AppUser> { return signedIn ? auth->currentStaff() : std::nullopt; },
            [this] { return QStringLiteral("KEY-%1").arg(++keys); }, {}});
        main->put(QStringLiteral("currentUserId"), QStringLiteral("cashier-1"));
    }
};

// The variant id comes from the product id: "p-tea" loses its first two characters and becomes
// "v-tea". Products added to the database must follow this naming.
QJsonObject line(const char* product, int quantity, int price) {
    return {{"productId", QString::fromLatin1(product)}, {"variantId", QStringLiteral("v-") + QString::fromLatin1(product).mid(2)},
            {"quantity", quantity}, {"addons", QJsonArray{}}, {"price", price}};
}

QJsonObject payment(const char* method, int amount, const QString& shift) {
    return {{"amount", amount}, {"paymentMethod", QString::fromLatin1(method)}, {"takenByUserId", "cashier-1"}, {"shiftId", shift}};
}

// Keeps the event loop running while it polls, which the loads under test need to finish. On a
// time-out it marks the case as failed and returns from this helper only, so the caller goes on to
// its next line.
void waitFor(const std::function<bool()>& done, int ms = 8000) { QTRY_VERIFY_WITH_TIMEOUT(done(), ms); }

}  // namespace

// The server, the proxy and the till live as long as the whole run, so orders and refunds made by
// one case are still there for the next. Cases therefore find their orders by id or compare with a
// count taken beforehand.
class OrdersScreenTest : public QObject {
    Q_OBJECT

    RealPosServer real_;
    std::unique_ptr<ReplyDroppingProxy> proxy_;
    // Declared after the server and the proxy, so it is destroyed before them, while what its
    // clients talk to still exists.
    std::unique_ptr<Till> till_;
    // Kept apart from `till_->shift`, which cases clear; they rebuild an open shift from this id.
    QString shift_;
    QString twoPayments_;  // card 3000 older, cash 2000 newer
    // A delivery of 600 with 300 paid and 100 of that refunded; the server still calls it open.
    QString partlyPaid_;

    // Creates the order through the same client the screens use, so it passes the proxy, and
    // returns the server's answer.
    OrderModel create(const QString& type, QJsonArray items, QJsonArray payments = {}) {
        QJsonObject body{{"orderType", type}, {"orderChannel", "pos"}, {"orderContext", "counter"}, {"openedByUserId", "cashier-1"},
                         {"shiftId", shift_}, {"items", items}};
        // An order without payments is sent without the member altogether, not with an empty list.
        if (!payments.isEmpty()) body.insert(QStringLiteral("payments"), payments);
        return awaitTask(till_->orders->createOrder(body));
    }
    // The answer is dereferenced unchecked, so the id must be that of an order the server has.
    OrderModel serverCopy(const QString& id) { return *awaitTask(till_->orders->getOrder(id)); }
    int proxied(const std::string& prefix) { return proxy_->count(prefix); }

    // Twelve orders: nine paid pickups, one paid by card then cash, a part-refunded delivery and an
    // open unpaid pickup. Cases that need them seed them when run alone.
    void seed() {
        // Each is paid in full, 300 of 300.
        for (int i = 0; i < 9; ++i) create(QStringLiteral("pickup"), {line("p-tea", 1, 300)}, {payment("cash", 300, shift_)});
        // Created without payments, so that the card and cash payments can be posted one after the
        // other.
        twoPayments_ = create(QStringLiteral("pickup"), {line("p-big", 1, 5000)}).id;
        // Paid in two steps a second apart, so that the cash payment is the newer.
        awaitTask(till_->server->post(QStringLiteral("orders/%1/payments").arg(twoPayments_), payment("card", 3000, shift_)));
        // Longer than a second, so the two payment times differ even where they are kept in whole
        // seconds. Refunds start with the newest payment, and the shares checked later depend on
        // this.
        QTest::qWait(1100);
        awaitTask(till_->server->post(QStringLiteral("orders/%1/payments").arg(twoPayments_), payment("cash", 2000, shift_)));
        partlyPaid_ = create(QStringLiteral("delivery"), {line("p-tea", 2, 300)}, {payment("cash", 300, shift_)}).id;
        // Must be the last order created: `lists` expects the newest row to be the one that offers
        // Edit.
        create(QStringLiteral("pickup"), {line("p-tea", 1, 300)});  // open and unpaid

        // A partial refund finalizes an order that is still open.
        awaitTask(till_->orders->refundOrderText(
            partlyPaid_, R"({"mode":"amount_only","shiftId":")" + shift_.toUtf8() +
                             R"(","createdByUserId":"cashier-1","reason":"cold","note":null,"idempotencyKey":"seed-1","amount":100})"));
    }
    // The id of the order with two payments doubles as the sign that seeding has been done.
    void ensureSeeded() {
        if (twoPayments_.isEmpty()) seed();
    }

  private slots:
    // Runs before the other cases, and a failure here keeps them from running. Each step needs the
    // one before: the proxy the server's port, the till the proxy's port, and the shift a
    // signed-in cashier.
    void initTestCase() {
        std::string why;
        QVERIFY2(real_.start(test::kOrderCatalog, test::kOrderRoleDefaults, {{"cashier-1", "Ana", "cashier", kPin}}, {}, &why), why.c_str());
        // The ids and prices match what `line` sends. Stock is ignored for both products, so the
        // number of orders created is not limited by it.
        QVERIFY(real_.exec(
            "INSERT INTO products (id, license_id, name, base_price, inventory_mode) VALUES ('p-tea', 42, 'Tea', 300, 'ignore'),"
            " ('p-big', 42, 'Hamper', 5000, 'ignore');"
            "INSERT INTO product_variants (id, license_id, product_id, name, selling_price, is_default) VALUES"
            " ('v-tea', 42, 'p-tea', 'Cup', 300, 1), ('v-big', 42, 'p-big', 'Box', 5000, 1);"));
        proxy_ = std::make_unique<ReplyDroppingProxy>(real_.api().port());
        till_ = std::make_unique<Till>(real_.origin(), QStringLiteral("http://127.0.0.1:%1").arg(proxy_->port()));
        awaitTask(till_->auth->login(QStringLiteral("cashier-1"), QString::fromLatin1(kPin)));
        PosShifts shifts(*till_->server);
        till_->shift = awaitTask(shifts.openShift(QStringLiteral("cashier-1"), QStringLiteral("dev-1"), 0, {}));
        // Taken while the shift is fresh from the server, for the cases that clear it and set it
        // up again.
        shift_ = till_->shift->id;
    }

    // Empty lists, then twelve orders: counts, the shop's words, newest first and Edit.
    void lists() {
        {
            // This first index lives in a block of its own, so it is gone before the orders are
            // seeded and the one below starts from a fresh load.
            OrdersIndex index(*till_->deps, {});
            // No shop type is stored yet, so these are the default words; the cafe at the end of
            // the case says Table and Takeaway instead.
            QCOMPARE(index.chipLabels(), (QStringList{"All Orders", "Active", "Online", "Area", "Delivery", "Pickup", "Paid"}));
            index.resize(1366, 760);
            index.show();
            waitFor([&] { return !index.currentList()->isLoading(); });
            QCOMPARE(index.currentList()->countText(), QStringLiteral("0 orders"));
            QCOMPARE(index.currentList()->stateTitle(), QStringLiteral("No orders found"));
            index.selectTab(OrdersIndex::Tab::table);
            waitFor([&] { return index.currentList() && !index.currentList()->isLoading(); });
            QCOMPARE(index.currentList()->stateTitle(), QStringLiteral("No area orders"));
            QCOMPARE(index.chip(OrdersIndex::Tab::table)->toolTip(), QStringLiteral("Show area orders"));
        }
        // Called only now, because the checks above need a server without orders.
        seed();

        OrdersIndex index(*till_->deps, {});
        index.show();
        waitFor([&] { return !index.currentList()->isLoading(); });
        OrdersListView* all = index.currentList();
        QCOMPARE(all->countText(), QStringLiteral("12 orders"));
        // Equal times are allowed, since the seeded orders follow each other quickly and may share
        // one.
        for (int i = 1; i < all->orders().size(); ++i) QVERIFY(all->orders()[i - 1].createdAt >= all->orders()[i].createdAt);
        // Finds the row by id, as positions shift with the list. The cast relies on the table
        // showing an `OrdersTableModel` directly, and the odd answer for an absent order makes a
        // failed comparison tell what happened.
        auto actionsOf = [](OrdersListView* list, const QString& id) {
            const auto* model = static_cast<const OrdersTableModel*>(list->table()->model());
            for (int r = 0; r < model->rowCount(); ++r) {
                if (model->orderAt(r).id == id) return model->data(model->index(r, OrdersTableModel::ActionsCol)).toString();
            }
            return QStringLiteral("<missing>");
        };
        // The server says open and the row still offers no Edit: the partial refund decides, not
        // the status.
        QCOMPARE(serverCopy(partlyPaid_).status, QStringLiteral("open"));
        QCOMPARE(actionsOf(all, partlyPaid_), QStringLiteral("View"));
        QCOMPARE(actionsOf(all, all->orders().first().id), QStringLiteral("View\nEdit"));  // the open, unpaid one

        index.selectTab(OrdersIndex::Tab::delivery);
        waitFor([&] { return index.currentList() && !index.currentList()->isLoading(); });
        QCOMPARE(index.currentList()->countText(), QStringLiteral("1 order"));
        QCOMPARE(index.currentList()->table()->model()->data(
                     index.currentList()->table()->model()->index(0, OrdersTableModel::StaffCol)).toString(),
                 QStringLiteral("Unassigned driver"));
        index.selectTab(OrdersIndex::Tab::sales);
        waitFor([&] { return index.currentList() && !index.currentList()->isLoading(); });
        OrdersListView* paid = index.currentList();
        // Nine pickups and the order paid by card and cash make ten that must be here. The lower
        // bound leaves it open whether the part-paid delivery is listed too.
        QVERIFY(paid->orders().size() >= 10);
        for (const OrderModel& o : paid->orders()) QCOMPARE(actionsOf(paid, o.id), QStringLiteral("View"));

        // Edit hands the row's order to billing; nothing reloads.
        std::optional<OrderModel> edited;
        OrdersIndex editing(*till_->deps, [&](const OrderModel& o) { edited = o; });
        editing.resize(1366, 760);
        editing.show();
        waitFor([&] { return !editing.currentList()->isLoading(); });
        // A real click at the button's place in the viewport, so the painted position and the hit
        // test have to agree. Row 0 is the open, unpaid order seeded last.
        OrdersTableView* table = editing.currentList()->table();
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->editButtonCentre(0));
        QVERIFY(edited);
        QCOMPARE(edited->id, editing.currentList()->orders().first().id);
        QCOMPARE(editing.currentList()->reloadCounter(), 0);

        // Stored before the index is built, and removed at the end so that later cases get the
        // default words again.
        till_->configs->put(QStringLiteral("shop_type"), QStringLiteral("cafe"));
        OrdersIndex cafe(*till_->deps, {});
        QCOMPARE(cafe.chipLabel(OrdersIndex::Tab::table), QStringLiteral("Table"));
        QCOMPARE(cafe.chipLabel(OrdersIndex::Tab::takeaway), QStringLiteral("Takeaway"));
        QCOMPARE(cafe.emptyTitle(OrdersIndex::Tab::takeaway), QStringLiteral("No takeaway orders"));
        till_->configs->remove(QStringLiteral("shop_type"));
    }

    // A Refresh pressed while a slow load runs: only the newer answer shows, even though the
    // older one arrives last.
    // The list names the order's customer (the server sends the id alone) and, in a 1366 px
    // window beside the 104 px side menu, shows the whole row: the Edit button beside the order
    // number, with no sideways scrolling.
    void namedCustomerAndActionsBesideTheMenu() {
        QVERIFY(real_.exec("INSERT INTO customers (id, license_id, name, phone) VALUES ('cust-mona', 42, 'Mona Haddad', '0502');"));
        // Written out because `create` has no place for a customer.
        QJsonObject body{{"orderType", "pickup"}, {"orderChannel", "pos"}, {"orderContext", "counter"},
                         {"openedByUserId", "cashier-1"}, {"shiftId", shift_}, {"customerId", "cust-mona"},
                         {"items", QJsonArray{line("p-tea", 1, 300)}}};
        const OrderModel named = awaitTask(till_->orders->createOrder(body));
        QCOMPARE(named.customerName, std::optional<QString>());  // what the server sends
        // A copy, so the source of customer names belongs to this case and the shared dependencies
        // stay without one. It is declared before the window and so outlives the index inside it.
        OrdersDependencies deps = *till_->deps;
        // Counts the look-ups; the wait below wants exactly one for the whole list, not one for
        // each row.
        int asked = 0;
        deps.customerNames = [&asked]() -> QCoro::Task<QHash<QString, QString>> {
            ++asked;
            co_return QHash<QString, QString>{{QStringLiteral("cust-mona"), QStringLiteral("Mona Haddad")}};
        };
        std::optional<OrderModel> edited;
        QWidget window;
        window.resize(1366, 768);
        auto* row = new QHBoxLayout(&window);
        row->setContentsMargins(0, 0, 0, 0);
        // Stands in for the side menu and leaves 1366 - 104 = 1262 px for the list.
        auto* menu = new QWidget(&window);
        menu->setFixedWidth(104);
        row->addWidget(menu);
        auto* index = new OrdersIndex(deps, [&](const OrderModel& o) { edited = o; }, {}, &window);
        row->addWidget(index, 1);
        window.show();
        // The column positions are measured further down, so the window has to be laid out on
        // screen first.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        waitFor([&] { return !index->currentList()->isLoading() && asked == 1; });
        OrdersTableView* table = index->currentList()->table();
        const auto* model = static_cast<const OrdersTableModel*>(table->model());
        int at = -1;
        for (int r = 0; r < model->rowCount(); ++r)
            if (model->orderAt(r).id == named.id) at = r;
        QVERIFY(at >= 0);
        // Polled, because the names come separately from the orders and may fill in after the rows
        // are there.
        QTRY_COMPARE(model->data(model->index(at, OrdersTableModel::CustomerCol)).toString(), QStringLiteral("Mona Haddad"));
        // An order without a customer stays a walk-in.
        for (int r = 0; r < model->rowCount(); ++r) {
            if (!model->orderAt(r).customerId)
                QCOMPARE(model->data(model->index(r, OrdersTableModel::CustomerCol)).toString(), QStringLiteral("Walk-in customer"));
        }
        // A maximum of 0 means there is nothing to scroll to sideways: the columns fit the
        // viewport.
        QCOMPARE(table->horizontalScrollBar()->maximum(), 0);
        const QRect actions = table->visualRect(model->index(at, OrdersTableModel::ActionsCol));
        const QRect order = table->visualRect(model->index(at, OrdersTableModel::OrderCol));
        QVERIFY(table->viewport()->rect().contains(actions));
        QVERIFY(table->viewport()->rect().contains(order));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->editButtonCentre(at));
        QVERIFY(edited);
        QCOMPARE(edited->id, named.id);
        // Its details name the customer too.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->viewButtonCentre(at));
        // The details open as a descendant of the window, possibly a moment after the click, so
        // the search is repeated until it finds them.
        OrderDetailsDialog* details = nullptr;
        QTRY_VERIFY((details = window.findChild<OrderDetailsDialog*>()) != nullptr);
        waitFor([&] { return !details->isLoading() && !details->isRefreshing(); });
        QStringList shown;
        // Collects the text of every label, so the check does not depend on where the name stands,
        // and a failure can print what was shown instead.
        for (const QLabel* label : details->findChildren<QLabel*>()) shown << label->text();
        QVERIFY2(shown.contains(QStringLiteral("Mona Haddad")), qPrintable(shown.join(QStringLiteral(" | "))));
        QVERIFY(!shown.contains(QStringLiteral("Walk-in customer")));
        details->close();
    }

    void refreshDuringSlowLoad() {
        test::ScriptedHttpServer fake;
        // Atomic because the script of the fake server counts here while the test reads the value,
        // possibly from different threads.
        std::atomic<int> calls{0};
        fake.script([&](const test::ScriptedRequest&) {
            test::ScriptedAnswer a;
            // The first request is answered with two old orders after 900 ms, later ones at once
            // with a single new order. The count on screen thus tells which answer won.
            if (++calls == 1) {
                a.delay = std::chrono::milliseconds(900);
                a.body = R"({"success":true,"data":[{"id":"old-1"},{"id":"old-2"}]})";
            } else {
                a.body = R"({"success":true,"data":[{"id":"new-1"}]})";
            }
            return a;
        });
        POSServerService client(ServerClientSettings{fake.origin()});
        PosOrders orders(client);
        OrdersDependencies deps = *till_->deps;
        // The shared till with another orders client, one that talks to the scripted server, and
        // without a source of customer names.
        OrdersDependencies scripted{orders, deps.mainBox, deps.configs, deps.currentShift, deps.refreshShiftById, deps.currentStaff, deps.newKey, {}};
        OrdersListView list(scripted, QStringLiteral("No orders found"), [&orders](OrderSlices slices) { return orders.getAllOrders(OrderListUse::View, std::move(slices)); }, {}, true);
        list.show();
        // Without this wait the Refresh could reach the server first and receive the slow answer
        // itself.
        waitFor([&] { return calls.load() == 1; });  // the first load is under way at the server
        list.refreshButton()->click();
        waitFor([&] { return !list.isLoading(); });
        QCOMPARE(list.countText(), QStringLiteral("1 order"));
        // Longer than the 900 ms delay, so the old answer has had its chance to overwrite the new
        // one before the checks are repeated.
        QTest::qWait(1100);  // the slow answer has come meanwhile
        QCOMPARE(calls.load(), 2);
        QCOMPARE(list.countText(), QStringLiteral("1 order"));
        QCOMPARE(list.orders().first().id, QStringLiteral("new-1"));
        // Counts the Refresh but not the first load.
        QCOMPARE(list.reloadCounter(), 1);
    }

    // The refund dialog's checks in their order; nothing is sent for any of them.
    void refundChecks() {
        ensureSeeded();
        const OrderModel order = serverCopy(twoPayments_);
        // Compared with the count at the end instead of with zero, so it does not matter whether
        // earlier cases sent refunds for this order.
        const int before = proxied("POST /v1/orders/" + twoPayments_.toStdString() + "/refunds");
        RefundOrderDialog dialog(*till_->deps, order);
        // One press of the submit button: runs it to its end and answers the message shown, or an
        // empty string for none.
        auto pressed = [&] {
            awaitTask(dialog.submit());
            return dialog.errorText().value_or(QString());
        };
        // From here each step mends only what the last message complained about, which pins down
        // the order of the checks: shift, user, reason, items, amount.
        till_->shift.reset();
        QCOMPARE(pressed(), QStringLiteral("No open shift found."));
        till_->shift = ShiftModel{};
        till_->shift->id = shift_;
        till_->shift->status = ShiftStatus::Open;
        till_->main->remove(QStringLiteral("currentUserId"));
        QCOMPARE(pressed(), QStringLiteral("Current user not found."));
        till_->main->put(QStringLiteral("currentUserId"), QStringLiteral("cashier-1"));
        QCOMPARE(pressed(), QStringLiteral("Reason is required."));
        dialog.reasonField()->setText(QStringLiteral("dent"));
        QCOMPARE(pressed(), QStringLiteral("Select at least one item to refund."));
        dialog.setCurrentTab(RefundOrderDialog::AmountOnly);
        QVERIFY(!dialog.errorText());  // switching tabs clears it
        QCOMPARE(pressed(), QStringLiteral("Enter a refund amount greater than zero."));
        // Typed key by key, so the field can refuse a single character: the last 1 is dropped and
        // 50.01 stays.
        QTest::keyClicks(dialog.amountField(), QStringLiteral("50.011"));
        QCOMPARE(dialog.amountField()->text(), QStringLiteral("50.01"));  // no third decimal
        // 50.01 is 5001 in small units, just one more than the 5000 paid.
        QCOMPARE(pressed(), QStringLiteral("Refund amount exceeds the remaining refundable balance."));
        QCOMPARE(proxied("POST /v1/orders/" + twoPayments_.toStdString() + "/refunds"), before);
        dialog.amountField()->setText(QStringLiteral("25"));
        QStringList shares;
        for (const auto& s : dialog.allocations()) shares << s.methodLabel + QStringLiteral(" ") + QString::number(s.amount);
        // The newer cash payment is used up first and the card gives the remaining 500. This holds
        // while nothing of the order has been refunded, so the case has to come before
        // `detailsAndRefund`.
        QCOMPARE(shares, (QStringList{"Cash 2000", "Card 500"}));
    }

    // Details of an order with two payments: no shift and nobody signed in, then a refund of 12.5
    // through the dialog, recorded by the server, and the list reloading after the close button.
    void detailsAndRefund() {
        ensureSeeded();
        // The parent of the list and, through it, of the dialogs, which are looked up below as its
        // children.
        QWidget window;
        window.resize(1366, 800);
        window.show();
        OrdersListView list(*till_->deps, QStringLiteral("No orders found"), [this](OrderSlices slices) { return till_->orders->getAllOrders(OrderListUse::View, std::move(slices)); }, {}, true,
                            &window);
        list.resize(1366, 800);
        list.show();
        waitFor([&] { return !list.isLoading(); });
        int row = -1;
        for (int r = 0; r < list.orders().size(); ++r) {
            if (list.orders()[r].id == twoPayments_) row = r;
        }
        QVERIFY(row >= 0);

        // Cleared before the row is opened, so the dialog meets the missing shift on its very
        // first load.
        till_->shift.reset();
        list.openRow(row);
        OrderDetailsDialog* details = window.findChild<OrderDetailsDialog*>();
        QVERIFY(details);
        waitFor([&] { return !details->isLoading(); });
        QVERIFY(details->notices().contains(QStringLiteral("Open a shift before processing refunds or voids.")));
        // Without a shift the buttons stay visible but do nothing; with nobody signed in, further
        // down, they are not there at all.
        QVERIFY(details->refundButton() && !details->refundButton()->hasAction());
        QVERIFY(details->voidOrderButton() && !details->voidOrderButton()->hasAction());
        QVERIFY(details->voidablePaymentIds().isEmpty());
        till_->signedIn = false;
        // The dialog notices the changed sign-in only when it reads the order again, hence the
        // explicit refresh after each change.
        awaitTask(details->refreshOrder());
        QVERIFY(!details->refundButton() && !details->voidOrderButton());
        till_->signedIn = true;
        till_->shift = ShiftModel{};
        till_->shift->id = shift_;
        till_->shift->status = ShiftStatus::Open;
        awaitTask(details->refreshOrder());
        QVERIFY(details->notices().isEmpty());
        QCOMPARE(details->voidablePaymentIds().size(), 2);
        QVERIFY(details->refundButton()->hasAction());

        awaitTask(details->handleRefund());
        // `handleRefund` opens the dialog and returns without waiting for it to be filled in, so
        // it can be picked up here and used like a person would.
        auto* refund = qobject_cast<RefundOrderDialog*>(details->openAction());
        QVERIFY(refund);
        refund->setCurrentTab(RefundOrderDialog::AmountOnly);
        QTest::keyClicks(refund->amountField(), QStringLiteral("12.5"));
        // 12.5 as typed is 1250 in small units.
        QCOMPARE(refund->selectedRefundAmount(), 1250.0);
        refund->reasonField()->setText(QStringLiteral("  dented box "));
        // Not awaited: the toast in the details dialog is the sign that the refund went through
        // and was reported back.
        refund->submit();
        waitFor([&] { return ToastHost::of(details)->currentMessage() == QStringLiteral("Refund recorded."); });
        QCOMPARE(ToastHost::of(details)->currentColor(), QColor(0x38, 0x8E, 0x3C));
        // An exact match, so the shift was read again once, for this refund, and no earlier case
        // asked for it.
        QCOMPARE(till_->refreshedShifts, QStringList{shift_});
        const OrderModel after = serverCopy(twoPayments_);
        QCOMPARE(after.refunds.size(), 1);
        QCOMPARE(after.refunds.first().totalAmount, 1250.0);
        // The blanks typed around the reason were trimmed before it was sent.
        QCOMPARE(after.refunds.first().reason, QStringLiteral("dented box"));
        QCOMPARE(details->order().refundedAmount, 1250.0);
        QVERIFY(!details->voidOrderButton()->hasAction());  // any refund: no Void Order
        QCOMPARE(details->voidablePaymentIds().size(), 1);   // the cash payment is reversed now

        // The list stays as it was while the dialog is open, and reloads only when the close
        // button is pressed after a change.
        QCOMPARE(list.reloadCounter(), 0);
        details->closeButton()->click();
        QCOMPARE(list.reloadCounter(), 1);

        // Dismissing without the close button never reloads, even after a change.
        list.openRow(0);
        // Takes the last one, because the dialog closed above may still be a child of the window
        // at this point.
        details = window.findChildren<OrderDetailsDialog*>().last();
        QVERIFY(details);
        details->reject();
        QCOMPARE(list.reloadCounter(), 1);
    }

    // A payment voided elsewhere while the dialog is open is refused when its button is pressed.
    void paymentVoidedMeanwhile() {
        // An order of its own, so that voiding its payment does not disturb the seeded ones.
        const OrderModel order = create(QStringLiteral("pickup"), {line("p-tea", 1, 300)}, {payment("cash", 300, shift_)});
        OrderDetailsDialog details(*till_->deps, order);
        details.show();
        waitFor([&] { return !details.isLoading(); });
        const QString paymentId = details.voidablePaymentIds().value(0);
        QVERIFY(!paymentId.isEmpty());
        // Voided directly through the client, so the open dialog knows nothing of it and still
        // offers the button.
        awaitTask(till_->orders->voidPaymentText(
            order.id, paymentId, R"({"shiftId":")" + shift_.toUtf8() + R"(","voidedByUserId":"cashier-1","reason":"x","note":null,"idempotencyKey":"elsewhere"})"));
        awaitTask(details.handleVoidPayment(paymentId));
        QCOMPARE(ToastHost::of(&details)->currentMessage(), QStringLiteral("This payment can no longer be voided."));
        // The state is checked before the void dialog opens, so the user gets the message and no
        // form to fill in.
        QVERIFY(!details.openAction());
    }

    // A lost reply and a second press: one key, one refund. A changed amount: a new key.
    void lostReplyKeepsTheKey() {
        ensureSeeded();
        // The count of refunds in this copy is the base for the check below, as earlier cases may
        // have refunded the same order.
        const OrderModel order = serverCopy(twoPayments_);
        const std::string route = "POST /v1/orders/" + twoPayments_.toStdString() + "/refunds";
        RefundOrderDialog dialog(*till_->deps, order);
        dialog.setCurrentTab(RefundOrderDialog::AmountOnly);
        dialog.amountField()->setText(QStringLiteral("3"));
        dialog.reasonField()->setText(QStringLiteral("late"));
        // Read before the first attempt, to be found again in the body of the last.
        const QString key = dialog.idempotencyKey();
        // The request still reaches the server, which records the refund; only the answer is lost.
        // To the dialog this looks like a failure.
        proxy_->dropNextReply(route);
        awaitTask(dialog.submit());
        QCOMPARE(dialog.errorText(), std::optional<QString>(QStringLiteral("Refund failed")));
        int done = 0;
        // Connected after the failed attempt and therefore counts the second press alone.
        connect(&dialog, &RefundOrderDialog::succeeded, this, [&] { ++done; });
        awaitTask(dialog.submit());
        QCOMPARE(done, 1);
        std::vector<std::string> bodies;
        for (const auto& s : proxy_->seen()) {
            // `rfind` with position 0 tests whether the request line starts with the route.
            if (s.requestLine.rfind(route, 0) == 0) bodies.push_back(s.body);
        }
        QVERIFY(bodies.size() >= 2);
        // The retry has to repeat the first body byte for byte, key included; that is how the
        // server can tell it from a second refund.
        QCOMPARE(QString::fromStdString(bodies[bodies.size() - 1]), QString::fromStdString(bodies[bodies.size() - 2]));
        QVERIFY(QString::fromStdString(bodies.back()).contains(QStringLiteral("\"idempotencyKey\":\"") + key + QStringLiteral("\"")));
        const OrderModel after = serverCopy(twoPayments_);
        QCOMPARE(after.refunds.size(), order.refunds.size() + 1);  // this one once

        // Built from the order as it stands after the first refund, with a key of its own.
        RefundOrderDialog second(*till_->deps, after);
        second.setCurrentTab(RefundOrderDialog::AmountOnly);
        second.amountField()->setText(QStringLiteral("1"));
        second.reasonField()->setText(QStringLiteral("late"));
        const QString first = second.idempotencyKey();
        proxy_->dropNextReply(route);
        awaitTask(second.submit());
        QVERIFY(second.errorText());
        // A key stands for one particular refund. Once the amount changes it is another refund, so
        // the old key must not go with it, even though the fate of the first attempt is unknown.
        second.amountField()->setText(QStringLiteral("2"));
        awaitTask(second.submit());
        QVERIFY(second.idempotencyKey() != first);
        QVERIFY(QString::fromStdString(proxy_->seen().back().body).contains(second.idempotencyKey()));
    }

    // The void bodies as sent, the local checks and the server's record.
    void voids() {
        OrderModel order = create(QStringLiteral("pickup"), {line("p-tea", 1, 300)}, {payment("card", 300, shift_)});
        // Ends before the payment id, so it counts requests for whichever payment of this new
        // order.
        const std::string route = "POST /v1/orders/" + order.id.toStdString() + "/payments/";
        const OrderPaymentInfo paid = order.payments.first();
        VoidPaymentDialog dialog(*till_->deps, order, paid);
        QCOMPARE(dialog.reasonField()->text(), QStringLiteral("mistaken entry, no money actually moved"));
        // The field comes filled in with a default reason, so it has to be emptied to reach the
        // check.
        dialog.reasonField()->clear();
        awaitTask(dialog.submit());
        QCOMPARE(dialog.errorText().value_or(QString()), QStringLiteral("Reason is required."));
        dialog.reasonField()->setText(QStringLiteral("typed twice"));
        till_->shift.reset();
        awaitTask(dialog.submit());
        QCOMPARE(dialog.errorText().value_or(QString()), QStringLiteral("No open shift found."));
        // Both refusals were local: no request has gone out for this order's payments so far.
        QCOMPARE(proxied(route), 0);
        till_->shift = ShiftModel{};
        till_->shift->id = shift_;
        till_->shift->status = ShiftStatus::Open;
        // A note of blanks only, which the body below must carry as null.
        dialog.noteField()->setPlainText(QStringLiteral("   "));
        std::optional<OrderModel> voided;
        connect(&dialog, &VoidDialog::succeeded, this, [&](const OrderModel& o) { voided = o; });
        awaitTask(dialog.submit());
        QVERIFY(voided);
        // The whole body is compared, so the order of its members counts, and the key must be the
        // one the dialog holds.
        QCOMPARE(QString::fromStdString(proxy_->seen().back().body),
                 QStringLiteral(R"({"shiftId":"%1","voidedByUserId":"cashier-1","reason":"typed twice","note":null,"idempotencyKey":"%2"})")
                     .arg(shift_, dialog.idempotencyKey()));
        // The void is an entry of its own at the end of the payments.
        QCOMPARE(voided->payments.last().kind, QStringLiteral("void"));

        // Takes a fresh copy from the server, because `order` still shows the payment as it was
        // before the void.
        VoidOrderDialog whole(*till_->deps, serverCopy(order.id));
        whole.reasonField()->setText(QStringLiteral("wrong table"));
        int wholeDone = 0;
        connect(&whole, &VoidDialog::succeeded, this, [&] { ++wholeDone; });
        awaitTask(whole.submit());
        QCOMPARE(wholeDone, 1);
        QCOMPARE(serverCopy(order.id).status, QStringLiteral("voided"));
    }
    // A list of several MB is read on workers while it arrives: the window goes on handling events
    // (a 5 ms timer here), the first rows show before the last have come, and the whole list
    // stands newest first.
    void aLargeListIsReadOffTheUiThread() {
        // A server of its own, so the exact count holds and the shared one is not burdened with
        // thousands of orders.
        RealPosServer big;
        std::string why;
        QVERIFY2(big.start(test::kOrderCatalog, test::kOrderRoleDefaults, {{"cashier-1", "Ana", "cashier", kPin}}, {}, &why),
                 why.c_str());
        constexpr int kMany = 4000;
        // Written straight into the database, since creating 4000 orders by request would take
        // long. Order i is dated i seconds after 08:00:00, so the times all differ and o-4000 is
        // the newest.
        QVERIFY(big.exec(
            "INSERT INTO shifts (id, staff_id, license_id, opened_at, status) VALUES ('sh-big', 'cashier-1', 42,"
            " '2026-01-01 08:00:00+00:00', 'closed');"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kMany) + ")"
            " INSERT INTO orders (id, order_number, order_type, order_channel, order_context, status, payment_status,"
            " subtotal_amount, grand_total, net_total_amount, paid_amount, start_time, license_id, shift_id,"
            " opened_by_user_id, created_at, updated_at)"
            " SELECT 'o-' || i, i, 'pickup', 'pos', 'counter', 'closed', 'paid', 1000, 1000, 1000, 1000,"
            " strftime('%Y-%m-%d %H:%M:%S+00:00', '2026-01-01 08:00:00', '+' || i || ' seconds'), 42, 'sh-big', 'cashier-1',"
            " strftime('%Y-%m-%d %H:%M:%S+00:00', '2026-01-01 08:00:00', '+' || i || ' seconds'),"
            " strftime('%Y-%m-%d %H:%M:%S+00:00', '2026-01-01 08:00:00', '+' || i || ' seconds') FROM n;"));
        // Both origins are the server itself; this case needs no proxy.
        Till till(big.origin(), big.origin(), std::chrono::milliseconds(120000));  // a loaded machine lists slowly
        awaitTask(till.auth->login(QStringLiteral("cashier-1"), QString::fromLatin1(kPin)));
        const auto body = awaitTask(till.server->getBody(QStringLiteral("orders")));
        QVERIFY(body);
        // Makes sure the reply is well above the size from which bodies are read in the
        // background. With a small one the checks below would prove nothing.
        QVERIFY2(body->size() >= 4 * POSServerService::kBackgroundParseThreshold, qPrintable(QString::number(body->size())));

        // Ticks of the event loop that came while the list was loading and a worker was busy (the
        // reply itself is read by the network thread, not by a worker).
        int ticksWhileRead = 0;
        // Faults are counted in the timer's slot and compared once at the end, when the list has
        // loaded.
        int wrongWhileShown = 0;
        // Null until the list exists, because the timer is started before it is built.
        OrdersListView* watched = nullptr;
        QTimer tick;
        tick.setInterval(5);
        // A tick can run only while the event loop is free, so a tick during the load shows that
        // the window was not blocked.
        connect(&tick, &QTimer::timeout, this, [&] {
            if (watched && watched->isLoading() && workPool().activeThreadCount() > 0) ++ticksWhileRead;
            // Rows on screen while loading: the count says how many, and no spinner covers them.
            if (watched && watched->isLoading() && !watched->orders().isEmpty()) {
                if (watched->countText() != QStringLiteral("%1 orders").arg(watched->orders().size())) ++wrongWhileShown;
                if (!watched->stateTitle().isEmpty() || !watched->table()->isVisible()) ++wrongWhileShown;
            }
        });
        tick.start();
        OrdersListView list(*till.deps, QStringLiteral("No orders found"),
                            [&till](OrderSlices slices) { return till.orders->getAllOrders(OrderListUse::View, std::move(slices)); },
                            {}, true);
        watched = &list;
        // The first rows show while the rest of the list is still on its way.
        qsizetype firstShown = 0;
        QString firstId;
        // Notes the first rows seen while the load still runs, and only once. They may arrive as a
        // new list or as added rows, so both signals of the model lead here.
        const auto shown = [&] {
            if (firstShown == 0 && list.isLoading() && !list.orders().isEmpty()) {
                firstShown = list.orders().size();
                firstId = list.orders().first().id;
            }
        };
        connect(list.table()->model(), &QAbstractItemModel::modelReset, this, shown);
        connect(list.table()->model(), &QAbstractItemModel::rowsInserted, this, shown);
        // Set up before the list is shown and the event loop runs, so the end of the load cannot
        // be missed.
        QSignalSpy loaded(&list, &OrdersListView::loaded);
        list.resize(1366, 760);
        list.show();
        QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), 120000);
        tick.stop();
        QCOMPARE(list.orders().size(), kMany);
        QCOMPARE(list.countText(), QStringLiteral("%1 orders").arg(kMany));
        QCOMPARE(list.orders().first().id, QStringLiteral("o-%1").arg(kMany));
        QCOMPARE(list.orders().last().id, QStringLiteral("o-1"));
        QVERIFY2(ticksWhileRead > 0, "the event loop stood still while the orders were read");
        // Fewer rows than the whole list proves that they were shown before the rest had come.
        QVERIFY2(firstShown > 0 && firstShown < kMany, qPrintable(QString::number(firstShown)));
        // The first rows shown are already the head of the final list, so nothing has to jump when
        // the others follow.
        QCOMPARE(firstId, QStringLiteral("o-%1").arg(kMany));
        QCOMPARE(wrongWhileShown, 0);
    }
};

// Supplies an application object and `main`, then runs the slots in the order they are declared,
// which the cases sharing the server rely on.
QTEST_MAIN(OrdersScreenTest)
#include "orders_screen_test.moc"
