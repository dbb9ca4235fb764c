/*
 * Keeps a table's current order in step with the order by choosing between occupying, repointing
 * and releasing. SyncOrderTable first lets go of a table the order has moved from, then occupies
 * or leaves the one it names now. Both ways of leaving go through ReleaseOrRepointTable.
 */
#include "service/order_table_link.h"

#include "repository/table_repository.h"

namespace kelvora::server::service {

void ReleaseOrRepointTable(repository::TableRepository& tables, int64_t licenseId, const std::string& tableId,
                           const std::string& orderId) {
    if (tableId.empty() || orderId.empty()) return;  // an unnamed order holds no table
    if (auto next = tables.NextOpenOrderAt(licenseId, tableId, orderId)) {
        tables.RepointCurrentOrder(licenseId, tableId, orderId, *next);
    } else {
        tables.ReleaseTable(licenseId, tableId, orderId);
    }
}

void SyncOrderTable(repository::TableRepository& tables, int64_t licenseId, const model::Order& order,
                    const std::optional<std::string>& previousTableId) {
    // No table reads as an empty id, so an order that had a table and now has none still differs
    // from it and leaves it.
    const std::string table = order.tableId.value_or("");
    if (previousTableId && !previousTableId->empty() && table != *previousTableId) {
        ReleaseOrRepointTable(tables, licenseId, *previousTableId, order.id);
    }
    if (table.empty() || order.orderType != model::kOrderTypeInShop) return;
    if (order.status == model::kOrderOpen || order.status == model::kOrderInProgress) {
        tables.OccupyTable(licenseId, table, order.id, order.openedByUserId, order.startTime);
    } else {
        ReleaseOrRepointTable(tables, licenseId, table, order.id);
    }
}

}  // namespace kelvora::server::service
