/*
 * Turns JSON request bodies into the typed inputs of the order, payment, refund and void routes.
 * Each parser first checks the outer shape of the body, then pulls members one at a time through
 * small readers that treat null as absent and throw on a wrong kind. The readers carry a `where`
 * prefix, such as "items[2].", so that an error names the exact member. Members nobody asks for
 * are ignored. Only kinds and number ranges are checked here: a missing required text comes out
 * empty and a missing quantity comes out 0, for the caller to judge.
 */
#include "api/order_request.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "api/json_body.h"
#include "model/value_types.h"
#include "util/json_parse.h"
#include "util/money_limits.h"
#include "util/uuid.h"

namespace kelvora::server::api {
namespace {

using nlohmann::json;

// Being noreturn lets OptInt and OptFlexInt end in a call to it without a return value.
[[noreturn]] void Bad(const std::string& where, const char* what) {
    throw std::invalid_argument(where + ": " + what);
}

// The pointer leads into `obj`, so it is valid only while the parsed document lives and is not
// changed.
const json* Member(const json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return nullptr;
    return &*it;
}

// `where` is either empty or ends in a separator, so the key can be appended directly: "items[2]."
// and "variantId" give "items[2].variantId: must be a string".
std::optional<std::string> OptText(const json& obj, const char* key, const std::string& where) {
    const json* m = Member(obj, key);
    if (!m) return std::nullopt;
    if (!m->is_string()) Bad(where + key, "must be a string");
    return m->get<std::string>();
}

// Absent, null and "" all come out as "". Use OptText where the caller must tell them apart.
std::string Text(const json& obj, const char* key, const std::string& where) {
    return OptText(obj, key, where).value_or("");
}

// 2.0 reads as 2, while 2.5 and the text "2" are refused. OptFlexInt is the reader for members
// that may come in another form.
std::optional<int64_t> OptInt(const json& obj, const char* key, const std::string& where) {
    const json* m = Member(obj, key);
    if (!m) return std::nullopt;
    if (auto v = WholeNumber(*m)) return v;
    Bad(where + key, "must be a 64-bit integer");
}

// An amount of minor units within money::kMaxAmount either way.
std::optional<int64_t> OptAmount(const json& obj, const char* key, const std::string& where) {
    // A wrong kind is reported by OptInt first; the range is checked only on a value that is
    // present.
    auto v = OptInt(obj, key, where);
    if (v && !money::AmountInRange(*v)) throw std::invalid_argument(money::OutOfRangeText(where + key));
    return v;
}

std::optional<int64_t> OptFlexInt(const json& obj, const char* key, const std::string& where) {
    const json* m = Member(obj, key);
    if (!m) return std::nullopt;
    try {
        // FromJson reports a bad value by throwing. Its text is wrapped again below so that the
        // message also names the member.
        return model::FlexibleInt::FromJson(*m).value();
    } catch (const std::exception& e) {
        Bad(where + key, e.what());
    }
}

// An empty array gives a pointer to it, not nullptr. ParseUpdateOrderRequest relies on this to
// tell "no list sent" from "an empty list sent".
const json* List(const json& obj, const char* key, const std::string& where) {
    const json* m = Member(obj, key);
    if (!m) return nullptr;
    if (!m->is_array()) Bad(where + key, "must be an array");
    return m;
}

CreateOrderItem ReadItem(const json& v, const std::string& where) {
    // Drops the trailing dot of the prefix, since the element itself is at fault: "items[0]."
    // becomes "items[0]: must be an object".
    if (!v.is_object()) Bad(where.substr(0, where.size() - 1), "must be an object");
    CreateOrderItem item;
    item.productId = Text(v, "productId", where);
    item.variantId = OptText(v, "variantId", where);
    item.quantity = OptInt(v, "quantity", where).value_or(0);
    item.price = OptAmount(v, "price", where).value_or(0);
    if (const json* addons = List(v, "addons", where)) {
        for (size_t i = 0; i < addons->size(); ++i) {
            // The prefix grows with the depth, so a bad add-on is reported as, for example,
            // "items[1].addons[0].quantity".
            const std::string at = where + "addons[" + std::to_string(i) + "].";
            const json& a = (*addons)[i];
            if (!a.is_object()) Bad(at.substr(0, at.size() - 1), "must be an object");
            CreateOrderAddon addon;
            addon.id = Text(a, "id", at);
            addon.addonId = Text(a, "addonId", at);
            addon.quantity = OptInt(a, "quantity", at).value_or(0);
            item.addons.push_back(std::move(addon));
        }
    }
    return item;
}

// ParseCreatePaymentRequest passes an empty `where`, but only after ParseObject has proved the
// value an object, so the prefix is never shortened there.
CreateOrderPayment ReadPayment(const json& v, const std::string& where) {
    if (!v.is_object()) Bad(where.substr(0, where.size() - 1), "must be an object");
    CreateOrderPayment p;
    p.amount = OptAmount(v, "amount", where).value_or(0);
    // Stays optional, unlike the amount above, so a tender that was not given differs from a
    // tender of 0.
    p.tenderAmount = OptAmount(v, "tenderAmount", where);
    p.paymentMethod = Text(v, "paymentMethod", where);
    p.transactionRef = OptText(v, "transactionRef", where);
    p.takenByUserId = OptText(v, "takenByUserId", where);
    p.shiftId = Text(v, "shiftId", where);
    p.note = OptText(v, "note", where);
    return p;
}

// Returns the document by value. The caller must keep it in a variable while it uses pointers from
// Member or List.
json ParseObject(const std::string& body) {
    json doc = jsonparse::ParseOrThrow(body);
    if (!doc.is_object()) throw std::invalid_argument("the body must be a JSON object");
    return doc;
}

service::EditOrderLine ToEditLine(const CreateOrderItem& in) {
    service::EditOrderLine line;
    line.productId = in.productId;
    line.variantId = in.variantId;
    line.quantity = in.quantity;
    line.price = in.price;
    // Target() settles which of the two ids counts, so the edit line carries a single add-on id.
    for (const auto& a : in.addons) line.addons.push_back({a.Target(), a.quantity});
    return line;
}

}  // namespace

CreateOrderRequest ParseCreateOrderRequest(const std::string& body) {
    json doc = ParseObject(body);
    CreateOrderRequest r;
    // Members of the body itself have no prefix, so an error reads "guestCount: ..." and not
    // ".guestCount: ...".
    const std::string top;
    r.onlineOrderId = OptText(doc, "onlineOrderId", top);
    r.idempotencyKey = OptText(doc, "idempotencyKey", top);
    r.customerId = OptText(doc, "customerId", top);
    r.orderType = Text(doc, "orderType", top);
    r.orderChannel = Text(doc, "orderChannel", top);
    r.orderContext = Text(doc, "orderContext", top);
    r.tableId = OptText(doc, "tableId", top);
    r.guestCount = OptFlexInt(doc, "guestCount", top);
    r.openedByUserId = Text(doc, "openedByUserId", top);
    r.shiftId = Text(doc, "shiftId", top);
    r.orderNotes = OptText(doc, "orderNotes", top);
    r.licenseId = OptFlexInt(doc, "licenseId", top);
    r.deliveryPersonId = OptText(doc, "deliveryPersonId", top);
    r.discountAmount = OptAmount(doc, "discountAmount", top);
    r.roundingAmount = OptAmount(doc, "roundingAmount", top);
    r.deliveryFee = OptAmount(doc, "deliveryFee", top);
    if (const json* items = List(doc, "items", top)) {
        r.items.reserve(items->size());
        for (size_t i = 0; i < items->size(); ++i) {
            r.items.push_back(ReadItem((*items)[i], "items[" + std::to_string(i) + "]."));
        }
    }
    if (const json* payments = List(doc, "payments", top)) {
        for (size_t i = 0; i < payments->size(); ++i) {
            r.payments.push_back(ReadPayment((*payments)[i], "payments[" + std::to_string(i) + "]."));
        }
    }
    // Dumps the whole document, including members not read above, so two bodies that differ only
    // in an unknown member get different texts; so do a null member and an absent one. Keys come
    // out sorted because the json type keeps its objects in an ordered map. The replace handler
    // puts a substitute character for invalid UTF-8, where the default handler would throw.
    r.canonical = doc.dump(-1, ' ', false, json::error_handler_t::replace);
    return r;
}

CreateOrderPayment ParseCreatePaymentRequest(const std::string& body) {
    json doc = ParseObject(body);
    return ReadPayment(doc, "");
}

service::UpdateOrderRequest ParseUpdateOrderRequest(const std::string& body) {
    const json doc = ParseObject(body);
    const std::string top;
    service::UpdateOrderRequest r;
    r.customerId = OptText(doc, "customerId", top);
    r.orderType = Text(doc, "orderType", top);
    r.orderChannel = Text(doc, "orderChannel", top);
    r.orderContext = Text(doc, "orderContext", top);
    r.tableId = OptText(doc, "tableId", top);
    r.guestCount = OptFlexInt(doc, "guestCount", top);
    r.orderNotes = OptText(doc, "orderNotes", top);
    r.deliveryPersonId = OptText(doc, "deliveryPersonId", top);
    r.discountAmount = OptAmount(doc, "discountAmount", top);
    r.roundingAmount = OptAmount(doc, "roundingAmount", top);
    if (const json* items = List(doc, "items", top)) {
        // Makes the list present before it is filled, so "items": [] gives an empty list while an
        // absent or null member leaves it unset. The payments below follow the same rule.
        r.items.emplace();
        for (size_t i = 0; i < items->size(); ++i) {
            r.items->push_back(ToEditLine(ReadItem((*items)[i], "items[" + std::to_string(i) + "].")));
        }
    }
    if (const json* payments = List(doc, "payments", top)) {
        r.payments.emplace();
        for (size_t i = 0; i < payments->size(); ++i) {
            CreateOrderPayment p = ReadPayment((*payments)[i], "payments[" + std::to_string(i) + "].");
            // The values are matched by position, so their order must follow the member order of
            // the service's payment type.
            r.payments->push_back({p.amount, p.tenderAmount, p.paymentMethod, p.transactionRef, p.takenByUserId,
                                   p.shiftId, p.note});
        }
    }
    return r;
}

// The temporary document lives until the end of the full expression, and Text returns a copy, so
// nothing refers to it afterwards.
std::string ParseUpdateStatusRequest(const std::string& body) { return Text(ParseObject(body), "status", ""); }

std::vector<CreateOrderItem> ParseOrderItems(const std::string& body) {
    json doc = jsonparse::ParseOrThrow(body);
    if (!doc.is_array()) throw std::invalid_argument("the body must be a JSON array of order items");
    std::vector<CreateOrderItem> out;
    // The body is itself the list, so the prefix starts with the index: "[0].price".
    for (size_t i = 0; i < doc.size(); ++i) out.push_back(ReadItem(doc[i], "[" + std::to_string(i) + "]."));
    return out;
}

service::RefundOrderInput ParseRefundOrderRequest(const std::string& body) {
    const json doc = ParseObject(body);
    const std::string top;
    service::RefundOrderInput r;
    r.mode = Text(doc, "mode", top);
    r.shiftId = Text(doc, "shiftId", top);
    r.createdByUserId = Text(doc, "createdByUserId", top);
    r.reason = Text(doc, "reason", top);
    r.note = OptText(doc, "note", top);
    r.idempotencyKey = Text(doc, "idempotencyKey", top);
    // An absent amount and a sent 0 look the same to the service, and so do absent items and an
    // empty list, unlike in an order update.
    r.amount = OptAmount(doc, "amount", top).value_or(0);
    if (const json* items = List(doc, "items", top)) {
        for (size_t i = 0; i < items->size(); ++i) {
            const std::string at = "items[" + std::to_string(i) + "].";
            const json& v = (*items)[i];
            if (!v.is_object()) Bad(at.substr(0, at.size() - 1), "must be an object");
            r.items.push_back({Text(v, "orderItemId", at), OptInt(v, "quantity", at).value_or(0)});
        }
    }
    return r;
}

service::VoidOrderInput ParseVoidOrderRequest(const std::string& body) {
    const json doc = ParseObject(body);
    const std::string top;
    service::VoidOrderInput r;
    r.reason = Text(doc, "reason", top);
    // Optional here, while ParseVoidPaymentRequest reads the same key as plain text, where an
    // absent user becomes "".
    r.voidedByUserId = OptText(doc, "voidedByUserId", top);
    r.shiftId = Text(doc, "shiftId", top);
    r.note = OptText(doc, "note", top);
    r.idempotencyKey = Text(doc, "idempotencyKey", top);
    return r;
}

service::VoidPaymentInput ParseVoidPaymentRequest(const std::string& body) {
    const json doc = ParseObject(body);
    const std::string top;
    service::VoidPaymentInput r;
    r.shiftId = Text(doc, "shiftId", top);
    r.voidedByUserId = Text(doc, "voidedByUserId", top);
    r.reason = Text(doc, "reason", top);
    r.note = OptText(doc, "note", top);
    r.idempotencyKey = Text(doc, "idempotencyKey", top);
    return r;
}

// Only tests the text. The canonical form is dropped, so the caller still holds the id as it was
// written.
bool IsUuidText(const std::string& text) { return util::CanonicalUuid(text).has_value(); }

}  // namespace kelvora::server::api
