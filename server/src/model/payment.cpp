/*
 * Turns payment entries and refund records into JSON, both on their own and as parts of an order,
 * whose conversion calls these overloads. Amounts go out as the stored integers, and method,
 * status, kind and mode as the stored texts, with no check or translation. Changing a key here
 * therefore also changes the payments and refunds inside an order.
 */
#include "model/payment.h"

#include "model/json_fields.h"

namespace kelvora::server::model {
using namespace detail;

nlohmann::json ToJson(const Payment& p) {
    nlohmann::json out = {{"id", p.id}, {"orderId", p.orderId}, {"amount", p.amount}};
    PutIf(out, "tenderAmount", p.tenderAmount);
    out["changeAmount"] = p.changeAmount;
    out["paymentMethod"] = p.paymentMethod;
    out["status"] = p.status;
    out["kind"] = p.kind;
    PutIf(out, "transactionRef", p.transactionRef);
    PutIf(out, "reversedPaymentId", p.reversedPaymentId);
    PutIf(out, "idempotencyKey", p.idempotencyKey);
    out["paidAt"] = Time(p.paidAt);
    // Sent even at 0, while refundedAt and refundReason appear only when set, so clients can read
    // this amount without first testing for the key.
    out["refundedAmount"] = p.refundedAmount;
    PutTimeIf(out, "refundedAt", p.refundedAt);
    PutIf(out, "refundReason", p.refundReason);
    PutIf(out, "reason", p.reason);
    out["currency"] = p.currency;
    PutIf(out, "exchangeRate", p.exchangeRate);
    PutIf(out, "gatewayResponse", p.gatewayResponse);
    PutIf(out, "takenByUserId", p.takenByUserId);
    out["licenseId"] = p.licenseId;
    out["shiftId"] = p.shiftId;
    PutIf(out, "note", p.note);
    out["createdAt"] = Time(p.createdAt);
    out["updatedAt"] = Time(p.updatedAt);
    return out;
}

nlohmann::json ToJson(const OrderRefundLine& l) {
    nlohmann::json out = {{"id", l.id}, {"refundId", l.refundId}};
    // A line need not name an order item, so the id may be missing; the same holds for the product
    // and variant names below.
    PutIf(out, "orderItemId", l.orderItemId);
    out["licenseId"] = l.licenseId;
    out["quantity"] = l.quantity;
    out["subtotalAmount"] = l.subtotalAmount;
    out["taxAmount"] = l.taxAmount;
    out["discountAmount"] = l.discountAmount;
    out["totalAmount"] = l.totalAmount;
    PutIf(out, "productName", l.productName);
    PutIf(out, "variantName", l.variantName);
    out["createdAt"] = Time(l.createdAt);
    return out;
}

nlohmann::json ToJson(const OrderRefund& r) {
    nlohmann::json out = {{"id", r.id},
                          {"orderId", r.orderId},
                          {"licenseId", r.licenseId},
                          {"shiftId", r.shiftId},
                          {"createdByUserId", r.createdByUserId},
                          {"mode", r.mode},
                          {"status", r.status},
                          {"reason", r.reason}};
    PutIf(out, "note", r.note);
    out["idempotencyKey"] = r.idempotencyKey;
    out["subtotalAmount"] = r.subtotalAmount;
    out["taxAmount"] = r.taxAmount;
    out["discountAmount"] = r.discountAmount;
    out["totalAmount"] = r.totalAmount;
    // A refund without line records sends no lines key. The totals above are the refund's own
    // stored amounts and are not summed from the lines, so nothing here makes the two agree.
    if (!r.lines.empty()) {
        nlohmann::json lines = nlohmann::json::array();
        for (const auto& l : r.lines) lines.push_back(ToJson(l));
        out["lines"] = std::move(lines);
    }
    out["createdAt"] = Time(r.createdAt);
    out["updatedAt"] = Time(r.updatedAt);
    return out;
}

}  // namespace kelvora::server::model
