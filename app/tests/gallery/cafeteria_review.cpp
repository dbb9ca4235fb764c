// A review run of the cafeteria layout (not a test and not a feature): a real local server with a
// small cafe, a signed-in cashier, the sale screen in a 1920 x 1080 window with three lines rung
// up (one with add-ons) and, for two of the pictures, a dialog open. scripts/screenshot.sh runs
// it under Xvfb.
//   cafeteria_review <cafe-cart|cafe-addons|cafe-driver|cafe-tables> <output.png>
// cafe-tables: the table picker opened from the cart on a fresh start (nothing read the floor).
#include <QApplication>
#include <QTimer>
#include <QToolButton>
#include <cstdio>

#include "components/common/glossy_button.h"
#include "screens/billing/billing.h"
#include "screens/billing/cafeteria/addon_picker.h"
#include "screens/billing/cafeteria/cafeteria_billing_area.h"
#include "screens/billing/cafeteria/cafeteria_checkout_area.h"
#include "screens/billing/cafeteria/cafeteria_layout.h"
#include "services/pos_tables.h"
#include "services/pos_taxes.h"
#include "support/sale_till.h"
#include "theme/theme.h"

using namespace kelvora::app;
using namespace kelvora::app::test;

namespace {

// Looks a product up by its exact id. The result points at the element in the passed list, so it
// must not outlive that list; null means the id is absent.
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
        std::fprintf(stderr, "usage: cafeteria_review <screen> <output.png>\n");
        return 2;
    }
    const QString screen = QString::fromLocal8Bit(argv[1]);
    const QString output = QString::fromLocal8Bit(argv[2]);
    // Checked before the server starts, so a mistyped name fails at once. A new picture needs its
    // name here as well as a branch further down. cafe-cart has no branch there, because the
    // rung-up cart is already its picture.
    if (screen != QLatin1String("cafe-cart") && screen != QLatin1String("cafe-addons") && screen != QLatin1String("cafe-driver") &&
        screen != QLatin1String("cafe-tables")) {
        std::fprintf(stderr, "cafeteria_review: unknown screen %s\n", argv[1]);
        return 2;
    }
    theme::apply(app);

    RealPosServer real;
    std::string why;
    // The cashier signs in below. The two delivery people are there for the driver picture, so
    // that there is someone to choose from; their PINs differ from each other.
    if (!real.start(kSaleCatalog, kSaleRoleDefaults,
                    {{"cashier-1", "Ana", "cashier", kSalePin}, {"driver-1", "Sam Okafor", "delivery_person", "271828"},
                     {"driver-2", "Lina Haddad", "delivery_person", "271829"}},
                    {{"branch_id", "b1"}}, &why)) {
        std::fprintf(stderr, "cafeteria_review: the server did not start: %s\n", why.c_str());
        return 1;
    }
    // Rows are inserted parents first, from taxes and categories to products, variants and
    // add-ons, and sections before tables. Some rows are there to vary the pictures: a very long
    // sandwich name, a sauce that costs 0, six add-ons on the burger against two on the flat
    // white, and one reserved table among available ones. All products but the water are in the 5%
    // tax group.
    real.exec(
        "INSERT INTO taxes (id, branch_id, name, rate, is_active) VALUES ('t5', 'b1', 'VAT', 5, 1);"
        "INSERT INTO tax_groups (id, branch_id, name, is_active) VALUES ('g5', 'b1', 'Standard', 1);"
        "INSERT INTO tax_group_taxes (tax_group_id, tax_id, sort_order) VALUES ('g5', 't5', 1);"
        "INSERT INTO categories (id, license_id, name, is_active) VALUES ('c-coffee', 42, 'Coffee', 1),"
        " ('c-food', 42, 'Burgers & Sandwiches', 1), ('c-bakery', 42, 'Bakery', 1), ('c-cold', 42, 'Cold drinks', 1);"
        "INSERT INTO products (id, license_id, name, base_price, metadata, category_id, tax_group_id) VALUES"
        " ('p-latte', 42, 'Caffè latte', 1400, '{}', 'c-coffee', 'g5'),"
        " ('p-flat', 42, 'Flat white', 1500, '{}', 'c-coffee', 'g5'),"
        " ('p-espresso', 42, 'Espresso', 900, '{}', 'c-coffee', 'g5'),"
        " ('p-burger', 42, 'Classic beef burger', 3200, '{}', 'c-food', 'g5'),"
        " ('p-club', 42, 'Chicken club sandwich with fries and coleslaw', 2800, '{}', 'c-food', 'g5'),"
        " ('p-cake', 42, 'Carrot cake', 1800, '{}', 'c-bakery', 'g5'),"
        " ('p-croissant', 42, 'Butter croissant', 900, '{}', 'c-bakery', 'g5'),"
        " ('p-lemonade', 42, 'Mint lemonade', 1600, '{\"barcode\":\"6291041500213\"}', 'c-cold', 'g5'),"
        " ('p-water', 42, 'Still water', 300, '{}', 'c-cold', NULL);"
        "INSERT INTO product_variants (id, license_id, product_id, name, selling_price, cost_price, is_default, unit) VALUES"
        " ('v-latte-s', 42, 'p-latte', 'Small', 1400, 300, 0, 'cup'), ('v-latte-m', 42, 'p-latte', 'Medium', 1600, 350, 1, 'cup'),"
        " ('v-latte-l', 42, 'p-latte', 'Large', 1850, 400, 0, 'cup'), ('v-flat', 42, 'p-flat', 'Cup', 1500, 300, 1, 'cup'),"
        " ('v-espresso', 42, 'p-espresso', 'Shot', 900, 200, 1, 'cup'), ('v-burger', 42, 'p-burger', 'Regular', 3200, 900, 1, 'pc'),"
        " ('v-club', 42, 'p-club', 'Regular', 2800, 800, 1, 'pc'), ('v-cake', 42, 'p-cake', 'Slice', 1800, 500, 1, 'pc'),"
        " ('v-croissant', 42, 'p-croissant', 'Piece', 900, 250, 1, 'pc'), ('v-lemonade', 42, 'p-lemonade', 'Glass', 1600, 300, 1, 'glass'),"
        " ('v-water', 42, 'p-water', 'Bottle', 300, 80, 1, 'bottle');"
        "INSERT INTO product_addons (id, license_id, product_id, name, price, is_active, display_order) VALUES"
        " ('a-cheese', 42, 'p-burger', 'Cheese', 300, 1, 0), ('a-sauce', 42, 'p-burger', 'Sauce', 0, 1, 1),"
        " ('a-bacon', 42, 'p-burger', 'Beef bacon', 500, 1, 2), ('a-egg', 42, 'p-burger', 'Fried egg', 400, 1, 3),"
        " ('a-jalapeno', 42, 'p-burger', 'Jalapeños', 200, 1, 4), ('a-gf', 42, 'p-burger', 'Gluten-free bun', 600, 1, 5),"
        " ('a-shot', 42, 'p-flat', 'Extra shot', 300, 1, 0), ('a-oat', 42, 'p-flat', 'Oat milk', 250, 1, 1);"
        "INSERT INTO table_sections (id, license_id, name, is_active, display_order) VALUES"
        " ('s-hall', 42, 'Hall', 1, 0), ('s-terrace', 42, 'Terrace', 1, 1);"
        "INSERT INTO tables (id, license_id, section_id, table_number, capacity, status, is_active, name) VALUES"
        " ('t-1', 42, 's-hall', '1', 4, 'available', 1, NULL), ('t-2', 42, 's-hall', '2', 2, 'available', 1, NULL),"
        " ('t-3', 42, 's-hall', '3', 6, 'reserved', 1, NULL), ('t-4', 42, 's-terrace', '4', 4, 'available', 1, NULL);");
    SaleTill till(real.origin(), real.origin());
    till.signIn(QStringLiteral("cashier-1"));
    // The settings are stored before Billing is built, so the screen starts with them. The cast to
    // the cart drawer further down checks that they did lead to the cafeteria layout.
    till.configs->put(QStringLiteral("shop_type"), QStringLiteral("cafe"));
    till.configs->put(QStringLiteral("enable_tax"), QStringLiteral("true"));
    till.configs->put(QStringLiteral("tax_method"), QStringLiteral("exclusive"));
    PosTaxes taxCatalogue(*till.server, *till.taxes);
    PosTables tablesClient(*till.server);
    // Waiting here means the rates and groups are loaded before the first line is rung up; all
    // three products used below are taxed.
    awaitTask(taxCatalogue.listTaxes());
    awaitTask(taxCatalogue.listTaxGroups());

    // Declared after the till and the two clients: locals are destroyed in reverse order, so the
    // window and the screen it owns go before the services they work with.
    QWidget window;
    window.setObjectName(QStringLiteral("reviewWindow"));
    window.setStyleSheet(QStringLiteral("#reviewWindow { background: #FFFFFF; }"));
    window.resize(1920, 1080);
    BillingDependencies deps{till.caches->cache(), taxCatalogue,     tablesClient,   *till.customers,
                             *till.tables,         *till.tableOrders, *till.taxes,   *till.configs,
                             *till.main,           *till.printers,    till.services(), {}};
    auto* billing = new Billing(deps, {}, &window);
    // Sized by hand to the full 1920 x 1080, since the window has no layout to do it.
    billing->setGeometry(window.rect());
    window.show();
    // The products arrive while the event loop runs, so nothing is rung up for 600 ms. If they are
    // still missing then, the run ends with 1 and no picture is taken.
    QTimer::singleShot(600, billing, [&] {
        // Keep this list in place while burger, flat and cake are in use: they point into it.
        const QList<POSProduct> products = billing->products();
        const POSProduct* burger = find(products, "p-burger");
        const POSProduct* flat = find(products, "p-flat");
        const POSProduct* cake = find(products, "p-cake");
        if (!burger || !flat || !cake) {
            std::fprintf(stderr, "cafeteria_review: the products did not load\n");
            app.exit(1);
            return;
        }
        BillingLayoutActions a = billing->actions();
        // The order of these calls matters, because the code below finds the burgers as the first
        // line and the flat whites as the second. The goods come to 2 x 3200 + 3 x 1500 + 1800 =
        // 12700, and 5% exclusive tax on that is 635, both before add-ons.
        a.onAddProduct(*burger);
        a.onAddProduct(*burger);
        a.onAddProduct(*flat);
        a.onAddProduct(*flat);
        a.onAddProduct(*flat);
        a.onAddProduct(*cake);
        // The burgers get cheese and sauce, both of them.
        const OrderItemModel burgers = billing->items().first();
        // Prices and names are given separately, joined by the add-on id, and repeat the
        // product_addons rows by hand: cheese 300, sauce 0. The line passed in is a copy taken
        // from the cart, so the change reaches the sale through the actions in a.
        applyAddonSelection(burgers, {{"a-cheese", 300}, {"a-sauce", 0}}, {{"a-cheese", "Cheese"}, {"a-sauce", "Sauce"}}, false, a);
        // The cast gives null both when there is no overlay and when it belongs to another layout.
        // The run then stops with a message instead of saving a picture of the wrong screen.
        auto* drawer = qobject_cast<CafeteriaCartDrawer*>(billing->overlay());
        if (!drawer) {
            std::fprintf(stderr, "cafeteria_review: the cafeteria layout is not shown\n");
            app.exit(1);
            return;
        }
        // Lines count from 0, so value(1) is the second one. It gives null when there are fewer
        // lines, and then no picker is opened.
        if (screen == QLatin1String("cafe-addons")) {
            // The flat whites: three units, so the picker offers the split.
            if (BillingListItem* line = drawer->panel()->billingArea()->lines().value(1)) line->openAddons();
            // Ticks the extra shot, so the picture shows the picker with a choice made. The picker
            // is looked up at once, so openAddons must have created it below the window before
            // returning.
            if (auto* picker = window.findChild<AddonPicker*>()) picker->toggle(QStringLiteral("a-shot"));
        } else if (screen == QLatin1String("cafe-driver")) {
            // The order type has to be delivery before save is pressed, as this picture is about
            // giving the order to a driver. Pressing the real button takes the same path as a
            // cashier would.
            a.onOrderTypeChanged(OrderType::Delivery);
            drawer->panel()->checkoutArea()->saveButton()->click();
        } else if (screen == QLatin1String("cafe-tables")) {
            // Nothing above asks tablesClient for the floor, so the picker starts without tables
            // and they have to arrive during the wait below.
            a.onSelectTable();
        }
        // The 900 ms start now, not at launch, so the picture is taken about 1.5 seconds after the
        // event loop began. A dialog that loads data has to be filled by then. The inner lambda
        // outlives the outer one and must not touch its locals, such as drawer or a.
        QTimer::singleShot(900, &app, [&] {
            // The image format follows from the extension of the output path. The grab covers the
            // window with its children, so the dialogs have to be drawn inside it.
            const bool saved = window.grab().save(output);
            std::printf("cafeteria_review: %s -> %s\n", argv[1], argv[2]);
            app.exit(saved ? 0 : 1);
        });
    });
    // The value given to app.exit() in the timers becomes the exit code: 0 when the picture was
    // saved, 1 when something failed.
    return app.exec();
}
