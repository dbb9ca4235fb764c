/*
 * Builds the JSON form of a customer and of one wallet ledger line from the stored values alone;
 * balanceAfter is copied, not worked out from amount.
 */
#include "model/customer.h"

#include <nlohmann/json.hpp>

#include "util/stored_time.h"

namespace kelvora::server::model {

nlohmann::json ToJson(const Customer& c) {
    nlohmann::json out = {{"id", c.id}};
    // A customer without a code has no customerId key at all, so readers must identify the record
    // by id, which is always written.
    if (c.customerCode) out["customerId"] = *c.customerCode;
    out["licenseId"] = c.licenseId;
    out["name"] = c.name;
    if (c.address) out["address"] = *c.address;
    if (c.phone) out["phone"] = *c.phone;
    if (c.email) out["email"] = *c.email;
    if (c.taxNumber) out["taxNumber"] = *c.taxNumber;
    out["balance"] = c.balance;
    if (c.customerType) out["customerType"] = *c.customerType;
    out["loyaltyPoints"] = c.loyaltyPoints;
    // Tags are plain text here and go out as one JSON string.
    if (!c.tags.empty()) out["tags"] = c.tags;
    out["createdAt"] = timetext::StoredTimeToRfc3339(c.createdAt);
    out["updatedAt"] = timetext::StoredTimeToRfc3339(c.updatedAt);
    return out;
}

nlohmann::json ToJson(const BalanceEntry& e) {
    return {{"id", e.id},
            {"licenseId", e.licenseId},
            {"customerId", e.customerId},
            {"amount", e.amount},
            {"kind", e.kind},
            {"balanceAfter", e.balanceAfter},
            {"createdAt", timetext::StoredTimeToRfc3339(e.createdAt)}};
}

}  // namespace kelvora::server::model
