/*
 * Builds the table of factories from which the main window makes its tab screens. Each factory
 * wires one screen to the services of the app context when the tab is chosen, so nothing is
 * constructed for a tab that is not visited. Screens that pass an order on to the sale screen do
 * so through the host: it holds the order, and the billing factory reads it when it runs. The
 * factories keep references to the app and the host, so both must outlive the returned MainTabs.
 */
#include "screens/home/tab_pages.h"

#include <QLabel>
#include <QVBoxLayout>

#include <chrono>
#include <memory>

#include "app_context.h"
#include "core/storage/box.h"
#include "core/async/task_scope.h"
#include "screens/billing/billing.h"
#include "screens/billing/billing_context.h"
#include "screens/billing/layout/billing_layout_resolver.h"
#include "screens/credits/credits_page.h"
#include "screens/more/export/export_data_addon.h"
#include "screens/more/more_modules.h"
#include "services/session_caches.h"
#include "screens/settings/print_settings.h"
#include "screens/settings/settings_page.h"
#include "screens/customers/customers_context.h"
#include "screens/customers/customers_index.h"
#include "screens/customers/customer_view_parts.h"
#include "screens/orders/order_details_dialog.h"
#include "screens/orders/orders_dependencies.h"
#include "screens/orders/orders_index.h"
#include "screens/orders/online_orders_context.h"
#include "services/online_order_notification_service.h"
#include "screens/products/catalogue_deps.h"
#include "screens/products/add_product_form.h"
#include "screens/products/products_screen.h"
#include "screens/purchase/purchase_deps.h"
#include "screens/purchase/purchase_index.h"
#include "screens/reports/reports_index.h"
#include "screens/reports/sales_reports.h"
#include "screens/more/barcode_generator/barcode_generator_page.h"
#include "screens/more/vat_report/vat_report_index.h"
#include "components/common/glossy_button.h"
#include "screens/orders/orders_list_view.h"
#include "screens/tables/layout_dialogs.h"
#include "screens/tables/table_management.h"
#include "theme/theme.h"

