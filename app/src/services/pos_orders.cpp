/*
 * Sends the till's order requests to the server and turns the replies into orders, order lists or
 * small result maps. A write copies the cache pointer, awaits its reply, drops the order
 * statistics and only then judges the reply, so a parse that throws cannot leave old figures in
 * the cache. List routes meet in one private reader, which decodes the body whole or, when the
 * caller passes a slice callback, splits it into orders while it arrives. The static parsers hold
 * the rules on what counts as a refusal, an empty answer or an order, and the read paths share
 * them.
 */
#include "services/pos_orders.h"

#include <QJsonArray>
#include <QtDebug>
#include <cstdlib>

#include "core/net/api_reply.h"
#include "core/formats/json_reader.h"
#include "core/formats/json_value.h"
#include "core/async/sliced_read.h"

namespace kelvora::app {
namespace {

// Shared by the whole-body and the streamed list reader, so both report a failure in the same
// words.
const QString kOrdersFailed = QStringLiteral("Fetching orders failed");

// Ids are percent-encoded, so that no id can add path steps or query parameters of its own.
template <typename... Tail>
QString orderPath(const QString& id, const Tail&... tail) {
    // The tail follows the id in call order: orderPath("7", "payments", "3", "void") builds the
    // segments orders, 7, payments, 3, void.
    QStringList segments{QStringLiteral("orders"), id};
    ((segments << QString(tail)), ...);
    return apiPath(segments);
}

QString rangePath(const QDateTime& start, const QDateTime& end) {
    // The bounds go in as query values for apiPath to encode. Glued on as raw text, the plus sign
    // of an offset such as +02:00 could be read as a space.
    return apiPath({QStringLiteral("orders")}, {{QStringLiteral("startDate"), PosOrders::rangeText(start)},
                                                {QStringLiteral("endDate"), PosOrders::rangeText(end)}});
}

// One of these keys is enough, whatever its value. This keeps parseOrder from building a blank
// order out of an object that only reports an outcome, such as {"success": true}.
bool looksLikeOrder(const QJsonObject& map) {
    for (const char* key : {"id", "billNo", "orderNumber", "items"}) {
        if (map.contains(QString::fromLatin1(key))) return true;
    }
    return false;
}

QJsonObject statusBody(const QString& status) { return {{QStringLiteral("status"), status}}; }

}  // namespace

// Returns an order or throws, with no third outcome. A refusal is tested first, so its message
// wins even if the reply also carries an object. No reply, a payload that is no object and an
// object without an order key all end in the last throw, worded from the caller's fallback.
OrderModel PosOrders::parseOrder(const JsonReply& r, const QString& fallback, const OrderReadOptions& options) {
    if (reply::isRefusal(r)) throw PosApiException(reply::errorMessage(r, fallback));
    const auto payload = reply::payload(r);
    if (payload && payload->isObject() && looksLikeOrder(payload->toObject())) return OrderModel::fromMap(payload->toObject(), options);
    throw PosApiException(reply::errorMessage(r, fallback));
}

// The two uses differ only when there is no reply: Figures throws, View falls through to the empty
// list. A refusal throws for both, and a reply whose payload is no array gives an empty list for
// both.
QList<OrderModel> PosOrders::parseOrderList(const JsonReply& r, OrderListUse use, const OrderReadOptions& options) {
    if (reply::isRefusal(r)) throw PosApiException(reply::errorMessage(r, kOrdersFailed));
    if (!r && use == OrderListUse::Figures) throw PosApiException(kOrdersFailed);
    const auto payload = reply::payload(r);
    if (!payload || !payload->isArray()) return {};
    // A long list (a day's or all orders) is read in slices at once; each order stands alone.
    const QJsonArray entries = payload->toArray();
    // The reader holds the entries and options by reference, so it must not be kept beyond this
    // call.
    return readInSlices<OrderModel>(entries.size(), [&entries, &options](qsizetype from, qsizetype to) {
        return readOrderEntries(entries, from, to, options);
    });
}

// Picks the most telling map it can: the payload object, else the whole reply if that is an object
// without "data", else a made-up {"success": true}. Callers therefore get a map or an exception.
QJsonObject PosOrders::parseSuccessMap(const JsonReply& r) {
    const QString fallback = QStringLiteral("Order status update failed");
    if (reply::isRefusal(r)) throw PosApiException(reply::errorMessage(r, fallback));
    if (!r) throw PosApiException(fallback);
    const auto payload = reply::payload(r);
    // A payload that is a list is accepted even when the reply carries no success mark; without
    // the mark, any other payload is a failure.
    if (!reply::isSuccess(r) && !(payload && payload->isArray())) throw PosApiException(reply::errorMessage(r, fallback));
    if (payload && payload->isObject()) return payload->toObject();
    if (r->isObject() && !r->toObject().contains(QStringLiteral("data"))) return r->toObject();
    return {{QStringLiteral("success"), true}};
}

// Lenient about the envelope but strict about its entries: a missing reply or a "data" that is no
// list gives an empty result, while a single entry that is no object throws and discards those
// already read.
QList<MostOrderedItemSummary> PosOrders::parseMostOrdered(const JsonReply& r) {
    QList<MostOrderedItemSummary> out;
    const auto root = reply::object(r);
    if (!root || !root->value(QStringLiteral("data")).isArray()) return out;
    for (const QJsonValue& e : root->value(QStringLiteral("data")).toArray()) {
        if (!e.isObject()) throw JsonReadError(QStringLiteral("most-ordered list"), QStringLiteral("data"), QStringLiteral("a list of objects"));
        out << MostOrderedItemSummary::fromMap(e.toObject());
    }
    return out;
}

QString PosOrders::rangeText(const QDateTime& t) {
    // RFC 3339 with milliseconds and the moment's own offset (the server skips a bound without
    // one); a UTC value ends in Z.
    if (t.timeSpec() == Qt::UTC) return t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
    // The sign is written separately, so hours and minutes come from the absolute offset. For
    // -12600 seconds that is 210 minutes, 210 / 60 = 3 and 210 % 60 = 30, giving "-03:30";
    // dividing the signed value would put a minus in both parts.
    const int offset = t.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + (offset < 0 ? u'-' : u'+') +
           QStringLiteral("%1:%2").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

// The request and the parse sit in the same try, so a refusal, a lost connection and an unreadable
// order all look alike to the caller. Use orderLookupStatus where an unknown order must be told
// from an unreachable server.
QCoro::Task<std::optional<OrderModel>> PosOrders::getOrder(QString orderId) {
    const OrderReadOptions options = readOptions();
    try {
        const JsonReply r = co_await server_.get(orderPath(orderId));
        co_return parseOrder(r, QStringLiteral("Fetching order failed"), options);
    } catch (const std::exception& e) {
        qDebug().noquote() << "Order get failed:" << e.what();
        co_return std::nullopt;
    }
}

// Always a View read, so an unreachable server shows as no active orders. Like the other route
// methods it returns the task of list() without awaiting it; this works because list() takes its
// arguments by value and keeps them in its own coroutine frame.
QCoro::Task<QList<OrderModel>> PosOrders::getActiveOrders(OrderSlices onSlice) {
    return list(QStringLiteral("orders/active"), OrderListUse::View, std::move(onSlice));
}
QCoro::Task<QList<OrderModel>> PosOrders::getAllOrders(OrderListUse use, OrderSlices onSlice) {
    return list(QStringLiteral("orders"), use, std::move(onSlice));
}
QCoro::Task<QList<OrderModel>> PosOrders::getTableOrders(OrderListUse use, OrderSlices onSlice) {
    return list(QStringLiteral("orders/table"), use, std::move(onSlice));
}
QCoro::Task<QList<OrderModel>> PosOrders::getTakeawayOrders(OrderListUse use, OrderSlices onSlice) {
    return list(QStringLiteral("orders/takeaway"), use, std::move(onSlice));
}
QCoro::Task<QList<OrderModel>> PosOrders::getDeliveryOrders(OrderListUse use, OrderSlices onSlice) {
    return list(QStringLiteral("orders/delivery"), use, std::move(onSlice));
}
QCoro::Task<QList<OrderModel>> PosOrders::getSalesOrders(OrderListUse use, OrderSlices onSlice) {
    return list(QStringLiteral("orders/sales"), use, std::move(onSlice));
}

// The common end of the list routes. With a slice callback the work goes to streamedList;
// otherwise the reply is fetched undecoded and, when its status is 2xx, parsed through
// parseInBackground.
QCoro::Task<QList<OrderModel>> PosOrders::list(QString path, OrderListUse use, OrderSlices onSlice) {
    if (onSlice) co_return co_await streamedList(std::move(path), use, std::move(onSlice));
    // Whole-day and all-time lists run to megabytes: a 2xx body is decoded and read on a worker
    // thread once it is large, so the screens keep painting while it is read.
    const BodyReply r = co_await server_.getUndecoded(path);
    const OrderReadOptions options = readOptions();
    // Outside 2xx there is no list to decode, so the reply already at hand goes to parseOrderList,
    // which throws or answers empty according to the use.
    if (r.status < 200 || r.status > 299) co_return parseOrderList(r.reply, use, options);
    // The reader is named before the awaited call (GCC 12 destroys a lambda made inside a
    // co_await expression twice).
    auto read = [use, options](const QByteArray& body) {
        // A body that is not JSON is wrapped as a failure rather than left empty. Left empty it
        // would count as no reply, and a View caller would see an empty list instead of the
        // server's text being judged.
        JsonReply decoded = decodeJsonValue(body);
        if (!decoded) decoded = QJsonValue(POSServerService::wrappedFailure(body, 200));  // as get() reads it
        return parseOrderList(decoded, use, options);
    };
    co_return co_await POSServerService::parseInBackground(r.body, std::move(read));
}

// Orders are handed to the callback before the reply as a whole can be judged. A caller may thus
// have shown slices of a reply that ends in an exception here; only the returned list is the
// answer.
QCoro::Task<QList<OrderModel>> PosOrders::streamedList(QString path, OrderListUse use, OrderSlices onSlice) {
    const OrderReadOptions options = readOptions();
    // The reply is split into its orders while it arrives; slices are read on worker threads and
    // handed on as they are ready, and the reply is never held whole.
    auto stream = std::make_shared<OrderListStream>(options, std::move(onSlice));
    // The sink is named before the awaited call (GCC 12 destroys a lambda made inside a co_await
    // expression twice).
    POSServerService::BodySink sink = [stream](const QByteArray& piece) { stream->feed(piece); };
    // The sink owns a share of the stream, so the stream lives as long as either the sink or this
    // coroutine still needs it.
    const BodyReply r = co_await server_.getStreamed(path, std::move(sink));
    if (r.status < 200 || r.status > 299) {
        // No reply (or one cut off by the time limit), or a refusal: what was shown goes for nothing.
        stream->abandon();
        co_return parseOrderList(r.reply, use, options);
    }
    // Awaited before the split is examined, since the checks below need the complete reply.
    QList<OrderModel> orders = co_await stream->finish();
    const JsonListStream& split = stream->split();
    if (!split.isObjectReply()) {
        // Not an envelope at all: read as the plain reply is read.
        JsonReply decoded = decodeJsonValue(split.rawReply());
        if (!decoded) decoded = QJsonValue(POSServerService::wrappedFailure(split.rawReply(), 200));
        co_return parseOrderList(decoded, use, options);
    }
    // A reply cut short (or not one object) says nothing sure about the list.
    const std::optional<QByteArray> envelope = split.envelope();
    const JsonReply head = envelope ? decodeJsonValue(*envelope) : std::nullopt;
    // The status was 2xx, yet the envelope is incomplete or unreadable, so this throws for both
    // uses. An empty list would pass a broken transfer off as a day without orders.
    if (!head) throw PosApiException(kOrdersFailed);
    // A refusal can also come with a 2xx status, so the envelope gets the same test as a plain
    // reply, even if orders were split out of it.
    if (reply::isRefusal(head)) throw PosApiException(reply::errorMessage(head, kOrdersFailed));
    const auto payload = reply::payload(head);
    // Matches parseOrderList: an envelope whose payload is no list answers with an empty one.
    if (!payload || !payload->isArray()) co_return QList<OrderModel>{};
    co_return orders;
}

QCoro::Task<QList<OrderModel>> PosOrders::getOrdersByDateRange(QDateTime start, QDateTime end, OrderListUse use) {
    // A window of weeks runs to megabytes: read like the other lists, off the UI thread.
    QList<OrderModel> orders = co_await list(rangePath(start, end), use);
    if (orders.isEmpty()) qDebug().noquote() << "Orders date range get failed: no orders in the window";
    co_return orders;
}

// No reply raises PosNoReplyError, so the caller can tell an order that may exist on the server
// from one that was refused. Sending again blindly after the former could create it twice.
QCoro::Task<OrderModel> PosOrders::createOrder(QJsonObject body) {
    AppCacheService* const cache = cache_;
    const OrderReadOptions options = readOptions();
    const JsonReply r = co_await server_.post(QStringLiteral("orders"), body);
    dropOrderStats(cache);
    if (!r) throw PosNoReplyError(QStringLiteral("Order creation failed"));
    co_return parseOrder(r, QStringLiteral("Order creation failed"), options);
}

// A refusal, a missing reply and an unrecognised body all become none here; updateOrderWithStatus
// keeps them apart.
QCoro::Task<std::optional<OrderModel>> PosOrders::updateOrder(QString orderId, QJsonObject body) {
    AppCacheService* const cache = cache_;
    const OrderReadOptions options = readOptions();
    const JsonReply r = co_await server_.put(orderPath(orderId), body);
    dropOrderStats(cache);
    try {
        co_return parseOrder(r, QStringLiteral("Order update failed"), options);
    } catch (const std::exception&) {
        qDebug().noquote() << "Order update failed: " + reply::debugText(r);
        co_return std::nullopt;
    }
}

QCoro::Task<OrderModel> PosOrders::createOrderText(QByteArray body) {
    AppCacheService* const cache = cache_;
    const OrderReadOptions options = readOptions();
    const StatusReply r = co_await server_.requestWithStatus("POST", QStringLiteral("orders"), body);
    dropOrderStats(cache);
    // On this route a missing reply is told by status 0. It is tested before the parse, which
    // would raise the more general PosApiException.
    if (r.status == 0) throw PosNoReplyError(QStringLiteral("Order creation failed"));
    co_return parseOrder(r.reply, QStringLiteral("Order creation failed"), options);
}

// The result has three shapes: an order; no order but a refusal text; or neither, where the status
// tells more (0 when no reply came).
QCoro::Task<OrderUpdateResult> PosOrders::updateOrderWithStatus(QString orderId, QByteArray body) {
    AppCacheService* const cache = cache_;
    const OrderReadOptions options = readOptions();
    const StatusReply r = co_await server_.requestWithStatus("PUT", orderPath(orderId), body);
    dropOrderStats(cache);
    OrderUpdateResult out;
    out.status = r.status;
    try {
        out.order = parseOrder(r.reply, QStringLiteral("Order update failed"), options);
    } catch (const std::exception&) {
        qDebug().noquote() << "Order update failed: " + reply::debugText(r.reply);
        // The empty fallback keeps this client's own wording out of the field, which is meant for
        // the server's reason.
        if (reply::isRefusal(r.reply)) out.refusal = reply::errorMessage(r.reply, QString());
    }
    co_return out;
}

// Only the status is passed on; the body is not parsed, so a damaged order still counts as found.
QCoro::Task<int> PosOrders::orderLookupStatus(QString orderId) {
    const StatusReply r = co_await server_.requestWithStatus("GET", orderPath(orderId));
    co_return r.status;
}

QCoro::Task<QJsonObject> PosOrders::updateOrderStatus(QString orderId, QString status) {
    AppCacheService* const cache = cache_;
    const JsonReply r = co_await server_.patch(orderPath(orderId, "status"), statusBody(status));
    dropOrderStats(cache);
    // Throws on a refusal or a missing reply, after the statistics have been dropped.
    co_return parseSuccessMap(r);
}

// A missing reply raises a plain PosApiException from parseOrder here; voidOrderText reports it as
// PosNoReplyError. The same holds for refundOrder and voidPayment beside their text forms.
QCoro::Task<OrderModel> PosOrders::voidOrder(QString orderId, QJsonObject body) {
    AppCacheService* const cache = cache_;
    const OrderReadOptions options = readOptions();
    const JsonReply r = co_await server_.post(orderPath(orderId, "void"), body);
    dropOrderStats(cache);
    co_return parseOrder(r, QStringLiteral("Voiding order failed"), options);
}

QCoro::Task<OrderModel> PosOrders::refundOrder(QString orderId, QJsonObject body) {
    AppCacheService* const cache = cache_;
    const OrderReadOptions options = readOptions();
    const JsonReply r = co_await server_.post(orderPath(orderId, "refunds"), body);
    dropOrderStats(cache);
    co_return parseOrder(r, QStringLiteral("Refund failed"), options);
}

QCoro::Task<OrderModel> PosOrders::voidPayment(QString orderId, QString paymentId, QJsonObject body) {
    AppCacheService* const cache = cache_;
    const OrderReadOptions options = readOptions();
    const JsonReply r =
        co_await server_.post(orderPath(orderId, "payments", paymentId, "void"), body);
    dropOrderStats(cache);
    co_return parseOrder(r, QStringLiteral("Voiding payment failed"), options);
}

// The shared body of the refund, void and payment writes sent as ready JSON text. The arguments
// are taken by value because the callers return this task at once, and their own locals are gone
// before the reply comes.
QCoro::Task<OrderModel> PosOrders::postOrderText(QString path, QByteArray body, QString fallback) {
    AppCacheService* const cache = cache_;
    const OrderReadOptions options = readOptions();
    const StatusReply r = co_await server_.requestWithStatus("POST", path, body);
    dropOrderStats(cache);
    // The write may have been applied although nothing came back, so this case gets its own
    // exception type before parseOrder can fold it into the general one.
    if (r.status == 0) throw PosNoReplyError(fallback);
    co_return parseOrder(r.reply, fallback, options);
}

QCoro::Task<OrderModel> PosOrders::refundOrderText(QString orderId, QByteArray body) {
    return postOrderText(orderPath(orderId, "refunds"), std::move(body), QStringLiteral("Refund failed"));
}

QCoro::Task<OrderModel> PosOrders::voidOrderText(QString orderId, QByteArray body) {
    return postOrderText(orderPath(orderId, "void"), std::move(body), QStringLiteral("Voiding order failed"));
}

QCoro::Task<OrderModel> PosOrders::voidPaymentText(QString orderId, QString paymentId, QByteArray body) {
    return postOrderText(orderPath(orderId, "payments", paymentId, "void"), std::move(body),
                         QStringLiteral("Voiding payment failed"));
}

// Posts to the payments collection itself, with no payment id in the path; voidPaymentText names
// one payment and adds "void".
QCoro::Task<OrderModel> PosOrders::addPaymentText(QString orderId, QByteArray body) {
    return postOrderText(orderPath(orderId, "payments"), std::move(body), QStringLiteral("Payment failed"));
}

QCoro::Task<QList<MostOrderedItemSummary>> PosOrders::getMostOrderedItems() {
    const JsonReply r = co_await server_.get(QStringLiteral("orders/most-ordered?limit=24"));
    co_return parseMostOrdered(r);
}

}  // namespace kelvora::app
