#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <optional>

namespace kelvora::app {

// The app's payment methods, in this order.
enum class PaymentMethod { Cash, Card, Online, Other, Credit };
// How an order leaves the shop, in this order.
enum class DeliveryType { InShop, Pickup, Delivery };

// "cash", "card", "credit" as themselves; "bank" and "wallet" online; "gift_card" and
// "third_party" other; anything else (or none) cash. Exact comparisons.
PaymentMethod paymentMethodFromServer(const std::optional<QString>& method);
// "Cash", "Card", "Online", "Wallet", "Unknown".
QString paymentMethodLabel(PaymentMethod method);

// How records of server orders are read. Under inclusive tax a server line's price is held
// without its tax, as the lines the sale screen builds are. Left unset, an order's lines follow
// the method its own totals show (see OrderModel::fromMap), and a bare line counts as inclusive.
struct OrderReadOptions {
    std::optional<bool> inclusiveTax;
    // The branch's own method, for an order whose totals do not tell (a fully discounted one).
    std::optional<bool> inclusiveWhenUnknown;
};

// One tax of an order line; `amount` is per unit of the line.
struct OrderItemTaxLine {
    QString taxId;
    QString taxName = QStringLiteral("Tax");
    double rate = 0;
    double amount = 0;
    int sortOrder = 0;

    static OrderItemTaxLine fromMap(const QJsonObject& map);
};

// One order line. Amounts are minor units of the branch currency, held as reals.
struct OrderItemModel {
    QString id;
    QString name;
    QString productId;
    std::optional<QString> variantId;
    std::optional<QString> variantName;
    QString barcode;
    double price = 0;  // unit price without add-ons
    double lineTotal = 0;
    double unitTax = 0;
    double quantity = 1;
    QString unit = QStringLiteral("pc");
    double discount = 0;  // on the whole line
    std::optional<double> manualPriceOverride;
    QMap<QString, double> kotOptions;       // add-on id -> unit price
    QMap<QString, QString> kotOptionNames;  // add-on id -> name
    QList<OrderItemTaxLine> taxLines;

    static OrderItemModel fromMap(const QJsonObject& map, const OrderReadOptions& options = {});
    // A new sale-screen line with an id unique in this run.
    static OrderItemModel fromProduct(const QString& barcode, const QString& name, const QString& productId,
                                      const QList<OrderItemTaxLine>& taxLines, const QString& unit, double price,
                                      double unitTax, const std::optional<QString>& variantId = std::nullopt,
                                      const std::optional<QString>& variantName = std::nullopt);

    bool hasSameAddons(const QMap<QString, double>& other) const;
    double kotOptionsTotal() const;
    double subtotal() const;
    double totalAfterDiscount() const;
    double total() const;
};

// One payment record of an order: a payment, a refund or a void.
struct OrderPaymentInfo {
    QString id;
    double amount = 0;
    double tenderAmount = 0;
    double changeAmount = 0;
    PaymentMethod paymentMethod = PaymentMethod::Cash;
    QString kind = QStringLiteral("payment");
    QString status;
    std::optional<QString> reversedPaymentId;
    QString reason;
    QString note;
    QDateTime paidAt;

    static OrderPaymentInfo fromMap(const QJsonObject& map);
};

struct OrderRefundLineInfo {
    std::optional<QString> orderItemId;
    int quantity = 0;

    // JsonReadError when "quantity" is present and not a number.
    static OrderRefundLineInfo fromMap(const QJsonObject& map);
};

struct OrderRefundInfo {
    QString mode;
    QString reason;
    double totalAmount = 0;
    QDateTime createdAt;
    QList<OrderRefundLineInfo> lines;

    static OrderRefundInfo fromMap(const QJsonObject& map);
};

struct OrderTableInfo {
    QString tableNumber;
    QString name;

    static OrderTableInfo fromMap(const QJsonObject& map);
};

struct OrderActor {
    QString id;
    QString name;

    static OrderActor fromMap(const QJsonObject& map);
};

// The app's record of a server order (also of the short summaries and of the order maps the
// app builds itself). Scalars never make a read fail; "items", "payments", "refunds" and a
// refund's "lines" given as anything but a list do, with a JsonReadError naming the member.
struct OrderModel {
    QString id;
    QString billNo;
    std::optional<qint64> orderNumber;
    std::optional<QString> tableId;
    std::optional<QString> customerId;
    std::optional<QString> customerName;
    QList<OrderItemModel> items;
    // The tax method the order was priced with, when known (see fromMap).
    std::optional<bool> pricedInclusive;
    QDateTime createdAt;
    bool isFinalized = false;
    QString status;
    QString paymentStatus;
    QString refundStatus = QStringLiteral("none");
    QString orderChannel;
    PaymentMethod paymentMethod = PaymentMethod::Cash;
    DeliveryType deliveryType = DeliveryType::InShop;
    double paidAmount = 0;
    double discountAmount = 0;  // order-level
    double roundingAmount = 0;  // signed
    double deliveryFee = 0;
    double subtotalAmount = 0;
    double taxAmount = 0;
    double grandTotalAmount = 0;
    double refundedAmount = 0;
    double netTotalAmount = 0;
    double balanceAmount = 0;
    double changeAmount = 0;
    QString notes;
    std::optional<QString> cashierId;
    std::optional<QString> deliveryPersonId;
    std::optional<QString> shiftId;
    QList<OrderPaymentInfo> payments;
    QList<OrderRefundInfo> refunds;
    std::optional<OrderActor> openedByUser;
    std::optional<OrderActor> deliveryPerson;
    std::optional<OrderTableInfo> table;

    // Without a tax method in `options`, the method is read off the order's totals: the server
    // adds the tax to the subtotal only under the exclusive method.
    static OrderModel fromMap(const QJsonObject& map, const OrderReadOptions& options = {});

    double subtotal() const;
    double totalDiscount() const;
    double grandTotal() const;
    double netTotal() const;
    double refundableAmount() const;
    bool isVoided() const;
    bool hasRefunds() const;
    QString orderLabel() const;
    std::optional<QString> tableLabel() const;
    std::optional<QString> cashierName() const;
    std::optional<QString> deliveryPersonName() const;
    double balanceDue() const;
};

namespace order_values {
// None, "null" or blank: 0; a number as it is; other values through their text, 0 when that
// is not a decimal real.
double asDouble(const QJsonValue& value);
// None, "null", blank or unparsable: now; otherwise the ISO 8601 moment in local time.
QDateTime parseDate(const QJsonValue& value);
}  // namespace order_values

}  // namespace kelvora::app
