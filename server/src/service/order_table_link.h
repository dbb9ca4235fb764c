#pragma once
// The link between an order and the restaurant table it is seated at: an open in-shop order
// occupies its table, and a table that its order leaves passes to the next open order seated there
// or becomes free. The order operations call these after each change of an order's table, type or
// status, inside their own transaction (every statement of the table store on the calling thread
// joins it); a failure leaves the caller to roll back.
#include <cstdint>
#include <optional>
#include <string>

#include "model/order.h"

namespace kelvora::server::repository {
class TableRepository;
}

namespace kelvora::server::service {

// Brings the order's table in line with the order. A non-empty previous table that the order no
// longer names is left (ReleaseOrRepointTable). Then, for an in-shop order at a table: open or in
// progress occupies it (first occupancy time and staff kept; NotFoundError "table not found" when
// the store has no such table), any other status leaves it. Pickup and delivery orders never hold a
// table, whatever table id they carry.
void SyncOrderTable(repository::TableRepository& tables, int64_t licenseId, const model::Order& order,
                    const std::optional<std::string>& previousTableId);

// The order leaves the table: while the table still holds this order it passes to the store's
// earliest started other open in-shop order at it, or is freed. A table that already holds another
// order is left as it is.
void ReleaseOrRepointTable(repository::TableRepository& tables, int64_t licenseId, const std::string& tableId,
                           const std::string& orderId);

}  // namespace kelvora::server::service
