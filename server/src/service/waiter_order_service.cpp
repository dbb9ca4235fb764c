/*
 * Applies the changes that waiters' devices send for unpaid table orders, so that a repeated
 * request takes effect once and a stale one is refused. Creation goes to OrderService; added items
 * and the other mutations are checked for form, packed into a Request and run through Apply. Apply
 * opens one transaction, looks for an earlier mutation under the same device and key, checks the
 * order's state and revision, runs the change and records it before the commit. Each change calls
 * WriteRevision exactly once, and its ticket, table or stock syncs come afterwards because they
 * work from stored data.
 */
#include "service/waiter_order_service.h"

#include "db/database.h"
#include "repository/kitchen_repository.h"
#include "repository/order_repository.h"
#include "repository/payment_repository.h"
#include "repository/table_repository.h"
#include "service/kitchen_ticket_hook.h"
#include "service/order_pricing.h"
#include "service/order_settlement.h"
#include "service/order_stock_booking.h"
#include "service/order_stock_ledger.h"
#include "service/order_table_link.h"
#include "util/text.h"
#include "util/time_text.h"

namespace kelvora::server::service {
namespace {

using repository::WaiterColumnValue;
using repository::WaiterOrderColumn;

constexpr size_t kMaxReasonChars = 500;
constexpr int64_t kMaxWaiterQuantity = 999;

std::string Lower(const std::string& s) { return text::Lower(text::Trim(s)); }

// A trimmed reason of 1 to 500 characters, else the error.
std::string RequireReason(const std::optional<std::string>& reason, const char* error) {
    std::string r = reason ? text::Trim(*reason) : "";
    if (r.empty() || CharCount(r) > kMaxReasonChars) throw InvalidError(error);
    return r;
}

// Lets blank text be stored as null instead of an empty string.
std::optional<std::string> NoneWhenEmpty(std::string s) {
    if (s.empty()) return std::nullopt;
    return s;
}

}  // namespace

// Counts UTF-8 characters by skipping continuation bytes, those of the form 10xxxxxx. "Aé" is 41
// C3 A9: 41 and C3 are counted, A9 masks to 80 and is not, so the result is 2.
size_t CharCount(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s) {
        if ((c & 0xc0) != 0x80) ++n;
    }
    return n;
}

// The first failed check decides the error, so a completed order that is also paid is reported by
// its status. Apply calls this before every change.
void EnsureWaiterOrderMutable(const model::Order& o) {
    if (o.status == model::kOrderCompleted || o.status == model::kOrderCancelled || o.status == model::kOrderVoided) {
        throw InvalidError("cannot modify order in '" + o.status + "' status");
    }
    if (!o.refundStatus.empty() && o.refundStatus != model::kRefundNone) {
        throw InvalidError("cannot modify a refunded order");
    }
    if (o.orderContext != model::kContextTable) throw InvalidError(kWaiterNeedsTable);
    if (o.paidAmount != 0 || o.paymentStatus != model::kOrderUnpaid) throw InvalidError(kWaiterAfterPayment);
}

// The trimmed input that Apply checks and records. Both callers fill it with braces by position,
// and the first six members are all strings, so reordering them would swap values without a
// compile error.
struct WaiterOrderService::Request {
    std::string orderId, deviceId, key, hash, mutationType, staffId;
    std::optional<std::string> reason;
    // The order revision the device worked from; both callers require it to be above zero.
    int64_t expected = 0;
    int64_t companionLicenseId = 0;
};

WaiterOrderService::WaiterOrderService(db::Database& db, OrderService& orders, repository::OrderRepository& orderStore,
                                       repository::ProductRepository& products,
                                       repository::OrderRefundRepository& refunds, repository::TableRepository& tables,
                                       repository::TaxRepository& taxes, repository::KitchenRepository& kitchen,
                                       StoreAccountSource store)
    : db_(db),
      orders_(orders),
      orderStore_(orderStore),
      products_(products),
      refunds_(refunds),
      tables_(tables),
      taxes_(taxes),
      kitchen_(kitchen),
      store_(std::move(store)) {}

