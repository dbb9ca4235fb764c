#pragma once
// Keeps an order's kitchen tickets in line with the order: one ticket per order item that a station
// makes, routed by the store's active rules (a product rule before any category rule, then the
// lower priority number, then the older rule), carrying the item's quantity less what completed
// refunds returned. Items of a cancelled or voided order, fully refunded items and items that no
// rule routes lose their ticket (it turns "cancelled"); a ticket already "served" is never
// cancelled. A cancelled ticket whose item is live again goes back to "new". Tickets are never
// deleted, so a line never has two.
//
// Runs inside the caller's transaction (every store call is made on the calling thread); the first
// store error ends the sync and leaves the caller to roll back.
#include <cstdint>

#include "service/kitchen_ticket_hook.h"

namespace kelvora::server::repository {
class KitchenRepository;
class OrderRepository;
class OrderRefundRepository;
}  // namespace kelvora::server::repository

namespace kelvora::server::service {

// Whether the sync makes a ticket for a routed item that has none, or only keeps the tickets an
// order already has in line (orders imported from companion bills: the kitchen never saw them, so
// a correction must not put them on the display).
enum class TicketMaking { Routed, ExistingOnly };

class KitchenTicketSync final : public KitchenTicketHook {
  public:
    // The stores must outlive the sync.
    KitchenTicketSync(repository::OrderRepository& orders, repository::OrderRefundRepository& refunds,
                      repository::KitchenRepository& kitchen, TicketMaking making = TicketMaking::Routed)
        : orders_(orders), refunds_(refunds), kitchen_(kitchen), making_(making) {}

    // Reloads the order by its id (NotFoundError when the store has no such live order), so the
    // tickets follow what is stored, not the record passed in.
    void SyncOrderTicketsTx(int64_t licenseId, const model::Order& order) override;
    // Reads nothing of the order back: it holds what was just stored.
    void SyncNewOrderTicketsTx(int64_t licenseId, const model::Order& order, const StationsByProduct* stations) override;

  private:
    repository::OrderRepository& orders_;
    repository::OrderRefundRepository& refunds_;
    repository::KitchenRepository& kitchen_;
    TicketMaking making_;
};

}  // namespace kelvora::server::service
