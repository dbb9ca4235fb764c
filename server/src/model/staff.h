#pragma once
// A staff member of the branch as the staff store keeps it. Times are the data layer's storage text.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace kelvora::server::model {

// Roles the permission management lists; the store keeps whatever role text it is given.
inline constexpr const char* kRoleOwner = "owner";
inline constexpr const char* kRoleManager = "manager";
inline constexpr const char* kRoleCashier = "cashier";
inline constexpr const char* kRoleWaiter = "waiter";
inline constexpr const char* kRoleDelivery = "delivery_person";
inline constexpr const char* kRoleCook = "cook";
inline constexpr const char* kRoleInventory = "inventory";

// Only the exact text "active" lets a member sign in, use a token or pass a permission check.
inline constexpr const char* kStaffActive = "active";
inline constexpr const char* kStaffInactive = "inactive";
inline constexpr const char* kStaffOnLeave = "on_leave";

// The width of a staff member's name, in characters.
inline constexpr size_t kStaffNameChars = 100;

struct Staff {
    std::string id;
    int64_t licenseId = 0;
    std::string name;
    std::optional<std::string> phone;
    std::optional<std::string> email;
    std::string password;  // stored empty, never sent
    std::string role;
    std::string status;
    std::optional<std::string> vehicleType;
    std::optional<std::string> vehicleNo;
    std::optional<std::string> pin;  // PIN check value, never sent
    std::string permissions;         // stored text, normally "[]"
    std::string createdAt;
    std::string updatedAt;
    std::optional<std::string> deletedAt;

    bool isActive() const { return status == kStaffActive; }
};

// The record as replies carry it: id, licenseId, name, phone, email, role, status, vehicleType,
// vehicleNo, permissions (the stored text; left out when empty), createdAt, updatedAt (RFC 3339).
// Absent optional members are left out; the password, the PIN and the delete mark never leave.
nlohmann::json ToJson(const Staff& staff);

}  // namespace kelvora::server::model
