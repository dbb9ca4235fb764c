// A review run of the product sidebar (not a test and not a feature): the real local server with
// a few products, variants, add-ons and tax groups, the Products tab in a window and the asked-for
// view over it. scripts/screenshot.sh runs it under Xvfb.
//   product_sidebar_review <view> <output.png>
//   views: sidebar-details, sidebar-basic-info, sidebar-basic-info-narrow, sidebar-variants,
//          sidebar-addons, add-product-retail, add-product-cafe
#include <QApplication>
#include <QTimer>
#include <cstdio>

#include "product_sidebar_fixtures.h"
#include "screens/products/add_product_form.h"
#include "screens/products/product_details.h"
#include "screens/products/product_editor.h"
#include "screens/products/products_screen.h"
#include "services/pos_products.h"
#include "services/pos_taxes.h"
#include "services/tax_configs.h"
#include "support/catalogue_rig.h"
#include "theme/theme.h"

using namespace kelvora::app;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: product_sidebar_review <view> <output.png>\n");
        return 2;
    }
    const QString view = QString::fromLocal8Bit(argv[1]);
    const QString output = QString::fromLocal8Bit(argv[2]);
    theme::apply(app);

    test::CatalogueRig rig;
    std::string why;
    // The steps stop at the first failure, so no seed runs against a server that didn't start.
    // Only start() is given why, so a failing seed adds no text of its own.
    if (!rig.start({{"branch_id", "b1"}}, &why) || !rig.real.exec(test::kSeed) || !rig.real.exec(test::kTaxSeed) ||
        !rig.real.exec(test::kReviewExtras)) {
        std::fprintf(stderr, "product_sidebar_review: the server did not start: %s\n", why.c_str());
        return 1;
    }
    rig.setRights({});
    rig.configs->put(QStringLiteral("shop_type"),
                     view == QLatin1String("add-product-cafe") ? QStringLiteral("cafe") : QStringLiteral("grocery"));
    TaxConfigs taxes(*rig.configs, *rig.main);
    PosTaxes taxClient(*rig.server, taxes);
    // The returned lists are dropped: the calls are awaited for what they leave in taxes, which
    // has to be there before a form asks for tax groups.
    test::awaitTask(taxClient.listTaxes());
    test::awaitTask(taxClient.listTaxGroups());

    const bool narrow = view == QLatin1String("sidebar-basic-info-narrow");
    QWidget window;
    window.setWindowTitle(QStringLiteral("Products"));
    window.resize(narrow ? 620 : 1366, 860);
    // No layout manages the screen, so it is given the window's size by hand; the window owns it.
    auto* screen = new Products(rig.deps(), &window);
    screen->resize(window.size());
    window.show();

    // The delay lets the tab load its categories, which the add-product form is handed.
    QTimer::singleShot(1500, &app, [&] {
        if (view.startsWith(QLatin1String("add-product"))) {
            addProduct(&window, rig.deps(), screen->categories(), {}, QStringLiteral("c-drinks"));
            return;
        }
        PosProducts client(*rig.server, &rig.caches->cache(), test::CatalogueRig::kLicense);
        const auto product = test::awaitTask(client.getProduct(QStringLiteral("p-juice")));
        // Without the product no sidebar opens, and the later timer still saves the bare tab.
        if (!product) return;
        ProductDetails* details = screen->openProductDetails(*product);
        // The details view stops here, before editing. The two basic-info views go on but select
        // no tab, so they show the one the editor starts on.
        if (view == QLatin1String("sidebar-details")) return;
        details->startEditing();
        if (view == QLatin1String("sidebar-variants")) details->editor()->selectTab(1);
        if (view == QLatin1String("sidebar-addons")) details->editor()->selectTab(2);
    });
    // Started independently of the first timer, so the picture is taken even if opening the view
    // fails. That leaves 3.5 seconds for loading and animation.
    QTimer::singleShot(5000, &app, [&] {
        const bool ok = window.grab().save(output);
        std::printf("product_sidebar_review: %s %s\n", qPrintable(view), ok ? "saved" : "not saved");
        std::fflush(stdout);
        app.exit(ok ? 0 : 1);
    });
    return app.exec();
}
