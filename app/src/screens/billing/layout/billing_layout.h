#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/async/background_release.h"
#include "core/records/customer_model.h"
#include "core/records/order_model.h"
#include "core/records/product_model.h"
#include "core/records/table_records.h"

namespace kelvora::app {

class AppUserDB;
class OrderSubmissionService;
struct CheckoutServices;

class AppCacheService;
class Box;
class PrinterHub;
class ReceiptController;
class RemoteImageCache;
class TableOrderDB;
class TaxConfigs;

// The cart as a layout sees it: a snapshot made again on every change. Its lists are new lists
// each time, so a layout may keep the ones it was given.
struct BillingLayoutData {
    QList<OrderItemModel> items;
    QList<POSProduct> products;
    std::optional<RestaurantTable> selectedTable;
    std::optional<POSCustomer> customer;
    bool isOnlineOrder = false;
    QString notes;
    OrderType orderType = OrderType::DineIn;
    std::optional<QString> localOrderId;
    std::optional<QString> apiOrderId;
    std::optional<QString> deliveryPersonId;
    double discount = 0;  // minor units

    BillingLayoutData() = default;
    BillingLayoutData(const BillingLayoutData&) = default;
    BillingLayoutData(BillingLayoutData&&) noexcept = default;
    BillingLayoutData& operator=(const BillingLayoutData&) = default;
    BillingLayoutData& operator=(BillingLayoutData&&) noexcept = default;
    // The layouts' snapshots go after the sale screen itself, often as the last hold on the
    // store's catalogue: it is let go on a worker then.
    ~BillingLayoutData() { releaseLastHoldInBackground(products); }
};

// The only ways a layout changes the cart. Every one may be called at any time; the sale screen
// decides what it does (and opens its dialogs itself).
struct BillingLayoutActions {
    std::function<void(const POSProduct&)> onAddProduct;                // variant chooser first
    std::function<void(const QString& lineId, double quantity)> onUpdateQuantity;  // not above 0 removes
    std::function<void(const QString& lineId, double unitPrice)> onUpdatePrice;    // manual price as typed
    std::function<void(const QString& lineId, const OrderItemModel& line)> onReplaceItem;
    std::function<void(const OrderItemModel& line)> onAddItem;
    std::function<void(const QString& lineId)> onRemoveItem;
    std::function<void()> onClearOrder;
    std::function<void()> onSelectCustomer;  // nothing for an online order
    std::function<void()> onEditNotes;
    std::function<void()> onSelectTable;
    std::function<void(OrderType)> onOrderTypeChanged;
    std::function<void()> onCheckout;  // "No items in order" for an empty cart
};

struct BillingLayoutScope {
    BillingLayoutData data;
    BillingLayoutActions actions;
};

// What a layout may use besides its scope: the till's drawer, held orders and settings. All of
// it outlives the layout.
struct BillingLayoutEnvironment {
    PrinterHub& printers;
    const Box& main;       // the default printer
    const Box& configs;    // shop type, currency, multiplier
    TableOrderDB& tableOrders;
    const TaxConfigs& taxes;
    AppCacheService* cache;  // categories, products and the most-ordered list of the product areas
    // The delivery window's driver choice and sale; without them it lists the orders only.
    AppUserDB* staff = nullptr;
    OrderSubmissionService* submission = nullptr;
    // The wait between two attempts of a product area's first load; 2 s when empty.
    std::function<QCoro::Task<void>()> productRetryWait = {};
    // The checkout and what a save without payment prints with; without it the classic
    // summary neither saves nor checks out, and the cafeteria's "Print & Save" has no printer.
    const CheckoutServices* checkout = nullptr;
    // The app's picture cache for the product cards and category chips; none draws their
    // fallbacks only.
    RemoteImageCache* images = nullptr;
};

// A layout's body or overlay: made once for its layout id, then handed every new scope.
class BillingLayoutView : public QWidget {
public:
    using QWidget::QWidget;
    virtual void setScope(const BillingLayoutScope& scope) = 0;
};

}  // namespace kelvora::app
