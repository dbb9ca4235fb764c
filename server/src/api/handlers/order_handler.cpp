/*
 * Turns HTTP requests about orders into calls on the order, payment, edit and refund services, and
 * their results into JSON replies. The list handlers only build a filter and hand it to Filtered,
 * which streams the orders in batches. The write handlers check path ids and body first, then call
 * a service inside a try block whose failures go to AnswerRefusal. Creation runs in two steps:
 * PrepareCreateOrder parses and prices, leaves its result in the request's locals, and CreateOrder
 * picks it up or parses the body itself. RegisterOrderRoutes ties paths, permission guards and
 * handlers together.
 */
#include "api/handlers/order_handler.h"

#include <any>
#include <memory>
#include <nlohmann/json.hpp>

#include "api/guards.h"
#include "api/handler_support.h"
#include "api/order_request.h"
#include "api/page_query.h"
#include "api/reply_stream.h"
#include "api/response.h"
#include "model/online_order_key.h"
#include "security/security.h"
#include "util/error.h"
#include "util/log.h"
#include "util/stored_time.h"
#include "util/text.h"
#include "util/time_text.h"

namespace kelvora::server::api {
namespace {

using nlohmann::json;

constexpr const char* kOnlineNeedsOnline = "Online order ID requires an online pickup or delivery order";
constexpr const char* kInvalidOnlineId = "Invalid online order ID";
constexpr const char* kDeliveryFeeRule = "Delivery fee requires an online delivery order";
constexpr const char* kKeyTooLong = "idempotencyKey must be at most 128 characters";
// Longest creation scope in bytes, prefix included; TillCreationDevice switches to a hash above
// it.
constexpr size_t kMaxCreationDevice = 64;

// Orders read, serialised and sent at a time: a few hundred kilobytes of text.
constexpr size_t kListBatch = 256;

// An RFC 3339 date-time with a zone offset, as the storage text filters compare against.
std::optional<std::string> StorageTimeOf(const std::string& text) {
    // The shortest accepted form is 20 characters, such as 2024-01-02T03:04:05Z, with the T at
    // index 10. A bare date of 10 characters stops at the length test, which must come first so
    // that text[10] is in range.
    if (text.size() < 20 || (text[10] != 'T' && text[10] != 't')) return std::nullopt;
    auto t = timetext::ParseStoredTime(text);
    if (!t) return std::nullopt;
    // Writing the parsed time out again gives one spelling for filters that compare text, however
    // the client wrote it. An empty result means unusable input, and the callers differ on it:
    // ListOrders leaves the bound unset, ListCustomerOrdersPage answers 400.
    return timetext::ToStorage(*t);
}

// The creation scope of the till's own keyed orders: the session's device, hashed when its id
// would not fit the column.
std::string TillCreationDevice(const Context& ctx) {
    const model::AuthPrincipal* who = ctx.GetAuthMeta();
    std::string device = who ? who->deviceId : "";
    std::string scope = std::string(service::kTillCreationPrefix) + device;
    // A scope of exactly 64 bytes is kept as it is, one of 65 is replaced. The replacement depends
    // on the device id alone, so a repeat from the same device gets the same scope and its key
    // still matches.
    if (scope.size() > kMaxCreationDevice) {
        scope = std::string(service::kTillCreationPrefix) + security::HashToken(device).substr(0, 32);
    }
    return scope;
}

// The signed-in staff member of the request; empty without one.
std::string SignedInStaff(const Context& ctx) {
    const model::AuthPrincipal* who = ctx.GetAuthMeta();
    return who ? who->staff.id : std::string();
}

// The actor a refund or void records is the staff member the token belongs to, never one the body
// names: a body that names any actor has it replaced, one that names none is refused as before.
void ActAsSignedInStaff(const Context& ctx, std::string& actor) {
    // With staff u3 signed in, a body naming u7 is recorded as u3, while a body with only blanks
    // stays as sent and is left for the service to refuse. Without a signed-in staff member the
    // body's actor stays unchanged.
    const std::string staff = SignedInStaff(ctx);
    if (!staff.empty() && !text::Trim(actor).empty()) actor = staff;
}

// Maps the request onto an unsaved order. Prices are taken as sent, and the bill number and
// creation key are not set here, since CreateOrder adds them afterwards. PrepareCreateOrder and
// CreateOrder both build through it, so the lines priced ahead are mapped in the same way as the
// lines written; AddOrderItems uses it for the lines alone.
model::Order BuildOrder(const CreateOrderRequest& req, int64_t store) {
    model::Order o;
    o.customerId = req.customerId;
    o.orderType = req.orderType;
    o.orderChannel = req.orderChannel;
    o.orderContext = req.orderContext;
    o.tableId = req.tableId;
    o.openedByUserId = req.openedByUserId;
    o.shiftId = req.shiftId;
    o.orderNotes = req.orderNotes;
    o.deliveryPersonId = req.deliveryPersonId;
    o.licenseId = model::FlexibleInt(store);
    // The optional amounts are copied only when the body carried them; otherwise the model's own
    // default stays in place.
    if (req.guestCount) o.guestCount = *req.guestCount;
    if (req.discountAmount) o.discountAmount = *req.discountAmount;
    if (req.roundingAmount) o.roundingAmount = *req.roundingAmount;
    if (req.deliveryFee) o.deliveryFee = *req.deliveryFee;
    o.items.reserve(req.items.size());
    for (const auto& in : req.items) {
        model::OrderItem item;
        item.productId = in.productId;
        item.variantId = in.variantId;
        item.quantity = in.quantity;
        item.price = in.price;
        for (const auto& a : in.addons) {
            model::OrderItemAddon addon;
            addon.addonId = a.Target();
            addon.quantity = a.quantity;
            item.addons.push_back(std::move(addon));
        }
        o.items.push_back(std::move(item));
    }
    return o;
}

// Keeps the order of the payments in the body. An empty list gives an empty result, so an order
// can be created without a payment.
std::vector<service::OrderPaymentInput> BuildPayments(const CreateOrderRequest& req) {
    std::vector<service::OrderPaymentInput> out;
    for (const auto& p : req.payments) {
        service::OrderPaymentInput in;
        in.amount = p.amount;
        in.tenderAmount = p.tenderAmount;
        in.paymentMethod = p.paymentMethod;
        in.transactionRef = p.transactionRef;
        in.takenByUserId = p.takenByUserId;
        // A payment without a shift takes the order's: with order shift s1, a payment sent with an
        // empty shift is recorded under s1, one sent with s2 keeps s2. AddPayment has no such
        // fallback.
        in.shiftId = p.shiftId.empty() ? req.shiftId : p.shiftId;
        in.note = p.note;
        out.push_back(std::move(in));
    }
    return out;
}

// A creation's body as read, and its lines as priced, before its write.
struct PreparedOrderCreation {
    // Kept with the prices so that CreateOrder works from the very request that was priced and
    // need not parse the body again.
    CreateOrderRequest request;
    std::optional<service::PricedAhead> ahead;
};
// Name of the request local between the two creation steps. The value under it must be a
// shared_ptr to const PreparedOrderCreation, because any_cast matches the exact type and throws on
// another.
constexpr const char* kPreparedCreationLocal = "order_creation_prepared";

}  // namespace

// Common end of the list routes: finds the store, then streams its matching orders as one JSON
// list.
void OrderHandler::Filtered(Context& ctx, const repository::OrderFilter& filter) {
    auto store = RequireLicense(ctx);
    if (!store) return;
    // A store's order history runs to tens of thousands of orders and a hundred megabytes of text:
    // it is read a batch at a time from one snapshot (beside the writer), so the client can show
    // the first orders while the rest is on its way.
    StreamJsonList(
        ctx,
        [this, store = *store, filter](auto&& onBatch) {
            // Store and filter are captured by value, so reading does not depend on the caller's
            // local filter. Batches hold at most kListBatch orders and are passed straight on,
            // which keeps the whole history out of memory.
            orders_.ForEachFiltered(store, filter, kListBatch, [&](std::vector<model::Order>& batch) { onBatch(batch); });
        },
        [](std::string& text, const model::Order& o) { text += DumpJson(model::ToJson(o)); });
}

// The status is passed on as sent, as a set of one. A date that StorageTimeOf cannot use leaves
// its bound unset and the request goes on, where the customer page would refuse it.
void OrderHandler::ListOrders(Context& ctx) {
    repository::OrderFilter filter;
    if (ctx.HasQuery("status")) filter.status = {ctx.Query("status")};
    filter.startDate = StorageTimeOf(ctx.Query("startDate"));
    filter.endDate = StorageTimeOf(ctx.Query("endDate"));
    Filtered(ctx, filter);
}

void OrderHandler::ListActiveOrders(Context& ctx) {
    repository::OrderFilter f;
    // Two conditions together: the order is still being worked on and is not yet paid. An order in
    // progress that has been paid therefore drops out of this list.
    f.status = {model::kOrderOpen, model::kOrderInProgress};
    f.notPaymentStatus = model::kOrderPaid;
    Filtered(ctx, f);
}

void OrderHandler::ListDeliveryOrders(Context& ctx) {
    repository::OrderFilter f;
    f.orderType = {model::kOrderTypeDelivery};
    Filtered(ctx, f);
}

void OrderHandler::ListTakeawayOrders(Context& ctx) {
    repository::OrderFilter f;
    // Takeaway in the path is the pickup order type in the model.
    f.orderType = {model::kOrderTypePickup};
    Filtered(ctx, f);
}

void OrderHandler::ListTableOrders(Context& ctx) {
    repository::OrderFilter f;
    // Selected by order type, not by whether a table id is set.
    f.orderType = {model::kOrderTypeInShop};
    Filtered(ctx, f);
}

void OrderHandler::ListSales(Context& ctx) {
    repository::OrderFilter f;
    // Refunded and voided orders are asked for along with the paid ones, so a sale stays in this
    // list after it has been reversed.
    f.paymentStatus = {model::kOrderPaid, model::kOrderPaymentRefunded, model::kOrderPaymentVoided};
    Filtered(ctx, f);
}

void OrderHandler::GetMostOrderedItems(Context& ctx) {
    auto store = RequireLicense(ctx);
    if (!store) return;
    // Stays at 10 unless the query holds a whole number. A missing or non-numeric text makes stoll
    // throw, as does one too large for the type, and the empty catch keeps the default instead of
    // failing the request.
    int64_t limit = 10;
    try {
        size_t used = 0;
        const std::string text = ctx.Query("limit");
        int64_t v = std::stoll(text, &used, 10);
        // stoll stops at the first character it cannot use: for 12abc it returns 12 with used at
        // 2, and since the text has 5 characters the limit remains 10.
        if (used == text.size()) limit = v;
    } catch (const std::exception&) {
    }
    try {
        json out = json::array();
        for (const auto& item : orders_.GetMostOrderedItems(*store, limit)) out.push_back(model::ToJson(item));
        response::JSON(ctx, 200, std::move(out));
    } catch (const std::exception& e) {
        AnswerInternalFailure(ctx, "reading the most ordered items failed", e);
    }
}

void OrderHandler::ListCustomerOrdersPage(Context& ctx) {
    auto store = RequireLicense(ctx);
    if (!store) return;
    const std::string customerId = ctx.Param("id");
    if (customerId.empty()) return response::Error(ctx, 400, "Customer ID is required");
    auto paging = ReadPageQuery(ctx, 10);
    if (!paging) return response::Error(ctx, 400, kPagingMessage);
    repository::CustomerOrderPageQuery q;
    q.page = paging->page;
    q.pageSize = paging->pageSize;
    // An absent bound is left open, but one that is present and unusable is refused, so the client
    // never gets a wider range than it asked for.
    if (ctx.HasQuery("from")) {
        q.from = StorageTimeOf(ctx.Query("from"));
        if (!q.from) return response::Error(ctx, 400, "Invalid from date");
    }
    if (ctx.HasQuery("to")) {
        q.to = StorageTimeOf(ctx.Query("to"));
        if (!q.to) return response::Error(ctx, 400, "Invalid to date");
    }
    // Compares parsed times, not the texts. Both optionals are set only after the same query texts
    // were parsed, so the dereferences rely on the two blocks above. Equal times are refused too:
    // the end must lie at least a step after the start.
    if (q.from && q.to &&
        *timetext::ParseStoredTime(ctx.Query("to")) <= *timetext::ParseStoredTime(ctx.Query("from"))) {
        return response::Error(ctx, 400, "To date must be after from date");
    }
    try {
        auto page = orders_.ListCustomerOrdersPage(*store, customerId, q);
        json items = json::array();
        for (const auto& s : page.items) items.push_back(model::ToJson(s));
        // Page and page size are reported from the service's result, not echoed from the query.
        response::JSON(ctx, 200,
                       json{{"items", std::move(items)},
                            {"total", page.total},
                            {"page", page.page},
                            {"pageSize", page.pageSize}});
    } catch (const std::exception& e) {
        AnswerInternalFailure(ctx, "listing a customer's orders failed", e);
    }
}

void OrderHandler::GetOrder(Context& ctx) {
    const std::string id = ctx.Param("id");
    if (id.empty()) return response::Error(ctx, 400, "Order ID is required");
    try {
        response::JSON(ctx, 200, model::ToJson(orders_.GetByID(id)));
    } catch (const std::exception& e) {
        // A missing order is recognised by the exact exception text. If the service wrapped or
        // reworded that message, the reply would turn from not found into an internal failure.
        if (std::string(e.what()) == kRecordNotFound) return response::NotFound(ctx, "Order");
        AnswerInternalFailure(ctx, "reading an order failed", e);
    }
}

// Sends no reply of its own. Whatever keeps it from finishing leaves the local unset, and
// CreateOrder then runs its own checks and gives the answer.
void OrderHandler::PrepareCreateOrder(Context& ctx) {
    auto store = ctx.GetLicenseID();
    // Without a store there is nothing to price for; CreateOrder's RequireLicense deals with that
    // case.
    if (!store || *store == 0) return;
    auto prepared = std::make_shared<PreparedOrderCreation>();
    prepared->request = ParseCreateOrderRequest(ctx.Body());  // a faulty body is answered by CreateOrder
    // Prices the order without its bill number and creation key, which CreateOrder sets later on
    // an order it builds anew.
    prepared->ahead = orders_.PriceAhead(BuildOrder(prepared->request, *store));
    // Stored last, so an exception from parsing or pricing leaves no half-filled entry behind. The
    // conversion to a pointer to const is needed: CreateOrder casts to exactly that type.
    ctx.SetLocal(kPreparedCreationLocal, std::shared_ptr<const PreparedOrderCreation>(std::move(prepared)));
}

// Checks the request, fills in the creation key and has the order written together with its first
// payments. The checks before the write answer 400 themselves; what the service throws goes to
// AnswerRefusal.
void OrderHandler::CreateOrder(Context& ctx) {
    auto store = RequireLicense(ctx);
    if (!store) return;
    std::shared_ptr<const PreparedOrderCreation> prepared;
    if (const std::any* local = ctx.Local(kPreparedCreationLocal)) {
        prepared = std::any_cast<std::shared_ptr<const PreparedOrderCreation>>(*local);
    }
    CreateOrderRequest parsed;
    // Reached when the preparation stopped early or threw. Parsing the same body again makes its
    // error appear here, where it can be logged and answered.
    if (!prepared) {
        try {
            parsed = ParseCreateOrderRequest(ctx.Body());
        } catch (const std::exception& e) {
            log::Line(std::string("CreateOrder BodyParser error: ") + e.what());
            return response::Error(ctx, 400, std::string("Invalid request body: ") + e.what());
        }
    }
    // Binds to one of the two requests without copying. Both prepared and parsed must stay alive
    // to the end of the function, since req is still read for the payments.
    const CreateOrderRequest& req = prepared ? prepared->request : parsed;
    // An empty online order id counts as none, so such an order is treated as the till's own.
    const bool online = req.onlineOrderId && !req.onlineOrderId->empty();
    if (online) {
        if (req.orderChannel != model::kChannelOnline ||
            (req.orderType != model::kOrderTypePickup && req.orderType != model::kOrderTypeDelivery)) {
            return response::Error(ctx, 400, kOnlineNeedsOnline);
        }
        // Must stay ahead of the key derivation below, which uses the result of OnlineOrderKeyOf
        // without testing it.
        if (!IsUuidText(*req.onlineOrderId)) return response::Error(ctx, 400, kInvalidOnlineId);
    }
    // Applies as soon as a fee is sent, even 0: a pickup order with fee 0 is refused, while an
    // order without the field passes. For an online delivery with its id, the range runs from 0 to
    // kMaxDeliveryFee, both ends allowed.
    if (req.deliveryFee && (*req.deliveryFee < 0 || *req.deliveryFee > kMaxDeliveryFee ||
                            req.orderType != model::kOrderTypeDelivery || req.orderChannel != model::kChannelOnline ||
                            !online)) {
        return response::Error(ctx, 400, kDeliveryFeeRule);
    }
    // The online order id takes precedence: when both are sent, idempotencyKey is ignored and its
    // length is not checked. An empty key means the order is not keyed, so a repeat of it is not
    // recognised by key.
    const bool keyed = !online && req.idempotencyKey && !req.idempotencyKey->empty();
    if (keyed && req.idempotencyKey->size() > kMaxIdempotencyKey) return response::Error(ctx, 400, kKeyTooLong);

    // Ids and sizes only: the body carries customer data.
    log::Line("CreateOrder parsed customerId=" + (req.customerId ? text::ForLog(*req.customerId) : "<nil>") +
              " items=" + std::to_string(req.items.size()) + " payments=" + std::to_string(req.payments.size()) +
              " bodyBytes=" + std::to_string(ctx.Body().size()));

    model::Order order = BuildOrder(req, *store);
    if (online) {
        // The id as sent is the bill number; the key is one for every way of writing the id.
        const auto key = model::OnlineOrderKeyOf(*req.onlineOrderId);
        // The creation device is one fixed value for online orders, unlike the till's own keys, so
        // the same online order is recognised whichever till takes it over.
        order.sourceBillNumber = *req.onlineOrderId;
        order.creationDeviceId = model::kOnlineCreationDevice;
        order.creationIdempotencyKey = key->key;
        order.creationRequestHash = key->requestHash;
    } else if (keyed) {
        order.creationDeviceId = TillCreationDevice(ctx);
        order.creationIdempotencyKey = *req.idempotencyKey;
        // Device and key find an earlier order; this hash of the request's canonical form tells
        // whether the repeat has the same content.
        order.creationRequestHash = security::HashToken("till-order:" + req.canonical);
    }
    try {
        // Points into prepared without owning it, so prepared must outlive the call below. Null
        // when the preparation did not finish or had no prices to offer.
        const service::PricedAhead* ahead = prepared && prepared->ahead ? &*prepared->ahead : nullptr;
        auto created = orders_.CreateWithPayments(std::move(order), BuildPayments(req), ahead);
        // The status is 201 for a repeat as well: the stored order is answered just like a new
        // one.
        response::JSON(ctx, 201, model::ToJson(created.order));
    } catch (const std::exception& e) {
        AnswerRefusal(ctx, e);
    }
}

// Takes a payment on an existing order. The store is handed over with the order id, and the reply
// is whatever the payment service returns, not the payment built here.
void OrderHandler::AddPayment(Context& ctx) {
    auto store = RequireLicense(ctx);
    if (!store) return;
    const std::string id = ctx.Param("id");
    if (id.empty()) return response::Error(ctx, 400, "Order ID is required");
    CreateOrderPayment body;
    try {
        body = ParseCreatePaymentRequest(ctx.Body());
    } catch (const std::exception&) {
        // The parser's text is not passed to the client here, unlike in the creation and edit
        // routes.
        return response::Error(ctx, 400, "Invalid request body");
    }
    model::Payment payment;
    payment.amount = body.amount;
    payment.tenderAmount = body.tenderAmount;
    payment.paymentMethod = body.paymentMethod;
    payment.transactionRef = body.transactionRef;
    payment.takenByUserId = body.takenByUserId;
    payment.shiftId = body.shiftId;  // as sent: no default here
    payment.note = body.note;
    try {
        response::JSON(ctx, 200, model::ToJson(payments_.AddPayment(*store, id, std::move(payment))));
    } catch (const std::exception& e) {
        AnswerRefusal(ctx, e);
    }
}

void OrderHandler::UpdateOrder(Context& ctx) {
    const std::string id = ctx.Param("id");
    if (id.empty()) return response::Error(ctx, 400, "Order ID is required");
    service::UpdateOrderRequest req;
    try {
        req = ParseUpdateOrderRequest(ctx.Body());
    } catch (const std::exception& e) {
        return response::Error(ctx, 400, std::string("Invalid request body: ") + e.what());
    }
    // Null when the handler was built with the two-argument constructor. The test comes after
    // parsing, so a faulty body is answered 400 whether or not the service is there.
    if (!edits_) return AnswerInternalFailure(ctx, "editing orders", std::runtime_error("no edit service"));
    try {
        response::JSON(ctx, 200, model::ToJson(edits_->UpdateOrder(id, req)));
    } catch (const std::exception& e) {
        AnswerRefusal(ctx, e);
    }
}

void OrderHandler::UpdateOrderStatus(Context& ctx) {
    const std::string id = ctx.Param("id");
    if (id.empty()) return response::Error(ctx, 400, "Order ID is required");
    std::string status;
    try {
        status = ParseUpdateStatusRequest(ctx.Body());
    } catch (const std::exception& e) {
        log::Line(std::string("UpdateOrderStatus BodyParser error: ") + e.what());
        return response::Error(ctx, 400, std::string("Invalid request body: ") + e.what());
    }
    if (!edits_) return AnswerInternalFailure(ctx, "changing an order's status", std::runtime_error("no edit service"));
    try {
        // The result is not read back; the client gets a fixed message and has to fetch the order
        // to see its new state.
        edits_->UpdateStatus(id, status);
        response::JSON(ctx, 200, json{{"message", "Order status updated successfully"}});
    } catch (const std::exception& e) {
        AnswerRefusal(ctx, e);
    }
}

void OrderHandler::AddOrderItems(Context& ctx) {
    const std::string id = ctx.Param("id");
    if (id.empty()) return response::Error(ctx, 400, "Order ID is required");
    std::vector<CreateOrderItem> body;
    try {
        body = ParseOrderItems(ctx.Body());
    } catch (const std::exception& e) {
        log::Line(std::string("AddOrderItems BodyParser error: ") + e.what());
        return response::Error(ctx, 400, std::string("Invalid request body: ") + e.what());
    }
    if (!edits_) return AnswerInternalFailure(ctx, "adding order items", std::runtime_error("no edit service"));
    // An otherwise empty creation request, filled only so that BuildOrder can map the lines and
    // their addons just as it does for a new order.
    CreateOrderRequest lines;
    lines.items = std::move(body);
    try {
        // Store 0 never reaches the service: it goes into the temporary order, of which only the
        // items are passed on.
        edits_->AddItems(id, BuildOrder(lines, 0).items);
        response::JSON(ctx, 200, json{{"message", "Items added successfully"}});
    } catch (const std::exception& e) {
        AnswerRefusal(ctx, e);
    }
}

void OrderHandler::VoidPayment(Context& ctx) {
    auto store = RequireLicense(ctx);
    if (!store) return;
    const std::string id = ctx.Param("id");
    const std::string paymentId = ctx.Param("paymentId");
    if (id.empty() || paymentId.empty()) return response::Error(ctx, 400, "Order ID and payment ID are required");
    service::VoidPaymentInput in;
    try {
        in = ParseVoidPaymentRequest(ctx.Body());
    } catch (const std::exception&) {
        return response::Error(ctx, 400, "Invalid request body");
    }
    // Has to run before the service call, so that the void is recorded under the staff member of
    // the token.
    ActAsSignedInStaff(ctx, in.voidedByUserId);
    if (!refunds_) return AnswerInternalFailure(ctx, "voiding a payment", std::runtime_error("no refund service"));
    try {
        response::JSON(ctx, 200, model::ToJson(refunds_->VoidPayment(*store, id, paymentId, in)));
    } catch (const std::exception& e) {
        AnswerRefusal(ctx, e);
    }
}

void OrderHandler::RefundOrder(Context& ctx) {
    auto store = RequireLicense(ctx);
    if (!store) return;
    const std::string id = ctx.Param("id");
    if (id.empty()) return response::Error(ctx, 400, "Order ID is required");
    service::RefundOrderInput in;
    try {
        in = ParseRefundOrderRequest(ctx.Body());
    } catch (const std::exception&) {
        return response::Error(ctx, 400, "Invalid request body");
    }
    // Same rule as for a payment void: the name in the body only shows that an actor was given,
    // the token decides who it is.
    ActAsSignedInStaff(ctx, in.createdByUserId);
    if (!refunds_) return AnswerInternalFailure(ctx, "refunding an order", std::runtime_error("no refund service"));
    try {
        response::JSON(ctx, 200, model::ToJson(refunds_->RefundOrder(*store, id, in)));
    } catch (const std::exception& e) {
        AnswerRefusal(ctx, e);
    }
}

void OrderHandler::VoidOrder(Context& ctx) {
    auto store = RequireLicense(ctx);
    if (!store) return;
    const std::string id = ctx.Param("id");
    if (id.empty()) return response::Error(ctx, 400, "Order ID is required");
    service::VoidOrderInput in;
    try {
        in = ParseVoidOrderRequest(ctx.Body());
    } catch (const std::exception&) {
        return response::Error(ctx, 400, "Invalid request body");
    }
    // The order void names its actor optionally: the signed-in staff member whenever there is one.
    if (const std::string staff = SignedInStaff(ctx); !staff.empty()) in.voidedByUserId = staff;
    // Tested before the pointer is used; the two-argument constructor leaves it null.
    if (!refunds_) return AnswerInternalFailure(ctx, "voiding an order", std::runtime_error("no refund service"));
    try {
        response::JSON(ctx, 200, model::ToJson(refunds_->VoidOrder(*store, id, in)));
    } catch (const std::exception& e) {
        AnswerRefusal(ctx, e);
    }
}

// The route functions keep references to the handler, and the guards are made from a reference to
// the permission service, so both must outlive the routes.
void RegisterOrderRoutes(RouteGroup& group, OrderHandler& handler, service::PermissionService& permissions) {
    auto read = [&permissions] { return RequirePermission(permissions, kOrderReadPermission); };
    auto write = [&permissions] { return RequirePermission(permissions, kOrderWritePermission); };
    // Wraps a member function as a plain route function. The member pointer is captured by value
    // because it is a parameter that ends with this call; the handler is captured by reference.
    auto to = [&handler](void (OrderHandler::*fn)(Context&)) {
        return [&handler, fn](Context& ctx) { (handler.*fn)(ctx); };
    };
    group.Get("/orders", read(), to(&OrderHandler::ListOrders));
    group.Get("/orders/active", read(), to(&OrderHandler::ListActiveOrders));
    group.Get("/orders/delivery", read(), to(&OrderHandler::ListDeliveryOrders));
    group.Get("/orders/takeaway", read(), to(&OrderHandler::ListTakeawayOrders));
    group.Get("/orders/table", read(), to(&OrderHandler::ListTableOrders));
    group.Get("/orders/sales", read(), to(&OrderHandler::ListSales));
    group.Get("/orders/most-ordered", read(), to(&OrderHandler::GetMostOrderedItems));
    group.Get("/orders/customer/:id/page", read(), to(&OrderHandler::ListCustomerOrdersPage));
    group.Get("/orders/:id", read(), to(&OrderHandler::GetOrder));
    // PrepareCreateOrder is attached as the step before the commit, which keeps parsing and
    // pricing out of the write itself.
    group.Post("/orders", write(), to(&OrderHandler::CreateOrder))
        .SharedCommit()
        .BeforeCommit(to(&OrderHandler::PrepareCreateOrder))
        .Answers(201);
    group.Post("/orders/:id/payments", write(), to(&OrderHandler::AddPayment)).SharedCommit();
    // Edits, status changes, refunds and voids.
    auto refund = [&permissions] { return RequirePermission(permissions, kOrderRefundPermission); };
    // Used for voiding a whole order only; voiding a single payment goes by the refund permission.
    auto voids = [&permissions] { return RequirePermission(permissions, kOrderVoidPermission); };
    group.Put("/orders/:id", write(), to(&OrderHandler::UpdateOrder)).SharedCommit();
    group.Patch("/orders/:id", write(), to(&OrderHandler::PatchOrder)).SharedCommit();
    group.Patch("/orders/:id/status", write(), to(&OrderHandler::UpdateOrderStatus)).SharedCommit();
    group.Post("/orders/:id/items", write(), to(&OrderHandler::AddOrderItems)).SharedCommit();
    group.Post("/orders/:id/payments/:paymentId/void", refund(), to(&OrderHandler::VoidPayment)).SharedCommit();
    group.Post("/orders/:id/refunds", refund(), to(&OrderHandler::RefundOrder)).SharedCommit();
    group.Post("/orders/:id/void", voids(), to(&OrderHandler::VoidOrder)).SharedCommit();
}

}  // namespace kelvora::server::api
