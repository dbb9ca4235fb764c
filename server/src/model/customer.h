#pragma once
// A customer of the store with a wallet, and the lines of the wallet ledger. Times are the data
// layer's storage text. The JSON forms are also what the catalogue sync sends to the cloud.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace kelvora::server::model {

// Ledger line kinds: the opening balance of a new customer, money put on the wallet (an amount of
// 0 or more), money taken from it (a negative amount).
inline constexpr const char* kBalanceOpening = "opening";
inline constexpr const char* kBalanceCredit = "credit";
inline constexpr const char* kBalancePayment = "payment";

inline constexpr const char* kCustomerTypeDefault = "regular";
inline constexpr const char* kCustomerIndividual = "individual";
inline constexpr const char* kCustomerBusiness = "business";

struct Customer {
    std::string id;
    std::optional<std::string> customerCode;  // the shop's own number; JSON "customerId"
    int64_t licenseId = 0;
    std::string name;
    std::optional<std::string> address;
    std::optional<std::string> phone;
    std::optional<std::string> email;
    std::optional<std::string> taxNumber;
    // Minor units: positive is money held for the customer, negative what the customer owes.
    int64_t balance = 0;
    std::optional<std::string> customerType;
    int64_t loyaltyPoints = 0;
    std::string tags;
    std::string createdAt;
    std::string updatedAt;
    std::optional<std::string> deletedAt;
};

struct BalanceEntry {
    std::string id;
    int64_t licenseId = 0;
    std::string customerId;
    int64_t amount = 0;
    std::string kind;
    int64_t balanceAfter = 0;
    std::string createdAt;
};

// id, customerId (the code), licenseId, name, address, phone, email, taxNumber, balance,
// customerType, loyaltyPoints, tags, createdAt, updatedAt (RFC 3339); absent optional members and
// empty tags are left out, the delete mark never leaves.
nlohmann::json ToJson(const Customer& customer);
// id, licenseId, customerId, amount, kind, balanceAfter, createdAt.
nlohmann::json ToJson(const BalanceEntry& entry);

}  // namespace kelvora::server::model
