#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

#include "core/records/customer_model.h"
#include "core/records/order_model.h"
#include "core/formats/ordered_json.h"
#include "core/records/table_records.h"
#include "core/async/task_scope.h"

namespace kelvora::app {

class AppCacheService;
class Box;
class PosOrders;
class PosProducts;
class TableDB;
class TableOrderDB;
class TaxConfigs;

// A cart to be written as an order.
struct SubmitOrderRequest {
    std::optional<QString> deliveryPersonId;
    QList<OrderItemModel> lines;
    OrderType orderType = OrderType::DineIn;
    std::optional<POSCustomer> customer;
    double discount = 0;
    bool allowCreateFallback = false;
    std::optional<QString> apiOrderId;  // set: an edit of that server order
    double creditAmount = 0;            // the part owed on the customer's wallet
    std::optional<QString> notes;
    double paidAmount = 0;
    std::optional<PaymentMethod> paymentMethod;
    double roundingAmount = 0;
    std::optional<RestaurantTable> selectedTable;
    double tenderAmount = 0;
};

// What the submission needs of the shift: the current shift's id and a re-read of its totals.
struct ShiftAccess {
    std::function<std::optional<QString>()> currentShiftId;
    std::function<QCoro::Task<void>(QString shiftId)> refreshShiftById;
};

// The till's one writer of orders: validates a cart, builds its order body, creates or updates
// the order on the local server, refreshes the shift totals, re-prices lines from the catalogue
// before a sale and keeps the held copy of an order saved without checkout on its table.
//
// It remembers two things between saves: the idempotency key of a create that got no reply, so
// that saving the same cart again returns the order the server may already have made, and the
// payments an order had before a paying edit that got no reply, so that the same edit sent again
// returns the order when the server booked it rather than book its payments twice.
class OrderSubmissionService {
  public:
    struct Dependencies {
        PosOrders& orders;
        PosProducts& products;
        TableDB& tables;
        TableOrderDB& tableOrders;
        const Box& mainBox;  // "currentUserId"
        const TaxConfigs& taxes;
        ShiftAccess shift;
        AppCacheService* cache = nullptr;  // its customers are dropped after a wallet payment
        std::function<QString()> newIdempotencyKey = {};  // a fresh UUID when none
    };

    explicit OrderSubmissionService(Dependencies deps);

    // Whether the service still exists: it goes with its sale context (at sign-out), maybe while
    // a save it started is out. A caller that goes on after awaiting it checks this first.
    OwnerAlive alive() const { return scope_.watch(); }

    // The server's order, or PosApiException with the message to show. Nothing is sent when a
    // check fails.
    QCoro::Task<OrderModel> submitOrder(SubmitOrderRequest request);

    // A payment of `amount` by `method` on a saved order that still owes it (the tender handed
    // over with cash), then the shift totals read again. A payment takes no key on the server:
    // one that got no reply is not sent again, the order is read back instead, so that what it
    // still owes is what the server booked. PosApiException with the message to show.
    QCoro::Task<OrderModel> payBalance(QString orderId, PaymentMethod method, double amount, double tenderAmount);

    // The body of a create (with "orderChannel") or an update (without), in its agreed key order;
    // without the "idempotencyKey" a create adds last. PosApiException for the first check or
    // amount that fails.
    OrderedJson buildOrderBody(const SubmitOrderRequest& request, bool forCreate) const;

    // The amount rounded half away from zero; PosApiException "<label> must be a whole-number
    // minor unit before submitting the order." when it is off a whole number by more than 0.0001
    // (or is no finite 64-bit amount).
    static qint64 normalizeAmount(double amount, const QString& label);
    static QString mapOrderContext(OrderType type, const std::optional<RestaurantTable>& table);
    OrderedJson buildOrderItemsPayload(const QList<OrderItemModel>& lines) const;

    // Lines without a manual price re-priced from the catalogue; lines of products the server
    // does not return, and lines with a manual price, stay exactly as they were.
    QCoro::Task<QList<OrderItemModel>> resolveLatestPricedItems(QList<OrderItemModel> lines);

    // After a save without checkout: the held copy under the server's id, on its table.
    QCoro::Task<void> syncActiveShadow(std::optional<QString> deliveryPersonId, OrderModel serverOrder, OrderType type,
                                       std::optional<POSCustomer> customer, double total, std::optional<QString> notes = {},
                                       std::optional<QString> previousLocalOrderId = {},
                                       std::optional<RestaurantTable> selectedTable = {});
    static TableOrder buildShadowOrder(const std::optional<QString>& deliveryPersonId, const std::optional<QString>& notes,
                                       const OrderModel& serverOrder, OrderType type,
                                       const std::optional<POSCustomer>& customer,
                                       const std::optional<RestaurantTable>& table, double total);
    // After a checkout: the held copy off its table and closed (or completed locally).
    QCoro::Task<void> finalizeLocalShadow(std::optional<QString> previousLocalOrderId,
                                          std::optional<RestaurantTable> selectedTable, QString orderId);

  private:
    QCoro::Task<OrderModel> create(const OrderedJson& body);
    QCoro::Task<void> refreshTableState();
    QCoro::Task<void> refreshShift(std::optional<QString> orderShiftId);
    QString currentUserId() const;

    Dependencies deps_;
    // The create that got no reply: its body (without the key) and the key it went with.
    struct PendingCreate {
        QByteArray body;
        QString key;
    };
    std::optional<PendingCreate> pendingCreate_;
    // The paying edit that got no reply: the order, the body and the ids of the payments the
    // order had before it was sent.
    struct PendingEdit {
        QString orderId;
        QByteArray body;
        QSet<QString> paymentIds;
    };
    std::optional<PendingEdit> pendingEdit_;
    TaskScope scope_;
};

}  // namespace kelvora::app
