/*
 * Connects the app caches to their data and to the staff session. The constructor gives the cache
 * service its loaders, which ask the server or the staff directory when the cache calls them.
 * followSession then watches the signed-in staff id, empties the caches when a known one goes away
 * or changes, and warms them for the new one.
 */
#include "services/session_caches.h"

#include <QObject>

#include "core/session/auth_repository.h"
#include "core/storage/box.h"
#include "core/formats/json_reader.h"
#include "services/app_user_db.h"
#include "services/pos_categories.h"
#include "services/pos_customers.h"
#include "services/pos_orders.h"
#include "services/pos_products.h"

namespace kelvora::app {

std::optional<qint64> branchLicenseNumber(const Box& configs) {
    const QJsonValue v = configs.value(QStringLiteral("license_id"));
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    return json::parseInteger(json::textOf(v));
}

SessionCaches::SessionCaches(POSServerService& server, AppUserDB& staff, std::function<std::optional<qint64>()> licenseNumber)
    : server_(server), license_(std::move(licenseNumber)) {
    // Each source makes its client inside its own coroutine frame, so the client lives as long
    // as the request and always sees the current account number.
    AppCacheService::Sources sources;
    // A coroutine lambda reads its captures from the lambda object, so the sources must stay in
    // cache_ while a request runs. No list at all throws, so a failed load is not mistaken for an
    // empty catalogue.
    sources.products = [this](std::optional<QString> categoryId) -> QCoro::Task<QList<POSProduct>> {
        PosProducts client(server_, &cache_, license_());
        auto list = co_await client.fetchProducts(std::move(categoryId));
        if (!list) throw CatalogueLoadFailed("Product load failed; nothing cached");
        co_return *list;
    };
    sources.categories = [this]() -> QCoro::Task<QList<POSCategory>> {
        PosCategories client(server_, &cache_, license_());
        auto list = co_await client.fetchCategories();
        if (!list) throw CatalogueLoadFailed("Category load failed; nothing cached");
        co_return *list;
    };
    sources.customers = [this]() -> QCoro::Task<QList<POSCustomer>> {
        PosCustomers client(server_, &cache_, license_());
        co_return co_await client.getAllCustomers();
    };
    sources.staff = [&staff]() { return staff.fetchAll(); };
    sources.deliveryStaff = [&staff]() { return staff.fetchDeliveryPersons(); };
    sources.mostOrdered = [this]() -> QCoro::Task<QList<MostOrderedItemSummary>> {
        PosOrders client(server_, &cache_);
        co_return co_await client.getMostOrderedItems();
    };
    sources.clearStaffDirectory = [&staff]() { staff.clear(); };
    cache_.setSources(std::move(sources));
}

// The handler holds this object's address and auth may live longer, so the connection has to go.
SessionCaches::~SessionCaches() { QObject::disconnect(following_); }

void SessionCaches::warmUp() {
    // Not awaited: the task runs on from here and swallows its own failures.
    scope_.start([this] { return cache_.warmUp(); });
}

void SessionCaches::followSession(AuthRepository& auth) {
    // Dropping the earlier connection keeps a second call from handling each change twice.
    QObject::disconnect(following_);
    following_ = QObject::connect(&auth, &AuthRepository::currentSessionChanged, &auth, [this, &auth] { onSessionChanged(auth); });
    // Handled once by hand, to pick up a session that already exists.
    onSessionChanged(auth);
}

void SessionCaches::onSessionChanged(AuthRepository& auth) {
    const std::optional<AppUser> staff = auth.currentStaff();
    const std::optional<QString> now = staff ? std::optional<QString>(staff->id) : std::nullopt;
    if (now == signedIn_) return;  // a token refresh of the same session
    const bool wasSignedIn = signedIn_.has_value();
    signedIn_ = now;
    // From staff A to B both steps run, clear first; from none to A only the warm-up, from A to
    // none only the clear.
    if (wasSignedIn) clear();
    if (now) warmUp();
}

}  // namespace kelvora::app
