/*
 * Connects the orders screens to the application's services through one bundle of stores and
 * callbacks. OrdersContext creates the order service first, then the bundle that refers to it. The
 * callbacks ask the shift and staff services at the time of each call, so they follow later
 * changes. They hold references into the application context, which must outlive them.
 */
#include "screens/orders/orders_dependencies.h"

#include "services/tax_configs.h"

#include "app_context.h"
#include "core/storage/app_cache_service.h"
#include "core/session/auth_repository.h"
#include "core/storage/box.h"
#include "services/session_caches.h"
#include "core/formats/ulid.h"
#include "services/main_db.h"
#include "services/pos_orders.h"
#include "services/shift_service.h"
#include "utils/business_terms.h"

namespace kelvora::app {

QString OrdersDependencies::shopType() const { return BusinessTerms::shopType(configs); }

qint64 OrdersDependencies::priceMultiplier() const { return MainDB(configs).priceMultiplier(); }

QString OrdersDependencies::currentUserId() const {
    const QJsonValue v = mainBox.value(QStringLiteral("currentUserId"));
    // A missing or non-text value reads as an empty id.
    return v.isString() ? v.toString() : QString();
}

// An empty id stands for no callback, no shift or a shift that is not open.
QString OrdersDependencies::openShiftId() const {
    const std::optional<ShiftModel> shift = currentShift ? currentShift() : std::nullopt;
    if (!shift || !shift->isOpen()) return {};
    return shift->id;
}

bool OrdersDependencies::hasPermission(const QString& key) const {
    const std::optional<AppUser> staff = currentStaff ? currentStaff() : std::nullopt;
    // With no staff member signed in, every permission is refused.
    return staff && staff->hasPermission(key);
}

OrdersContext::OrdersContext(AppContext& app)
    : orders_(std::make_unique<PosOrders>(app.server(), &app.caches().cache())) {
    // The tax method is read from the stores on each call, so a changed setting needs no new
    // service.
    orders_->setBranchTaxMethod([&app] { return TaxConfigs(*app.boxes().configs, *app.boxes().main).isInclusive(); });
    ShiftService& shifts = app.shiftService();
    AuthRepository& auth = app.auth();
    // The values are matched by position, so they must keep the order of the struct's members.
    deps_ = std::make_unique<OrdersDependencies>(OrdersDependencies{
        *orders_, *app.boxes().main, *app.boxes().configs,
        [&shifts] { return shifts.currentShift(); },
        [&shifts](QString shiftId) -> QCoro::Task<void> {
            // The current shift's copy takes the server's new totals; a shift the server no longer
            // reports open is forgotten here as well. Any other shift is not the till's to keep.
            const std::optional<ShiftModel> current = shifts.currentShift();
            if (!current || current->id != shiftId) co_return;
            co_await shifts.refreshShiftById(shiftId);
        },
        [&auth] { return auth.currentStaff(); },
        [] { return newUlid(); },
        [&app]() -> QCoro::Task<QHash<QString, QString>> {
            const QList<POSCustomer> customers = co_await app.caches().cache().getCustomers();
            QHash<QString, QString> names;
            for (const POSCustomer& c : customers)
                if (c.id) names.insert(*c.id, c.fullName);
            co_return names;
        }});
}

// Defined here because deleting the owned objects needs their complete types.
OrdersContext::~OrdersContext() = default;

}  // namespace kelvora::app
