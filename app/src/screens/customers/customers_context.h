#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/records/order_model.h"
#include "services/pos_customers.h"

namespace kelvora::app {

class AppCacheService;
class AppContext;
class Box;
class POSServerService;
namespace platform {
class FileDialogs;
}

// What the customers screen and its dialogs work with. All references outlive the screen.
struct CustomersContext {
    explicit CustomersContext(POSServerService& serverClient) : server(serverClient) {}

    POSServerService& server;
    // The app caches (the customers client drops its customer list after every change).
    AppCacheService* cache = nullptr;
    // The store's account number, which new customers carry.
    std::optional<qint64> licenseNumber;
    // The configuration box: currency code and multiplier of every amount shown.
    const Box* configs = nullptr;
    // The native open and save dialogs of the import dialog.
    platform::FileDialogs* fileDialogs = nullptr;
    // The window the dialogs and toasts belong to (the main window); the screen's own window
    // when null.
    QPointer<QWidget> dialogParent;
    // Opens an order's details dialog and completes when it closes; none opens nothing.
    std::function<QCoro::Task<void>(QWidget* parent, OrderModel order)> openOrder;
    // The local time the order periods are measured from.
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };
    // The sample workbook offered for download; the app's asset when empty.
    QString sampleWorkbookPath;

    PosCustomers customers() const { return PosCustomers(server, cache, licenseNumber); }
    QString samplePath() const;
};

// The context of a run of the app: its server client, caches, configuration box and file
// dialogs, with the given main window as the parent of the dialogs.
CustomersContext customersContext(AppContext& app, QWidget* mainWindow);

}  // namespace kelvora::app
