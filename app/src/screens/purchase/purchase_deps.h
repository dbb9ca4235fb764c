#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <functional>

#include "core/records/product_model.h"

class QWidget;

namespace kelvora::app {

class AppCacheService;
class AppContext;
class AuthRepository;
class Box;
class POSServerService;
class PurchaseDB;
class RemoteImageCache;
class VendorDB;

// Opens the add-product side panel on the window of `from`, its form starting with the given
// inventory mode, and completes when the panel closes; a product saved there reaches `saved`.
using AddProductHook = std::function<QCoro::Task<void>(QWidget* from, QList<POSCategory> categories, QString inventoryMode,
                                                       std::function<void(const POSProduct&)> saved)>;

// What the stock purchase screens need of the app. Everything is borrowed and outlives them.
struct PurchaseDeps {
    PurchaseDeps(POSServerService& server, AppCacheService& cache, AuthRepository& auth, Box& configs, PurchaseDB& purchases,
                 VendorDB& vendors)
        : server(server), cache(cache), auth(auth), configs(configs), purchases(purchases), vendors(vendors) {}

    POSServerService& server;
    AppCacheService& cache;  // the categories, and the products the purchases make stale
    AuthRepository& auth;    // who may create products
    Box& configs;            // bConfigs: multiplier, currency, inventory default, account number
    PurchaseDB& purchases;
    VendorDB& vendors;
    // The product add panel; when empty no product can be created from the purchase screens.
    AddProductHook addProduct;
    // The user's font scale factor, for sizes that follow the text.
    double fontScale = 1.0;
    // Product pictures; none shows the box icon only.
    RemoteImageCache* images = nullptr;
};

// The deps of a running app with its picture cache (no add-product panel: the host sets
// `addProduct`).
PurchaseDeps purchaseDepsFrom(AppContext& context);

// The branch tracks stock of products left to the default: "inventory_enabled_by_default" is "true".
bool inventoryEnabledByDefault(const Box& configs);

}  // namespace kelvora::app
