/*
 * Collects the services the stock purchase screens borrow from the app context, and reads the
 * inventory default from the settings.
 */
#include "screens/purchase/purchase_deps.h"

#include "app_context.h"
#include "core/storage/box.h"
#include "core/formats/json_reader.h"
#include "services/session_caches.h"

namespace kelvora::app {

PurchaseDeps purchaseDepsFrom(AppContext& context) {
    // The configs pointer is dereferenced here, so that box must exist already.
    PurchaseDeps deps(context.server(), context.caches().cache(), context.auth(), *context.boxes().configs,
                      context.purchaseDB(), context.vendorDB());
    deps.images = &context.images();
    return deps;
}

bool inventoryEnabledByDefault(const Box& configs) {
    // The setting turned into text ("true" for a boolean true as well).
    const QJsonValue v = configs.value(QStringLiteral("inventory_enabled_by_default"));
    // A missing or null setting counts as off.
    if (v.isUndefined() || v.isNull()) return false;
    return json::textOf(v) == QLatin1String("true");
}

}  // namespace kelvora::app
