#pragma once
// The read queries of the product sales, stock and product statistics reports, over one store's
// rows. Nothing is written.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/report_periods.h"

namespace kelvora::server::db {
class Database;
}

namespace kelvora::server::repository {

// A live variant of a live product with its live inventory row, if any.
struct CatalogVariantRow {
    std::string variantId;
    std::string variantName;
    std::string barcode;
    int64_t costPrice = 0;
    bool isDefault = false;
    std::optional<std::string> inventoryId;
    int64_t stock = 0;
    int64_t minStockAlert = 0;
    std::optional<int64_t> inventoryCreatedNs;
};

struct CatalogProductRow {
    std::string id;
    std::string name;
    std::string inventoryMode;
    bool trackInventory = false;
    std::string category;  // live category name; empty when none
    std::vector<CatalogVariantRow> variants;  // in stored order
};

struct MovementSums {
    int64_t sinceStart = 0;
    int64_t sinceEnd = 0;
};

struct LastPurchase {
    int64_t unitPrice = 0;
    std::string vendorName;
    int64_t atNs = 0;
    std::string at;  // stored text of the time
};

// Rows of the product statistics.
struct StatsProduct {
    std::string id;
    std::string name;
    int64_t createdNs = 0;
};
struct StatsVariant {
    std::string id;
    std::string name;
    int64_t costPrice = 0;
    bool isDefault = false;
    bool deleted = false;
};
struct StatsItem {
    std::string id;
    std::string productId;
    std::string variantId;
    std::string variantName;
    int64_t quantity = 0;
    int64_t total = 0;
    int64_t taxAmount = 0;
    int64_t discountAmount = 0;
    std::optional<int64_t> unitCost;
};
struct StatsRefundLine {
    std::string orderItemId;  // empty when the line names none
    int64_t quantity = 0;
    int64_t totalAmount = 0;
    int64_t taxAmount = 0;
    int64_t subtotalAmount = 0;
    int64_t discountAmount = 0;
};
struct StatsRefund {
    std::string mode;
    int64_t totalAmount = 0;
    std::vector<StatsRefundLine> lines;
};
struct StatsOrder {
    std::string id;
    int64_t createdNs = 0;
    int64_t subtotalAmount = 0;
    int64_t taxAmount = 0;
    int64_t discountAmount = 0;
    int64_t grandTotal = 0;
    int64_t roundingAmount = 0;
    int64_t deliveryFee = 0;
    std::vector<StatsItem> items;      // stored order
    std::vector<StatsRefund> refunds;  // completed ones, stored order
};

class StockReportRepository {
  public:
    explicit StockReportRepository(db::Database& db) : db_(db) {}

    // Live products with their live variants, inventory rows and category name.
    std::vector<CatalogProductRow> Catalog(int64_t store);
    // Movement sums per inventory row: since the start, and of those at or after `end`.
    std::unordered_map<std::string, MovementSums> MovementSumsSince(int64_t store, reports::TimePoint start,
                                                                    reports::TimePoint end);
    // The units of each sales-order line created at or after `since`, less the units returned by
    // completed refunds of the store created since then; lines left with none are skipped. `add`
    // gets the line's variant id (empty when it names none), its product id and its units.
    void UnitsSoldSince(int64_t store, reports::TimePoint since,
                        const std::function<void(std::string_view variantId, std::string_view productId,
                                                 int64_t units)>& add);
    // The latest received purchase line per product (the first read wins a tie).
    std::unordered_map<std::string, LastPurchase> LastPurchases(int64_t store);
    // Units on pending purchases per product, as stored (not rounded).
    std::unordered_map<std::string, double> OnOrder(int64_t store);

    // The live product; nothing when the store has none with that id.
    std::optional<StatsProduct> StatsProductRow(int64_t store, const std::string& productId);
    // Every variant of the product, deleted ones included, in stored order.
    std::vector<StatsVariant> StatsVariants(int64_t store, const std::string& productId);
    // Completed live orders created before `to` (and at or after `from`) holding a line of the
    // product, with their lines and completed refunds; by creation time, then id.
    std::vector<StatsOrder> StatsOrders(int64_t store, const std::string& productId,
                                        std::optional<reports::TimePoint> from, reports::TimePoint to);
    // Completed live orders created in the period, as StatsOrders loads them.
    std::vector<StatsOrder> CompletedOrders(int64_t store, const reports::Period& period);

  private:
    db::Database& db_;
};

}  // namespace kelvora::server::repository
