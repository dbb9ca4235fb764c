#pragma once

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QMap>
#include <QString>
#include <optional>

#include "core/records/order_model.h"

namespace kelvora::app {

// The small rules the order lists, the order details and the refund and void dialogs share:
// colours and labels of an order's status, payment and type, the action rules and the refund
// figures. Pure functions of the records they are given.
namespace order_rules {

inline const QColor kGreen{0x38, 0x8E, 0x3C};
inline const QColor kRed{0xD3, 0x2F, 0x2F};
inline const QColor kOrange{0xF5, 0x7C, 0x00};
inline const QColor kBlueGrey{0x45, 0x5A, 0x64};
inline const QColor kBlue{0x19, 0x76, 0xD2};
inline const QColor kTeal{0x00, 0x79, 0x6B};

// "closed", "completed" green; "voided", "cancelled" red; else blue-grey (lower case, untrimmed).
QColor statusChipColor(const QString& status);
// The payment status trimmed and lowered, else the fallback label lowered: "paid" green,
// "partial" and "partially_paid" orange, anything else red.
QColor paymentStatusColor(const QString& paymentStatus, const QString& fallbackLabel);
// "Delivery", the shop's pickup word, the shop's in-shop word.
QString deliveryTypeToString(DeliveryType type, const QString& shopType);
QColor deliveryTypeColor(DeliveryType type);
// Where the order belongs: "Table " + its table, the delivery's driver, the customer, or
// "Walk-in customer".
QString orderContextLabel(const OrderModel& order);
// The status shown in a chip: the server's, "open" when blank.
QString statusLabel(const OrderModel& order);
// The payment label when the server's is blank: against the grand total (lists) or the net
// total (details).
QString derivedPaymentLabel(double paid, double total);
QString listPaymentLabel(const OrderModel& order);     // the server's, else derived from grandTotal
QString detailsPaymentLabel(const OrderModel& order);  // the server's, else derived from netTotal
// Whether the details show a payment chip beside the status chip: not when it would say the same
// (a voided order's payment status is "voided" too).
bool showsPaymentChip(const OrderModel& order);
// Edit is offered where the list allows it and the order is not finalized.
bool canEdit(const OrderModel& order, bool allowEdit);
// "0 orders", "1 order", "12 orders".
QString orderCountText(qsizetype count);
// "item_return" "Returned items", "amount_only" "Amount only", "order_void" "Order void", else as is.
QString refundModeLabel(const QString& mode);
// The customer name trimmed, or "Walk-in customer".
QString customerLabel(const OrderModel& order);
// The staff column: the driver of a delivery ("Unassigned driver"), else the cashier ("No cashier").
QString staffLabel(const OrderModel& order);

// What decides the details actions besides the order itself.
struct ActionContext {
    bool signedIn = false;
    bool mayRefund = false;  // orders.refund
    bool mayVoid = false;    // orders.void
    bool shiftOpen = false;
    bool refreshing = false;
};

// No re-read running, a shift open, the order neither voided nor cancelled.
bool isActionable(const OrderModel& order, const ActionContext& c);
bool canRefundAction(const OrderModel& order, const ActionContext& c);
bool canVoidOrderAction(const OrderModel& order, const ActionContext& c);
bool canVoidPayment(const OrderModel& order, const OrderPaymentInfo& payment, const ActionContext& c);

// The sum of the refund lines of every refund of the order that name the line.
int refundedQuantityForItem(const OrderModel& order, const QString& itemId);
// The line's quantity rounded half away from zero, less what was refunded; never below 0.
int remainingQuantity(const OrderModel& order, const OrderItemModel& item);
// The value of the chosen return quantities (line id -> units), not rounded.
double selectedItemsAmount(const OrderModel& order, const QMap<QString, int>& chosen);

// The share of a refund that falls on one payment.
struct PaymentAllocationPreview {
    double amount = 0;
    QString methodLabel;
};
// The refund taken from the newest completed payments first, each up to what is left of it.
QList<PaymentAllocationPreview> computeRefundAllocations(const OrderModel& order, double amount);

// Request bodies in their agreed member order (compact JSON text). An empty note is null.
struct RefundRequest {
    bool itemReturn = true;
    QString shiftId;
    QString createdByUserId;
    QString reason;
    QString note;
    QList<std::pair<QString, int>> items;  // item return: line id and units, in line order
    qint64 amount = 0;                     // amount only
};
QByteArray refundBody(const RefundRequest& r, const QString& idempotencyKey);
QByteArray voidBody(const QString& shiftId, const QString& voidedByUserId, const QString& reason, const QString& note,
                    const QString& idempotencyKey);

}  // namespace order_rules
}  // namespace kelvora::app