CreatedOrder WaiterOrderService::CreateWaiterOrder(model::Order order, const std::string& deviceId,
                                                   const std::string& key, const std::string& requestHash) {
    const std::string device = text::Trim(deviceId);
    const std::string k = text::Trim(key);
    // Apply compares hashes exactly, so case and outer spaces are removed here and in the other
    // entry points.
    const std::string hash = Lower(requestHash);
    if (device.empty() || k.empty() || hash.empty()) throw InvalidError(kWaiterCreateRequired);
    order.deviceId = device;
    order.creationDeviceId = device;
    order.creationIdempotencyKey = k;
    order.creationRequestHash = hash;
    // The lowest expected revision the other methods accept is 1, so a new order can be changed at
    // once.
    order.revision = 1;
    return orders_.CreateWithPayments(std::move(order), {});
}

CreatedOrder WaiterOrderService::AddWaiterItems(const std::string& orderId, std::vector<model::OrderItem> lines,
                                                const std::string& deviceId, const std::string& key,
                                                const std::string& requestHash, int64_t expectedRevision,
                                                const std::string& staffId, int64_t companionLicenseId) {
    Request r{text::Trim(orderId), text::Trim(deviceId), text::Trim(key), Lower(requestHash), kWaiterAddItems,
              text::Trim(staffId), std::nullopt, expectedRevision, companionLicenseId};
    // Called only so that a missing store account is reported before incomplete arguments; Apply
    // fetches the number again.
    RequireStoreAccount(store_);
    if (r.orderId.empty() || lines.empty() || r.deviceId.empty() || r.key.empty() || r.hash.empty() ||
        r.staffId.empty() || r.expected <= 0 || r.companionLicenseId <= 0) {
        throw InvalidError(kWaiterAddRequired);
    }
    // The order of steps matters: the lines are priced before they are stored, and Resettle reads
    // the stored lines to build the new totals. The captures by reference are valid because Apply
    // runs the callback before it returns.
    return Apply(r, [&](int64_t store, model::Order& order) {
        OrderPricer(db_, products_, taxes_).PrepareItems(store, order.id, lines);
        orderStore_.AddItems(store, order.id, lines);
        Resettle(store, order.id);
        WriteRevision(store, order.id, r.expected, {});
        SyncTickets(store, order.id);
    });
}

CreatedOrder WaiterOrderService::MutateWaiterOrder(const std::string& orderId, const std::string& deviceId,
                                                   const std::string& key, const std::string& requestHash,
                                                   int64_t expectedRevision, const WaiterOrderMutation& mutation) {
    WaiterOrderMutation m = mutation;
    m.kind = text::Trim(m.kind);
    m.itemId = text::Trim(m.itemId);
    Request r{text::Trim(orderId), text::Trim(deviceId), text::Trim(key), Lower(requestHash), m.kind,
              text::Trim(m.staffId), std::nullopt, expectedRevision, m.companionLicenseId};
    // The record gets null for a blank reason, while m.reason stays as sent. A reason of two
    // spaces therefore passes the presence checks below and is refused later by RequireReason.
    if (m.reason) r.reason = NoneWhenEmpty(text::Trim(*m.reason));
    RequireStoreAccount(store_);
    // The key limit is in bytes, unlike the note and reason limits, which go through CharCount.
    if (r.orderId.empty() || r.deviceId.empty() || r.key.empty() || r.key.size() > kMaxWaiterKeyBytes ||
        r.hash.empty() || r.expected <= 0 || r.staffId.empty() || r.companionLicenseId <= 0) {
        throw InvalidError(kWaiterMutateRequired);
    }
    m.staffId = r.staffId;
    if (m.kind == kWaiterKindCancel) {
        if (!m.reason) throw InvalidError(kCancelReasonRequired);
        return Apply(r, [&](int64_t store, model::Order& o) { ApplyCancellation(store, o, r.expected, m); });
    }
    if (m.kind == kWaiterKindMetadata) {
        if (!m.guestCount && !m.orderNotes && !m.tableId) throw InvalidError(kMetadataRequired);
        return Apply(r, [&](int64_t store, model::Order& o) { ApplyMetadata(store, o, r.expected, m); });
    }
    if (m.kind == kWaiterKindRemoveItem) {
        if (m.itemId.empty() || !m.reason) throw InvalidError(kRemoveRequired);
        return Apply(r, [&](int64_t store, model::Order& o) { ApplyItem(store, o, r.expected, m, true); });
    }
    if (m.kind == kWaiterKindUpdateItem) {
        if (m.itemId.empty() || (!m.quantity && !m.itemNotes)) throw InvalidError(kUpdateItemRequired);
        return Apply(r, [&](int64_t store, model::Order& o) { ApplyItem(store, o, r.expected, m, false); });
    }
    // An unknown kind ends here, before a transaction is opened.
    throw InvalidError(kInvalidWaiterKind);
}

