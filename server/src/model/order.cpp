/*
 * Turns order records into the JSON sent to clients and works out the business date of a moment.
 * The conversions nest: an order calls the overloads for its items, payments, refunds, table and
 * staff, and an item those for its add-ons and tax lines. They read just the record they are
 * given, so whatever the caller has not loaded is missing or empty in the output.
 */
#include "model/order.h"

#include <ctime>

#include "model/json_fields.h"

namespace kelvora::server::model {
using namespace detail;

// Uses the time zone of the server process, so one moment can have different dates on two servers:
// 21:30 UTC on the 9th gives the 10th at UTC+4, where it is already 01:30.
std::string BusinessDateOf(std::chrono::system_clock::time_point moment) {
    std::time_t t = std::chrono::system_clock::to_time_t(moment);
    std::tm tm{};
    // Fills the tm declared above instead of the static buffer shared by calls to localtime, so
    // concurrent calls keep their results apart.
    localtime_r(&t, &tm);
    // A four-digit year takes 10 characters plus the terminator, 11 in all. strftime's result is
    // not checked, so a longer format needs a larger buffer.
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

nlohmann::json ToJson(const OrderItemAddon& a) {
    return {{"id", a.id},
            {"orderItemId", a.orderItemId},
            {"addonId", a.addonId},
            {"quantity", a.quantity},
            {"price", a.price},
            {"total", a.total},
            {"addonName", a.addonName},
            {"licenseId", a.licenseId.value()},
            {"createdAt", Time(a.createdAt)}};
}

nlohmann::json ToJson(const OrderItemTax& t) {
    return {{"id", t.id},
            {"orderItemId", t.orderItemId},
            {"taxId", t.taxId},
            {"taxName", t.taxName},
            {"rate", t.rate},
            {"amount", t.amount},
            {"sortOrder", t.sortOrder},
            {"licenseId", t.licenseId.value()},
            {"createdAt", Time(t.createdAt)}};
}

// unitCost is held back by having no line here; likewise, a new member of OrderItem stays unsent
// until it is added.
nlohmann::json ToJson(const OrderItem& i) {
    nlohmann::json out = {{"id", i.id}, {"orderId", i.orderId}, {"productId", i.productId}};
    PutIf(out, "variantId", i.variantId);
    out["quantity"] = i.quantity;
    out["price"] = i.price;
    out["salePrice"] = i.salePrice;
    out["total"] = i.total;
    out["taxAmount"] = i.taxAmount;
    out["discountAmount"] = i.discountAmount;
    PutIf(out, "itemNotes", i.itemNotes);
    out["productName"] = i.productName;
    PutIf(out, "variantName", i.variantName);
    out["licenseId"] = i.licenseId.value();
    // Without add-ons the key is left out, so readers must take its absence as none.
    if (!i.addons.empty()) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& a : i.addons) list.push_back(ToJson(a));
        out["addons"] = std::move(list);
    }
    // Orders are read back without tax lines, so for them this key is absent even when taxAmount
    // is above zero; clients cannot rely on it for a breakdown.
    if (!i.taxLines.empty()) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& t : i.taxLines) list.push_back(ToJson(t));
        out["taxLines"] = std::move(list);
    }
    out["createdAt"] = Time(i.createdAt);
    return out;
}

