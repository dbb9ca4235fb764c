// A review run of the sale screen on the demo store (not a test and not a feature): the real local
// server with the demo store's catalogue and opening stock (scripts/screenshot.sh starts it beside
// the demo cloud), the demo owner signed in with an open shift, the sale screen with a few lines
// rung up in a 1400 x 900 window, and a picture of that window. classic-sale and quantity-dialog
// use the classic layout; sale-screen, stock-refusal and typed-sku the store's own (retail) one.
//   classic_review <classic-sale|quantity-dialog|sale-screen|stock-refusal|typed-sku> <output.png> <server origin> <dir>
#include <QApplication>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>
#include <cstdio>

#include "components/common/modal_sheet.h"
#include "screens/billing/billing.h"
#include "screens/billing/classic/bill_items.h"
#include "screens/billing/classic/billing_summary.h"
#include "screens/billing/classic/default_layout.h"
#include "services/pos_configs.h"
#include "services/pos_tables.h"
#include "services/pos_taxes.h"
#include "support/sale_till.h"
#include "theme/theme.h"

using namespace kelvora::app;
using namespace kelvora::app::test;

namespace {

// The pointer refers to an element of the caller's list, so it is good only while that list lives
// unchanged. Returns null when no product has the id.
const POSProduct* find(const QList<POSProduct>& all, const char* id) {
    for (const POSProduct& p : all) {
        if (p.id == QString::fromLatin1(id)) return &p;
    }
    return nullptr;
}

}  // namespace

