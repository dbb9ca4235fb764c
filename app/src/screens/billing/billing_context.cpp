/*
 * Builds the sale screen's clients and services from the AppContext's boxes, server and caches,
 * and lends them to the screen. The constructor works in dependency order, because later objects
 * are given references or pointers to earlier ones. dependencies() then bundles them with the
 * stores and devices that it fetches from the AppContext. The bundle holds pointers to objects
 * owned here, so the context has to outlive whatever uses it.
 */
#include "screens/billing/billing_context.h"

#include "app_context.h"
#include "core/session/auth_repository.h"
#include "services/session_caches.h"
#include "services/kitchen_print_service.h"
#include "services/main_db.h"
#include "services/order_submission_service.h"
#include "services/pos_customers.h"
#include "services/pos_orders.h"
#include "services/pos_products.h"
#include "services/pos_shifts.h"
#include "services/pos_tables.h"
#include "services/pos_taxes.h"
#include "services/shift_service.h"
#include "services/tax_configs.h"

namespace kelvora::app {

BillingContext::BillingContext(AppContext& app) : app_(app) {
    Box& configs = *app.boxes().configs;
    Box& main = *app.boxes().main;
    POSServerService& server = app.server();
    AppCacheService& cache = app.caches().cache();
    const std::optional<qint64> license = MainDB(configs).licenseNumber();
    taxes_ = std::make_unique<TaxConfigs>(configs, main);
    taxCatalogue_ = std::make_unique<PosTaxes>(server, *taxes_);
    tables_ = std::make_unique<PosTables>(server);
    customers_ = std::make_unique<PosCustomers>(server, &cache, license);
    orders_ = std::make_unique<PosOrders>(server, &cache);
    // The callback asks for the tax method each time it is called instead of fixing it now. Its
    // bare pointer stays valid because taxes_ is declared before orders_ and is therefore
    // destroyed after it.
    orders_->setBranchTaxMethod([taxes = taxes_.get()] { return taxes->isInclusive(); });
    products_ = std::make_unique<PosProducts>(server, &cache, license);
    ShiftService& shifts = app.shiftService();
    ShiftAccess shift;
    // Without a current shift the answer is nullopt, not an empty id.
    shift.currentShiftId = [&shifts]() -> std::optional<QString> {
        if (!shifts.currentShift()) return std::nullopt;
        return shifts.currentShift()->id;
    };
    // The id is taken by value so that the coroutine keeps its own copy while suspended.
    shift.refreshShiftById = [&shifts](QString id) -> QCoro::Task<void> {
        auto task = shifts.refreshShiftById(id);
        co_await std::move(task);
    };
    submission_ = std::make_unique<OrderSubmissionService>(OrderSubmissionService::Dependencies{
        *orders_, *products_, app.tableDB(), app.tableOrderDB(), main, *taxes_, shift, &cache});
    kitchen_ = std::make_unique<KitchenPrintService>(cache, main, app.printers());
}

// Defined here because the header only forward-declares some of the owned types, and unique_ptr
// needs them complete to delete them.
BillingContext::~BillingContext() = default;

BillingDependencies BillingContext::dependencies() {
    AppCacheService& cache = app_.caches().cache();
    const Box& configs = *app_.boxes().configs;
    const Box& main = *app_.boxes().main;
    CheckoutServices checkout{*submission_, *kitchen_, app_.receipts(), app_.printers(), app_.staffDirectory(),
                              cache,        customers_.get(), *taxes_, configs, main, taxCatalogue_.get()};
    BillingDependencies deps{cache,   *taxCatalogue_, *tables_, *customers_, app_.tableDB(), app_.tableOrderDB(),
                             *taxes_, configs,        main,     app_.printers(), checkout, {}};
    deps.images = &app_.images();
    return deps;
}

}  // namespace kelvora::app