namespace kelvora::app {

namespace {

// The title is captured by value, since the factory is called long after this function has
// returned.
TabPageFactory placeholder(const QString& title) {
    return [title](QWidget* parent) -> QWidget* { return new PlaceholderPage(title, parent); };
}

}  // namespace

MainTabs placeholderTabs(const Box* configs) {
    MainTabs tabs;
    tabs.billing = placeholder(QStringLiteral("Billing"));
    tabs.tables = placeholder(QStringLiteral("Tables"));
    tabs.orders = placeholder(QStringLiteral("Orders"));
    tabs.products = placeholder(QStringLiteral("Products"));
    tabs.customers = placeholder(QStringLiteral("Customers"));
    tabs.wallet = placeholder(QStringLiteral("Wallet"));
    tabs.reports = placeholder(QStringLiteral("Reports"));
    tabs.more = placeholder(QStringLiteral("More"));
    tabs.settings = placeholder(QStringLiteral("Settings"));
    // Evaluated at each call, so a changed layout setting counts the next time it is asked.
    // Without configs the answer is false; otherwise the box must outlive these tabs.
    tabs.billingFillsArea = [configs] { return configs && BillingLayoutResolver::hasOverlay(*configs); };
    return tabs;
}

namespace {

// The back-office modules of the More tab, by id; those without a factory say so.
ModuleFactories moreModules(AppContext& app, const std::shared_ptr<BillingContext>& billing) {
    ModuleFactories modules;
    // Takes its submission from the same billing context as the Billing tab, so both work through
    // one sale context instead of each making its own.
    modules.insert(QStringLiteral("addon-delivery"),
                   deliveryModule(DeliveryDeps{app.tableOrderDB(), app.staffDirectory(), billing->submission(), *app.boxes().configs}));
    modules.insert(QString::fromLatin1(MoreIndex::kExpensesId),
                   expensesModule(ExpensesDeps{app.server(), app.shiftService(), app.auth(), *app.boxes().configs}));
    modules.insert(QStringLiteral("addon-credits"),
                   [&app](QWidget* p) -> QWidget* { return new CreditsPage(customersContext(app, p->window()), p); });
    // The floor without the hand-overs to billing: the More module only keeps the layout.
    modules.insert(QStringLiteral("addon-tables"), [&app](QWidget* p) -> QWidget* {
        return new TableManagement({app.tableDB(), app.tableOrderDB(), app.tableOrdersClient(), app.auth(), FloorHandoffs{}}, p);
    });
    // The dependencies are built anew for each opening of the module, and then the one callback
    // that needs the product form is filled in.
    modules.insert(QStringLiteral("addon-purchase"), [&app](QWidget* p) -> QWidget* {
        PurchaseDeps deps = purchaseDepsFrom(app);
        // The product form in its side panel; done once the panel has gone.
        deps.addProduct = [&app](QWidget* from, QList<POSCategory> categories, QString inventoryMode,
                                 std::function<void(const POSProduct&)> saved) -> QCoro::Task<void> {
            // The guarded pointer turns null when the form is destroyed, and the loop checks for
            // that every 100 ms, so the task ends at most about that much later. If no form comes
            // back, it ends at once. After the first pause only the local pointer is used, none of
            // the lambda's captures.
            QPointer<AddProduct> form =
                addProduct(from->window(), catalogueDepsFrom(app), std::move(categories), std::move(saved), std::nullopt,
                           std::move(inventoryMode));
            while (form) co_await pauseFor(std::chrono::milliseconds(100));
        };
        return new PurchaseIndex(std::move(deps), p);
    });
    // The licence number is read from the configs each time the module is made, so a later change
    // shows at the next opening.
    modules.insert(QStringLiteral("addon-export"), [&app](QWidget* p) -> QWidget* {
        return new ExportDataAddon({app.server(), app.serverManager(), app.platform().fileDialogs(), app.auth(),
                                    app.sessionController(), app.options().supportDirectory,
                                    branchLicenseNumber(*app.boxes().configs), app.boxes().configs.get()},
                                   p);
    });
    modules.insert(QString::fromLatin1(VatReportIndex::kModuleId), [&app](QWidget* p) -> QWidget* {
        return new VatReportIndex(app.server(), *app.boxes().configs, *app.boxes().main, app.platform().fileDialogs(), p);
    });
    modules.insert(QStringLiteral("addon-barcode-generator"),
                   [&app](QWidget* p) -> QWidget* { return new BarcodeGeneratorPage(barcodeGeneratorDepsFrom(app), p); });
    return modules;
}

}  // namespace

MainTabs makeMainTabs(AppContext& app, MainTabHost& host) {
    // Starting from the placeholders means that a tab not assigned below still has a working
    // factory instead of an empty function, which would throw when called.
    MainTabs tabs = placeholderTabs(app.boxes().configs.get());
    // One sale context for the main window's life: its order submission remembers the key of a
    // create that got no reply across visits of the tab.
    auto billing = std::make_shared<BillingContext>(app);
    // The same floor screen as in the More module, but with both hand-overs filled in: one for
    // held table orders, one for server orders. Either makes the host select Billing, and a tab's
    // screen is destroyed when it is left, so the floor must not count on staying after it calls
    // them.
    tabs.tables = [&app, &host](QWidget* p) -> QWidget* {
        return new TableManagement(
            {app.tableDB(), app.tableOrderDB(), app.tableOrdersClient(), app.auth(),
             FloorHandoffs{[&host](const TableOrder& o) { host.openTableOrder(o); },
                           [&host](const OrderModel& o) { host.openOrder(o); }}},
            p);
    };
    // Each visit gets its own OrdersContext. The same edit action serves the order list and the
    // online orders view, so an order from either reaches the sale screen by way of the host.
    tabs.orders = [&app, &host](QWidget* p) -> QWidget* {
        auto context = std::make_shared<OrdersContext>(app);
        auto onEdit = [&host](const OrderModel& o) { host.openOrder(o); };
        auto* screen = new OrdersIndex(context->dependencies(), onEdit,
                                       onlineOrdersViewFactory(app.server(), context->dependencies(), &app.onlineNotifier(), onEdit), p);
        QObject::connect(screen, &QObject::destroyed, [context] {});  // keeps the dependencies for the screen's life
        return screen;
    };
    tabs.products = [&app](QWidget* p) -> QWidget* { return new Products(catalogueDepsFrom(app), p); };
    tabs.customers = [&app](QWidget* p) -> QWidget* {
        auto orders = std::make_shared<OrdersContext>(app);
        CustomersContext context = customersContext(app, p->window());
        // The callback itself holds the orders context, so the dependencies last as long as the
        // customer screen keeps the callback. The task waits until the dialog has closed, which
        // lets the caller carry on only afterwards; if no dialog was shown, it finishes
        // immediately.
        context.openOrder = [orders](QWidget* parent, OrderModel order) -> QCoro::Task<void> {
            QPointer<OrderDetailsDialog> dialog = showOrderDetailsDialog(parent, orders->dependencies(), order, {});
            if (dialog) co_await customers_ui::waitForClose(dialog.data());
        };
        return new CustomersIndex(std::move(context), p);
    };
    tabs.wallet = [&app](QWidget* p) -> QWidget* { return new CreditsPage(customersContext(app, p->window()), p); };
    tabs.settings = [&app](QWidget* p) -> QWidget* {
        return new SettingsPage(*app.boxes().configs, new PrintSettings({*app.boxes().main, app.printers(), nullptr, false}), p);
    };
    // Capturing the shared pointer keeps the sale context alive for as long as this factory
    // exists. The module table is rebuilt on each visit to the tab.
    tabs.more = [&app, billing](QWidget* p) -> QWidget* {
        return new MoreIndex({app.auth(), *app.boxes().configs, moreModules(app, billing)}, p);
    };
    // The pending orders are read at the moment the screen is made, so the host must store an
    // order before it has the Billing screen built. The two callbacks let the screen tell the host
    // that the order was taken over; without that it would still be pending, and the next visit
    // would load it again.
    tabs.billing = [billing, &host](QWidget* p) -> QWidget* {
        return new Billing(billing->dependencies(),
                           {host.pendingTableOrder(), host.pendingOrder(), [&host] { host.tableOrderConsumed(); },
                            [&host] { host.orderConsumed(); }},
                           p);
    };
    tabs.billingFillsArea = [&app] { return BillingLayoutResolver::hasOverlay(*app.boxes().configs); };
    tabs.reports = [&app](QWidget* p) -> QWidget* {
        ReportsDeps deps{app.server(), app.auth(), *app.boxes().configs};
        // The sales report screens need the main box, the printers and the file dialogs as well,
        // so they are supplied as a nested factory. ReportsIndex picks the section and the parent,
        // and does not have to know these extra services.
        deps.salesReports = [&app](ReportsSection section, QWidget* parent) -> QWidget* {
            return new SalesReports(section,
                                    {app.server(), app.auth(), *app.boxes().configs, *app.boxes().main, app.printers(),
                                     app.platform().fileDialogs()},
                                    parent);
        };
        return new ReportsIndex(deps, p);
    };
    return tabs;
}

// The title is kept as a member besides being shown in the label, so title() can answer without
// looking up the child widget.
PlaceholderPage::PlaceholderPage(const QString& title, QWidget* parent) : QWidget(parent), title_(title) {
    setObjectName(QStringLiteral("placeholderPage"));
    auto* column = new QVBoxLayout(this);
    column->setAlignment(Qt::AlignCenter);
    column->setSpacing(8);
    auto* heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("placeholderTitle"));
    heading->setFont(theme::appFont(26, QFont::Bold));
    heading->setAlignment(Qt::AlignCenter);
    heading->setStyleSheet(QStringLiteral("color: #1A1C1B;"));
    auto* line = new QLabel(QStringLiteral("This screen is on its way."), this);
    line->setFont(theme::appFont(15));
    line->setAlignment(Qt::AlignCenter);
    line->setStyleSheet(QStringLiteral("color: #757575;"));
    column->addWidget(heading);
    column->addWidget(line);
}

}  // namespace kelvora::app
