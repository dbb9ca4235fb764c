#pragma once
// What the order operations ask of the kitchen: after every change of an order, inside the same
// transaction, its kitchen tickets are brought in line with it, so that an order change never
// commits without its tickets. KitchenTicketSync (kitchen_ticket_sync.h) fills this in;
// NoKitchenTickets stands in where no tickets are wanted.
#include <cstdint>

#include "model/order.h"
#include "service/order_pricing_ahead.h"

namespace kelvora::server::service {

class KitchenTicketHook {
  public:
    virtual ~KitchenTicketHook() = default;
    // Runs every statement in the caller's transaction and never opens, commits or rolls back one
    // of its own; a failure leaves the caller to roll back the whole order change.
    virtual void SyncOrderTicketsTx(int64_t licenseId, const model::Order& order) = 0;
    // The same for an order the caller's transaction has just inserted, as `order` holds it (it has
    // no tickets and no refunds yet). `stations`, when given, is the routing of its products as it
    // stands in this transaction. Makes the tickets SyncOrderTicketsTx would make.
    virtual void SyncNewOrderTicketsTx(int64_t licenseId, const model::Order& order, const StationsByProduct* stations) {
        (void)stations;
        SyncOrderTicketsTx(licenseId, order);
    }
};

// Creates no tickets.
class NoKitchenTickets final : public KitchenTicketHook {
  public:
    void SyncOrderTicketsTx(int64_t, const model::Order&) override {}
};

}  // namespace kelvora::server::service