// Runs one change at most once per device and key. The change callback gets the order as it was
// before the change, and an exception from it skips both the mutation record and the commit.
CreatedOrder WaiterOrderService::Apply(const Request& r, const std::function<void(int64_t, model::Order&)>& change) {
    const int64_t store = RequireStoreAccount(store_);
    db::Transaction tx(db_);
    std::optional<model::CompanionOrderMutation> earlier;
    try {
        earlier = orderStore_.FindCompanionMutation(store, r.deviceId, r.key);
    } catch (const std::exception& e) {
        // Not found is the normal case, a key used for the first time; other failures must not
        // pass for it, or a repeat could be applied twice.
        if (!IsRecordNotFound(e)) throw;
    }
    if (earlier) {
        // A repeat must match in hash, order and type. It is answered before the state and
        // revision checks, because the first run has already moved the revision and may have
        // cancelled the order. The reply holds the order as it stands now, which may include later
        // changes.
        if (earlier->requestHash == r.hash && earlier->orderId == r.orderId && earlier->mutationType == r.mutationType) {
            return {orderStore_.GetByID(store, r.orderId), true};
        }
        throw InvalidError(kWaiterKeyReused);
    }

    model::Order order = orderStore_.GetByID(store, r.orderId);
    EnsureWaiterOrderMutable(order);
    // If the device worked from revision 3 and the order is now at 5, the change is refused with
    // both numbers.
    if (order.revision != r.expected) throw OrderRevisionConflict(r.expected, order.revision);
    change(store, order);

    model::CompanionOrderMutation record;
    record.licenseId = store;
    record.deviceId = r.deviceId;
    record.idempotencyKey = r.key;
    record.requestHash = r.hash;
    record.mutationType = r.mutationType;
    record.orderId = r.orderId;
    record.staffId = r.staffId;
    record.companionLicenseId = r.companionLicenseId;
    record.reason = r.reason;
    record.expectedRevision = r.expected;
    // With an expected revision of 4 this records 5, which relies on the change having gone
    // through WriteRevision once.
    record.resultRevision = r.expected + 1;
    record.createdAt = timetext::NowStorage();
    // Stored in the same transaction as the change, so one commit covers both.
    orderStore_.CreateCompanionMutation(record);

    // The earlier copy predates the change, so the order is read again, still inside the
    // transaction.
    model::Order stored = orderStore_.GetByID(store, r.orderId);
    tx.commit();
    return {std::move(stored), false};
}

// A waiter order carries no payment (EnsureWaiterOrderMutable), so after a change of its lines it
// owes its whole net total: totals again, refunds as recorded, unpaid with the balance due.
void WaiterOrderService::Resettle(int64_t store, const std::string& orderId) {
    // The order held by the caller lacks the line changes just stored, so totals must start from a
    // fresh read.
    model::Order o = orderStore_.GetByID(store, orderId);
    ApplyOrderTotals(o, GetTaxMethod(db_));
    ApplyOrderRefundState(o, refunds_.SumByOrder(store, orderId).totalAmount);
    o.paidAmount = 0;
    o.changeAmount = 0;
    o.paymentStatus = model::kOrderUnpaid;
    // Taken after the totals and refund steps: a net total of 1200 gives paid 0 and balance 1200.
    o.balanceAmount = o.netTotalAmount;
    // With nothing left to pay the order gets an end time, unless it already has one.
    if (o.netTotalAmount == 0 && !o.endTime) o.endTime = timetext::NowStorage();
    orderStore_.Update(store, o);
}