// The three creation fields and deletedAt are held back by having no line here. Line order does
// not shape the output: nlohmann::json sorts object keys by default.
nlohmann::json ToJson(const Order& o) {
    nlohmann::json out = {{"id", o.id},
                          {"orderNumber", o.orderNumber},
                          {"tokenNumber", o.tokenNumber},
                          {"tokenId", o.tokenId},
                          {"businessDate", o.businessDate}};
    PutOrNull(out, "customerId", o.customerId);
    out["orderType"] = o.orderType;
    out["orderChannel"] = o.orderChannel;
    out["orderContext"] = o.orderContext;
    PutIf(out, "tableId", o.tableId);
    // Only a live table is loaded, so a client can receive tableId with no table object beside it.
    if (o.table) out["table"] = ToJson(*o.table);
    out["status"] = o.status;
    out["paymentStatus"] = o.paymentStatus;
    PutIf(out, "guestCount", o.guestCount);
    out["taxAmount"] = o.taxAmount;
    out["discountAmount"] = o.discountAmount;
    out["roundingAmount"] = o.roundingAmount;
    out["deliveryFee"] = o.deliveryFee;
    out["subtotalAmount"] = o.subtotalAmount;
    out["grandTotal"] = o.grandTotal;
    out["refundStatus"] = o.refundStatus;
    out["refundedAmount"] = o.refundedAmount;
    out["netTotalAmount"] = o.netTotalAmount;
    out["paidAmount"] = o.paidAmount;
    out["balanceAmount"] = o.balanceAmount;
    out["changeAmount"] = o.changeAmount;
    out["startTime"] = Time(o.startTime);
    PutTimeOrNull(out, "endTime", o.endTime);
    // Started as an array because a default-constructed json is null, and an order without items
    // must send []. payments follows the same rule, while refunds is dropped when empty.
    nlohmann::json items = nlohmann::json::array();
    for (const auto& i : o.items) items.push_back(ToJson(i));
    out["items"] = std::move(items);
    nlohmann::json payments = nlohmann::json::array();
    for (const auto& p : o.payments) payments.push_back(ToJson(p));
    out["payments"] = std::move(payments);
    if (!o.refunds.empty()) {
        nlohmann::json refunds = nlohmann::json::array();
        for (const auto& r : o.refunds) refunds.push_back(ToJson(r));
        out["refunds"] = std::move(refunds);
    }
    out["licenseId"] = o.licenseId.value();
    out["shiftId"] = o.shiftId;
    PutIf(out, "deviceId", o.deviceId);
    PutIf(out, "sourceBillNumber", o.sourceBillNumber);
    PutIf(out, "financialCommitId", o.financialCommitId);
    out["revision"] = o.revision;
    PutIf(out, "companionLicenseId", o.companionLicenseId);
    out["openedByUserId"] = o.openedByUserId;
    if (o.openedByUser) out["openedByUser"] = ToJson(*o.openedByUser);
    PutOrNull(out, "closedByUserId", o.closedByUserId);
    if (o.closedByUser) out["closedByUser"] = ToJson(*o.closedByUser);
    PutIf(out, "orderNotes", o.orderNotes);
    PutIf(out, "deliveryPersonId", o.deliveryPersonId);
    if (o.deliveryPerson) out["deliveryPerson"] = ToJson(*o.deliveryPerson);
    PutTimeIf(out, "cancelledAt", o.cancelledAt);
    PutIf(out, "cancelledByUserId", o.cancelledByUserId);
    PutIf(out, "cancellationReason", o.cancellationReason);
    PutTimeIf(out, "voidedAt", o.voidedAt);
    PutIf(out, "voidedByUserId", o.voidedByUserId);
    PutIf(out, "voidReason", o.voidReason);
    out["createdAt"] = Time(o.createdAt);
    out["updatedAt"] = Time(o.updatedAt);
    return out;
}

nlohmann::json ToJson(const CompanionOrderMutation& m) {
    nlohmann::json out = {{"id", m.id},
                          {"licenseId", m.licenseId},
                          {"deviceId", m.deviceId},
                          {"idempotencyKey", m.idempotencyKey},
                          {"requestHash", m.requestHash},
                          {"mutationType", m.mutationType},
                          {"orderId", m.orderId},
                          {"staffId", m.staffId},
                          {"companionLicenseId", m.companionLicenseId}};
    PutIf(out, "reason", m.reason);
    out["expectedRevision"] = m.expectedRevision;
    out["resultRevision"] = m.resultRevision;
    out["CreatedAt"] = Time(m.createdAt);
    return out;
}

nlohmann::json ToJson(const CustomerOrderSummary& s) {
    return {{"id", s.id},
            {"orderNumber", s.orderNumber},
            {"createdAt", Time(s.createdAt)},
            {"status", s.status},
            {"paymentStatus", s.paymentStatus},
            {"grandTotal", s.grandTotal}};
}

nlohmann::json ToJson(const MostOrderedItem& i) {
    // The member quantity goes out as totalQuantity, being a sum over many order lines.
    return {{"productId", i.productId}, {"productName", i.productName}, {"totalQuantity", i.quantity}};
}

}  // namespace kelvora::server::model
