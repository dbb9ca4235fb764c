// A review run of the Orders tab (not a test and not a feature): starts the real local server
// with a few orders (one with two payments and a partial refund), shows the asked-for view and
// saves its picture. scripts/screenshot.sh runs it under Xvfb.
//   orders_review <orders-tab|order-details|refund-dialog> <output.png>
#include <QApplication>
#include <QJsonArray>
#include <QLineEdit>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "await_task.h"
#include "core/session/auth_repository.h"
#include "core/storage/box.h"
#include "screens/orders/order_details_dialog.h"
#include "screens/orders/orders_dependencies.h"
#include "screens/orders/orders_index.h"
#include "screens/orders/orders_list_view.h"
#include "screens/orders/refund_order_dialog.h"
#include "services/pos_orders.h"
#include "services/pos_shifts.h"
#include "support/order_permissions.h"
#include "support/real_pos_server.h"
#include "core/formats/ulid.h"
#include "theme/theme.h"
#include "support/review_session.h"

using namespace kelvora::app;
using kelvora::app::test::awaitTask;

namespace {

// Keeps the event loop turning for ms milliseconds, so that requests, timers and painting go on
// between two steps of main().
void settle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Here price is for one unit and no line total is sent. The prices passed below match the selling
// prices inserted into product_variants.
QJsonObject line(const char* product, const char* variant, int quantity, int price) {
    return {{"productId", product}, {"variantId", variant}, {"quantity", quantity}, {"addons", QJsonArray{}}, {"price", price}};
}

}  // namespace

