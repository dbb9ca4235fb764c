// A review run of the checkout dialog and the sale pickers (not a test and not a feature): a real
// local server with a small shop, a signed-in cashier, one of the screens open on a plain window,
// and a picture of that window. scripts/screenshot.sh runs it under Xvfb.
//   checkout_review <checkout-cash|checkout-typed|checkout-wallet|checkout-partial|table-picker|customer-picker> <output.png>
// checkout-typed: "50" typed on the keyboard as the dialog opens (it replaces the amount due).
#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <cstdio>

#include "components/common/modal_sheet.h"
#include "screens/billing/checkout/checkout_widget.h"
#include "screens/billing/pickers/select_customer.h"
#include "screens/billing/pickers/table_select.h"
#include "support/sale_till.h"
#include "theme/theme.h"

using namespace kelvora::app;
using namespace kelvora::app::test;

namespace {

// Builds one sale line for the product and variant ids seeded in main. The quantity is set
// afterwards, because fromProduct is given only the price, the unit and the ids.
OrderItemModel lineOf(const char* productId, const char* variantId, const char* name, double price, double quantity) {
    OrderItemModel l = OrderItemModel::fromProduct({}, QString::fromUtf8(name), QString::fromLatin1(productId), {},
                                                   QStringLiteral("unit"), price, 0, QString::fromLatin1(variantId));
    l.quantity = quantity;
    return l;
}

// Returns a copy of the first customer whose full name matches exactly. A miss is silent: the
// caller gets a default-constructed customer, so the names asked for below must match the ones
// added in main.
POSCustomer find(const QList<POSCustomer>& all, const QString& name) {
    for (const POSCustomer& c : all) {
        if (c.fullName == name) return c;
    }
    return {};
}

}  // namespace