// Prepares the session first (login, settings, shift, staff), then builds the sale screen, and
// does the rest in timers on the event loop: one rings up the lines, a second one started from it
// saves the picture. The exit code is 2 for wrong arguments or an unknown screen, 1 for a failed
// preparation, missing products or an unsaved picture, and 0 otherwise.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: classic_review <classic-sale|quantity-dialog> <output.png> <origin> <dir>\n");
        return 2;
    }
    const QString screen = QString::fromLocal8Bit(argv[1]);
    const QString output = QString::fromLocal8Bit(argv[2]);
    const QString origin = QString::fromLocal8Bit(argv[3]);
    // Decides two things later on: whether the layout setting is overridden, and which of the two
    // ways of filling the sale is used.
    const bool classic = screen == QLatin1String("classic-sale") || screen == QLatin1String("quantity-dialog");
    if (!classic && screen != QLatin1String("sale-screen") && screen != QLatin1String("stock-refusal") &&
        screen != QLatin1String("typed-sku")) {
        std::fprintf(stderr, "classic_review: unknown screen %s\n", argv[1]);
        return 2;
    }
    theme::apply(app);

    SaleTill till(origin, origin);
    try {
        awaitTask(till.auth->login(QStringLiteral("staff-owner-demo"), QStringLiteral("1234")));
        till.main->put(QStringLiteral("currentUserId"), QStringLiteral("staff-owner-demo"));
        PosConfigs configs(*till.server);
        const PosConfigSnapshot snapshot = awaitTask(configs.getConfigs());
        QJsonObject entries;
        // Copies the server's settings into the till's own box, since the sale screen is handed
        // till.configs and not the snapshot.
        for (auto it = snapshot.configs.constBegin(); it != snapshot.configs.constEnd(); ++it) entries.insert(it.key(), it.value());
        till.configs->putAll(entries);
        // Must come after putAll, which would otherwise put the store's own layout_type back over
        // it. Only the till's local copy is changed here.
        if (classic) till.configs->put(QStringLiteral("layout_type"), QStringLiteral("classic"));
        PosShifts shifts(*till.server);
        // Takes over a shift that is already open, so a repeated run against the same server does
        // not ask for a second one. openShift is called only when there is none.
        const auto active = awaitTask(shifts.getActiveShift(QStringLiteral("staff-owner-demo")));
        till.shiftId = active ? active->id
                              : awaitTask(shifts.openShift(QStringLiteral("staff-owner-demo"), QStringLiteral("dev-1"), 0, {})).id;
        awaitTask(till.staff->fetchAll());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "classic_review: %s\n", e.what());
        return 1;
    }
    // These two clients are declared before the window, so they outlive it and the Billing screen
    // it owns.
    PosTaxes taxCatalogue(*till.server, *till.taxes);
    PosTables tablesClient(*till.server);
    awaitTask(taxCatalogue.listTaxes());
    awaitTask(taxCatalogue.listTaxGroups());

    QWidget window;
    window.setObjectName(QStringLiteral("reviewWindow"));
    window.setStyleSheet(QStringLiteral("#reviewWindow { background: #FFFFFF; }"));
    window.resize(1400, 900);
    BillingDependencies deps{till.caches->cache(), taxCatalogue,     tablesClient,   *till.customers,
                             *till.tables,         *till.tableOrders, *till.taxes,   *till.configs,
                             *till.main,           *till.printers,    till.services(), {}};
    // The window is the parent and deletes the screen. It has no layout, so the next line sizes
    // the screen by hand to fill it.
    auto* billing = new Billing(deps, {}, &window);
    billing->setGeometry(window.rect());
    window.show();
    // Waits 900 ms so that the screen can load its products; with an empty list each lookup below
    // gives null. Billing is the timer's context object, so the call is dropped if the screen is
    // gone.
    QTimer::singleShot(900, billing, [&] {
        // A local copy that the four pointers below point into. They must not be carried into the
        // later timers, which run after this lambda has returned.
        const QList<POSProduct> products = billing->products();
        const POSProduct* water = find(products, "prod-demo-01");
        const POSProduct* croissant = find(products, "prod-demo-05");
        const POSProduct* almonds = find(products, "prod-demo-11");
        const POSProduct* cola = find(products, "prod-demo-04");
        auto* layout = qobject_cast<DefaultLayout*>(billing->body());
        // The retail screens are driven through the layout's actions alone and need the cola as
        // well; the classic ones do not use it.
        if (!classic && water && croissant && almonds && cola) {
            BillingLayoutActions a = billing->actions();
            a.onAddProduct(*water);
            a.onAddProduct(*water);
            a.onAddProduct(*croissant);
            if (screen == QLatin1String("stock-refusal")) {
                // More almonds than the shelf holds: refused before any payment.
                a.onAddProduct(*almonds);
                // Takes the last item as the almonds line, so the add has to come directly before.
                // With 12 in stock, for example, it asks for 17.
                a.onUpdateQuantity(billing->items().last().id, almonds->resolvedStockQuantity() + 5);
            } else if (screen == QLatin1String("typed-sku")) {
                // Cola by its SKU, typed into the scan field and Enter.
                auto* field = billing->findChild<QLineEdit*>(QStringLiteral("retailScanField"));
                QApplication::setActiveWindow(&window);  // no window manager under Xvfb
                field->setFocus(Qt::MouseFocusReason);
                field->setText(QStringLiteral("demo-04"));
                // Enter follows 300 ms after the text, which leaves about 400 ms before the
                // picture for the product to be found and added.
                QTimer::singleShot(300, field, [field] {
                    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
                    QApplication::sendEvent(field, &press);
                });
            } else {
                a.onAddProduct(*cola);
            }
            // Starts counting when the lines are rung up, not when the window was shown. It
            // captures only main's locals, which live until app.exec() returns.
            QTimer::singleShot(700, &app, [&] {
                const bool saved = window.grab().save(output);
                std::printf("classic_review: %s -> %s\n", argv[1], argv[2]);
                app.exit(saved ? 0 : 1);
            });
            return;
        }
        // layout is null when the body is not a DefaultLayout, for instance if the classic setting
        // did not take effect. The code given to app.exit becomes main's return value through
        // app.exec().
        if (!water || !croissant || !almonds || !layout) {
            std::fprintf(stderr, "classic_review: the demo products or the classic layout are missing\n");
            app.exit(1);
            return;
        }
        BillingLayoutActions a = billing->actions();
        a.onAddProduct(*water);
        a.onAddProduct(*water);
        a.onAddProduct(*croissant);
        a.onAddProduct(*almonds);
        // Order type and discount are set on the summary section itself, after the lines are in,
        // so the totals in the picture have something to work on.
        BillingSummarySection* section = layout->billItems()->summarySection();
        section->setOrderType(OrderType::Takeaway);
        section->setDiscount(200);
        // Opens the dialog for the row at index 0 before the picture timer starts, so it has the
        // full 900 ms to appear.
        if (screen == QLatin1String("quantity-dialog")) layout->billItems()->editQuantity(0);
        QTimer::singleShot(900, &app, [&] {
            const bool saved = window.grab().save(output);
            std::printf("classic_review: %s -> %s\n", argv[1], argv[2]);
            app.exit(saved ? 0 : 1);
        });
    });
    return app.exec();
}
