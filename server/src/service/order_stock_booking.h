#pragma once
// The stock effect of orders. A completed order takes its items out of stock ("SALE"), a completed
// refund brings the returned units back and any other status brings back everything still booked
// ("RETURN"). Every movement carries the reference "order-item:<order id>:<item id>", and a run
// books only the difference between what the order should have moved and what is booked under its
// references, so it can be repeated after every change of the order. Bookings under the order's
// references that no current item accounts for (an item replaced or moved to another variant) are
// reversed, so replacing the lines of a completed order never takes stock twice.
//
// Everything runs inside the caller's open transaction; a failure leaves the caller to roll back.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kelvora::server::repository {
class OrderRepository;
class OrderRefundRepository;
}  // namespace kelvora::server::repository

namespace kelvora::server::service {

// What the order booking needs of the stock ledger. Implementations run every statement in the
// caller's transaction and never open, commit or roll back one of their own.
class OrderStockLedger {
  public:
    struct InventoryRow {
        std::string id;
        std::string variantId;
        int64_t stock = 0;
    };
    // The sum of quantity booked on one inventory row under one reference.
    struct ReferenceTotal {
        std::string inventoryId;
        std::string reference;
        int64_t quantity = 0;
    };

    virtual ~OrderStockLedger() = default;

    // Whether the product's stock is kept (the inventory mode rule). NotFoundError when the
    // product is missing or deleted in the store.
    virtual bool ProductTracksInventory(int64_t licenseId, const std::string& productId) = 0;
    // The variant an order item books against: its own (trimmed) when not blank, else the
    // product's default variant (NotFoundError when it has no live variant).
    virtual std::string ResolveVariant(int64_t licenseId, const std::string& productId,
                                       const std::optional<std::string>& variantId) = 0;
    // The live inventory row of the variant, created with stock 0 when there is none.
    virtual InventoryRow EnsureInventoryRow(int64_t licenseId, const std::string& variantId) = 0;
    // The live inventory row with this id; NotFoundError when missing or deleted.
    virtual InventoryRow GetInventoryRow(int64_t licenseId, const std::string& inventoryId) = 0;
    // What is booked on the row under exactly this reference; 0 when nothing.
    virtual int64_t SumReference(const std::string& inventoryId, const std::string& reference) = 0;
    // The store's bookings whose reference begins with the prefix, summed per row and reference.
    virtual std::vector<ReferenceTotal> SumReferencesWithPrefix(int64_t licenseId, const std::string& prefix) = 0;
    // Applies one change to the row under the negative-stock rule (Error "insufficient stock for
    // variant <id>", nothing written) and writes its movement with the row's new stock.
    virtual void ApplyDelta(InventoryRow& row, int64_t change, const std::string& type, const std::string& reference,
                            const std::string& note, const std::optional<std::string>& staffId) = 0;
};


// "order-item:<order id>:<item id>".
std::string OrderItemReference(const std::string& orderId, const std::string& itemId);

// Puts the item's refunded quantity (completed refunds only) into the cache, unless it holds the
// item already.
void LoadRefundedQuantity(repository::OrderRefundRepository& refunds, int64_t licenseId, const std::string& orderItemId,
                          std::map<std::string, int64_t>& cache);

// Brings the stock movements of the order's items in line with the order. NotFoundError for a
// missing order and for an item whose product is missing or deleted; the ledger's errors as they
// come. The first failure ends the run.
void SyncOrderInventoryTx(repository::OrderRepository& orders, repository::OrderRefundRepository& refunds,
                          OrderStockLedger& ledger, int64_t licenseId, const std::string& orderId);

}  // namespace kelvora::server::service
