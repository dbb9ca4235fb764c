#include "service/kitchen_ticket_sync.h"

#include <map>
#include <set>

#include "repository/kitchen_repository.h"
#include "repository/order_repository.h"
#include "service/order_stock_booking.h"
#include "util/time_text.h"

namespace kelvora::server::service {
namespace {

void Cancel(model::KitchenTicket& t, const std::string& now) {
    t.status = model::kTicketCancelled;
    t.cancelledAt = now;
}

// What a live ticket copies from its order and item.
void CopyFrom(model::KitchenTicket& t, const model::Order& order, const model::OrderItem& item) {
    t.productName = item.productName;
    t.variantName = item.variantName;
    t.itemNotes = item.itemNotes;
    t.orderType = order.orderType;
    t.tableId = order.tableId;
    t.orderNotes = order.orderNotes;
}

bool OrderTakesNoTickets(const model::Order& order) {
    return order.status == model::kOrderCancelled || order.status == model::kOrderVoided;
}

model::KitchenTicket NewTicketOf(const model::Order& order, const model::OrderItem& item, const std::string& station,
                                 int64_t quantity, const std::string& now) {
    model::KitchenTicket fresh;
    fresh.status = model::kTicketNew;
    fresh.firedAt = now;
    fresh.stationId = station;
    fresh.orderId = order.id;
    fresh.orderItemId = item.id;
    fresh.quantity = quantity;
    fresh.productId = item.productId;
    CopyFrom(fresh, order, item);
    return fresh;
}

}  // namespace

void KitchenTicketSync::SyncNewOrderTicketsTx(int64_t licenseId, const model::Order& order,
                                              const StationsByProduct* stations) {
    // A new line has no ticket and nothing refunded: it gets a ticket when a rule routes it.
    if (making_ == TicketMaking::ExistingOnly || OrderTakesNoTickets(order)) return;
    const std::string now = timetext::NowStorage();
    for (const auto& item : order.items) {
        if (item.quantity <= 0) continue;
        std::optional<std::string> station;
        const auto known = stations ? stations->find(item.productId) : StationsByProduct::const_iterator();
        if (stations && known != stations->end()) {
            station = known->second;
        } else {
            station = kitchen_.StationForProduct(licenseId, item.productId);
        }
        if (!station) continue;
        model::KitchenTicket fresh = NewTicketOf(order, item, *station, item.quantity, now);
        kitchen_.CreateTicket(licenseId, fresh);
    }
}

void KitchenTicketSync::SyncOrderTicketsTx(int64_t licenseId, const model::Order& given) {
    const model::Order order = orders_.GetByID(licenseId, given.id);
    std::vector<model::KitchenTicket> tickets = kitchen_.ListTicketsByOrder(licenseId, order.id);
    std::map<std::string, model::KitchenTicket*> byItem;
    for (auto& t : tickets) byItem.emplace(t.orderItemId, &t);

    const bool orderDead = OrderTakesNoTickets(order);
    const std::string now = timetext::NowStorage();
    std::map<std::string, int64_t> refunded;
    std::set<std::string> live;

    for (const auto& item : order.items) {
        LoadRefundedQuantity(refunds_, licenseId, item.id, refunded);
        const int64_t remaining = item.quantity - refunded[item.id];
        auto found = byItem.find(item.id);
        model::KitchenTicket* ticket = found == byItem.end() ? nullptr : found->second;

        std::optional<std::string> station;
        if (!orderDead && remaining > 0) station = kitchen_.StationForProduct(licenseId, item.productId);
        if (!station) {
            if (ticket && ticket->status != model::kTicketServed) {
                Cancel(*ticket, now);
                kitchen_.SaveTicket(licenseId, *ticket);
            }
            continue;
        }

        live.insert(item.id);
        if (ticket) {
            ticket->stationId = *station;
            ticket->quantity = remaining;
            CopyFrom(*ticket, order, item);
            if (ticket->status == model::kTicketCancelled) {
                ticket->status = model::kTicketNew;
                ticket->cancelledAt.reset();
            }
            kitchen_.SaveTicket(licenseId, *ticket);
            continue;
        }
        if (making_ == TicketMaking::ExistingOnly) continue;
        model::KitchenTicket fresh = NewTicketOf(order, item, *station, remaining, now);
        kitchen_.CreateTicket(licenseId, fresh);
    }

    // Tickets whose item left the order.
    for (auto& t : tickets) {
        if (live.count(t.orderItemId)) continue;
        if (t.status == model::kTicketServed || t.status == model::kTicketCancelled) continue;
        Cancel(t, now);
        kitchen_.SaveTicket(licenseId, t);
    }
}

}  // namespace kelvora::server::service
