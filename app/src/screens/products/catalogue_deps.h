#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <optional>

#include "core/records/product_model.h"

class QWidget;

namespace kelvora::app {

class AppCacheService;
class AuthRepository;
class Box;
class MainController;
class POSServerService;
class RemoteImageCache;
class AppContext;
namespace platform {
class FileDialogs;
class UrlOpener;
}

// What the catalogue screens need of the app. Everything is borrowed and outlives the screen;
// the hooks open the pieces built elsewhere (a placeholder when a hook is empty).
struct CatalogueDeps {
    CatalogueDeps(POSServerService& server, AppCacheService& cache, AuthRepository& auth, Box& configs, Box& main)
        : server(server), cache(cache), auth(auth), configs(configs), main(main) {}

    POSServerService& server;
    AppCacheService& cache;
    AuthRepository& auth;
    Box& configs;  // bConfigs: shop kind, currency, account number
    Box& main;     // bMain: the saved printers
    MainController* mainController = nullptr;  // the app-wide shop kind; "cafteria" when none
    RemoteImageCache* images = nullptr;        // product pictures; none shows placeholders only
    platform::FileDialogs* fileDialogs = nullptr;
    platform::UrlOpener* urlOpener = nullptr;  // links of the product details; none: shown, not opened

    // Product details, the add form and bulk actions (placeholders when empty).
    std::function<void(const POSProduct& product, std::function<void()> changed)> viewProduct;
    std::function<void(std::optional<QString> initialCategoryId, std::function<void()> saved)> addProduct;
    std::function<void()> bulkActions;
    // The barcode preview of the product forms' "Generate barcode PNG" (barcode and name as typed).
    std::function<void(QWidget* from, QString barcode, QString productName)> showBarcode;

    // Waits of the import dialog and the stall limit of its upload (tests shorten them).
    std::function<qint64()> nowMs;  // a monotonic clock; the steady clock when empty
    std::function<void(std::chrono::milliseconds, std::function<void()>)> after;  // a timer when empty
    std::chrono::milliseconds uploadStallTimeout{120000};

    std::optional<qint64> licenseNumber() const;
};

// The deps of a running app: its client, caches, session, boxes, shop kind controller, picture
// cache and file dialogs.
CatalogueDeps catalogueDepsFrom(AppContext& context);

}  // namespace kelvora::app
