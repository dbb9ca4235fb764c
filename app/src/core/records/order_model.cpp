/*
 * Reads orders and their parts from JSON and answers questions about their money, state and
 * labels. OrderModel::fromMap first settles which tax method the order was priced with, because
 * the reading of its items depends on it, and then reads the items, payments and refunds through
 * their own fromMap functions. Items end up with a price without tax and a tax per unit, whether
 * the source gave unit or whole-line figures. The money getters prefer a stored total above 0 and
 * otherwise work the figure out from the parts that were read.
 */
#include "core/records/order_model.h"

#include <QJsonArray>
#include <algorithm>
#include <QUuid>
#include <cmath>
#include <limits>

#include "core/formats/json_reader.h"

namespace kelvora::app {
namespace {

using json::first;
using json::holds;
using json::objectAt;

std::optional<QString> textAt(const QJsonObject& map, const QStringList& keys) { return json::text(map, keys); }

QString textOr(const QJsonObject& map, const QStringList& keys, const QString& fallback = {}) {
    return json::textOr(map, keys, fallback);
}

// The text of the first key, then of `key` inside the nested map `nested`.
std::optional<QString> textOrNested(const QJsonObject& map, const QStringList& keys, const QString& nested,
                                    const QStringList& nestedKeys) {
    if (auto t = textAt(map, keys)) return t;
    if (auto inner = objectAt(map, nested)) return textAt(*inner, nestedKeys);
    return std::nullopt;
}

double realAt(const QJsonObject& map, const QStringList& keys, double fallback = 0) {
    // The fallback serves twice: for a missing key and as the default handed to the conversion.
    if (auto v = first(map, keys)) return json::asDouble(*v, fallback);
    return fallback;
}

std::optional<qint64> truncatedInteger(const QJsonValue& value) {
    if (value.isDouble()) {
        const double d = std::trunc(value.toDouble());
        // The bound lies just under 2^53, up to which a double holds every whole number exactly.
        // It also keeps the cast below in range, since casting an oversized double or a NaN to an
        // integer is undefined behaviour.
        if (!std::isfinite(d) || std::fabs(d) > 9.0e15) return std::nullopt;
        return static_cast<qint64>(d);
    }
    return json::parseInteger(json::textOf(value));
}

int intOrZero(const std::optional<qint64>& n) {
    // A number that does not fit an int becomes 0 instead of being cut down to some unrelated
    // value.
    if (!n || *n < std::numeric_limits<int>::min() || *n > std::numeric_limits<int>::max()) return 0;
    return static_cast<int>(*n);
}

// A number unchanged, else its text parsed as a real; 0 when unparsable.
double numberOrText(const QJsonObject& map, const QString& key) {
    if (!holds(map, key)) return 0;
    const QJsonValue v = map.value(key);
    if (v.isDouble()) return v.toDouble();
    return json::parseReal(json::textOf(v)).value_or(0);
}

// Reads a list of records through Record::fromMap and skips entries that are not objects, so the
// result can be shorter than the list in the JSON. The extra arguments go on to fromMap; the
// order's items get their read options this way.
template <typename Record, typename... Extra>
QList<Record> listOf(const QJsonObject& map, const QString& key, const QString& record, const Extra&... extra) {
    QList<Record> out;
    for (const QJsonValue& entry : json::listAt(map, key, record)) {
        if (entry.isObject()) out << Record::fromMap(entry.toObject(), extra...);
    }
    return out;
}

bool above0(double v) { return v > 0; }  // false for NaN as well

// The tax method the server priced an order with, from its stored totals: the grand total is the
// subtotal plus the tax (exclusive) or the subtotal alone (inclusive), less the discounts, plus the
// rounding and the delivery fee, never below 0; when both forms give the same grand total, a line's
// tax tells. None when nothing tells (no tax).
std::optional<bool> inclusiveByTotals(const QJsonObject& map) {
    const auto amount = [&map](const char* key) { return numberOrText(map, QString::fromLatin1(key)); };
    const double tax = amount("taxAmount");
    // Without a tax above 0 both forms below would give the same total, and without both stored
    // totals there is nothing to compare.
    if (!above0(tax) || !holds(map, QStringLiteral("grandTotal")) || !holds(map, QStringLiteral("subtotalAmount")))
        return std::nullopt;
    // The grand total is reduced by the order's discount and by those of its lines, so both have
    // to be in the sum before the comparison.
    double discounts = amount("discountAmount");
    for (const QJsonValue& line : map.value(QStringLiteral("items")).toArray()) {
        if (line.isObject()) discounts += numberOrText(line.toObject(), QStringLiteral("discountAmount"));
    }
    const double rest = amount("roundingAmount") + amount("deliveryFee") - discounts;
    const double grand = amount("grandTotal");
    // Exact equality is meant here: an amount that misses by a fraction fits neither form. With a
    // subtotal of 1000, a tax of 50 and nothing else, a grand total of 1000 means inclusive and
    // 1050 means exclusive.
    const bool inclusive = grand == std::max(0.0, amount("subtotalAmount") + rest);
    const bool exclusive = grand == std::max(0.0, amount("subtotalAmount") + tax + rest);
    // The totals decide when exactly one form fits. When both or neither do, the lines are asked.
    if (inclusive != exclusive) return inclusive;
    // A discount that took the total to 0 hides the method there: a line's tax then tells, which
    // the server works out of its total (inclusive) or on top of it (exclusive).
    for (const QJsonValue& entry : map.value(QStringLiteral("items")).toArray()) {
        const QJsonObject line = entry.toObject();
        const double total = numberOrText(line, QStringLiteral("total"));
        const double lineTax = numberOrText(line, QStringLiteral("taxAmount"));
        double rate = 0;
        for (const QJsonValue& t : line.value(QStringLiteral("taxLines")).toArray()) rate += numberOrText(t.toObject(), QStringLiteral("rate"));
        // The formulas need a total, a tax and a rate; a line that lacks one of them says nothing
        // about the method.
        if (!above0(total) || !above0(lineTax) || !above0(rate)) continue;
        // The same rounding as in serverLineAmounts, and it has to stay the same for the equality
        // to hold. A total of 1000 at 5 percent has a tax of 48 inclusive and 50 exclusive, which
        // tells them apart. A total of 20 has a tax of 1 under both, so the search moves on to the
        // next line.
        const bool in = lineTax == total - std::trunc(0.5 + (100 * total) / (rate + 100));
        const bool ex = lineTax == std::trunc((rate * total) / 100 + 0.5);
        if (in != ex) return in;
    }
    return std::nullopt;
}

}  // namespace

namespace order_values {

double asDouble(const QJsonValue& value) { return json::asDouble(value, 0); }

// Falls back to the current time when the value is missing, null, blank, the text "null" or not a
// readable date. Callers therefore cannot tell from the result that a date was absent.
QDateTime parseDate(const QJsonValue& value) {
    if (value.isNull() || value.isUndefined()) return QDateTime::currentDateTime();
    const QString text = json::textOf(value).trimmed();
    if (text.isEmpty() || text == QStringLiteral("null")) return QDateTime::currentDateTime();
    return json::parseIsoDateTime(text).value_or(QDateTime::currentDateTime());
}

}  // namespace order_values

QString paymentMethodLabel(PaymentMethod method) {
    switch (method) {
        case PaymentMethod::Cash: return QStringLiteral("Cash");
        case PaymentMethod::Card: return QStringLiteral("Card");
        case PaymentMethod::Online: return QStringLiteral("Online");
        // The label "Wallet" belongs to Credit. The server's own "wallet" is read as Online by
        // paymentMethodFromServer and so is shown as "Online".
        case PaymentMethod::Credit: return QStringLiteral("Wallet");
        case PaymentMethod::Other: break;
    }
    return QStringLiteral("Unknown");
}

// Compares the exact lower-case texts. A missing method and an unknown one both count as Cash,
// while gift cards and third-party payments become Other, whose label is "Unknown".
PaymentMethod paymentMethodFromServer(const std::optional<QString>& method) {
    if (!method) return PaymentMethod::Cash;
    if (*method == QStringLiteral("card")) return PaymentMethod::Card;
    if (*method == QStringLiteral("credit")) return PaymentMethod::Credit;
    if (*method == QStringLiteral("bank") || *method == QStringLiteral("wallet")) return PaymentMethod::Online;
    if (*method == QStringLiteral("gift_card") || *method == QStringLiteral("third_party")) return PaymentMethod::Other;
    return PaymentMethod::Cash;
}

// ---------------------------------------------------------------------------

OrderItemTaxLine OrderItemTaxLine::fromMap(const QJsonObject& map) {
    OrderItemTaxLine t;
    t.taxId = textOr(map, {QStringLiteral("taxId"), QStringLiteral("tax_id")});
    t.taxName = textOr(map, {QStringLiteral("taxName"), QStringLiteral("tax_name"), QStringLiteral("name")},
                       QStringLiteral("Tax"));
    t.rate = numberOrText(map, QStringLiteral("rate"));
    // Taken as it stands. Whether it is for one unit or for the whole line is not known here;
    // OrderItemModel::fromMap divides it where needed.
    t.amount = numberOrText(map, QStringLiteral("amount"));
    if (auto v = first(map, {QStringLiteral("sortOrder"), QStringLiteral("sort_order")}))
        t.sortOrder = intOrZero(truncatedInteger(*v));
    return t;
}

// Accepts two shapes of line: one with its tax per unit under "unitTax" or "tax", and one with the
// tax of the whole line under "taxAmount". Both are brought to the same form, with the price and
// tax for one unit and the price without its tax. The quantity is read first because the
// whole-line figures are divided by it.
OrderItemModel OrderItemModel::fromMap(const QJsonObject& map, const OrderReadOptions& options) {
    OrderItemModel item;
    const auto product = objectAt(map, QStringLiteral("product"));
    const auto variant = objectAt(map, QStringLiteral("variant"));

    item.id = textOr(map, {QStringLiteral("id")});
    item.name = textOrNested(map, {QStringLiteral("name"), QStringLiteral("productName")}, QStringLiteral("product"),
                             {QStringLiteral("name")})
                    .value_or(QString());
    item.productId = textOrNested(map, {QStringLiteral("productId")}, QStringLiteral("product"), {QStringLiteral("id")})
                         .value_or(QString());
    item.variantId = textOrNested(map, {QStringLiteral("variantId")}, QStringLiteral("variant"), {QStringLiteral("id")});
    item.variantName =
        textOrNested(map, {QStringLiteral("variantName")}, QStringLiteral("variant"), {QStringLiteral("name")});
    item.barcode = textOr(map, {QStringLiteral("barcode")});

    // A line that names no quantity counts as one unit.
    item.quantity = realAt(map, {QStringLiteral("quantity"), QStringLiteral("qty")}, 1);

    const bool hasOwnTax = first(map, {QStringLiteral("unitTax"), QStringLiteral("tax")}).has_value();
    const bool hasTaxAmount = holds(map, QStringLiteral("taxAmount"));
    if (hasOwnTax) {
        item.unitTax = realAt(map, {QStringLiteral("unitTax"), QStringLiteral("tax")});
    } else if (hasTaxAmount && above0(item.quantity)) {
        // A tax of 150 on a quantity of 3 becomes 50 per unit. The quantity check above avoids a
        // division by zero; such a line keeps its initial unit tax.
        item.unitTax = realAt(map, {QStringLiteral("taxAmount")}) / item.quantity;
    }

    if (auto v = first(map, {QStringLiteral("price"), QStringLiteral("salePrice")})) {
        item.price = json::asDouble(*v, 0);
    } else if (variant && holds(*variant, QStringLiteral("sellingPrice"))) {
        item.price = json::asDouble(variant->value(QStringLiteral("sellingPrice")), 0);
    }
    // An order id, a nested product or variant, or a whole-line tax marks a line that came from
    // the server. Without these marks the price is taken to be free of tax already, and taking the
    // tax out again would make it too low.
    const bool serverLine = holds(map, QStringLiteral("orderId")) || product || variant || hasTaxAmount;
    // An inclusive price of 1000 with a unit tax of 50 is held as 950. A method that is still
    // unknown at this point is treated as inclusive. An exclusive price already stands without its
    // tax and is left alone.
    if (options.inclusiveTax.value_or(true) && serverLine && above0(item.unitTax)) item.price -= item.unitTax;
    if (item.price < 0) item.price = 0;

    // Besides being shown, a value above 0 changes calculations: total() returns it directly, and
    // serverLineAmounts takes it as the sign that the unit tax includes the add-ons.
    item.lineTotal = realAt(map, {QStringLiteral("lineTotal"), QStringLiteral("total")});
    const QString unitKey = QStringLiteral("unit");
    if (auto u = textAt(map, {unitKey}))
        item.unit = *u;
    else if (variant && holds(*variant, unitKey))
        item.unit = json::textOf(variant->value(unitKey));
    item.discount = realAt(map, {QStringLiteral("discount"), QStringLiteral("discountAmount")});
    // Set only when the key is found, because serverUnitPrice goes by whether there is a manual
    // price, not by its amount: a manual price of 0 is still a manual price.
    if (auto v = first(map, {QStringLiteral("manualPriceOverride")})) item.manualPriceOverride = json::asDouble(*v, 0);

    const QJsonValue addons = map.value(QStringLiteral("addons"));
    // A "kotOptions" map of id to price is preferred over the "addons" list. In the list, an id
    // that occurs twice keeps the price of its last entry, since inserting into a QMap replaces
    // the earlier value.
    if (auto kot = objectAt(map, QStringLiteral("kotOptions"))) {
        for (auto it = kot->constBegin(); it != kot->constEnd(); ++it)
            item.kotOptions.insert(it.key(), json::asDouble(it.value(), 0));
    } else if (addons.isArray()) {
        for (const QJsonValue& entry : addons.toArray()) {
            if (!entry.isObject()) continue;
            const QJsonObject a = entry.toObject();
            item.kotOptions.insert(textOr(a, {QStringLiteral("addonId"), QStringLiteral("id")}),
                                   realAt(a, {QStringLiteral("price")}));
        }
    }
    // Chosen separately from the prices above, so a line with a "kotOptions" map but no names can
    // still get them from "addons". Both use the same ids as keys, which is how a price finds its
    // name.
    if (auto names = objectAt(map, QStringLiteral("kotOptionNames"))) {
        for (auto it = names->constBegin(); it != names->constEnd(); ++it)
            item.kotOptionNames.insert(it.key(), json::textOf(it.value()));
    } else if (addons.isArray()) {
        for (const QJsonValue& entry : addons.toArray()) {
            if (!entry.isObject()) continue;
            const QJsonObject a = entry.toObject();
            item.kotOptionNames.insert(textOr(a, {QStringLiteral("addonId"), QStringLiteral("id")}),
                                       textOr(a, {QStringLiteral("addonName"), QStringLiteral("name")}));
        }
    }

    if (auto lines = first(map, {QStringLiteral("taxLines"), QStringLiteral("tax_lines")}); lines && lines->isArray()) {
        // The split follows the tax it belongs to: when the tax came as a whole-line amount, the
        // amounts of its tax lines are for the whole line too and are divided by the quantity.
        const bool perLine = !hasOwnTax && hasTaxAmount;
        for (const QJsonValue& entry : lines->toArray()) {
            if (!entry.isObject()) continue;
            OrderItemTaxLine line = OrderItemTaxLine::fromMap(entry.toObject());
            if (perLine) line.amount = above0(item.quantity) ? line.amount / item.quantity : 0;
            item.taxLines << line;
        }
    }
    return item;
}

// Builds a fresh line of one unit with an id of its own. The price is expected without its tax, as
// resolveOrderItemPricing gives it, since the tax is passed separately and total() adds it on top.
OrderItemModel OrderItemModel::fromProduct(const QString& barcode, const QString& name, const QString& productId,
                                           const QList<OrderItemTaxLine>& taxLines, const QString& unit, double price,
                                           double unitTax, const std::optional<QString>& variantId,
                                           const std::optional<QString>& variantName) {
    OrderItemModel item;
    item.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    item.barcode = barcode;
    item.name = name;
    item.productId = productId;
    item.taxLines = taxLines;
    item.unit = unit;
    item.price = price;
    item.unitTax = unitTax;
    item.variantId = variantId;
    item.variantName = variantName;
    item.quantity = 1;
    // Left at 0 so that total() works the amount out and serverLineAmounts does not take the line
    // for a stored one.
    item.lineTotal = 0;
    item.discount = 0;
    return item;
}

bool OrderItemModel::hasSameAddons(const QMap<QString, double>& other) const {
    // With equal sizes and unique keys, finding each add-on of one side in the other is enough; no
    // second pass the other way is needed. The same add-on at a different price counts as
    // different.
    if (kotOptions.size() != other.size()) return false;
    for (auto it = kotOptions.constBegin(); it != kotOptions.constEnd(); ++it) {
        const auto found = other.constFind(it.key());
        if (found == other.constEnd() || *found != it.value()) return false;
    }
    return true;
}

// The add-ons of one unit; callers multiply by the quantity together with the price.
double OrderItemModel::kotOptionsTotal() const {
    double sum = 0;
    for (double v : kotOptions) sum += v;
    return sum;
}

double OrderItemModel::subtotal() const { return (price + kotOptionsTotal()) * quantity; }
double OrderItemModel::totalAfterDiscount() const { return subtotal() - discount; }
// A stored total wins. Otherwise the tax goes on top of the discounted amount: a price of 950 with
// a tax of 50, a quantity of 2 and a discount of 100 gives 1900 − 100 + 100 = 1900.
double OrderItemModel::total() const {
    return above0(lineTotal) ? lineTotal : totalAfterDiscount() + unitTax * quantity;
}

// ---------------------------------------------------------------------------

OrderPaymentInfo OrderPaymentInfo::fromMap(const QJsonObject& map) {
    OrderPaymentInfo p;
    p.id = textOr(map, {QStringLiteral("id")});
    p.amount = realAt(map, {QStringLiteral("amount")});
    p.tenderAmount = realAt(map, {QStringLiteral("tenderAmount")});
    p.changeAmount = realAt(map, {QStringLiteral("changeAmount")});
    p.paymentMethod = paymentMethodFromServer(textAt(map, {QStringLiteral("paymentMethod")}));
    // The default matters to refundableAmount, which adds "payment" entries and ignores kinds it
    // does not know.
    p.kind = textOr(map, {QStringLiteral("kind")}, QStringLiteral("payment"));
    p.status = textOr(map, {QStringLiteral("status")});
    p.reversedPaymentId = textAt(map, {QStringLiteral("reversedPaymentId")});
    p.reason = textOr(map, {QStringLiteral("reason"), QStringLiteral("refundReason")});
    p.note = textOr(map, {QStringLiteral("note")});
    // "paidAt" is preferred over "createdAt". With neither, the undefined value makes parseDate
    // return the current time.
    p.paidAt = order_values::parseDate(first(map, {QStringLiteral("paidAt"), QStringLiteral("createdAt")})
                                           .value_or(QJsonValue(QJsonValue::Undefined)));
    return p;
}

OrderRefundLineInfo OrderRefundLineInfo::fromMap(const QJsonObject& map) {
    OrderRefundLineInfo l;
    l.orderItemId = textAt(map, {QStringLiteral("orderItemId")});
    if (holds(map, QStringLiteral("quantity"))) {
        const QJsonValue q = map.value(QStringLiteral("quantity"));
        // A quantity that is there but is not a number stops the reading: nothing in this chain
        // catches the exception, so it leaves OrderModel::fromMap as well and no order is
        // returned.
        if (!q.isDouble()) throw JsonReadError(QStringLiteral("refund line"), QStringLiteral("quantity"), QStringLiteral("a number"));
        // A fraction is cut off towards zero, so 2.9 becomes 2.
        l.quantity = intOrZero(truncatedInteger(q));
    }
    return l;
}

OrderRefundInfo OrderRefundInfo::fromMap(const QJsonObject& map) {
    OrderRefundInfo r;
    r.mode = textOr(map, {QStringLiteral("mode")});
    r.reason = textOr(map, {QStringLiteral("reason")});
    r.totalAmount = realAt(map, {QStringLiteral("totalAmount")});
    r.createdAt = order_values::parseDate(map.value(QStringLiteral("createdAt")));
    r.lines = listOf<OrderRefundLineInfo>(map, QStringLiteral("lines"), QStringLiteral("refund"));
    return r;
}

OrderTableInfo OrderTableInfo::fromMap(const QJsonObject& map) {
    OrderTableInfo t;
    // The table's name stands in for a missing number, which lets tableLabel show a table that has
    // just a name.
    t.tableNumber = textOr(map, {QStringLiteral("tableNumber"), QStringLiteral("name"), QStringLiteral("tableNo")});
    t.name = textOr(map, {QStringLiteral("name")});
    return t;
}

OrderActor OrderActor::fromMap(const QJsonObject& map) {
    OrderActor a;
    a.id = textOr(map, {QStringLiteral("id")});
    a.name = textOr(map, {QStringLiteral("name"), QStringLiteral("username"), QStringLiteral("fullName")});
    return a;
}

// ---------------------------------------------------------------------------

OrderModel OrderModel::fromMap(const QJsonObject& map, const OrderReadOptions& options) {
    const QString record = QStringLiteral("order");
    OrderModel o;
    o.id = textOr(map, {QStringLiteral("id")});
    o.billNo = textOr(map, {QStringLiteral("billNo"), QStringLiteral("billNumber"), QStringLiteral("invoiceNo")});
    if (auto v = first(map, {QStringLiteral("orderNumber")})) o.orderNumber = truncatedInteger(*v);
    o.tableId = textOrNested(map, {QStringLiteral("tableId")}, QStringLiteral("table"), {QStringLiteral("id")});
    o.customerId = textOrNested(map, {QStringLiteral("customerId")}, QStringLiteral("customer"), {QStringLiteral("id")});
    o.customerName = textOrNested(map, {QStringLiteral("customerName")}, QStringLiteral("customer"),
                                  {QStringLiteral("name"), QStringLiteral("fullName"), QStringLiteral("username")});
    // The method is settled in three steps, each used only when the one before gave nothing: the
    // caller's explicit choice, the evidence of the stored totals, and the caller's fallback. This
    // has to happen before the items are read, since they take the tax out of their prices
    // according to it.
    OrderReadOptions lineOptions = options;
    if (!lineOptions.inclusiveTax) lineOptions.inclusiveTax = inclusiveByTotals(map);
    if (!lineOptions.inclusiveTax) lineOptions.inclusiveTax = options.inclusiveWhenUnknown;
    // Kept for grandTotal, which needs to know whether the subtotal already holds the tax. It
    // stays empty when none of the three steps gave an answer.
    o.pricedInclusive = lineOptions.inclusiveTax;
    o.items = listOf<OrderItemModel>(map, QStringLiteral("items"), record, lineOptions);
    o.createdAt = order_values::parseDate(first(map, {QStringLiteral("createdAt"), QStringLiteral("startTime")})
                                              .value_or(QJsonValue(QJsonValue::Undefined)));
    o.status = textOr(map, {QStringLiteral("status"), QStringLiteral("orderStatus")});
    o.paymentStatus = textOr(map, {QStringLiteral("paymentStatus")});
    // A missing status must read as "none": isFinalized below and hasRefunds take a different text
    // as the sign of a refund.
    o.refundStatus = textOr(map, {QStringLiteral("refundStatus")}, QStringLiteral("none"));
    o.orderChannel = textOr(map, {QStringLiteral("orderChannel")});
    o.payments = listOf<OrderPaymentInfo>(map, QStringLiteral("payments"), record);
    o.refunds = listOf<OrderRefundInfo>(map, QStringLiteral("refunds"), record);
    // The method of the first payment overrides the one on the order, which is consulted when no
    // payments were read.
    o.paymentMethod = o.payments.isEmpty() ? paymentMethodFromServer(textAt(map, {QStringLiteral("paymentMethod")}))
                                           : o.payments.first().paymentMethod;
    // Another kind, or none, leaves the delivery type at its initial value.
    const QString kind = textOr(map, {QStringLiteral("deliveryType"), QStringLiteral("orderType")});
    if (kind == QStringLiteral("delivery"))
        o.deliveryType = DeliveryType::Delivery;
    else if (kind == QStringLiteral("pickup") || kind == QStringLiteral("takeaway"))
        o.deliveryType = DeliveryType::Pickup;

    o.paidAmount = realAt(map, {QStringLiteral("paidAmount"), QStringLiteral("paid")});
    o.discountAmount = realAt(map, {QStringLiteral("discountOverall"), QStringLiteral("discountAmount")});
    o.roundingAmount = realAt(map, {QStringLiteral("roundingAmount")});
    o.deliveryFee = realAt(map, {QStringLiteral("deliveryFee")});
    o.subtotalAmount = realAt(map, {QStringLiteral("subtotalAmount"), QStringLiteral("subtotal")});
    o.taxAmount = realAt(map, {QStringLiteral("taxAmount"), QStringLiteral("totalTax"), QStringLiteral("tax")});
    o.grandTotalAmount =
        realAt(map, {QStringLiteral("grandTotal"), QStringLiteral("grandTotalAmount"), QStringLiteral("total")});
    o.refundedAmount = realAt(map, {QStringLiteral("refundedAmount")});
    o.netTotalAmount = realAt(map, {QStringLiteral("netTotalAmount")});
    o.balanceAmount = realAt(map, {QStringLiteral("balanceAmount"), QStringLiteral("balanceDue"), QStringLiteral("balance")});
    o.changeAmount = realAt(map, {QStringLiteral("changeAmount"), QStringLiteral("change")});
    o.notes = textOr(map, {QStringLiteral("notes"), QStringLiteral("orderNotes")});
    o.cashierId = textOrNested(map, {QStringLiteral("cashierId"), QStringLiteral("openedByUserId")},
                               QStringLiteral("openedByUser"), {QStringLiteral("id")});
    o.deliveryPersonId = textOrNested(map, {QStringLiteral("deliveryPersonId")}, QStringLiteral("deliveryPerson"),
                                      {QStringLiteral("id")});
    o.shiftId = textAt(map, {QStringLiteral("shiftId")});
    if (auto m = objectAt(map, QStringLiteral("openedByUser"))) o.openedByUser = OrderActor::fromMap(*m);
    if (auto m = objectAt(map, QStringLiteral("deliveryPerson"))) o.deliveryPerson = OrderActor::fromMap(*m);
    if (auto m = objectAt(map, QStringLiteral("table"))) o.table = OrderTableInfo::fromMap(*m);

    // "completed" is the server's own status of a settled order.
    static const QStringList kFinalStatuses = {QStringLiteral("closed"), QStringLiteral("voided"),
                                               QStringLiteral("cancelled"), QStringLiteral("paid"),
                                               QStringLiteral("completed")};
    // One of three signs is enough: the flag, a refund status other than "none", or a final
    // status. The flag has to be a JSON boolean; the text "true" does not match. The two statuses
    // are compared without regard to case.
    o.isFinalized = map.value(QStringLiteral("isFinalized")) == QJsonValue(true) ||
                    o.refundStatus.toLower() != QStringLiteral("none") || kFinalStatuses.contains(o.status.toLower());
    return o;
}

double OrderModel::subtotal() const {
    // A stored 0 cannot be told from a missing amount, so both lead to the sum over the items.
    if (above0(subtotalAmount)) return subtotalAmount;
    double sum = 0;
    for (const OrderItemModel& i : items) sum += i.subtotal();
    return sum;
}

// Adds the order's own discount to those of its lines, so "discountAmount" on the order is taken
// to exclude the line discounts.
double OrderModel::totalDiscount() const {
    double sum = discountAmount;
    for (const OrderItemModel& i : items) sum += i.discount;
    return sum;
}

double OrderModel::grandTotal() const {
    if (above0(grandTotalAmount)) return grandTotalAmount;
    // An order priced with the tax inside its subtotal (a fully discounted one, say) does not take
    // its tax a second time.
    const double tax = pricedInclusive.value_or(false) ? 0 : taxAmount;
    // For an inclusive order with a subtotal of 1000, a tax of 48 and a discount of 1000 this
    // gives 0; with the tax added it would ask for 48. The rounding is added with its sign, so a
    // negative one lowers the total.
    return subtotal() + tax - totalDiscount() + roundingAmount + deliveryFee;
}

double OrderModel::netTotal() const {
    if (above0(netTotalAmount)) return netTotalAmount;
    // Without refunds a net amount of 0 just means that none was stored, and the grand total
    // applies. With refunds it is a real result, such as a fully refunded order, and is returned
    // below as it is.
    if (!above0(refundedAmount)) return grandTotal();
    return netTotalAmount;
}

double OrderModel::refundableAmount() const {
    double sum = 0;
    for (const OrderPaymentInfo& p : payments) {
        // Entries in another state, such as one without a status, neither add to nor reduce the
        // sum.
        if (p.status.toLower() != QStringLiteral("completed")) continue;
        if (p.kind == QStringLiteral("payment"))
            sum += p.amount;
        else if (p.kind == QStringLiteral("refund") || p.kind == QStringLiteral("void"))
            sum -= p.amount;
    }
    // More refunds than payments give 0, so callers do not get a negative amount to pay back.
    return sum < 0 ? 0 : sum;
}

bool OrderModel::isVoided() const { return status.toLower() == QStringLiteral("voided"); }

bool OrderModel::hasRefunds() const {
    // Any of the three signs is enough, since an order may carry the status, the amount or the
    // list without the others.
    return refundStatus.toLower() != QStringLiteral("none") || above0(refundedAmount) || !refunds.isEmpty();
}

// Picks the bill number, then the order number, then the id, so an order without a bill number
// still has something to show.
QString OrderModel::orderLabel() const {
    if (!billNo.isEmpty()) return billNo;
    if (orderNumber) return QString::number(*orderNumber);
    return id;
}

std::optional<QString> OrderModel::tableLabel() const {
    if (table) {
        const QString number = table->tableNumber.trimmed();
        if (!number.isEmpty()) return number;
    }
    // Reached when there is no table record or its number is blank. An id without a usable number
    // is shown as a deleted table; without an id the order has no table at all.
    if (tableId && !tableId->isEmpty()) return QStringLiteral("Deleted table");
    return std::nullopt;
}

namespace {
std::optional<QString> actorName(const std::optional<OrderActor>& actor) {
    if (!actor) return std::nullopt;
    const QString name = actor->name.trimmed();
    // A blank name counts as none, so callers can test the optional alone.
    if (name.isEmpty()) return std::nullopt;
    return name;
}
}  // namespace

std::optional<QString> OrderModel::cashierName() const { return actorName(openedByUser); }
std::optional<QString> OrderModel::deliveryPersonName() const { return actorName(deliveryPerson); }

// A stored balance of 0 or less is not used; the net total less the paid amount decides then. The
// result is not held at 0: a net total of 1000 with 1200 paid gives −200.
double OrderModel::balanceDue() const { return above0(balanceAmount) ? balanceAmount : netTotal() - paidAmount; }

}  // namespace kelvora::app
