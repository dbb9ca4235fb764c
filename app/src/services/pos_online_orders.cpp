/*
 * Carries online orders through their states and keeps them in step with the till's own orders.
 * Accepting marks the order as processing, creates a POS order from it and compares the two
 * totals; equal totals confirm the online order, different ones void the POS order and reject the
 * online one. Completing requires that the POS order has been paid. After a wait, accept and
 * complete check that their owner still exists before they go on using the members.
 */
#include "services/pos_online_orders.h"

#include <QJsonArray>
#include <cmath>

#include "core/net/api_reply.h"
#include "core/formats/json_reader.h"
#include "core/formats/strict_json_reader.h"

namespace kelvora::app {
namespace {

QJsonObject statusBody(const QString& status, const std::optional<QString>& posOrderId) {
    QJsonObject body{{QStringLiteral("status"), status}};
    if (posOrderId) body.insert(QStringLiteral("posOrderId"), *posOrderId);
    return body;
}

// The key is made from the online order's id alone, so voiding again for the same order sends the
// same key.
QJsonObject voidBody(const OnlineOrder& order, const QString& staffId, const QString& shiftId) {
    return {{QStringLiteral("reason"), QStringLiteral("Online order price changed before acceptance")},
            {QStringLiteral("voidedByUserId"), staffId},
            {QStringLiteral("shiftId"), shiftId},
            {QStringLiteral("idempotencyKey"), QStringLiteral("online-price-") + order.onlineOrderId}};
}

// The filter goes in percent-encoded, so that it stays one query value.
QString listPath(const QString& status) { return apiPath({QStringLiteral("online-orders")}, {{QStringLiteral("status"), status}}); }

}  // namespace

// A slash or backslash could split the id into further path segments, and control characters have
// no place in one. apiPath can refuse more than this; onlineOrderPath turns that refusal into the
// same message.
bool PosOnlineOrders::isSafeId(const QString& id) {
    if (id.isEmpty()) return false;
    for (const QChar c : id) {
        if (c == u'/' || c == u'\\' || c.category() == QChar::Other_Control) return false;
    }
    return true;
}

QString PosOnlineOrders::onlineOrderPath(const QString& id) {
    if (!isSafeId(id)) throw PosApiException(QStringLiteral("Invalid online order id"));
    try {
        return apiPath({QStringLiteral("online-orders"), id});
    } catch (const ServerRequestError&) {
        throw PosApiException(QStringLiteral("Invalid online order id"));
    }
}

// Compares amounts kept in different minor units: 1250 at 100 and 12500 at 1000 match, as 1250 *
// 1000 and 12500 * 100 are both 1250000. A multiplier of zero or less counts as 100.
bool PosOnlineOrders::sameTotal(qint64 posMinor, qint64 branchMultiplier, qint64 onlineMinor, qint64 onlineMultiplier) {
    if (branchMultiplier <= 0) branchMultiplier = 100;
    if (onlineMultiplier <= 0) onlineMultiplier = 100;
    // posMinor / branch == onlineMinor / online, cross-multiplied without overflow.
    return static_cast<__int128>(posMinor) * onlineMultiplier == static_cast<__int128>(onlineMinor) * branchMultiplier;
}

// Accepts both forms of error, a plain text or an object with a message, and falls back when
// neither is there.
QString PosOnlineOrders::errorText(const JsonReply& r, const QString& fallback) {
    const auto root = reply::object(r);
    if (!root) return fallback;
    const QJsonValue error = root->value(QStringLiteral("error"));
    if (error.isString() && !error.toString().isEmpty()) return error.toString();
    if (error.isObject() && json::holds(error.toObject(), QStringLiteral("message")))
        return json::textOf(error.toObject().value(QStringLiteral("message")));
    return fallback;
}

QString PosOnlineOrders::notesText(const OnlineOrder& o) {
    QStringList lines{QStringLiteral("Online order #") + QString::number(o.orderNumber), QStringLiteral("Customer: ") + o.customerName};
    if (o.deliveryAddress) {
        lines << QStringLiteral("Delivery: ") + o.deliveryAddress->name + QStringLiteral(": ") + o.deliveryAddress->formatted() +
                     QStringLiteral(" \u00B7 ") + o.deliveryAddress->contact1;
    }
    if (!o.customerNote.isEmpty()) lines << QStringLiteral("Note: ") + o.customerNote;
    return lines.join(QLatin1Char('\n'));
}

// Turns the online order into the body of a POS order. The add-ons are taken out of the unit price
// and listed on their own, so that they are not charged twice.
QJsonObject PosOnlineOrders::acceptBody(const OnlineOrder& o, const QString& staffId, const QString& shiftId) {
    QJsonArray items;
    for (const auto& item : o.items) {
        qint64 addonsTotal = 0;
        QJsonArray addons;
        for (const QJsonObject& addon : item.addons) {
            const JsonReader r(addon, QStringLiteral("online order add-on"));
            addonsTotal += r.truncated(QStringLiteral("priceMinor"));
            // The unit price carries its add-ons once per unit, and the server prices an add-on
            // once per line: each add-on goes as many times as the line has units, as the till's
            // own orders send them.
            addons.append(QJsonObject{{QStringLiteral("addonId"), addon.value(QStringLiteral("id"))},
                                      {QStringLiteral("quantity"), item.quantity}});
        }
        // For a unit price of 900 with add-ons of 100 and 50, the price sent is 750. With 2 units
        // that gives 2 * 750 plus 2 * 150, which is again 2 * 900 = 1800.
        items.append(QJsonObject{{QStringLiteral("productId"), item.productId},
                                 {QStringLiteral("variantId"), item.variantId ? QJsonValue(*item.variantId) : QJsonValue(QJsonValue::Null)},
                                 {QStringLiteral("quantity"), item.quantity},
                                 {QStringLiteral("price"), item.unitPriceMinor - addonsTotal},
                                 {QStringLiteral("addons"), addons}});
    }
    // A fulfillment type other than "delivery" is sent as pickup.
    QJsonObject body{{QStringLiteral("onlineOrderId"), o.onlineOrderId},
                     {QStringLiteral("orderType"), o.fulfillmentType == QStringLiteral("delivery") ? QStringLiteral("delivery") : QStringLiteral("pickup")},
                     {QStringLiteral("orderChannel"), QStringLiteral("online")},
                     {QStringLiteral("orderContext"), QStringLiteral("counter")},
                     {QStringLiteral("openedByUserId"), staffId},
                     {QStringLiteral("shiftId"), shiftId},
                     {QStringLiteral("orderNotes"), notesText(o)},
                     {QStringLiteral("items"), items}};
    if (o.deliveryFeeMinor > 0) body.insert(QStringLiteral("deliveryFee"), o.deliveryFeeMinor);
    return body;
}

QCoro::Task<QList<OnlineOrder>> PosOnlineOrders::list(QString status) {
    const JsonReply r = co_await server_.get(listPath(status));
    const auto root = reply::object(r);
    // The success test comes first because root is dereferenced without a check of its own.
    if (!reply::isSuccess(r) || !root->value(QStringLiteral("data")).isArray())
        throw PosApiException(errorText(r, QStringLiteral("Could not load online orders")));
    QList<OnlineOrder> out;
    for (const QJsonValue& e : root->value(QStringLiteral("data")).toArray()) {
        // Entries that are no objects are skipped, so one bad entry does not hide the other
        // orders.
        if (e.isObject()) out << OnlineOrder::fromMap(e.toObject());
    }
    co_return out;
}

QCoro::Task<OnlineOrder> PosOnlineOrders::update(QString onlineOrderId, QString status, std::optional<QString> posOrderId) {
    const JsonReply r = co_await server_.patch(onlineOrderPath(onlineOrderId), statusBody(status, posOrderId));
    const auto root = reply::object(r);
    if (!reply::isSuccess(r) || !root->value(QStringLiteral("data")).isObject())
        throw PosApiException(errorText(r, QStringLiteral("Could not update online order")));
    co_return OnlineOrder::fromMap(root->value(QStringLiteral("data")).toObject());
}

// The steps run in a fixed order: check the shift and the id, mark the order as processing, create
// the POS order, compare totals, then confirm or undo. If creating or confirming throws, the
// online order is not reset here.
QCoro::Task<OrderModel> PosOnlineOrders::accept(OnlineOrder order) {
    const QString staffId = session_.staffId ? session_.staffId() : QString();
    const QString shiftId = session_.shiftId ? session_.shiftId() : QString();
    if (staffId.isEmpty() || shiftId.isEmpty()) throw PosApiException(QStringLiteral("Open a shift before accepting online orders"));
    (void)onlineOrderPath(order.onlineOrderId);  // a refused id creates nothing
    // An order left "processing" (its confirmation lost) is sent again as it is: the server
    // answers the POS order it already made for this onlineOrderId.
    const OwnerAlive self = scope_.watch();
    if (order.status == QStringLiteral("pending")) {
        co_await update(order.onlineOrderId, QStringLiteral("processing"));
        // The owner went away during the wait, so orders_ and session_ must not be touched any
        // more. No POS order exists yet, hence the empty result.
        if (!self) co_return OrderModel{};
    }

    const OrderModel pos = co_await orders_.createOrder(acceptBody(order, staffId, shiftId));
    // Left "processing" when its screen went: the next accept sends it again.
    if (!self) co_return pos;
    const double total = pos.grandTotal();
    const qint64 branchMultiplier = session_.branchMultiplier ? session_.branchMultiplier() : 100;
    // Doubles hold whole numbers exactly up to about 9.007e15, so the limit keeps the rounded
    // total exact and within qint64. A total that fails these tests is handled like a changed
    // price.
    if (std::isfinite(total) && std::fabs(total) < 9e15 &&
        sameTotal(roundHalfAway(total), branchMultiplier, order.totalMinor, order.currencyMultiplier)) {
        co_await update(order.onlineOrderId, QStringLiteral("accepted"), pos.id);
        co_return pos;
    }
    bool reviewed = true;
    try {
        // The POS order is voided before the online order changes state. If a step throws, the
        // later ones are skipped, so a failed void leaves the online order unrejected.
        co_await orders_.voidOrder(pos.id, voidBody(order, staffId, shiftId));
        if (!self) co_return pos;
        co_await update(order.onlineOrderId, QStringLiteral("pending"));
        if (!self) co_return pos;
        co_await update(order.onlineOrderId, QStringLiteral("rejected"));
    } catch (const std::exception&) {
        reviewed = false;
    }
    // Thrown after the try block, since its handler would otherwise catch these messages too. The
    // first one tells the staff that the undoing stopped partway.
    if (!reviewed) throw PosApiException(QStringLiteral("Price changed. POS order needs review before retrying."));
    throw PosApiException(QStringLiteral("Price changed. Ask the customer to place a new order."));
}

// Asks for the POS order afresh instead of relying on the online order's own data. A POS order
// that is not found and one that is not paid lead to the same message.
QCoro::Task<OnlineOrder> PosOnlineOrders::complete(OnlineOrder order) {
    if (!order.posOrderId || order.posOrderId->isEmpty()) throw PosApiException(QStringLiteral("This order has no POS record"));
    // This id is checked here because it goes to orders_.getOrder and does not pass through
    // onlineOrderPath.
    if (!isSafeId(*order.posOrderId)) throw PosApiException(QStringLiteral("Invalid online order id"));
    const OwnerAlive self = scope_.watch();
    const auto pos = co_await orders_.getOrder(*order.posOrderId);
    if (!self) co_return OnlineOrder{};
    if (pos && pos->paymentStatus == QStringLiteral("paid")) co_return co_await update(order.onlineOrderId, QStringLiteral("completed"));
    throw PosApiException(QStringLiteral("Take payment in POS before marking this order ") +
                          (order.fulfillmentType == QStringLiteral("delivery") ? QStringLiteral("delivered") : QStringLiteral("collected")));
}

}  // namespace kelvora::app
