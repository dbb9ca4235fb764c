#pragma once
// The kitchen display's own operations on the configured store: stations, the rules that route
// products to them, and the tickets the displays read and bump through their statuses.
//
// Errors: InvalidError with the texts below; "invalid ticket status" before a ticket is looked up;
// the stores' NotFoundError ("record not found") for a missing ticket, station or rule on a read or
// update; InvalidError "store account number is not configured" while no store is configured;
// store errors unchanged.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/kitchen.h"
#include "service/store_account.h"

namespace kelvora::server::db {
class Database;
}
namespace kelvora::server::repository {
class KitchenRepository;
}

namespace kelvora::server::service {

inline constexpr const char* kStationNameRequired = "station name is required";
inline constexpr const char* kStationIdRequired = "station ID is required";
inline constexpr const char* kRuleIdRequired = "routing rule ID is required";
inline constexpr const char* kStationNotFound = "station not found";
inline constexpr const char* kRuleTargetRequired = "either productId or categoryId is required";
inline constexpr const char* kInvalidTicketStatus = "invalid ticket status";
// A bump note names at most this many characters of the actor.
inline constexpr size_t kMaxActorChars = 64;

// Whether the text is one of the five ticket statuses (exact, lower case).
bool IsTicketStatus(const std::string& status);
// The actor of a bump as a note may carry it: control characters removed, cut after
// kMaxActorChars characters (whole UTF-8 sequences), surrounding white space trimmed.
std::string CleanActorId(const std::string& actorId);

// The checks of a rule before it is stored: a station and a product or category (blank counts as
// absent).
void ValidateRoutingRule(const model::KitchenRoutingRule& rule);

class KDSService {
  public:
    // Everything passed must outlive the service.
    KDSService(db::Database& db, repository::KitchenRepository& kitchen, StoreAccountSource store)
        : db_(db), kitchen_(kitchen), store_(std::move(store)) {}

    std::vector<model::KitchenStation> ListStations();
    // Stores the station as given (an explicit inactive flag stays inactive); the record receives
    // id and times.
    void CreateStation(model::KitchenStation& station);
    // Writes every column of the store's station.
    void UpdateStation(model::KitchenStation& station);
    // The station's rules go with it; its tickets keep their station id. A missing id succeeds.
    void DeleteStation(const std::string& id);

    std::vector<model::KitchenRoutingRule> ListRoutingRules();
    // Stores the rule as given (priority 0 and an inactive flag stay as they are).
    void CreateRoutingRule(model::KitchenRoutingRule& rule);
    void UpdateRoutingRule(model::KitchenRoutingRule& rule);
    void DeleteRoutingRule(const std::string& id);

    std::vector<model::KitchenTicket> ListTickets(const std::optional<std::string>& stationId,
                                                  const std::optional<std::string>& status);
    // Moves the ticket to the status and stamps its times; with an actor, appends the bump note
    // "[KDS:<actor>] <status>" to its order notes. Read and write are one transaction, so an order
    // change that syncs the same ticket meanwhile is never undone.
    model::KitchenTicket UpdateTicketStatus(const std::string& ticketId, const std::string& status,
                                            const std::optional<std::string>& actorId);

  private:
    db::Database& db_;
    repository::KitchenRepository& kitchen_;
    StoreAccountSource store_;
};

}  // namespace kelvora::server::service
