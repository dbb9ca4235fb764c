// A review run of the classic sale layout (not a test and not a feature): the real local server
// with the demo store's catalogue (scripts/screenshot.sh starts it beside the demo cloud), the
// demo owner signed in with an open shift, the sale screen in the classic layout with a few lines
// rung up in a 1400 x 900 window, and a picture of that window.
//   classic_review <classic-sale|quantity-dialog> <output.png> <server origin> <dir>
#include <QApplication>
#include <QJsonObject>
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

const POSProduct* find(const QList<POSProduct>& all, const char* id) {
    for (const POSProduct& p : all) {
        if (p.id == QString::fromLatin1(id)) return &p;
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: classic_review <classic-sale|quantity-dialog> <output.png> <origin> <dir>\n");
        return 2;
    }
    const QString screen = QString::fromLocal8Bit(argv[1]);
    const QString output = QString::fromLocal8Bit(argv[2]);
    const QString origin = QString::fromLocal8Bit(argv[3]);
    if (screen != QLatin1String("classic-sale") && screen != QLatin1String("quantity-dialog")) {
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
        for (auto it = snapshot.configs.constBegin(); it != snapshot.configs.constEnd(); ++it) entries.insert(it.key(), it.value());
        till.configs->putAll(entries);
        till.configs->put(QStringLiteral("layout_type"), QStringLiteral("classic"));
        PosShifts shifts(*till.server);
        const auto active = awaitTask(shifts.getActiveShift(QStringLiteral("staff-owner-demo")));
        till.shiftId = active ? active->id
                              : awaitTask(shifts.openShift(QStringLiteral("staff-owner-demo"), QStringLiteral("dev-1"), 0, {})).id;
        awaitTask(till.staff->fetchAll());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "classic_review: %s\n", e.what());
        return 1;
    }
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
    auto* billing = new Billing(deps, {}, &window);
    billing->setGeometry(window.rect());
    window.show();
    QTimer::singleShot(900, billing, [&] {
        const QList<POSProduct> products = billing->products();
        const POSProduct* water = find(products, "prod-demo-01");
        const POSProduct* croissant = find(products, "prod-demo-05");
        const POSProduct* almonds = find(products, "prod-demo-11");
        auto* layout = qobject_cast<DefaultLayout*>(billing->body());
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
        BillingSummarySection* section = layout->billItems()->summarySection();
        section->setOrderType(OrderType::Takeaway);
        section->setDiscount(200);
        if (screen == QLatin1String("quantity-dialog")) layout->billItems()->editQuantity(0);
        QTimer::singleShot(900, &app, [&] {
            const bool saved = window.grab().save(output);
            std::printf("classic_review: %s -> %s\n", argv[1], argv[2]);
            app.exit(saved ? 0 : 1);
        });
    });
    return app.exec();
}