// Apply compared the revision on the row it read; this makes the write itself conditional. Any row
// count but 1 is a conflict and aborts the change. An empty column list is valid and is used when
// the other data has been written already.
void WaiterOrderService::WriteRevision(int64_t store, const std::string& orderId, int64_t expected,
                                       const std::vector<WaiterColumnValue>& columns) {
    if (orderStore_.UpdateAtRevision(store, orderId, expected, columns) != 1) throw Error(ErrorKind::Conflict, kRevisionChanged);
}

// Does nothing when no ticket hook is set. The order passed on carries only its id, so a hook must
// read anything else it needs from the store.
void WaiterOrderService::SyncTickets(int64_t store, const std::string& orderId) {
    if (!tickets_) return;
    model::Order ref;
    ref.id = orderId;
    tickets_->SyncOrderTicketsTx(store, ref);
}

void WaiterOrderService::SyncStock(int64_t store, const std::string& orderId) {
    db::Transaction tx(db_);  // a savepoint of the change's transaction
    TransactionOrderStockLedger ledger(tx);
    // Works from the order store, so the caller must have written the new lines or status first.
    SyncOrderInventoryTx(orderStore_, refunds_, ledger, store, orderId);
    tx.commit();
}

// Checks every field that was sent before the single write, so a bad table id leaves the guest
// count and notes untouched. Fields that are absent are not in the column list.
void WaiterOrderService::ApplyMetadata(int64_t store, model::Order& order, int64_t expected,
                                       const WaiterOrderMutation& m) {
    std::vector<WaiterColumnValue> columns;
    if (m.guestCount) {
        RequireGuestCount(m.guestCount);
        columns.push_back({WaiterOrderColumn::GuestCount, db::Int(*m.guestCount)});
    }
    if (m.orderNotes) {
        // The length is taken before trimming, so outer spaces count towards the limit. Blank
        // notes within it clear the column.
        if (CharCount(*m.orderNotes) > kMaxOrderNotesChars) throw InvalidError(kOrderNotesTooLong);
        columns.push_back({WaiterOrderColumn::OrderNotes, db::Opt(NoneWhenEmpty(text::Trim(*m.orderNotes)))});
    }
    if (m.tableId) {
        const std::string table = text::Trim(*m.tableId);
        if (table.empty()) throw InvalidError(kDestinationRequired);
        // The order refers to its table: name a table the store does not have before the write.
        try {
            tables_.GetTableByID(store, table);
        } catch (const std::exception& e) {
            if (IsRecordNotFound(e)) throw NotFoundError("table not found");
            throw;
        }
        columns.push_back({WaiterOrderColumn::TableId, db::Text(table)});
    }
    // After a move from table A to B the order read back names only B, so A is kept here for
    // SyncOrderTable.
    const std::optional<std::string> previousTable = order.tableId;
    WriteRevision(store, order.id, expected, columns);
    SyncTickets(store, order.id);
    SyncOrderTable(tables_, store, orderStore_.GetByID(store, order.id), previousTable);
}

