// A review run of the sale screen (not a test and not a feature): a real local server with a
// small shop, a signed-in cashier, the sale screen with a few lines in a 1400 x 900 window and
// one of its dialogs open, and a picture of that window. scripts/screenshot.sh runs it under Xvfb.
//   billing_review <variant-chooser|order-notes|active-orders|retail-sale> <output.png>
#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

#include "components/common/modal_sheet.h"
#include "screens/billing/billing.h"
#include "screens/billing/cafeteria_action_bar.h"
#include "screens/billing/sale_dialogs.h"
#include "services/pos_tables.h"
#include "services/pos_taxes.h"
#include "support/sale_till.h"
#include "theme/theme.h"

using namespace kelvora::app;
using namespace kelvora::app::test;

namespace {

// Builds an order line without a loaded catalogue. Nothing looks the price up, so callers must
// pass the same number as the variant's row in the SQL below. The name is read as UTF-8 because
// product names may have accents; the ids are plain ASCII.
OrderItemModel lineOf(const char* productId, const char* variantId, const char* name, double price, double quantity) {
    OrderItemModel l = OrderItemModel::fromProduct({}, QString::fromUtf8(name), QString::fromLatin1(productId), {},
                                                   QStringLiteral("cup"), price, 0, QString::fromLatin1(variantId));
    l.quantity = quantity;
    return l;
}

// Returns a pointer into the caller's list, or null when no product has the id. It is valid only
// while that list lives unchanged, so never pass a temporary list and keep the result.
const POSProduct* find(const QList<POSProduct>& all, const char* id) {
    for (const POSProduct& p : all) {
        if (p.id == QString::fromLatin1(id)) return &p;
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: billing_review <screen> <output.png>\n");
        return 2;
    }
    const QString screen = QString::fromLocal8Bit(argv[1]);
    const QString output = QString::fromLocal8Bit(argv[2]);
    theme::apply(app);

    // Declared before the till and the window, so it is destroyed after them and the server
    // outlives its clients.
    RealPosServer real;
    std::string why;
    if (!real.start(kSaleCatalog, kSaleRoleDefaults, {{"cashier-1", "Ana", "cashier", kSalePin}}, {{"branch_id", "b1"}}, &why)) {
        std::fprintf(stderr, "billing_review: the server did not start: %s\n", why.c_str());
        return 1;
    }
    // Parents come before the rows that name them: tax and group before their link, products
    // before variants, and categories before the updates that assign them. The data sets up the
    // pictures: the latte has three sizes with Medium as default, the others have one variant, and
    // only the cake is in the 5% tax group.
    real.exec(
        "INSERT INTO taxes (id, branch_id, name, rate, is_active) VALUES ('t5', 'b1', 'VAT', 5, 1);"
        "INSERT INTO tax_groups (id, branch_id, name, is_active) VALUES ('g5', 'b1', 'Standard', 1);"
        "INSERT INTO tax_group_taxes (tax_group_id, tax_id, sort_order) VALUES ('g5', 't5', 1);"
        "INSERT INTO categories (id, license_id, name, is_active) VALUES ('c-drinks', 42, 'Drinks', 1), ('c-bakery', 42, 'Bakery', 1);"
        "INSERT INTO products (id, license_id, name, base_price, metadata) VALUES"
        " ('p-latte', 42, 'Caffè latte', 1400, '{}'), ('p-tea', 42, 'Mint tea', 500, '{\"barcode\":\"6291041500213\"}'),"
        " ('p-cake', 42, 'Carrot cake', 1800, '{}'), ('p-water', 42, 'Still water', 300, '{}');"
        "INSERT INTO product_variants (id, license_id, product_id, name, selling_price, cost_price, is_default, unit) VALUES"
        " ('v-latte-s', 42, 'p-latte', 'Small', 1400, 300, 0, '240 ml'), ('v-latte-m', 42, 'p-latte', 'Medium', 1600, 350, 1, '360 ml'),"
        " ('v-latte-l', 42, 'p-latte', 'Large', 1850, 400, 0, '480 ml'), ('v-tea', 42, 'p-tea', 'Cup', 500, 100, 1, NULL),"
        " ('v-cake', 42, 'p-cake', 'Slice', 1800, 500, 1, NULL), ('v-water', 42, 'p-water', 'Bottle', 300, 80, 1, NULL);"
        "UPDATE products SET category_id = 'c-drinks' WHERE id IN ('p-latte', 'p-tea', 'p-water');"
        "UPDATE products SET category_id = 'c-bakery', tax_group_id = 'g5' WHERE id = 'p-cake';"
        "UPDATE product_variants SET barcode = '6291041500213' WHERE id = 'v-tea';");
    SaleTill till(real.origin(), real.origin());
    till.signIn(QStringLiteral("cashier-1"));
    till.configs->put(QStringLiteral("enable_tax"), QStringLiteral("true"));
    till.configs->put(QStringLiteral("tax_method"), QStringLiteral("exclusive"));
    // The retail picture leaves the layout setting alone; the other three need the cafeteria
    // layout. It is set before Billing is built, so the screen starts with it.
    if (screen != QLatin1String("retail-sale")) till.configs->put(QStringLiteral("layout_type"), QStringLiteral("cafeteria"));
    PosTaxes taxCatalogue(*till.server, *till.taxes);
    PosTables tablesClient(*till.server);

    // The orders go in before the sale screen exists, so they are there when it opens. The
    // customer is saved first because the delivery order carries the record that comes back. The
    // delivery is 2 x 1800 = 3600, the pickup 3 x 500 + 300 = 1800.
    if (screen == QLatin1String("active-orders")) {
        const POSCustomer mona =
            awaitTask(till.customers->addCustomer(QJsonObject{{"name", "Mona Haddad"}, {"phone", "0502 118 440"}}));
        SubmitOrderRequest delivery{std::nullopt, {lineOf("p-cake", "v-cake", "Carrot cake", 1800, 2)}, OrderType::Delivery};
        delivery.customer = mona;
        awaitTask(till.submission->submitOrder(delivery));
        SubmitOrderRequest pickup{std::nullopt,
                                  {lineOf("p-tea", "v-tea", "Mint tea", 500, 3), lineOf("p-water", "v-water", "Still water", 300, 1)},
                                  OrderType::Takeaway};
        awaitTask(till.submission->submitOrder(pickup));
    }

    QWidget window;
    window.setObjectName(QStringLiteral("reviewWindow"));
    window.setStyleSheet(QStringLiteral("#reviewWindow { background: #FFFFFF; }"));
    window.resize(1400, 900);
    // Both lists are awaited before the screen is built, so ringing up the cake, which has a tax
    // group, does not race with the fetch.
    awaitTask(taxCatalogue.listTaxes());
    awaitTask(taxCatalogue.listTaxGroups());
    BillingDependencies deps{till.caches->cache(), taxCatalogue,     tablesClient,   *till.customers,
                             *till.tables,         *till.tableOrders, *till.taxes,   *till.configs,
                             *till.main,           *till.printers,    till.services(), {}};
    // The window owns the screen and is declared after the till and the two clients, so the screen
    // is destroyed before the services it uses.
    auto* billing = new Billing(deps, {}, &window);
    // No layout manages the screen, so it is sized by hand to fill the window. A later resize of
    // the window would not carry over.
    billing->setGeometry(window.rect());
    window.show();
    // Gives the screen 400 ms of event loop to load its products. With billing as the context
    // object, the timer is dropped if the screen goes away first.
    QTimer::singleShot(400, billing, [&] {
        // This local list keeps the three pointers below valid, and only until the lambda returns.
        const QList<POSProduct> products = billing->products();
        const POSProduct* tea = find(products, "p-tea");
        const POSProduct* cake = find(products, "p-cake");
        const POSProduct* latte = find(products, "p-latte");
        if (!tea || !cake || !latte) {
            std::fprintf(stderr, "billing_review: the products did not load\n");
            app.exit(1);
            return;
        }
        // The sale is driven through the layout's own callbacks instead of simulated clicks on
        // product tiles.
        BillingLayoutActions a = billing->actions();
        // Two teas and a cake come to 2 x 500 + 1800 = 2800. Tax is exclusive and falls on the
        // cake alone: 5% of 1800 is 90, so 2890 in total.
        a.onAddProduct(*tea);
        a.onAddProduct(*tea);
        a.onAddProduct(*cake);
        if (screen == QLatin1String("variant-chooser")) {
            // The latte has three variants, so adding it leaves a size to be chosen.
            a.onAddProduct(*latte);
        } else if (screen == QLatin1String("order-notes")) {
            a.onEditNotes();
            // The search runs straight after the call, so it relies on the dialog being created
            // below the window and on onEditNotes returning while it is still open.
            if (auto* dialog = window.findChild<OrderNotesDialog*>()) {
                dialog->field()->setPlainText(QStringLiteral("Less sugar in the tea.\nCake to go, please."));
            }
        } else if (screen == QLatin1String("retail-sale")) {
            // Adds a third product, taking the subtotal from 2800 to 3100.
            a.onAddProduct(*find(products, "p-water"));
        } else if (screen == QLatin1String("active-orders")) {
            // The button belongs to the cafeteria action bar, which is why this picture needs the
            // layout setting made above.
            if (auto* bar = billing->body()->findChild<CafeteriaActionBar*>()) bar->deliveryButton()->click();
        } else {
            // A wrong name is noticed only here, after the shop has started. It exits with 2 like
            // the usage error, and the return keeps the picture timer from being started.
            std::fprintf(stderr, "billing_review: unknown screen %s\n", argv[1]);
            app.exit(2);
            return;
        }
        // Leaves 700 ms for the dialog to open and paint. This runs after the outer lambda has
        // returned, so it may use main's variables but not products, tea or the other locals
        // above.
        QTimer::singleShot(700, &app, [&] {
            // grab() paints the window and its child widgets, so a dialog shows up only if it is
            // drawn inside the window and not as a top-level window of its own.
            const bool saved = window.grab().save(output);
            std::printf("billing_review: %s -> %s\n", argv[1], argv[2]);
            app.exit(saved ? 0 : 1);
        });
    });
    return app.exec();
}
