/*
 * Changes existing orders: adds lines, rewrites header, lines and payments together, stores a
 * header, or moves the status. Each operation resolves the store account, reads the order inside
 * its own transaction, checks that the change is allowed, and commits last, so an exception on the
 * way leaves before the commit. Steps that depend on the order's money state work on the order
 * returned by the recalculation, not on the one read at the start. The kitchen hook and the
 * payment service are optional and are tested before use.
 */
#include "service/order_edit_service.h"

#include <algorithm>
#include <set>

#include "db/database.h"
#include "repository/customer_repository.h"
#include "repository/order_repository.h"
#include "repository/payment_repository.h"
#include "repository/product_repository.h"
#include "repository/shift_repository.h"
#include "repository/table_repository.h"
#include "repository/tax_repository.h"
#include "service/kitchen_ticket_hook.h"
#include "service/order_pricing.h"
#include "service/order_settlement.h"
#include "service/order_stock_booking.h"
#include "service/order_stock_ledger.h"
#include "service/order_table_link.h"
#include "service/shift_totals.h"
#include "util/text.h"
#include "util/time_text.h"

namespace kelvora::server::service {
namespace {

bool OneOf(const std::string& value, std::initializer_list<const char*> allowed) {
    return std::any_of(allowed.begin(), allowed.end(), [&](const char* a) { return value == a; });
}

// These three statuses are final: neither the edits nor a status change here leads out of them.
bool Finished(const std::string& status) {
    return OneOf(status, {model::kOrderCompleted, model::kOrderCancelled, model::kOrderVoided});
}

// A reference given as empty text clears it: the stored column refers to another record.
std::optional<std::string> Reference(const std::string& given) {
    if (given.empty()) return std::nullopt;
    return given;
}

// Copies only what the request states about each line and add-on. The result is not ready to
// store; it has to go through PrepareItems first.
std::vector<model::OrderItem> BuildLines(const std::vector<EditOrderLine>& lines) {
    std::vector<model::OrderItem> out;
    out.reserve(lines.size());
    for (const auto& in : lines) {
        model::OrderItem item;
        item.productId = in.productId;
        item.variantId = in.variantId;
        item.quantity = in.quantity;
        item.price = in.price;
        for (const auto& a : in.addons) {
            model::OrderItemAddon addon;
            addon.addonId = a.addonId;
            addon.quantity = a.quantity;
            item.addons.push_back(std::move(addon));
        }
        out.push_back(std::move(item));
    }
    return out;
}

// Keeps an end time that is already there, so it is not moved by a later step.
void SetEndTimeUnlessSet(model::Order& order) {
    if (!order.endTime || order.endTime->empty()) order.endTime = timetext::NowStorage();
}

}  // namespace

std::string ModifyRefusedForStatus(const std::string& status) {
    return "cannot modify order in '" + status + "' status";
}

std::string StatusChangeRefusedFor(const std::string& status) {
    return "cannot change status of a " + status + " order";
}

// Carries both numbers as fields as well as in the text, so a caller can pass on the current
// revision without parsing. Expected 3 against current 5 reads "order revision conflict: expected
// 3, current 5".
OrderRevisionConflict::OrderRevisionConflict(int64_t expected, int64_t current)
    : Error(ErrorKind::Conflict, "order revision conflict: expected " + std::to_string(expected) + ", current " +
                                     std::to_string(current)),
      expected_(expected),
      current_(current) {}

// Refuses finished orders and those with a refund on record; an empty refund status counts as
// none. Pass the order as read in the current transaction, otherwise the answer may already be out
// of date.
void EnsureOrderEditable(const model::Order& order) {
    if (Finished(order.status)) throw InvalidError(ModifyRefusedForStatus(order.status));
    if (!order.refundStatus.empty() && order.refundStatus != model::kRefundNone) {
        throw InvalidError(kModifyRefundedOrder);
    }
}

OrderEditService::OrderEditService(db::Database& db, repository::OrderRepository& orders,
                                   repository::ProductRepository& products, repository::PaymentRepository& payments,
                                   repository::OrderRefundRepository& refunds, repository::ShiftRepository& shifts,
                                   repository::TableRepository& tables, repository::TaxRepository& taxes,
                                   repository::CustomerRepository& customers, StoreAccountSource store)
    : db_(db),
      orders_(orders),
      products_(products),
      paymentRows_(payments),
      refunds_(refunds),
      shifts_(shifts),
      tables_(tables),
      taxes_(taxes),
      customers_(customers),
      store_(std::move(store)) {}

// Empty input is refused before a transaction is opened.
void OrderEditService::AddItems(const std::string& orderId, std::vector<model::OrderItem> items) {
    const int64_t store = RequireStoreAccount(store_);
    if (orderId.empty()) throw InvalidError(kOrderIdRequired);
    if (items.empty()) throw InvalidError(kItemsRequired);

    db::Transaction tx(db_);
    model::Order order = orders_.GetByID(store, orderId);
    EnsureOrderEditable(order);
    // Pricing comes before the insert because the lines are stored as it leaves them.
    OrderPricer(db_, products_, taxes_).PrepareItems(store, order.id, items);
    orders_.AddItems(store, order.id, items);
    // The order read above does not know the new lines, so the state is worked out again and the
    // kitchen gets that result.
    model::Order settled = RecalculateOrderState(db_, orders_, paymentRows_, refunds_, store, order.id);
    if (kitchen_) kitchen_->SyncOrderTicketsTx(store, settled);
    tx.commit();
}

model::Order OrderEditService::UpdateOrder(const std::string& orderId, const UpdateOrderRequest& req) {
    const int64_t store = RequireStoreAccount(store_);
    if (orderId.empty()) throw InvalidError(kOrderIdRequired);
    // An empty payment list counts as none, so it passes even where no payment service is set; a
    // filled one is refused then, before anything is read or written.
    const bool withPayments = req.payments && !req.payments->empty();
    if (withPayments && !payments_) throw InvalidError(kPaymentsNotAccepted);

    db::Transaction tx(db_);
    model::Order order = orders_.GetByID(store, orderId);
    EnsureOrderEditable(order);
    // Kept before the header is overwritten: the table check and the table sync at the end both
    // need the old value.
    const std::optional<std::string> previousTable = order.tableId;

    // Every header check runs before anything is written.
    using namespace model;
    // For type, channel and context an empty text means "leave as it is", so only a given value is
    // checked.
    if (!req.orderType.empty() && !OneOf(req.orderType, {kOrderTypePickup, kOrderTypeInShop, kOrderTypeDelivery})) {
        throw InvalidError(kInvalidOrderType);
    }
    if (!req.orderChannel.empty() && !OneOf(req.orderChannel, {kChannelPOS, kChannelWaiter, kChannelOnline,
                                                               kChannelQR, kChannelKiosk, kChannelThirdParty})) {
        throw InvalidError(kInvalidOrderChannel);
    }
    if (!req.orderContext.empty() &&
        !OneOf(req.orderContext, {kContextTable, kContextCounter, kContextCurbside})) {
        throw InvalidError(kInvalidOrderContext);
    }
    RequireGuestCount(req.guestCount);
    if (req.items) RequireLineCount(req.items->size());
    // An absent field keeps the stored value. For customer, table and delivery person an empty
    // text removes the link, whereas empty notes are stored as empty text.
    if (req.customerId) order.customerId = Reference(*req.customerId);
    if (req.tableId) order.tableId = Reference(*req.tableId);
    if (req.orderNotes) order.orderNotes = *req.orderNotes;
    if (req.deliveryPersonId) order.deliveryPersonId = Reference(*req.deliveryPersonId);
    if (req.guestCount) order.guestCount = *req.guestCount;
    if (req.discountAmount) order.discountAmount = *req.discountAmount;
    if (req.roundingAmount) order.roundingAmount = *req.roundingAmount;
    if (!req.orderType.empty()) order.orderType = req.orderType;
    if (!req.orderChannel.empty()) order.orderChannel = req.orderChannel;
    if (!req.orderContext.empty()) order.orderContext = req.orderContext;
    // A table the store does not have is named before the save would fail on the reference.
    if (order.tableId && order.tableId != previousTable) {
        try {
            tables_.GetTableByID(store, *order.tableId);
        } catch (const std::exception& e) {
            if (IsRecordNotFound(e)) throw NotFoundError("table not found");
            throw;
        }
    }
    orders_.Update(store, order);

    // A given list replaces the whole set of lines; without one the lines stay untouched.
    if (req.items) {
        std::vector<model::OrderItem> lines = BuildLines(*req.items);
        OrderPricer(db_, products_, taxes_).PrepareItems(store, order.id, lines);
        orders_.ReplaceItems(store, order.id, lines);
    }
    if (withPayments) {
        // The payments are checked against what the rewritten order owes, not what it owed before.
        model::Order current = RecalculateOrderState(db_, orders_, paymentRows_, refunds_, store, order.id);
        // Each payment is copied because a missing shift is filled in with the order's own before
        // it is booked.
        for (OrderPaymentInput payment : *req.payments) {
            if (text::Trim(payment.shiftId).empty()) payment.shiftId = current.shiftId;
            payments_->AddPaymentTx(tx, store, current, payment);
        }
    }

    // Runs again even after the recalculation above, since the payments booked in between change
    // what is paid.
    model::Order settled = RecalculateOrderState(db_, orders_, paymentRows_, refunds_, store, order.id);
    if (kitchen_) kitchen_->SyncOrderTicketsTx(store, settled);

    // Collects each shift whose money this edit may touch. A set syncs each one once: with the
    // order on s1 and refunds touching s1 and s2, two shifts are updated.
    std::set<std::string> shiftIds;
    if (!settled.shiftId.empty()) shiftIds.insert(settled.shiftId);
    SettlementStores stores{db_, orders_, paymentRows_, refunds_, shifts_, customers_};
    NonCashReconciliation nonCash = ReconcileOrderNonCashRefundsTx(stores, store, settled);
    // The order returned by the non-cash step replaces the earlier one, so the cash adjustment
    // below starts from its result.
    settled = std::move(nonCash.order);
    for (const auto& id : nonCash.shiftIds) {
        if (!id.empty()) shiftIds.insert(id);
    }
    const std::string adjusted = ReconcileOrderCashAdjustmentTx(shifts_, store, settled);
    if (!adjusted.empty()) shiftIds.insert(adjusted);
    // An edit that leaves the order fully paid completes it, and a completed order holds the stock
    // of its lines; for any other order this books nothing.
    TransactionOrderStockLedger ledger(tx);
    SyncOrderInventoryTx(orders_, refunds_, ledger, store, order.id);
    // Shift totals follow the payments and both reconciliations, so that they include the rows
    // those steps wrote.
    for (const auto& id : shiftIds) SyncShiftAggregates(shifts_, paymentRows_, store, id);
    SyncOrderTable(tables_, store, settled, previousTable);

    // Read again inside the transaction, so the caller gets the order as stored after all the
    // steps above.
    model::Order stored = orders_.GetByID(store, order.id);
    tx.commit();
    return stored;
}

void OrderEditService::Update(model::Order& order) {
    const int64_t store = RequireStoreAccount(store_);
    if (order.id.empty()) throw InvalidError(kOrderIdRequired);
    db::Transaction tx(db_);
    // The check reads the stored order, not the one passed in, so a changed status in the argument
    // cannot open a finished order for editing. Only the order itself is written here; no totals,
    // stock, kitchen or table step follows.
    EnsureOrderEditable(orders_.GetByID(store, order.id));
    orders_.Update(store, order);
    tx.commit();
}

void OrderEditService::UpdateStatus(const std::string& orderId, const std::string& status) {
    const int64_t store = RequireStoreAccount(store_);
    if (orderId.empty()) throw InvalidError(kOrderIdRequired);
    if (status.empty()) throw InvalidError(kStatusRequired);
    using namespace model;
    if (!OneOf(status, {kOrderOpen, kOrderInProgress, kOrderCompleted, kOrderCancelled, kOrderVoided})) {
        throw InvalidError(kInvalidOrderStatus);
    }

    db::Transaction tx(db_);
    model::Order order = orders_.GetByID(store, orderId);
    // Tested before the target status, so a finished order is reported as such whatever was asked
    // for.
    if (Finished(order.status)) throw InvalidError(StatusChangeRefusedFor(order.status));
    // Voided is a known status, so it passes the check above and gets its own message here instead
    // of being called invalid.
    if (status == kOrderVoided) throw InvalidError(kUseVoidEndpoint);
    if (status == kOrderCancelled) {
        // An order with money on it cannot be cancelled this way, because this path gives nothing
        // back.
        if (order.paidAmount > 0) throw InvalidError(kCancelWithPayments);
        SetEndTimeUnlessSet(order);
    } else if (status == kOrderCompleted) {
        // A comped or fully discounted order (lines, grand total 0) owes nothing and completes
        // like a paid one; an order without lines has nothing to complete.
        const bool owesNothing = order.grandTotal == 0 && order.refundedAmount == 0 && !order.items.empty();
        if (order.paymentStatus != kOrderPaid && !owesNothing) throw InvalidError(kCompleteUnpaid);
        SetEndTimeUnlessSet(order);
    } else {
        // Open and in progress are running states, so an end time left on the order is removed.
        order.endTime.reset();
    }

    order.status = status;
    // The new status must be stored before the stock sync, which is given only the order's id and
    // not this changed copy.
    orders_.Update(store, order);
    TransactionOrderStockLedger ledger(tx);
    SyncOrderInventoryTx(orders_, refunds_, ledger, store, order.id);
    if (kitchen_) kitchen_->SyncOrderTicketsTx(store, order);
    // The table does not change here, so the current one is also passed as the previous one.
    SyncOrderTable(tables_, store, order, order.tableId);
    tx.commit();
}

}  // namespace kelvora::server::service