// Removes or changes one line, then brings totals, revision, stock and tickets into step with the
// stored lines. The line must belong to this order, and a line whose kitchen ticket is served is
// locked.
void WaiterOrderService::ApplyItem(int64_t store, model::Order& order, int64_t expected, const WaiterOrderMutation& m,
                                   bool remove) {
    const model::OrderItem* found = nullptr;
    for (const auto& item : order.items) {
        if (item.id == m.itemId) found = &item;
    }
    if (!found) throw NotFoundError();
    const model::OrderItem line = *found;
    try {
        if (kitchen_.GetTicketByOrderItem(store, line.id).status == model::kTicketServed) {
            throw InvalidError(kServedItemLocked);
        }
    } catch (const std::exception& e) {
        // A line without a ticket may be changed. The served error is thrown inside the try as
        // well and leaves through this rethrow.
        if (!IsRecordNotFound(e)) throw;
    }

    if (remove) {
        // Only the check matters here; Apply stores the reason with the mutation record.
        RequireReason(m.reason, kRemovalReason);
        // An order keeps at least one line: with two lines one may go, with one the removal is
        // refused.
        if (order.items.size() < 2) throw InvalidError(kLastItem);
        orderStore_.RemoveItem(store, order.id, line.id);
    } else {
        if (m.itemNotes && CharCount(*m.itemNotes) > kMaxItemNotesChars) throw InvalidError(kItemNotesTooLong);
        if (m.quantity) {
            if (*m.quantity < 1 || *m.quantity > kMaxWaiterQuantity) throw InvalidError(kItemQuantityRange);
            // Going from 3 to 2 needs a reason, going from 3 to 4 does not. Zero is already
            // refused by the range check, since removal is a kind of its own.
            if (*m.quantity < line.quantity) RequireReason(m.reason, kReductionReason);
            model::OrderItem next;
            next.id = line.id;
            next.orderId = order.id;
            next.productId = line.productId;
            next.variantId = line.variantId;
            next.quantity = *m.quantity;
            next.price = 0;  // the catalogue price of the moment
            // Absent notes keep the present ones, while blank notes clear them.
            next.itemNotes = m.itemNotes ? NoneWhenEmpty(text::Trim(*m.itemNotes)) : line.itemNotes;
            next.discountAmount = line.discountAmount;
            next.licenseId = model::FlexibleInt(store);
            for (const auto& a : line.addons) {
                model::OrderItemAddon addon;
                addon.addonId = a.addonId;
                // Each add-on takes the line's new quantity: when a line goes from 2 to 5, its
                // add-ons are sent to pricing with 5.
                addon.quantity = *m.quantity;
                next.addons.push_back(std::move(addon));
            }
            std::vector<model::OrderItem> priced{std::move(next)};
            OrderPricer(db_, products_, taxes_).PrepareItems(store, order.id, priced);
            orderStore_.RewriteItem(store, order.id, priced.front());
        } else {
            // Without a quantity the notes must be present, because MutateWaiterOrder refuses an
            // update that has neither. The line is not priced again on this path.
            orderStore_.UpdateItemNotes(store, order.id, line.id, NoneWhenEmpty(text::Trim(*m.itemNotes)));
        }
    }
    Resettle(store, order.id);
    WriteRevision(store, order.id, expected, {});
    SyncStock(store, order.id);
    SyncTickets(store, order.id);
}

void WaiterOrderService::ApplyCancellation(int64_t store, model::Order& order, int64_t expected,
                                           const WaiterOrderMutation& m) {
    const std::string reason = RequireReason(m.reason, kCancellationReason);
    // One timestamp serves both columns, so the end time and the cancellation time are equal.
    const std::string now = timetext::NowStorage();
    // Status, times, staff id and reason go into one conditional write, so a revision conflict
    // leaves none of them behind.
    WriteRevision(store, order.id, expected,
                  {{WaiterOrderColumn::Status, db::Text(model::kOrderCancelled)},
                   {WaiterOrderColumn::EndTime, db::Text(now)},
                   {WaiterOrderColumn::CancelledAt, db::Text(now)},
                   {WaiterOrderColumn::CancelledByUserId, db::Text(m.staffId)},
                   {WaiterOrderColumn::CancellationReason, db::Text(reason)}});
    // Runs after the status is written, so the stock step finds the order already cancelled.
    SyncStock(store, order.id);
    SyncTickets(store, order.id);
    // The table did not change, so there is no previous one to pass.
    SyncOrderTable(tables_, store, orderStore_.GetByID(store, order.id), std::nullopt);
}

}  // namespace kelvora::server::service