// Orders are created through the client's own services rather than inserted as rows, so totals,
// payments and the refund come from the server. The window is built after that and finds the
// finished data on its first load.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: orders_review <orders-tab|order-details|refund-dialog> <output.png>\n");
        return 2;
    }
    const QString screen = QString::fromLocal8Bit(argv[1]);
    const QString output = QString::fromLocal8Bit(argv[2]);
    theme::apply(app);

    test::RealPosServer server;
    std::string why;
    if (!server.start(test::kOrderCatalog, test::kOrderRoleDefaults, {{"cashier-1", "Ana Lima", "cashier", "314159"}},
                      {{"branch_currency", "AED"}}, &why)) {
        std::fprintf(stderr, "orders_review: %s\n", why.c_str());
        return 1;
    }
    // These rows must exist before the first create() call, since the order lines and the delivery
    // order refer to their ids.
    server.exec(
        "INSERT INTO products (id, license_id, name, base_price, inventory_mode) VALUES ('p-tea', 42, 'Karak Tea', 300, 'ignore'),"
        " ('p-cake', 42, 'Date Cake', 1250, 'ignore'), ('p-box', 42, 'Gift Hamper', 4500, 'ignore');"
        "INSERT INTO product_variants (id, license_id, product_id, name, selling_price, is_default) VALUES"
        " ('v-tea', 42, 'p-tea', 'Cup', 300, 1), ('v-cake', 42, 'p-cake', 'Slice', 1250, 1), ('v-box', 42, 'p-box', 'Large', 4500, 1);"
        "INSERT INTO customers (id, license_id, name, phone) VALUES ('cust-mona', 42, 'Mona Haddad', '0502 118 440');");
    QTemporaryDir dir;
    auto main = Box::open(dir.path(), QStringLiteral("bMain"));
    auto configs = Box::open(dir.path(), QStringLiteral("bConfigs"));
    test::ReviewSession session(*main, server.origin());
    AuthRepository& auth = *session.auth;
    POSServerService& client = *session.server;
    awaitTask(auth.login(QStringLiteral("cashier-1"), QStringLiteral("314159")));
    main->put(QStringLiteral("currentUserId"), QStringLiteral("cashier-1"));
    PosOrders orders(client);
    PosShifts shifts(client);
    // The result is dereferenced without a test by create, pay and the refund text, so a shift has
    // to be open from here on.
    std::optional<ShiftModel> shift = awaitTask(shifts.openShift(QStringLiteral("cashier-1"), QStringLiteral("dev-1"), 5000, {}));

    // Sends an order for the open shift and waits for the stored result. Payments and customer are
    // left out of the body altogether when empty or null, so an order without payments carries no
    // empty list.
    auto create = [&](const char* type, QJsonArray items, QJsonArray payments, const char* customer = nullptr) {
        QJsonObject body{{"orderType", type}, {"orderChannel", "pos"}, {"orderContext", "counter"}, {"openedByUserId", "cashier-1"},
                         {"shiftId", shift->id}, {"items", items}};
        if (!payments.isEmpty()) body.insert(QStringLiteral("payments"), payments);
        if (customer) body.insert(QStringLiteral("customerId"), QString::fromLatin1(customer));
        return awaitTask(orders.createOrder(body));
    };
    // The same object serves as an entry in a new order's payments list and as the body of a later
    // payment request.
    auto pay = [&](const char* method, int amount) {
        return QJsonObject{{"amount", amount}, {"paymentMethod", method}, {"takenByUserId", "cashier-1"}, {"shiftId", shift->id}};
    };
    // Paid in full: 2 teas at 300 make 600.
    create("pickup", {line("p-tea", "v-tea", 2, 300)}, {pay("cash", 600)});
    create("delivery", {line("p-cake", "v-cake", 1, 1250)}, {}, "cust-mona");
    // Also paid in full: 300 plus 2 times 1250 is 2800.
    create("in_shop", {line("p-tea", "v-tea", 1, 300), line("p-cake", "v-cake", 2, 1250)}, {pay("card", 2800)});
    // Created unpaid with a total of 4500 + 2 * 300 = 5100, then paid in two parts, 3000 by card
    // and 2100 in cash. Its model is kept because the refund and the dialogs below need its ids.
    OrderModel two = create("pickup", {line("p-box", "v-box", 1, 4500), line("p-tea", "v-tea", 2, 300)}, {});
    awaitTask(client.post(QStringLiteral("orders/%1/payments").arg(two.id), pay("card", 3000)));
    // Puts more than a second between the two payments, so even times kept in whole seconds differ
    // and show which came first.
    settle(1100);
    awaitTask(client.post(QStringLiteral("orders/%1/payments").arg(two.id), pay("cash", 2100)));
    // Takes the last of the two items, while the refund dialog below works on the first, so the
    // two refunds don't draw on the same line.
    const QString itemId = two.items.last().id;
    // The adjacent raw strings join into one JSON text. Both values go into a single arg() call,
    // which fills %1 and %2 in one pass, so a percent sign inside the first value can't be taken
    // for a placeholder.
    awaitTask(orders.refundOrderText(two.id, QStringLiteral(R"({"mode":"item_return","shiftId":"%1","createdByUserId":"cashier-1",)"
                                                            R"("reason":"Spilled","note":null,"idempotencyKey":"review-1",)"
                                                            R"("items":[{"orderItemId":"%2","quantity":1}]})")
                                                 .arg(shift->id, itemId)
                                                 .toUtf8()));
    create("pickup", {line("p-tea", "v-tea", 3, 300)}, {});

    // The key in the customer map has to equal the id inserted into customers, as orders carry
    // that id and the name is looked up here. The lambda returning shift refers to the local
    // variable, which must therefore outlive the tab.
    OrdersDependencies deps{orders, *main, *configs, [&] { return shift; },
                            [](QString) -> QCoro::Task<void> { co_return; }, [&auth] { return auth.currentStaff(); },
                            [] { return newUlid(); },
                            // The store's customer list, as the app's cache holds it.
                            []() -> QCoro::Task<QHash<QString, QString>> {
                                co_return QHash<QString, QString>{{QStringLiteral("cust-mona"), QStringLiteral("Mona Haddad")}};
                            }};
    QWidget* shot = nullptr;
    // A 1366 px window with a stand-in for the main window's 120 px navigation rail beside the tab.
    QWidget window;
    window.resize(1366, 768);
    window.setStyleSheet(QStringLiteral("QWidget#rail { background: #0D6646; }"));
    auto* rail = new QWidget(&window);
    rail->setObjectName(QStringLiteral("rail"));
    rail->setGeometry(0, 0, 120, 768);
    // A stack object with a parent: declared after window, it is destroyed before it, so the
    // window does not try to delete it. It fills the 1366 - 120 = 1246 pixels right of the rail.
    OrdersIndex index(deps, {}, {}, &window);
    index.setGeometry(120, 0, 1366 - 120, 768);
    window.show();
    settle(1500);
    if (screen == QLatin1String("orders-tab")) {
        shot = &window;
    } else {
        // Fetched again because two was returned before the payments and the refund and knows of
        // neither.
        const OrderModel current = *awaitTask(orders.getOrder(two.id));
        auto* details = showOrderDetailsDialog(&index, deps, current, {});
        settle(1200);
        shot = details;
        // The refund dialog is opened from the details dialog, as in use, so that one is shown for
        // both remaining views. A name that is neither orders-tab nor refund-dialog ends with the
        // details.
        if (screen == QLatin1String("refund-dialog")) {
            awaitTask(details->handleRefund());
            // The cast gives null when no refund dialog was opened, and the run then ends with
            // code 1 instead of saving the wrong picture.
            auto* refund = qobject_cast<RefundOrderDialog*>(details->openAction());
            if (!refund) return 1;
            refund->changeQuantity(two.items.first().id, 1);
            refund->reasonField()->setText(QStringLiteral("Damaged box"));
            settle(400);
            shot = refund;
        }
    }
    // One more turn of the event loop lets the last changes be laid out and painted before the
    // grab.
    settle(300);
    if (!shot->grab().save(output)) return 1;
    std::printf("orders_review: saved %s (%dx%d)\n", qPrintable(output), shot->width(), shot->height());
    return 0;
}
