/*
 * Checks, numbers, prices and stores new orders, and passes order reads on to the repository. Both
 * public creation methods end in CreateIn, which validates first and then does its database work
 * in one transaction: replay lookup, shift check, numbers, pricing, insert, kitchen tickets,
 * table, payments and stock. The steps build on each other, since totals need priced lines and
 * payments need a stored order. The kitchen hook, payment taker and ahead pricer are optional
 * pointers that are null until set, so each is tested before its use or before the work that leads
 * to it.
 */
#include "service/order_service.h"

#include <algorithm>
#include <chrono>

#include "db/database.h"
#include "repository/product_repository.h"
#include "repository/shift_repository.h"
#include "repository/table_repository.h"
#include "repository/tax_repository.h"
#include "service/kitchen_ticket_hook.h"
#include "service/order_pricing.h"
#include "service/order_stock_booking.h"
#include "service/order_stock_ledger.h"
#include "service/order_table_link.h"
#include "service/shift_guard.h"
#include "util/error.h"
#include "util/text.h"
#include "util/time_text.h"
#include "util/uuid.h"

namespace kelvora::server::service {
namespace {

bool OneOf(const std::string& value, std::initializer_list<const char*> allowed) {
    return std::any_of(allowed.begin(), allowed.end(), [&](const char* a) { return value == a; });
}

// Device id, key and request hash count only together. If one is absent or empty the order is
// treated as unkeyed, so no earlier order is looked up and a repeat creates another order.
bool HasCreationKey(const model::Order& o) {
    return o.creationDeviceId && !o.creationDeviceId->empty() && o.creationIdempotencyKey &&
           !o.creationIdempotencyKey->empty() && o.creationRequestHash && !o.creationRequestHash->empty();
}

}  // namespace

// Looks at the given fields alone and changes nothing, so CreateIn can run it before it assigns an
// id or opens the transaction.
void ValidateNewOrder(const model::Order& o) {
    using namespace model;
    if (o.orderType.empty()) throw InvalidError(kOrderTypeRequired);
    if (!OneOf(o.orderType, {kOrderTypePickup, kOrderTypeInShop, kOrderTypeDelivery})) {
        throw InvalidError(kInvalidOrderType);
    }
    if (o.orderChannel.empty()) throw InvalidError(kOrderChannelRequired);
    if (!OneOf(o.orderChannel, {kChannelPOS, kChannelWaiter, kChannelOnline, kChannelQR, kChannelKiosk,
                                kChannelThirdParty})) {
        throw InvalidError(kInvalidOrderChannel);
    }
    if (o.orderContext.empty()) throw InvalidError(kOrderContextRequired);
    if (!OneOf(o.orderContext, {kContextTable, kContextCounter, kContextCurbside})) {
        throw InvalidError(kInvalidOrderContext);
    }
    if (o.openedByUserId.empty()) throw InvalidError(kOpenedByRequired);
    // A shift id made of blanks counts as missing. The trimmed text is used for this test alone;
    // the order keeps its id as given.
    if (text::Trim(o.shiftId).empty()) throw InvalidError(kShiftIdRequired);
    if (o.licenseId.value() == 0) throw InvalidError(kLicenseIdRequired);
    if (o.items.empty()) throw InvalidError(kItemsRequired);
    RequireLineCount(o.items.size());
    RequireGuestCount(o.guestCount);
}

OrderService::OrderService(db::Database& db, repository::OrderRepository& orders,
                           repository::ProductRepository& products, repository::OrderRefundRepository& refunds,
                           repository::ShiftRepository& shifts, repository::TableRepository& tables,
                           repository::TaxRepository& taxes, StoreAccountSource store)
    : db_(db),
      orders_(orders),
      products_(products),
      refunds_(refunds),
      shifts_(shifts),
      tables_(tables),
      taxes_(taxes),
      store_(std::move(store)) {}

void OrderService::Create(model::Order& order) {
    // No ahead result is passed, so the lines are priced inside the write. CreateIn works on the
    // caller's own record, which is how the id, numbers and totals reach it.
    CreatedOrder created = CreateIn(order, {}, nullptr);
    (void)created;
}

CreatedOrder OrderService::CreateWithPayments(model::Order order, const std::vector<OrderPaymentInput>& payments,
                                              const PricedAhead* ahead) {
    // The order was taken by value, so the caller's copy stays as it was and the outcome is read
    // from the returned record.
    return CreateIn(order, payments, ahead);
}

std::optional<PricedAhead> OrderService::PriceAhead(const model::Order& order) const {
    // An order without lines or with more than kMaxOrderLines is not worth a pooled connection, so
    // it goes to the creation unpriced.
    if (!ahead_ || order.items.empty() || order.items.size() > kMaxOrderLines) return std::nullopt;
    return ahead_->Price(order);
}

CreatedOrder OrderService::CreateIn(model::Order& order, const std::vector<OrderPaymentInput>& payments,
                                    const PricedAhead* ahead) {
    ValidateNewOrder(order);
    // The id is set before the lines are prepared because each line carries it as its order id.
    if (order.id.empty()) order.id = util::NewUUIDv4();
    if (!payments.empty() && !payments_) throw InvalidError(kPaymentsNotAccepted);
    const int64_t store = order.licenseId.value();

    // Usable answers true only to the holder of the writer, so the ahead result is judged after
    // this transaction has begun, not before.
    db::Transaction tx(db_);
    if (HasCreationKey(order)) {
        try {
            // A match returns before any number is drawn or payment taken, so a repeated request
            // cannot charge the order twice.
            model::Order earlier = orders_.FindByCreationKey(store, *order.creationDeviceId, *order.creationIdempotencyKey);
            if (earlier.creationRequestHash != order.creationRequestHash) {
                // rfind with position 0 tests for a prefix: "till:3" matches, while "my-till:3"
                // does not.
                const bool till = order.creationDeviceId->rfind(kTillCreationPrefix, 0) == 0;
                throw InvalidError(till ? kTillKeyReused : kWaiterKeyReused);
            }
            return {std::move(earlier), true};  // nothing written; the transaction ends unused
        } catch (const std::exception& e) {
            // Only a missing record lets the creation go on. Other errors, the key conflict thrown
            // above among them, leave through here.
            if (!IsRecordNotFound(e)) throw;
        }
    }

    // Comes after the replay lookup, so a repeat still gets its stored order when the shift has
    // been closed in the meantime.
    EnsureShiftOpen(shifts_, store, order.shiftId);
    order.businessDate = model::BusinessDateOf(std::chrono::system_clock::now());
    order.orderNumber = orders_.GetNextOrderNumber(store);
    // The token number depends on the business date, which therefore has to be set first.
    order.tokenNumber = orders_.GetNextTokenNumber(store, order.businessDate);
    // Store 7 with token number 12 gives "7-12". Token numbers restart each business date, so this
    // text repeats across dates.
    order.tokenId = std::to_string(store) + "-" + std::to_string(order.tokenNumber);
    if (order.status.empty()) order.status = model::kOrderOpen;
    if (order.startTime.empty()) order.startTime = timetext::NowStorage();
    order.revision = 1;

    // Lines priced before the write stand while nothing they were read from has changed since.
    const PricedAhead* priced = ahead && ahead_ && ahead_->Usable(*ahead, store, order.items) ? ahead : nullptr;
    if (priced) {
        // This overwrites the given lines, so Usable must have compared them before.
        order.items = priced->priced;
        // The ahead lines were priced without an order id, so each one gets it here before the
        // insert.
        for (auto& item : order.items) item.orderId = order.id;
        ApplyOrderTotals(order, priced->taxMethod);
    } else {
        // Prices the lines in place within the write; the totals below are computed from the
        // priced lines.
        OrderPricer(db_, products_, taxes_).PrepareItems(store, order.id, order.items);
        ApplyOrderTotals(order, GetTaxMethod(db_));
    }
    order.refundStatus = model::kRefundNone;
    order.refundedAmount = 0;
    // Nothing is refunded yet, so the net total equals the grand total, and the whole of it is the
    // opening balance.
    order.netTotalAmount = order.grandTotal;
    order.paidAmount = 0;
    order.balanceAmount = order.grandTotal;
    order.changeAmount = 0;
    // Nothing is paid yet, whatever the total: an order of grand total 0 stays unpaid and open, on
    // its table and in the active list, until it is completed (see OrderEditService::UpdateStatus).
    if (order.paymentStatus.empty()) order.paymentStatus = model::kOrderUnpaid;

    // The stored order refers to its table, so a table the store does not have is named before the
    // insert would fail on that reference.
    if (order.orderType == model::kOrderTypeInShop && order.tableId && !order.tableId->empty()) {
        try {
            // The returned table is not used; the call serves to raise an error when the store has
            // no such table.
            tables_.GetTableByID(store, *order.tableId);
        } catch (const std::exception& e) {
            if (IsRecordNotFound(e)) throw NotFoundError("table not found");
            throw;
        }
    }
    orders_.Create(order);
    // The station map is handed over only together with lines priced ahead. A null tells the hook
    // that no routing was looked up beforehand.
    if (kitchen_) kitchen_->SyncNewOrderTicketsTx(store, order, priced ? &priced->stations : nullptr);
    SyncOrderTable(tables_, store, order, std::nullopt);
    // Each payment resettles the order and books what follows from it (wallet, drawer, stock,
    // tickets, shift totals, table); the first refused one fails the whole creation.
    for (const auto& payment : payments) payments_->AddPaymentTx(tx, store, order, payment);
    // A new order has nothing booked; only one created as completed takes its items out of stock.
    if (payments.empty() && order.status == model::kOrderCompleted) {
        TransactionOrderStockLedger ledger(tx);
        // The booking is given the order's id rather than the record, so it has to follow the
        // insert.
        SyncOrderInventoryTx(orders_, refunds_, ledger, store, order.id);
    }
    // Payments and stock bookings resettle and reread the order; otherwise it stands as written.
    const bool asWritten = payments.empty() && order.status != model::kOrderCompleted;
    // AsStored works from the record in hand, which is enough when nothing after the insert has
    // resettled the order. With payments or a completed status the order is read again, before the
    // commit.
    model::Order stored = asWritten ? orders_.AsStored(store, order) : orders_.GetByID(store, order.id);
    tx.commit();
    return {std::move(stored), false};
}

model::Order OrderService::GetByID(const std::string& id) {
    if (id.empty()) throw InvalidError(kOrderIdRequired);
    // The store comes from the configured account, not from the caller, unlike the list methods
    // below, which take a license id.
    return orders_.GetByID(RequireStoreAccount(store_), id);
}

std::vector<model::Order> OrderService::GetAll(int64_t licenseId, const std::optional<std::string>& status) {
    return orders_.GetAll(licenseId, status);
}

std::vector<model::Order> OrderService::GetFilteredOrders(int64_t licenseId, const repository::OrderFilter& filter) {
    return orders_.GetFilteredOrders(licenseId, filter);
}

void OrderService::ForEachFiltered(int64_t licenseId, const repository::OrderFilter& filter, size_t batchSize,
                                   const repository::OrderRepository::OrderBatchFn& fn) {
    orders_.ForEachFiltered(licenseId, filter, batchSize, fn);
}

repository::CustomerOrderPage OrderService::ListCustomerOrdersPage(int64_t licenseId, const std::string& customerId,
                                                                   const repository::CustomerOrderPageQuery& query) {
    return orders_.ListCustomerOrdersPage(licenseId, customerId, query);
}

std::vector<model::MostOrderedItem> OrderService::GetMostOrderedItems(int64_t licenseId, int64_t limit) {
    return orders_.GetMostOrderedItems(licenseId, limit <= 0 ? 10 : limit);
}

}  // namespace kelvora::server::service
