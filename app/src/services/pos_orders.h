#pragma once

#include <functional>

#include <QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <optional>

#include "core/storage/app_cache_service.h"
#include "core/records/order_model.h"
#include "core/net/server_client.h"
#include "core/errors/user_facing_error.h"
#include "services/order_list_stream.h"

namespace kelvora::app {

// The failure of an order-side call (orders, online orders, vendors).
class PosApiException : public UserFacingError {
  public:
    using UserFacingError::UserFacingError;
};

// A write that got no reply at all (time-out, no server): it may or may not have been applied.
class PosNoReplyError : public PosApiException {
  public:
    using PosApiException::PosApiException;
};

// An order update with the status it was answered with (0: no reply).
struct OrderUpdateResult {
    std::optional<OrderModel> order;
    int status = 0;
    QString refusal;  // the server's reason when it refused the update
};

// What an order list is fetched for. Lists turned into figures or exports must not mistake
// an unreachable server for a day without sales, so there no reply at all raises.
enum class OrderListUse { View, Figures };

// The client of the server's order routes. Stateless: each call sends one request. Every
// order write drops the most-ordered cache as soon as its reply has arrived, failed or not.
class PosOrders {
  public:
    explicit PosOrders(POSServerService& server, AppCacheService* cache = nullptr) : server_(server), cache_(cache) {}

    // None on every failure.
    QCoro::Task<std::optional<OrderModel>> getOrder(QString orderId);
    QCoro::Task<QList<OrderModel>> getActiveOrders(OrderSlices onSlice = {});
    // PosNoReplyError "Order creation failed" when no reply came.
    QCoro::Task<OrderModel> createOrder(QJsonObject body);
    // None (after a debug line) on every failure.
    QCoro::Task<std::optional<OrderModel>> updateOrder(QString orderId, QJsonObject body);
    // createOrder of a body already in its JSON text (key order kept); PosNoReplyError when no
    // reply came.
    QCoro::Task<OrderModel> createOrderText(QByteArray body);
    // updateOrder of a body in its JSON text, keeping the reply's status for callers that act on
    // a 404.
    QCoro::Task<OrderUpdateResult> updateOrderWithStatus(QString orderId, QByteArray body);
    // The status of GET orders/<id> (200 found, 404 unknown); 0 when no reply came.
    QCoro::Task<int> orderLookupStatus(QString orderId);
    // Cancels a held order, or moves an order to the given status ("completed" finishes an order
    // that owes nothing).
    QCoro::Task<QJsonObject> updateOrderStatus(QString orderId, QString status = QStringLiteral("cancelled"));
    QCoro::Task<OrderModel> voidOrder(QString orderId, QJsonObject body);
    QCoro::Task<OrderModel> refundOrder(QString orderId, QJsonObject body);
    QCoro::Task<OrderModel> voidPayment(QString orderId, QString paymentId, QJsonObject body);
    // The refund and void writes with bodies already in their agreed member order; PosNoReplyError
    // with the fallback message ("Refund failed", "Voiding order failed", "Voiding payment failed")
    // when no reply came.
    QCoro::Task<OrderModel> refundOrderText(QString orderId, QByteArray body);
    QCoro::Task<OrderModel> voidOrderText(QString orderId, QByteArray body);
    QCoro::Task<OrderModel> voidPaymentText(QString orderId, QString paymentId, QByteArray body);
    // One more payment on a saved order (POST orders/<id>/payments); PosNoReplyError without a reply.
    QCoro::Task<OrderModel> addPaymentText(QString orderId, QByteArray body);
    // GET orders/most-ordered?limit=24; empty on every failure.
    QCoro::Task<QList<MostOrderedItemSummary>> getMostOrderedItems();

    // The lists. With `onSlice`, the orders are also handed on a slice at a time while the reply
    // arrives (see OrderListStream); the whole list is the answer all the same.
    QCoro::Task<QList<OrderModel>> getAllOrders(OrderListUse use = OrderListUse::View, OrderSlices onSlice = {});
    QCoro::Task<QList<OrderModel>> getTableOrders(OrderListUse use = OrderListUse::View, OrderSlices onSlice = {});
    QCoro::Task<QList<OrderModel>> getTakeawayOrders(OrderListUse use = OrderListUse::View, OrderSlices onSlice = {});
    QCoro::Task<QList<OrderModel>> getDeliveryOrders(OrderListUse use = OrderListUse::View, OrderSlices onSlice = {});
    QCoro::Task<QList<OrderModel>> getSalesOrders(OrderListUse use = OrderListUse::View, OrderSlices onSlice = {});
    // Both moments go as RFC 3339 text with their zone offset ("+" sent as %2B); the server
    // answers the orders created from start to end, of every status.
    QCoro::Task<QList<OrderModel>> getOrdersByDateRange(QDateTime start, QDateTime end,
                                                        OrderListUse use = OrderListUse::Figures);

    static OrderModel parseOrder(const JsonReply& reply, const QString& fallback, const OrderReadOptions& options = {});
    // An empty list for no reply (View) or PosApiException "Fetching orders failed" (Figures).
    static QList<OrderModel> parseOrderList(const JsonReply& reply, OrderListUse use = OrderListUse::View,
                                            const OrderReadOptions& options = {});

    // The branch's tax method, read when an order's totals do not tell how it was priced (its
    // lines are then read as the till prices them).
    void setBranchTaxMethod(std::function<bool()> inclusive) { branchInclusive_ = std::move(inclusive); }
    static QJsonObject parseSuccessMap(const JsonReply& reply);
    static QList<MostOrderedItemSummary> parseMostOrdered(const JsonReply& reply);
    static QString rangeText(const QDateTime& t);

  private:
    QCoro::Task<QList<OrderModel>> list(QString path, OrderListUse use, OrderSlices onSlice = {});
    QCoro::Task<QList<OrderModel>> streamedList(QString path, OrderListUse use, OrderSlices onSlice);
    QCoro::Task<OrderModel> postOrderText(QString path, QByteArray body, QString fallback);
    // Coroutines take the cache before they wait: the client (a screen's) may be gone when the
    // reply comes, the cache is not.
    static void dropOrderStats(AppCacheService* cache) {
        if (cache) cache->invalidateOrderStats();
    }

    OrderReadOptions readOptions() const {
        OrderReadOptions options;
        if (branchInclusive_) options.inclusiveWhenUnknown = branchInclusive_();
        return options;
    }

    POSServerService& server_;
    AppCacheService* cache_;
    std::function<bool()> branchInclusive_;
};

}  // namespace kelvora::app
