#include "service/order_stock_booking.h"

#include <cstdint>
#include <set>

#include "model/order.h"
#include "repository/order_repository.h"
#include "repository/payment_repository.h"
#include "service/stock_ledger.h"
#include "util/error.h"

namespace kelvora::server::service {
namespace {

// One booking target: the units the item should have moved out of the row.
struct Target {
    std::string variantId;
    std::string inventoryId;
    std::string reference;
    int64_t consumption = 0;
};

void Book(OrderStockLedger& ledger, OrderStockLedger::InventoryRow& row, int64_t change, const std::string& reference,
          const std::string& staffId) {
    if (change == 0) return;
    static const MovementKinds kinds = OrderMovementKinds();
    if (change < 0) {
        ledger.ApplyDelta(row, change, kinds.decreaseType, reference, kinds.decreaseNote, staffId);
    } else {
        ledger.ApplyDelta(row, change, kinds.increaseType, reference, kinds.increaseNote, staffId);
    }
}

}  // namespace

std::string OrderItemReference(const std::string& orderId, const std::string& itemId) {
    return std::string(kReferenceOrderItem) + orderId + ":" + itemId;
}

void LoadRefundedQuantity(repository::OrderRefundRepository& refunds, int64_t licenseId, const std::string& orderItemId,
                          std::map<std::string, int64_t>& cache) {
    if (cache.count(orderItemId)) return;
    cache[orderItemId] = refunds.SumCompletedRefundedQuantity(licenseId, orderItemId);
}

void SyncOrderInventoryTx(repository::OrderRepository& orders, repository::OrderRefundRepository& refunds,
                          OrderStockLedger& ledger, int64_t licenseId, const std::string& orderId) {
    model::Order order = orders.GetByID(licenseId, orderId);
    const bool completed = order.status == model::kOrderCompleted;

    // 1. What each current item should have moved, and on which row.
    std::map<std::string, int64_t> refunded;
    std::map<std::string, bool> tracks;
    std::vector<Target> targets;
    std::set<std::string> untracked;                              // references left as booked
    std::set<std::pair<std::string, std::string>> accounted;      // (row, reference) of current items
    for (const auto& item : order.items) {
        LoadRefundedQuantity(refunds, licenseId, item.id, refunded);
        auto known = tracks.find(item.productId);
        if (known == tracks.end()) {
            known = tracks.emplace(item.productId, ledger.ProductTracksInventory(licenseId, item.productId)).first;
        }
        const std::string reference = OrderItemReference(order.id, item.id);
        if (!known->second) {
            untracked.insert(reference);
            continue;
        }
        Target t;
        t.variantId = ledger.ResolveVariant(licenseId, item.productId, item.variantId);
        t.inventoryId = ledger.EnsureInventoryRow(licenseId, t.variantId).id;
        t.reference = reference;
        if (completed) {
            int64_t left = item.quantity - refunded[item.id];
            t.consumption = left > 0 ? left : 0;
        }
        accounted.emplace(t.inventoryId, t.reference);
        targets.push_back(std::move(t));
    }

    // 2. Bookings of the order that no current item accounts for go back first, so that a line
    //    replaced by an equal one never needs the stock twice.
    const std::string prefix = std::string(kReferenceOrderItem) + order.id + ":";
    for (const auto& booked : ledger.SumReferencesWithPrefix(licenseId, prefix)) {
        if (booked.quantity == 0 || untracked.count(booked.reference) ||
            accounted.count({booked.inventoryId, booked.reference})) {
            continue;
        }
        if (booked.quantity == INT64_MIN) throw Error("stock change out of range");
        auto row = ledger.GetInventoryRow(licenseId, booked.inventoryId);
        Book(ledger, row, -booked.quantity, booked.reference, order.openedByUserId);
    }

    // 3. Each current item: book the difference between its target and what is booked.
    for (const auto& t : targets) {
        auto row = ledger.EnsureInventoryRow(licenseId, t.variantId);  // fresh stock for each change
        __int128 change = -static_cast<__int128>(t.consumption) - ledger.SumReference(row.id, t.reference);
        if (change > INT64_MAX || change < INT64_MIN) throw Error("stock change out of range");
        Book(ledger, row, static_cast<int64_t>(change), t.reference, order.openedByUserId);
    }
}

}  // namespace kelvora::server::service
