#pragma once
// Kitchen stations, the rules that route products to them, and the tickets the kitchen display
// shows (one per order item). Times are the data layer's storage text.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace kelvora::server::model {

inline constexpr const char* kTicketNew = "new";
inline constexpr const char* kTicketPreparing = "preparing";
inline constexpr const char* kTicketReady = "ready";
inline constexpr const char* kTicketServed = "served";
inline constexpr const char* kTicketCancelled = "cancelled";

struct KitchenStation {
    std::string id;
    int64_t licenseId = 0;
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> color;
    int64_t displayOrder = 0;
    bool isActive = true;
    std::string createdAt;
    std::string updatedAt;
    std::optional<std::string> deletedAt;
};

struct KitchenRoutingRule {
    std::string id;
    int64_t licenseId = 0;
    std::string stationId;
    std::optional<std::string> productId;
    std::optional<std::string> categoryId;
    int64_t priority = 100;  // stored as 100 when inserted as 0
    bool isActive = true;
    std::string createdAt;
    std::string updatedAt;
    std::optional<std::string> deletedAt;
    std::optional<KitchenStation> station;  // when loaded
};

struct KitchenTicket {
    std::string id;
    int64_t licenseId = 0;
    std::string stationId;
    std::string orderId;
    std::string orderItemId;  // at most one ticket row per order item, ever
    std::string status;
    int64_t quantity = 1;
    std::string productId;
    std::string productName;
    std::optional<std::string> variantName;
    std::string orderType;
    std::optional<std::string> tableId;
    std::optional<std::string> orderNotes;
    std::optional<std::string> itemNotes;
    std::string firedAt;
    std::optional<std::string> startedAt;
    std::optional<std::string> readyAt;
    std::optional<std::string> servedAt;
    std::optional<std::string> cancelledAt;
    std::string createdAt;
    std::string updatedAt;
    std::optional<std::string> deletedAt;
    std::optional<KitchenStation> station;  // when loaded
};

nlohmann::json ToJson(const KitchenStation& station);
nlohmann::json ToJson(const KitchenRoutingRule& rule);
nlohmann::json ToJson(const KitchenTicket& ticket);

}  // namespace kelvora::server::model
