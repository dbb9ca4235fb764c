/*
 * Carries a handheld's table-order request from session to receipt. Each public method first runs
 * Authorize, which must pass before the session's fields are read. A change then trims and checks
 * its input, builds the order, lines or mutation, hashes the request as received, and calls the
 * waiter order service with the device id, key, hash and, except for a new order, the expected
 * revision. Receipt turns the result into the device's answer, and Rethrow turns a failure into a
 * status and code. The service keeps no state of its own between calls.
 */
#include "service/lan_waiter_service.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "security/security.h"
#include "service/interfaces.h"
#include "service/order_pricing.h"
#include "service/order_service.h"
#include "service/waiter_order_service.h"
#include "util/text.h"

namespace kelvora::server::service {
namespace {

using ojson = nlohmann::ordered_json;
using text::Trim;

// Listing needs only the read right; the five changes each ask for the write right.
constexpr const char* kReadKey = "orders.read";
constexpr const char* kWriteKey = "orders.write";

// Codes and the texts that go with them.
constexpr const char* kSessionRequired = "LAN_DEVICE_SESSION_REQUIRED";
constexpr const char* kPermissionDenied = "WAITER_PERMISSION_DENIED";
constexpr const char* kInvalidOrder = "INVALID_WAITER_ORDER";
constexpr const char* kInvalidItem = "INVALID_WAITER_ITEM";
constexpr const char* kInvalidAddon = "INVALID_WAITER_ADDON";
constexpr const char* kInvalidMutation = "INVALID_WAITER_MUTATION";
constexpr const char* kInvalidGuests = "INVALID_GUEST_COUNT";
constexpr const char* kInvalidTable = "INVALID_DESTINATION_TABLE";
constexpr const char* kRemovalReasonRequired = "ITEM_REMOVAL_REASON_REQUIRED";
constexpr const char* kInvalidQuantity = "INVALID_ITEM_QUANTITY";
constexpr const char* kInvalidCancellation = "INVALID_WAITER_CANCELLATION";
// These three are given only by Rethrow, for refusals that come back from the order side; the
// codes above are decided in this layer before any order work starts.
constexpr const char* kRevisionConflict = "ORDER_REVISION_CONFLICT";
constexpr const char* kOrderConflict = "WAITER_ORDER_CONFLICT";
constexpr const char* kOrderRejected = "WAITER_ORDER_REJECTED";

constexpr const char* kSessionText = "a device-bound Companion LAN session is required";
constexpr const char* kPermissionText = "cashier is not allowed to manage table orders";
constexpr const char* kCreateText = "table, guest count, shift, items, and idempotency key are required";
constexpr const char* kItemText = "every waiter item requires a product and positive quantity";
constexpr const char* kAddonText = "every waiter addon requires an ID and positive quantity";
constexpr const char* kAddItemsText = "order, expected revision, items, and idempotency key are required";
constexpr const char* kUpdateText =
    "order, expected revision, idempotency key, and at least one order change are required";
constexpr const char* kItemChangeText = "order, item, expected revision, and idempotency key are required";
constexpr const char* kRemoveWithChangeText = "an item removal cannot also change quantity or notes";
constexpr const char* kRemovalReasonText = "a reason is required to remove an item already sent to the kitchen";
constexpr const char* kItemChangeNeededText = "quantity or item notes are required";
constexpr const char* kCancelText = "order, expected revision, idempotency key, and reason are required";

// Status 422 marks a request refused for its content; the current revision stays 0 because no
// order has been read at this point.
LANWaiterError Unprocessable(const char* code, const std::string& message) { return {422, code, message}; }

// The limit is in bytes, not characters, and callers pass the trimmed key, so a key of blanks only
// is refused as empty.
bool KeyFits(const std::string& key) { return !key.empty() && key.size() <= kMaxWaiterKeyBytes; }

// Compact JSON with the three characters escaped as the hash wants them; a text that is no valid
// UTF-8 cannot be written and fails with the operation's code.
std::string HashOf(const ojson& value, const char* code) {
    std::string dumped;
    try {
        // The dump is strict about UTF-8 and throws on a bad byte, so a malformed text ends as a
        // 422 here and is never hashed in a repaired form.
        dumped = value.dump();
    } catch (const std::exception& e) {
        throw Unprocessable(code, e.what());
    }
    std::string out;
    out.reserve(dumped.size());
    for (char c : dumped) {
        if (c == '<') {
            out += "\\u003c";
        } else if (c == '>') {
            out += "\\u003e";
        } else if (c == '&') {
            out += "\\u0026";
        } else {
            out += c;
        }
    }
    return security::Sha256Hex(out);
}

// Writes the items exactly as sent, without trimming, so a repeat must carry the same bytes to get
// the same hash. The order of the assignments is the order of the keys in the hashed text; moving
// one changes every hash that contains items. A plain item gives {"productId":"p1","quantity":2}.
ojson ItemsValue(const std::vector<LANWaiterItemInput>& items) {
    ojson list = ojson::array();
    for (const auto& item : items) {
        ojson v = ojson::object();
        v["productId"] = item.productId;
        if (item.variantId) v["variantId"] = *item.variantId;
        v["quantity"] = item.quantity;
        // An empty add-on list is written as [] while an absent one leaves the key out, so the two
        // hash differently.
        if (item.addons) {
            ojson addons = ojson::array();
            for (const auto& a : *item.addons) {
                ojson av = ojson::object();
                av["addonId"] = a.addonId;
                av["quantity"] = a.quantity;
                addons.push_back(std::move(av));
            }
            v["addons"] = std::move(addons);
        }
        // Empty notes are left out and hash like absent ones, unlike an empty add-on list.
        if (item.itemNotes && !item.itemNotes->empty()) v["itemNotes"] = *item.itemNotes;
        list.push_back(std::move(v));
    }
    return list;
}

// Binds a change to its target, so the same body sent for another order gets another hash. The
// item id is added only for item changes and has to go in first, since the keys keep their
// insertion order.
ojson Wrapped(const std::string& orderId, ojson request, const std::string* itemId = nullptr) {
    ojson out = ojson::object();
    if (itemId) out["itemId"] = *itemId;
    out["orderId"] = orderId;
    out["request"] = std::move(request);
    return out;
}

// The order lines of the items, in body order; the first bad item or add-on stops.
std::vector<model::OrderItem> WaiterOrderItems(const std::vector<LANWaiterItemInput>& items) {
    std::vector<model::OrderItem> lines;
    for (const auto& in : items) {
        model::OrderItem line;
        line.productId = Trim(in.productId);
        // A quantity missing from the body keeps its default of 0 and is refused here along with
        // blank product ids.
        if (line.productId.empty() || in.quantity < 1) throw Unprocessable(kInvalidItem, kItemText);
        line.variantId = in.variantId;
        line.quantity = in.quantity;
        if (in.itemNotes) {
            // Notes as long as a later change of them may be, no longer.
            if (CharCount(*in.itemNotes) > kMaxItemNotesChars) throw Unprocessable(kInvalidItem, kItemNotesTooLong);
            std::string notes = Trim(*in.itemNotes);
            // Notes of blanks only leave the line without notes instead of storing an empty text.
            if (!notes.empty()) line.itemNotes = notes;
        }
        if (in.addons) {
            for (const auto& a : *in.addons) {
                model::OrderItemAddon addon;
                addon.addonId = Trim(a.addonId);
                // A bad add-on has its own code, so the device can tell it from a bad item; the
                // whole request is refused either way.
                if (addon.addonId.empty() || a.quantity < 1) throw Unprocessable(kInvalidAddon, kAddonText);
                addon.quantity = a.quantity;
                line.addons.push_back(std::move(addon));
            }
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

// A plain, case-sensitive search, so the wording of the order service's messages decides which
// code Rethrow picks.
bool Contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// What the order service's refusals become.
[[noreturn]] void Rethrow(const std::exception& e) {
    // Call this only from inside a catch block: the bare throws below pass on the exception being
    // handled. The revision conflict is tested first because it is also a general conflict whose
    // text contains "revision"; further down it would lose the current revision that the device
    // needs to catch up.
    if (auto* conflict = dynamic_cast<const OrderRevisionConflict*>(&e)) {
        throw LANWaiterError(409, kRevisionConflict, conflict->what(), conflict->Current());
    }
    // An error that already has its status and code passes unchanged. It is itself an Error of
    // kind Invalid, so without this line the mapping below would replace its code.
    if (dynamic_cast<const LANWaiterError*>(&e)) throw;
    // Unexpected failures (the store's, say) are not the device's business: the handler answers
    // them without their text.
    auto* err = dynamic_cast<const Error*>(&e);
    if (!err || (err->kind() != ErrorKind::Invalid && err->kind() != ErrorKind::NotFound &&
                 err->kind() != ErrorKind::Conflict)) {
        throw;
    }
    // The text separates a clash with the order's or table's state (409) from a refused content
    // (422). "table not found", for instance, contains "table" and becomes a 409, although its
    // kind is NotFound.
    const std::string message = e.what();
    if (Contains(message, "idempotency") || Contains(message, "revision") || Contains(message, "table")) {
        throw LANWaiterError(409, kOrderConflict, message);
    }
    throw LANWaiterError(422, kOrderRejected, message);
}

// A replayed call returns an order just as a first one does; only the status tells the device that
// its earlier attempt had already gone through.
LANWaiterOrderReceipt Receipt(CreatedOrder created) {
    return {created.replayed ? kReceiptAlreadyAccepted : kReceiptAccepted, std::move(created.order)};
}

}  // namespace

// Hashes the body without the order wrapper, since a new order has no id yet. Key, table and shift
// are trimmed, so blanks around them do not change the hash.
std::string WaiterCreateHash(const LANWaiterCreateRequest& req) {
    ojson v = ojson::object();
    v["idempotencyKey"] = Trim(req.idempotencyKey);
    v["tableId"] = Trim(req.tableId);
    v["guestCount"] = req.guestCount;
    v["shiftId"] = Trim(req.shiftId);
    // Notes go in as sent, and empty ones are left out, so here no notes and empty notes hash
    // alike.
    if (req.orderNotes && !req.orderNotes->empty()) v["orderNotes"] = *req.orderNotes;
    v["items"] = ItemsValue(req.items);
    return HashOf(v, kInvalidOrder);
}

// Trims the order id itself, so callers may pass it as received.
std::string WaiterAddItemsHash(const std::string& orderId, const LANWaiterAddItemsRequest& req) {
    ojson r = ojson::object();
    r["idempotencyKey"] = Trim(req.idempotencyKey);
    r["expectedRevision"] = req.expectedRevision;
    r["items"] = ItemsValue(req.items);
    return HashOf(Wrapped(Trim(orderId), std::move(r)), kInvalidMutation);
}

// Only the fields present in the request enter the hash; a change of guests alone hashes no notes
// or table key.
std::string WaiterUpdateHash(const std::string& orderId, const LANWaiterUpdateRequest& req) {
    ojson r = ojson::object();
    r["idempotencyKey"] = Trim(req.idempotencyKey);
    r["expectedRevision"] = req.expectedRevision;
    if (req.guestCount) r["guestCount"] = *req.guestCount;
    // Empty notes stay in the hash, unlike on creation, because here they are a change in their
    // own right: notes of blanks only are hashed as "orderNotes":"", while absent notes leave no
    // key.
    if (req.orderNotes) r["orderNotes"] = Trim(*req.orderNotes);
    if (req.tableId) r["tableId"] = Trim(*req.tableId);
    return HashOf(Wrapped(Trim(orderId), std::move(r)), kInvalidMutation);
}

std::string WaiterUpdateItemHash(const std::string& orderId, const std::string& itemId,
                                 const LANWaiterUpdateItemRequest& req) {
    ojson r = ojson::object();
    r["idempotencyKey"] = Trim(req.idempotencyKey);
    r["expectedRevision"] = req.expectedRevision;
    if (req.quantity) r["quantity"] = *req.quantity;
    if (req.itemNotes) r["itemNotes"] = Trim(*req.itemNotes);
    // Written only when true, so a body with remove set to false hashes like one that leaves it
    // out.
    if (req.remove) r["remove"] = true;
    if (req.reason) r["reason"] = Trim(*req.reason);
    // The trimmed id needs a name because Wrapped takes a pointer to it.
    const std::string item = Trim(itemId);
    return HashOf(Wrapped(Trim(orderId), std::move(r), &item), kInvalidMutation);
}

// Differs from the other changes of an existing order in its failure code: a reason that is not
// valid UTF-8 is reported as an invalid cancellation.
std::string WaiterCancelHash(const std::string& orderId, const LANWaiterCancelRequest& req) {
    ojson r = ojson::object();
    r["idempotencyKey"] = Trim(req.idempotencyKey);
    r["expectedRevision"] = req.expectedRevision;
    r["reason"] = Trim(req.reason);
    return HashOf(Wrapped(Trim(orderId), std::move(r)), kInvalidCancellation);
}

// Guards every public method. A missing or incomplete session gives 401 and a staff member without
// the right gives 403. Callers use the principal without a null check afterwards, so this must
// stay their first step.
void LANWaiterService::Authorize(const model::AuthPrincipal* who, const char* permission) {
    if (!who || who->clientKind != model::kClientKindCompanionLAN || who->deviceId.empty() ||
        who->companionLicenseId <= 0 || who->staff.id.empty()) {
        throw LANWaiterError(401, kSessionRequired, kSessionText);
    }
    bool allowed = false;
    try {
        allowed = permissions_.HasPermission(who->licenseId, who->staff.id, permission);
    } catch (const std::exception&) {
        // A failed lookup counts as a refusal: the device gets the same 403 as for a missing
        // right, and nothing is done on an unanswered question.
        allowed = false;
    }
    if (!allowed) throw LANWaiterError(403, kPermissionDenied, kPermissionText);
}

std::vector<model::Order> LANWaiterService::ListActive(const model::AuthPrincipal* who) {
    Authorize(who, kReadKey);
    repository::OrderFilter filter;
    filter.status = {model::kOrderOpen, model::kOrderInProgress};
    std::vector<model::Order> all = orders_.GetFilteredOrders(who->licenseId, filter);
    std::vector<model::Order> out;
    // The filter given to the order service names only the statuses, so counter and curbside
    // orders are dropped here.
    for (auto& o : all) {
        if (o.orderContext == model::kContextTable) out.push_back(std::move(o));
    }
    // The stable sort keeps orders with equal update times in the order the service returned them,
    // so the list does not shuffle between such entries.
    std::stable_sort(out.begin(), out.end(),
                     [](const model::Order& a, const model::Order& b) { return a.updatedAt > b.updatedAt; });
    return out;
}

LANWaiterOrderReceipt LANWaiterService::Create(const model::AuthPrincipal* who, const LANWaiterCreateRequest& req) {
    Authorize(who, kWriteKey);
    const std::string key = Trim(req.idempotencyKey);
    const std::string table = Trim(req.tableId);
    const std::string shift = Trim(req.shiftId);
    // Checks the trimmed values that are used below. A guest count of 0, also the default for a
    // missing one, falls under this general code; only a count above the maximum gets the guest
    // code.
    if (!KeyFits(key) || table.empty() || shift.empty() || req.guestCount < 1 || req.items.empty()) {
        throw Unprocessable(kInvalidOrder, kCreateText);
    }
    if (req.guestCount > kMaxGuests) throw Unprocessable(kInvalidGuests, kGuestCountRange);
    if (req.orderNotes && CharCount(*req.orderNotes) > kMaxOrderNotesChars) {
        throw Unprocessable(kInvalidOrder, kOrderNotesTooLong);
    }
    // Items are checked before the hash is made, so a bad item is reported under its own code and
    // the order side is not called.
    std::vector<model::OrderItem> lines = WaiterOrderItems(req.items);
    // The hash comes from the request, not from the order built below, so fields filled in by the
    // server never influence it.
    const std::string hash = WaiterCreateHash(req);

    model::Order order;
    order.orderType = model::kOrderTypeInShop;
    order.orderChannel = model::kChannelWaiter;
    order.orderContext = model::kContextTable;
    order.tableId = table;
    order.guestCount = req.guestCount;
    order.shiftId = shift;
    if (req.orderNotes) {
        std::string notes = Trim(*req.orderNotes);
        if (!notes.empty()) order.orderNotes = notes;
    }
    // Staff member, store and companion licence come from the session; the request has no field
    // that could name others.
    order.openedByUserId = who->staff.id;
    order.licenseId = model::FlexibleInt(who->licenseId);
    order.companionLicenseId = who->companionLicenseId;
    order.items = std::move(lines);
    try {
        // The device id travels beside the key and the hash, so the order side can tell whose key
        // it is. Rethrow never returns, which is why no return follows the catch.
        return Receipt(waiter_.CreateWaiterOrder(std::move(order), who->deviceId, key, hash));
    } catch (const std::exception& e) {
        Rethrow(e);
    }
}

LANWaiterOrderReceipt LANWaiterService::AddItems(const model::AuthPrincipal* who, const std::string& orderId,
                                                 const LANWaiterAddItemsRequest& req) {
    Authorize(who, kWriteKey);
    const std::string id = Trim(orderId);
    const std::string key = Trim(req.idempotencyKey);
    // Revisions sent by a device start at 1; a missing one keeps its default of 0 and is refused
    // rather than taken as "any revision".
    if (id.empty() || !KeyFits(key) || req.expectedRevision < 1 || req.items.empty()) {
        throw Unprocessable(kInvalidMutation, kAddItemsText);
    }
    std::vector<model::OrderItem> lines = WaiterOrderItems(req.items);
    // The hash function gets the untrimmed id and trims it the same way as above, so both name the
    // same order.
    const std::string hash = WaiterAddItemsHash(orderId, req);
    try {
        return Receipt(waiter_.AddWaiterItems(id, std::move(lines), who->deviceId, key, hash, req.expectedRevision,
                                              who->staff.id, who->companionLicenseId));
    } catch (const std::exception& e) {
        Rethrow(e);
    }
}

LANWaiterOrderReceipt LANWaiterService::Update(const model::AuthPrincipal* who, const std::string& orderId,
                                               const LANWaiterUpdateRequest& req) {
    Authorize(who, kWriteKey);
    const std::string id = Trim(orderId);
    const std::string key = Trim(req.idempotencyKey);
    // At least one field must be present. Empty notes count as a change, so a request can consist
    // of them alone.
    if (id.empty() || !KeyFits(key) || req.expectedRevision < 1 ||
        (!req.guestCount && !req.orderNotes && !req.tableId)) {
        throw Unprocessable(kInvalidMutation, kUpdateText);
    }
    if (req.guestCount && (*req.guestCount < 1 || *req.guestCount > kMaxGuests)) {
        throw Unprocessable(kInvalidGuests, kGuestCountRange);
    }
    // Fields absent from the request stay unset in the mutation, which keeps "not mentioned" apart
    // from "set to empty".
    WaiterOrderMutation m;
    m.kind = kWaiterKindMetadata;
    m.guestCount = req.guestCount;
    if (req.orderNotes) m.orderNotes = Trim(*req.orderNotes);
    if (req.tableId) {
        m.tableId = Trim(*req.tableId);
        // A table that is given must name one: blanks only are refused here, so this path cannot
        // take an order off its table.
        if (m.tableId->empty()) throw Unprocessable(kInvalidTable, kDestinationRequired);
    }
    const std::string hash = WaiterUpdateHash(orderId, req);
    m.staffId = who->staff.id;
    m.companionLicenseId = who->companionLicenseId;
    try {
        return Receipt(waiter_.MutateWaiterOrder(id, who->deviceId, key, hash, req.expectedRevision, m));
    } catch (const std::exception& e) {
        Rethrow(e);
    }
}

LANWaiterOrderReceipt LANWaiterService::UpdateItem(const model::AuthPrincipal* who, const std::string& orderId,
                                                   const std::string& itemId, const LANWaiterUpdateItemRequest& req) {
    Authorize(who, kWriteKey);
    const std::string id = Trim(orderId);
    const std::string item = Trim(itemId);
    const std::string key = Trim(req.idempotencyKey);
    if (id.empty() || item.empty() || !KeyFits(key) || req.expectedRevision < 1) {
        throw Unprocessable(kInvalidMutation, kItemChangeText);
    }
    WaiterOrderMutation m;
    // Removal and change exclude each other. A removal carries a reason and neither quantity nor
    // notes, and a change needs at least one of those two; the kind chosen here tells the order
    // side which of them it is.
    if (req.remove) {
        if (req.quantity || req.itemNotes) throw Unprocessable(kInvalidMutation, kRemoveWithChangeText);
        if (!req.reason || Trim(*req.reason).empty()) {
            throw Unprocessable(kRemovalReasonRequired, kRemovalReasonText);
        }
        m.kind = kWaiterKindRemoveItem;
    } else {
        if (!req.quantity && !req.itemNotes) throw Unprocessable(kInvalidMutation, kItemChangeNeededText);
        m.kind = kWaiterKindUpdateItem;
    }
    // Allows 1 to 999 inclusive. A quantity of 0 is refused instead of read as a removal, which
    // has its own flag and needs a reason.
    if (req.quantity && (*req.quantity < 1 || *req.quantity > 999)) {
        throw Unprocessable(kInvalidQuantity, kItemQuantityRange);
    }
    m.itemId = item;
    m.quantity = req.quantity;
    if (req.itemNotes) m.itemNotes = Trim(*req.itemNotes);
    // The reason is passed on for a plain change too, and it is part of the hash in both cases.
    if (req.reason) m.reason = Trim(*req.reason);
    const std::string hash = WaiterUpdateItemHash(orderId, itemId, req);
    m.staffId = who->staff.id;
    m.companionLicenseId = who->companionLicenseId;
    try {
        return Receipt(waiter_.MutateWaiterOrder(id, who->deviceId, key, hash, req.expectedRevision, m));
    } catch (const std::exception& e) {
        Rethrow(e);
    }
}

LANWaiterOrderReceipt LANWaiterService::Cancel(const model::AuthPrincipal* who, const std::string& orderId,
                                               const LANWaiterCancelRequest& req) {
    Authorize(who, kWriteKey);
    const std::string id = Trim(orderId);
    const std::string key = Trim(req.idempotencyKey);
    const std::string reason = Trim(req.reason);
    // The reason is tested after trimming, so blanks only count as none.
    if (id.empty() || !KeyFits(key) || req.expectedRevision < 1 || reason.empty()) {
        throw Unprocessable(kInvalidCancellation, kCancelText);
    }
    const std::string hash = WaiterCancelHash(orderId, req);
    WaiterOrderMutation m;
    // Cancelling goes through the same mutation call as the other changes, so it too depends on
    // the expected revision and can be repeated under its key.
    m.kind = kWaiterKindCancel;
    m.reason = reason;
    m.staffId = who->staff.id;
    m.companionLicenseId = who->companionLicenseId;
    try {
        return Receipt(waiter_.MutateWaiterOrder(id, who->deviceId, key, hash, req.expectedRevision, m));
    } catch (const std::exception& e) {
        Rethrow(e);
    }
}

}  // namespace kelvora::server::service
