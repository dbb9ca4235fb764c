#pragma once
// Kitchen stations, routing rules and kitchen tickets (tables kitchen_stations,
// kitchen_routing_rules, kitchen_tickets). All three are deleted softly; a deleted row is invisible
// to every read and update here. Every operation takes the store's account number first and touches
// only that store's live rows; database errors are passed on unchanged. Inside a caller's
// transaction (same thread) every statement is part of it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/kitchen.h"

namespace kelvora::server::db {
class Database;
}

namespace kelvora::server::repository {

class KitchenRepository {
  public:
    virtual ~KitchenRepository() = default;

    // Stations. Create stamps account, id, times and the column defaults (an inactive flag is
    // stored as active); the record receives them. Update writes every column from the record.
    virtual void CreateStation(int64_t licenseId, model::KitchenStation& station) = 0;
    virtual void UpdateStation(int64_t licenseId, model::KitchenStation& station) = 0;
    // Marks the station's rules deleted, then the station; one unit. Tickets keep their station.
    virtual void DeleteStation(int64_t licenseId, const std::string& id) = 0;
    // NotFoundError ("record not found") when none.
    virtual model::KitchenStation GetStation(int64_t licenseId, const std::string& id) = 0;
    // By display order, then name; inactive ones included.
    virtual std::vector<model::KitchenStation> ListStations(int64_t licenseId) = 0;

    // Rules. Create applies the column defaults (priority 0 is stored as 100, an inactive flag as
    // active); the record receives them.
    virtual void CreateRoutingRule(int64_t licenseId, model::KitchenRoutingRule& rule) = 0;
    virtual void UpdateRoutingRule(int64_t licenseId, model::KitchenRoutingRule& rule) = 0;
    virtual void DeleteRoutingRule(int64_t licenseId, const std::string& id) = 0;
    virtual model::KitchenRoutingRule GetRoutingRule(int64_t licenseId, const std::string& id) = 0;
    // Each with its live station; by priority, then creation time.
    virtual std::vector<model::KitchenRoutingRule> ListRoutingRules(int64_t licenseId) = 0;
    // The station of the first active rule matching the live product: product rules before
    // category rules (a rule naming a product matches that product only), then priority ascending,
    // then oldest first. Nothing when the product is missing or no rule matches.
    virtual std::optional<std::string> StationForProduct(int64_t licenseId, const std::string& productId) = 0;

    // Tickets. Create stamps id, times and defaults (quantity 0 is stored as 1; an empty fired
    // time becomes now). Save writes every column from the record.
    virtual void CreateTicket(int64_t licenseId, model::KitchenTicket& ticket) = 0;
    virtual void SaveTicket(int64_t licenseId, model::KitchenTicket& ticket) = 0;
    virtual model::KitchenTicket GetTicket(int64_t licenseId, const std::string& id) = 0;
    // The order's tickets, in storage order, without stations.
    virtual std::vector<model::KitchenTicket> ListTicketsByOrder(int64_t licenseId, const std::string& orderId) = 0;
    // The ticket of one order item; NotFoundError when it has none.
    virtual model::KitchenTicket GetTicketByOrderItem(int64_t licenseId, const std::string& orderItemId) = 0;
    // Of one station and/or one status (exact text) when given; each with its live station; by
    // status text, then fired time.
    virtual std::vector<model::KitchenTicket> ListTickets(int64_t licenseId, const std::optional<std::string>& stationId,
                                                          const std::optional<std::string>& status) = 0;
};

class SqlKitchenRepository final : public KitchenRepository {
  public:
    explicit SqlKitchenRepository(db::Database& db) : db_(db) {}

    void CreateStation(int64_t licenseId, model::KitchenStation& station) override;
    void UpdateStation(int64_t licenseId, model::KitchenStation& station) override;
    void DeleteStation(int64_t licenseId, const std::string& id) override;
    model::KitchenStation GetStation(int64_t licenseId, const std::string& id) override;
    std::vector<model::KitchenStation> ListStations(int64_t licenseId) override;
    void CreateRoutingRule(int64_t licenseId, model::KitchenRoutingRule& rule) override;
    void UpdateRoutingRule(int64_t licenseId, model::KitchenRoutingRule& rule) override;
    void DeleteRoutingRule(int64_t licenseId, const std::string& id) override;
    model::KitchenRoutingRule GetRoutingRule(int64_t licenseId, const std::string& id) override;
    std::vector<model::KitchenRoutingRule> ListRoutingRules(int64_t licenseId) override;
    std::optional<std::string> StationForProduct(int64_t licenseId, const std::string& productId) override;
    void CreateTicket(int64_t licenseId, model::KitchenTicket& ticket) override;
    void SaveTicket(int64_t licenseId, model::KitchenTicket& ticket) override;
    model::KitchenTicket GetTicket(int64_t licenseId, const std::string& id) override;
    std::vector<model::KitchenTicket> ListTicketsByOrder(int64_t licenseId, const std::string& orderId) override;
    model::KitchenTicket GetTicketByOrderItem(int64_t licenseId, const std::string& orderItemId) override;
    std::vector<model::KitchenTicket> ListTickets(int64_t licenseId, const std::optional<std::string>& stationId,
                                                  const std::optional<std::string>& status) override;

  private:
    db::Database& db_;
};

}  // namespace kelvora::server::repository
