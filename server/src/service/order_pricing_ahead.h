#pragma once
// Pricing of a new order's lines before its write: the catalogue, tax and settings reads that
// pricing makes, and the kitchen routing of the lines' products, run on a read-only connection
// beside the writer instead of inside the serialised write. The result carries the writer's count
// of changes to the tables it was read from (Database::WatchTables), taken before the reads; the
// creation uses it only while that count has not moved (nor a change of the write under way
// touched those tables), so it is exactly what pricing inside the write would give, and prices
// inside the write otherwise.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/order.h"

namespace kelvora::server::db {
class Database;
class ReadPool;
}  // namespace kelvora::server::db

namespace kelvora::server::service {

// The kitchen station that routes each product (none: no rule routes it).
using StationsByProduct = std::map<std::string, std::optional<std::string>, std::less<>>;

struct PricedAhead {
    uint64_t stamp = 0;                    // the writer's watched-change count before the reads
    int64_t licenseId = 0;
    std::vector<model::OrderItem> given;   // the lines as the request gave them
    std::vector<model::OrderItem> priced;  // the same lines priced (no order id yet)
    std::string taxMethod;
    StationsByProduct stations;
};

class AheadPricer {
  public:
    // Both must outlive the pricer; the writer is told to watch the tables pricing reads.
    AheadPricer(db::Database& writer, db::ReadPool& reads);

    // The order's lines priced from one snapshot of a read-only connection; nothing when the
    // caller holds the writer, no connection is free at once, or pricing fails (the write then
    // prices, and meets the failure, in its own order of checks).
    std::optional<PricedAhead> Price(const model::Order& order) const;

    // For the holder of the writer: whether `ahead` still stands for these lines of this store,
    // with nothing it was read from changed since.
    bool Usable(const PricedAhead& ahead, int64_t licenseId, const std::vector<model::OrderItem>& given) const;

  private:
    db::Database& writer_;
    db::ReadPool& reads_;
};

}  // namespace kelvora::server::service
