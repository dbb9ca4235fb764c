#pragma once

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/async/task_scope.h"
#include "screens/billing/checkout/checkout_widget.h"
#include "screens/billing/layout/billing_layout.h"
#include "screens/billing/layout/billing_layout_resolver.h"

namespace kelvora::app {

class AppCacheService;
class BarcodeScanner;
class Box;
class PosCustomers;
class PosTables;
class PosTaxes;
class PrinterHub;
class RemoteImageCache;
class TableDB;
class TableOrderDB;
class TaxConfigs;

// What the sale screen works with; all of it outlives the screen.
struct BillingDependencies {
    AppCacheService& cache;     // all products (600 s)
    PosTaxes& taxCatalogue;     // refreshes the tax catalogue TaxConfigs reads
    PosTables& tablesClient;    // the table of an edited server order
    PosCustomers& customers;    // the customer of an edited server order
    TableDB& tables;            // the table of a resumed held order, the table picker
    TableOrderDB& tableOrders;  // the table picker, the delivery window
    const TaxConfigs& taxes;
    const Box& configs;         // "layout_type", "shop_type", currency
    const Box& main;            // the default printer
    PrinterHub& printers;
    CheckoutServices checkout;
    // The wait between two product load attempts; 2 s when empty.
    std::function<QCoro::Task<void>()> productRetryWait = {};
    // The app's picture cache for the product cards; none draws their fallbacks only.
    RemoteImageCache* images = nullptr;
};

// The order handed over by the main window (at most one of the two) and how to tell it that the
// screen has taken it over.
struct BillingInputs {
    std::optional<TableOrder> tableOrder;
    std::optional<OrderModel> order;
    std::function<void()> onTableOrderConsumed;
    std::function<void()> onOrderConsumed;
};

// The sale screen: owns the cart, loads the products and the tax catalogue, resumes a held or a
// server order, hands the layout the settings choose a fresh scope on every change and adds
// scanned barcodes. Checkout goes to the checkout dialog; the screen itself writes no orders.
class Billing : public QWidget {
    Q_OBJECT
public:
    static constexpr int kProductAttempts = 3;

    Billing(BillingDependencies deps, BillingInputs inputs, QWidget* parent = nullptr);
    ~Billing() override;

    // A new hand-over: loads again (a cart already taken over stays as it is).
    void setInputs(BillingInputs inputs);

    BillingLayoutScope scope() const;
    BillingLayoutActions actions();
    BillingLayoutId layoutId() const { return layoutId_; }
    BillingLayoutView* body() const { return body_; }
    BillingLayoutView* overlay() const { return overlay_; }
    // Reads the layout settings again and redraws (a change of either rebuilds the layout).
    void redraw();

    // The cart and order state.
    const QList<OrderItemModel>& items() const { return items_; }
    const QList<POSProduct>& products() const { return products_; }
    const std::optional<RestaurantTable>& selectedTable() const { return selectedTable_; }
    const std::optional<POSCustomer>& customer() const { return customer_; }
    const QString& notes() const { return notes_; }
    OrderType orderType() const { return orderType_; }
    const std::optional<QString>& localOrderId() const { return localOrderId_; }
    const std::optional<QString>& apiOrderId() const { return apiOrderId_; }
    const QString& orderChannel() const { return orderChannel_; }
    const std::optional<QString>& deliveryPersonId() const { return deliveryPersonId_; }
    double discount() const { return discount_; }
    bool isOnlineOrder() const;
    // How many product load attempts were made since the last load began.
    int productAttempts() const { return productAttempts_; }
    bool isLoadingProducts() const { return loadingProducts_; }

    // A code from the scanner or typed into the scan field: the product it names (a variant's own
    // barcode or SKU adds that variant at once, a product's barcode as a tap would); else the red
    // "Product not found".
    void handleScannedCode(const QString& code);
    BarcodeScanner* scanner() const { return scanner_; }
    CheckoutWidget* openCheckout() const { return checkout_; }

signals:
    // After every change of the state (the layout has its new scope).
    void changed();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void load();
    QCoro::Task<void> loadProducts(int generation);
    QCoro::Task<void> loadTaxCatalogue();
    QCoro::Task<void> fillOrderTable(QString tableId, int generation);
    QCoro::Task<void> fillOrderCustomer(OrderModel order, int generation);
    void startFrom(const OrderModel& order, int generation);
    void startFrom(const TableOrder& order, int generation);
    // Once both the products and the tax catalogue are in: the tax split of the lines of a
    // resumed order, which come without it. Whether a line changed.
    bool splitStoredTaxes();

    // The actions.
    void addProduct(const POSProduct& product);
    void addWithVariant(const POSProduct& product, const std::optional<POSProductVariant>& variant);
    // What the cart holds of a product's variant, leaving one line out.
    double quantityInCart(const QString& productId, const std::optional<QString>& variantId,
                          const QString& exceptLineId = {}) const;
    // A quantity beyond the stock of a product that keeps stock: the red refusal, and true.
    bool refusedForStock(const POSProduct& product, const std::optional<POSProductVariant>& variant, double quantity);
    void updateQuantity(const QString& lineId, double quantity);
    void updatePrice(const QString& lineId, double unitPrice);
    void replaceItem(const QString& lineId, const OrderItemModel& line);
    void addItem(const OrderItemModel& line);
    void removeItem(const QString& lineId);
    void clearOrder();
    void selectCustomerAction();
    void editNotes();
    void selectTableAction();
    void changeOrderType(OrderType type);
    void checkoutAction();

    BillingDependencies deps_;
    BillingInputs inputs_;
    BillingLayoutEnvironment env_;

    QList<OrderItemModel> items_;
    QList<POSProduct> products_;
    std::optional<QString> localOrderId_;
    std::optional<QString> apiOrderId_;
    QString orderChannel_ = QStringLiteral("pos");
    std::optional<RestaurantTable> selectedTable_;
    std::optional<POSCustomer> customer_;
    QString notes_;
    OrderType orderType_ = OrderType::DineIn;
    std::optional<QString> deliveryPersonId_;
    double discount_ = 0;

    bool shownOnce_ = false;
    int generation_ = 0;  // one per load; a late reply of an older load is dropped
    int productAttempts_ = 0;
    bool loadingProducts_ = false;
    bool taxCatalogueRead_ = false;

    std::optional<BillingLayoutId> builtId_;
    BillingLayoutId layoutId_ = BillingLayoutId::Retail;
    BillingLayoutView* body_ = nullptr;
    BillingLayoutView* overlay_ = nullptr;
    BarcodeScanner* scanner_;
    QPointer<CheckoutWidget> checkout_;
    // The screen's loads and their retries: they end with the screen.
    TaskScope scope_;
};

}  // namespace kelvora::app
