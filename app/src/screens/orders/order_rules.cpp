/*
 * Turns an order record into the labels, colours, permissions and refund figures its screens need,
 * and builds the request bodies that send a refund or a void. A return is valued from the units
 * each line still has, which come from its rounded quantity less the refund lines that name it. An
 * amount is then previewed against the payments, newest first, counting only what completed
 * reversals have left of each. Nothing is kept between calls, so a result is only as fresh as the
 * order passed in.
 */
#include "screens/orders/order_rules.h"

#include <algorithm>
#include <cmath>

#include "core/formats/ordered_json.h"
#include "utils/business_terms.h"

namespace kelvora::app::order_rules {
namespace {

// Case is ignored but blanks are not: "Completed" matches, " completed" does not. The payment
// rules below all test completion through here.
bool completed(const QString& status) { return status.toLower() == QStringLiteral("completed"); }

// What reversing records (any kind) of the order already took back from a payment.
double reversedAmount(const OrderModel& order, const QString& paymentId) {
    double sum = 0;
    for (const OrderPaymentInfo& p : order.payments) {
        // A reversal that has not completed has taken nothing back yet, so it is left out. Several
        // completed ones add up: 30 and 20 against the same payment give 50.
        if (p.reversedPaymentId && *p.reversedPaymentId == paymentId && completed(p.status)) sum += p.amount;
    }
    return sum;
}

// One completed reversal of whatever size is enough here, while reversedAmount measures how much
// was taken. A payment of 100 with 30 reversed therefore counts as reversed for canVoidPayment,
// yet still has 70 for a refund to draw on.
bool hasCompletedReversal(const OrderModel& order, const QString& paymentId) {
    return std::any_of(order.payments.begin(), order.payments.end(), [&](const OrderPaymentInfo& p) {
        return p.reversedPaymentId && *p.reversedPaymentId == paymentId && completed(p.status);
    });
}

// A note of blanks only becomes JSON null, not an empty string; other notes are sent trimmed.
OrderedJson noteValue(const QString& note) {
    const QString trimmed = note.trimmed();
    return trimmed.isEmpty() ? OrderedJson(QJsonValue(QJsonValue::Null)) : OrderedJson(QJsonValue(trimmed));
}

}  // namespace

QColor statusChipColor(const QString& status) {
    const QString s = status.toLower();
    if (s == QStringLiteral("closed") || s == QStringLiteral("completed")) return kGreen;
    if (s == QStringLiteral("voided") || s == QStringLiteral("cancelled")) return kRed;
    return kBlueGrey;
}

QColor paymentStatusColor(const QString& paymentStatus, const QString& fallbackLabel) {
    QString s = paymentStatus.trimmed().toLower();
    if (s.isEmpty()) s = fallbackLabel.toLower();
    if (s == QStringLiteral("paid")) return kGreen;
    if (s == QStringLiteral("partial") || s == QStringLiteral("partially_paid")) return kOrange;
    return kRed;
}

QString deliveryTypeToString(DeliveryType type, const QString& shopType) {
    switch (type) {
        case DeliveryType::Delivery:
            return QStringLiteral("Delivery");
        case DeliveryType::Pickup:
            return BusinessTerms::pickupFor(shopType);
        case DeliveryType::InShop:
            break;
    }
    // InShop leaves the switch to end here, so a value outside the three cases also gets a label
    // instead of running off the end of the function.
    return BusinessTerms::inShopFor(shopType);
}

QColor deliveryTypeColor(DeliveryType type) {
    switch (type) {
        case DeliveryType::Delivery:
            return kRed;
        case DeliveryType::Pickup:
            return kOrange;
        case DeliveryType::InShop:
            break;
    }
    return kBlue;
}

QString orderContextLabel(const OrderModel& order) {
    // The table is tested before the delivery type, so an order with a table label shows it even
    // when its type is Delivery.
    if (const auto table = order.tableLabel()) return QStringLiteral("Table ") + *table;
    if (order.deliveryType == DeliveryType::Delivery) {
        if (const auto driver = order.deliveryPersonName()) return QStringLiteral("Assigned to ") + *driver;
        return QStringLiteral("Delivery order");
    }
    // Trimming serves only the blank test; the name is returned with its outer spaces, unlike in
    // customerLabel.
    if (order.customerName && !order.customerName->trimmed().isEmpty()) return *order.customerName;
    return QStringLiteral("Walk-in customer");
}

QString statusLabel(const OrderModel& order) {
    return order.status.trimmed().isEmpty() ? QStringLiteral("open") : order.status;
}

// A total of zero or less gives "Unpaid" whatever was paid, because both other labels need a
// positive total. Paid 100 of 100 is "Paid", 40 of 100 is "Partial", 0 of 0 is "Unpaid".
QString derivedPaymentLabel(double paid, double total) {
    if (paid >= total && total > 0) return QStringLiteral("Paid");
    if (paid > 0 && paid < total) return QStringLiteral("Partial");
    return QStringLiteral("Unpaid");
}

QString listPaymentLabel(const OrderModel& order) {
    if (!order.paymentStatus.trimmed().isEmpty()) return order.paymentStatus;
    return derivedPaymentLabel(order.paidAmount, order.grandTotal());
}

QString detailsPaymentLabel(const OrderModel& order) {
    if (!order.paymentStatus.trimmed().isEmpty()) return order.paymentStatus;
    // The net total can make this label differ from the list's for the same order: with 80 paid, a
    // grand total of 100 and a net total of 80, the list says "Partial" and the details say
    // "Paid".
    return derivedPaymentLabel(order.paidAmount, order.netTotal());
}

bool showsPaymentChip(const OrderModel& order) {
    return detailsPaymentLabel(order).trimmed().compare(statusLabel(order).trimmed(), Qt::CaseInsensitive) != 0;
}

bool canEdit(const OrderModel& order, bool allowEdit) { return allowEdit && !order.isFinalized; }

QString orderCountText(qsizetype count) {
    return QString::number(count) + QStringLiteral(" order") + (count == 1 ? QString() : QStringLiteral("s"));
}

QString refundModeLabel(const QString& mode) {
    if (mode == QStringLiteral("item_return")) return QStringLiteral("Returned items");
    if (mode == QStringLiteral("amount_only")) return QStringLiteral("Amount only");
    if (mode == QStringLiteral("order_void")) return QStringLiteral("Order void");
    return mode;
}

QString customerLabel(const OrderModel& order) {
    const QString name = order.customerName.value_or(QString()).trimmed();
    return name.isEmpty() ? QStringLiteral("Walk-in customer") : name;
}

QString staffLabel(const OrderModel& order) {
    if (order.deliveryType == DeliveryType::Delivery)
        return order.deliveryPersonName().value_or(QStringLiteral("Unassigned driver"));
    return order.cashierName().value_or(QStringLiteral("No cashier"));
}

bool isActionable(const OrderModel& order, const ActionContext& c) {
    return !c.refreshing && c.shiftOpen && !order.isVoided() && order.status.toLower() != QStringLiteral("cancelled");
}

// Only the literal "unpaid" is turned away by the status test. A blank payment status passes it,
// and the refundable amount then decides.
bool canRefundAction(const OrderModel& order, const ActionContext& c) {
    return c.signedIn && c.mayRefund && isActionable(order, c) &&
           order.paymentStatus.toLower() != QStringLiteral("unpaid") && order.refundableAmount() > 0;
}

bool canVoidOrderAction(const OrderModel& order, const ActionContext& c) {
    return c.signedIn && c.mayVoid && isActionable(order, c) && !order.hasRefunds();
}

// This takes the refund permission, not the void one. The kind test keeps other payment records,
// such as reversals, from being voided as if they were payments.
bool canVoidPayment(const OrderModel& order, const OrderPaymentInfo& payment, const ActionContext& c) {
    return c.signedIn && c.mayRefund && c.shiftOpen && !order.isVoided() && payment.kind == QStringLiteral("payment") &&
           completed(payment.status) && !hasCompletedReversal(order, payment.id);
}

int refundedQuantityForItem(const OrderModel& order, const QString& itemId) {
    int sum = 0;
    for (const OrderRefundInfo& r : order.refunds) {
        for (const OrderRefundLineInfo& l : r.lines) {
            // Refund lines without an item id cannot be tied to a line and count for none.
            if (l.orderItemId && *l.orderItemId == itemId) sum += l.quantity;
        }
    }
    return sum;
}

int remainingQuantity(const OrderModel& order, const OrderItemModel& item) {
    // std::round rounds halves away from zero; quantities beyond int are clamped first.
    const double q = std::clamp(item.quantity, -2.0e9, 2.0e9);
    // The clamp keeps the cast within int, where an out-of-range double would be undefined
    // behaviour. A quantity of 2.5 becomes 3, so with 1 unit refunded 2 remain.
    const int whole = static_cast<int>(std::round(q));
    return std::max(0, whole - refundedQuantityForItem(order, item.id));
}

double selectedItemsAmount(const OrderModel& order, const QMap<QString, int>& chosen) {
    // As the server books a return: each line gives back its share of the line total, of its tax
    // (added under the exclusive method only, the inclusive total holds it) and less its share of
    // the line discount, each share cut to whole minor units; the return of every unit still kept
    // gives back what is left of the grand total instead (the order's discount and rounding in it).
    const bool inclusive = order.pricedInclusive.value_or(true);
    double sum = 0;
    bool everything = true;
    for (const OrderItemModel& item : order.items) {
        const int units = chosen.value(item.id, 0);
        // This must run before the skip below: a line left out of the choice while it still has
        // units has to clear the flag. A line with nothing left and nothing chosen compares 0 with
        // 0 and leaves it set.
        if (units != remainingQuantity(order, item)) everything = false;
        if (units <= 0 || item.quantity <= 0) continue;
        // A quantity such as 0.4 rounds to 0; the floor of 1 keeps the divisions below from
        // dividing by zero.
        const double sold = std::max(1.0, std::round(item.quantity));
        const double lineTax = std::round(item.unitTax * item.quantity);
        // The server's line total; without one, the line's own amounts (its price is held without
        // its tax under the inclusive method).
        const double total = item.lineTotal > 0 ? item.lineTotal : item.subtotal() + (inclusive ? lineTax : 0);
        // Multiplying before dividing leaves one cut at the end: 1 of 3 units of a 1000 line gives
        // 333, and 2 units give 666, all 3 give 1000.
        const double subtotal = std::trunc(units * total / sold);
        const double tax = lineTax > 0 ? std::trunc(units * lineTax / sold) : 0;
        const double discount = item.discount > 0 ? std::trunc(units * item.discount / sold) : 0;
        // With shares of 333 total, 33 tax and 16 discount, the line gives 317 inclusive and 350
        // exclusive. The floor at 0 stops a large discount on one line from eating into the
        // others.
        sum += std::max(0.0, inclusive ? subtotal - discount : subtotal + tax - discount);
    }
    if (everything) {
        // Taking the rest collects the units lost to cutting: a grand total of 1000 with 333 and
        // 333 already refunded leaves 334, where the last line share alone would be 333. When
        // nothing is left of the grand total, the summed shares stand.
        const double rest = order.grandTotal() - order.refundedAmount;
        if (rest > 0) sum = rest;
    }
    return sum;
}

QList<PaymentAllocationPreview> computeRefundAllocations(const OrderModel& order, double amount) {
    QList<OrderPaymentInfo> newestFirst = order.payments;
    // The stable sort keeps payments with equal times in the order's own sequence, so the preview
    // does not change between calls.
    std::stable_sort(newestFirst.begin(), newestFirst.end(),
                     [](const OrderPaymentInfo& a, const OrderPaymentInfo& b) { return a.paidAt > b.paidAt; });
    QList<PaymentAllocationPreview> out;
    double left = amount;
    for (const OrderPaymentInfo& p : newestFirst) {
        if (p.kind != QStringLiteral("payment") || !completed(p.status)) continue;
        const double remaining = std::max(0.0, p.amount - reversedAmount(order, p.id));
        if (remaining <= 0 || left <= 0) continue;
        // A refund of 120 meets a newest payment of 100 with 30 reversed, takes its 70, then takes
        // 50 from the older one. If the payments run out first, the shares add up to less than the
        // amount; an amount of 0 or less gives an empty list.
        const double share = std::min(left, remaining);
        out << PaymentAllocationPreview{share, paymentMethodLabel(p.paymentMethod)};
        left -= share;
    }
    return out;
}

QByteArray refundBody(const RefundRequest& r, const QString& idempotencyKey) {
    // Keep the inserts in this sequence, since the order of the members is part of the agreed
    // format.
    OrderedJson body;
    body.insert(QStringLiteral("mode"), QJsonValue(r.itemReturn ? QStringLiteral("item_return") : QStringLiteral("amount_only")));
    body.insert(QStringLiteral("shiftId"), QJsonValue(r.shiftId));
    body.insert(QStringLiteral("createdByUserId"), QJsonValue(r.createdByUserId));
    body.insert(QStringLiteral("reason"), QJsonValue(r.reason.trimmed()));
    body.insert(QStringLiteral("note"), noteValue(r.note));
    // The key comes from the caller, so a repeated attempt can carry the same one and be
    // recognised as the same refund.
    body.insert(QStringLiteral("idempotencyKey"), QJsonValue(idempotencyKey));
    // The body carries either items or an amount, matching the mode written above; the unused
    // field of the request is ignored.
    if (r.itemReturn) {
        OrderedJson items = OrderedJson::array();
        for (const auto& [id, units] : r.items) {
            OrderedJson line;
            line.insert(QStringLiteral("orderItemId"), QJsonValue(id));
            line.insert(QStringLiteral("quantity"), QJsonValue(units));
            items.append(line);
        }
        body.insert(QStringLiteral("items"), items);
    } else {
        body.insert(QStringLiteral("amount"), QJsonValue(r.amount));
    }
    return body.toJson();
}

QByteArray voidBody(const QString& shiftId, const QString& voidedByUserId, const QString& reason, const QString& note,
                    const QString& idempotencyKey) {
    OrderedJson body;
    body.insert(QStringLiteral("shiftId"), QJsonValue(shiftId));
    body.insert(QStringLiteral("voidedByUserId"), QJsonValue(voidedByUserId));
    // A blank reason goes out as an empty string, whereas a blank note goes out as null.
    body.insert(QStringLiteral("reason"), QJsonValue(reason.trimmed()));
    body.insert(QStringLiteral("note"), noteValue(note));
    body.insert(QStringLiteral("idempotencyKey"), QJsonValue(idempotencyKey));
    return body.toJson();
}

}  // namespace kelvora::app::order_rules