// Seeds a shop over SQL and through the till, opens the asked-for screen, then lets a timer take
// the picture. The exit code is 0 when the picture was saved, 1 when the server did not start or
// the save failed, and 2 for wrong arguments. An unknown screen name is noticed only after the
// server has started and been seeded.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: checkout_review <screen> <output.png>\n");
        return 2;
    }
    const QString screen = QString::fromLocal8Bit(argv[1]);
    const QString output = QString::fromLocal8Bit(argv[2]);
    theme::apply(app);

    // Declared before the till and the window, so it is destroyed after both.
    RealPosServer real;
    std::string why;
    if (!real.start(kSaleCatalog, kSaleRoleDefaults, {{"cashier-1", "Ana", "cashier", kSalePin}},
                    {{"allow_credit_sales", "true"}}, &why)) {
        std::fprintf(stderr, "checkout_review: the server did not start: %s\n", why.c_str());
        return 1;
    }
    // The ids here are repeated in the lineOf and getTable calls below, so change them together.
    // Parents are inserted before the rows that name them: products before variants, sections
    // before tables. All six tables are in the main hall, which leaves the other two sections
    // empty.
    real.exec(
        "INSERT INTO products (id, license_id, name, base_price) VALUES ('p-meal', 42, 'Grill plate', 3250),"
        " ('p-tea', 42, 'Mint tea', 500), ('p-box', 42, 'Family box', 10000);"
        "INSERT INTO product_variants (id, license_id, product_id, name, selling_price, cost_price, is_default) VALUES"
        " ('v-meal', 42, 'p-meal', 'Plate', 3250, 100, 1), ('v-tea', 42, 'p-tea', 'Cup', 500, 100, 1),"
        " ('v-box', 42, 'p-box', 'Box', 10000, 100, 1);"
        "INSERT INTO table_sections (id, license_id, name, is_active, display_order) VALUES"
        " ('s-main', 42, 'Main hall', 1, 0), ('s-patio', 42, 'Patio', 1, 1), ('s-roof', 42, 'Roof', 1, 2);"
        "INSERT INTO tables (id, license_id, section_id, table_number, capacity, status, is_active, name) VALUES"
        " ('t-1', 42, 's-main', '1', 4, 'available', 1, 'Window'), ('t-2', 42, 's-main', '2', 4, 'reserved', 1, NULL),"
        " ('t-3', 42, 's-main', '3', 2, 'available', 1, NULL), ('t-4', 42, 's-main', '4', 2, 'cleaning', 1, NULL),"
        " ('t-5', 42, 's-main', '5', 6, 'available', 1, NULL), ('t-6', 42, 's-main', '6', 6, 'available', 1, NULL);");
    SaleTill till(real.origin(), real.origin());
    till.signIn(QStringLiteral("cashier-1"));
    // Each std::tuple deduces to three const char pointers, whatever the length of the texts. The
    // braced list needs that one common type to be iterable.
    for (const auto& [name, phone, email] :
         {std::tuple{"Mona Haddad", "0502 118 440", "mona@example.com"}, std::tuple{"Karim Saleh", "0555 010 220", "karim@shop.io"},
          std::tuple{"Sara Nasser", "0561 774 903", ""}, std::tuple{"Omar Khalil", "0507 330 118", "omar.k@example.com"}}) {
        QJsonObject body{{"name", name}, {"phone", phone}};
        // Tests the first character, so an empty email leaves the key out of the body instead of
        // sending an empty string. Sara Nasser is the one customer added that way.
        if (*email) body.insert(QStringLiteral("email"), email);
        awaitTask(till.customers->addCustomer(body));
    }
    // Runs after the customers exist, since an UPDATE that matches no row changes nothing. It
    // matches by name because the ids of the new customers are not kept.
    real.exec("UPDATE customers SET balance = 5000 WHERE name = 'Mona Haddad';"
              "UPDATE customers SET balance = 12000 WHERE name = 'Karim Saleh';");
    // Read after the balances are written; a list fetched earlier would hold the customers without
    // them.
    const QList<POSCustomer> customers = awaitTask(till.caches->cache().getCustomers(true));

    QWidget window;
    window.setObjectName(QStringLiteral("reviewWindow"));
    // The selector names the window's object name, so the background applies to this widget alone
    // and is not inherited by the screens opened on it.
    window.setStyleSheet(QStringLiteral("#reviewWindow { background: #EEF2EF; }"));
    window.resize(1280, 860);
    window.show();

    CheckoutRequest sale;
    // The lines come to 1 x 3250 + 2 x 500 = 4250. The branches below adjust this sale before
    // handing it to checkout.
    sale.items = {lineOf("p-meal", "v-meal", "Grill plate", 3250, 1), lineOf("p-tea", "v-tea", "Mint tea", 500, 2)};
    sale.orderType = OrderType::DineIn;
    if (screen == QLatin1String("checkout-cash")) {
        // getTable is a plain call with nothing to await, so the tables are loaded first.
        awaitTask(till.tables->refresh());
        sale.selectedTable = till.tables->getTable(QStringLiteral("t-1"));
        sale.notes = QStringLiteral("No onions, extra lemon");
        CheckoutWidget* w = checkout(&window, till.services(), sale);
        w->setAmountReceivedText(QStringLiteral("50"));
        w->toggleKeypad();
    } else if (screen == QLatin1String("checkout-typed")) {
        QApplication::setActiveWindow(&window);  // under a bare X server the keyboard comes when asked
        checkout(&window, till.services(), sale);
        // The delay gives the dialog time to open and take the keyboard once the event loop runs.
        // The keys go to whichever widget has the focus; with none, nothing is typed and the
        // picture is still taken.
        QTimer::singleShot(300, &window, [] {
            if (QWidget* typing = QApplication::focusWidget()) QTest::keyClicks(typing, QStringLiteral("50"));
        });
    } else if (screen == QLatin1String("checkout-wallet")) {
        // Karim Saleh's balance of 12000 is larger than the 4250 of the sale's lines, so this
        // shows a wallet that covers them.
        sale.customer = find(customers, QStringLiteral("Karim Saleh"));
        sale.orderType = OrderType::Takeaway;
        CheckoutWidget* w = checkout(&window, till.services(), sale);
        w->setPaymentMethod(PaymentMethod::Credit);
    } else if (screen == QLatin1String("checkout-partial")) {
        // Replaces the default lines with a single one of 10000, twice Mona Haddad's balance of
        // 5000, so the wallet alone cannot cover it.
        sale.items = {lineOf("p-box", "v-box", "Family box", 10000, 1)};
        sale.customer = find(customers, QStringLiteral("Mona Haddad"));
        sale.orderType = OrderType::Delivery;
        CheckoutWidget* w = checkout(&window, till.services(), sale);
        w->setPaymentStatus(kStatusPartial);
        w->setPaidAmountText(QStringLiteral("30"));
        // The wallet figures sit at the foot of the column.
        QTimer::singleShot(300, w, [w] {
            // The scroll range is known only after the column has been laid out, which is why the
            // maximum is read in the delayed call and not straight after checkout.
            if (auto* scroll = w->findChild<QScrollArea*>(QStringLiteral("checkoutScroll"))) {
                scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
            }
        });
    } else if (screen == QLatin1String("table-picker")) {
        awaitTask(till.tables->refresh());
        // Gives four orders on three tables: two on t-1, one each on t-2 and t-5. The other tables
        // stay without an order.
        for (const char* id : {"t-1", "t-1", "t-2", "t-5"}) {
            SubmitOrderRequest r{std::nullopt, {lineOf("p-tea", "v-tea", "Mint tea", 500, 1)}, OrderType::DineIn};
            r.selectedTable = till.tables->getTable(QString::fromLatin1(id));
            awaitTask(till.submission->submitOrder(r));
        }
        // Written after the order on t-2, so the table is reserved and has an order at once,
        // whatever submitting did to its status. Both refreshes must follow, or the picker would
        // work from lists older than these changes.
        real.exec("UPDATE tables SET status = 'reserved' WHERE id = 't-2';");
        awaitTask(till.tableOrders->refresh());
        awaitTask(till.tables->refresh());
        selectTable(&window, *till.tables, *till.tableOrders, {});
    } else if (screen == QLatin1String("customer-picker")) {
        selectCustomer(&window, till.caches->cache(), till.customers.get(), {}, find(customers, QStringLiteral("Karim Saleh")).id);
    } else {
        std::fprintf(stderr, "checkout_review: unknown screen %s\n", argv[1]);
        return 2;
    }
    // Stays 1 unless the picture is saved, so a loop that ends early also counts as a failure.
    int code = 1;
    // 900 ms is later than the 300 ms timers above, leaving about 600 ms for their effect to be
    // painted. The lambda may hold main's locals by reference because app.exec() returns before
    // they go out of scope.
    QTimer::singleShot(900, &app, [&] {
        code = window.grab().save(output) ? 0 : 1;
        std::printf("checkout_review: %s -> %s\n", argv[1], argv[2]);
        app.quit();
    });
    app.exec();
    return code;
}
