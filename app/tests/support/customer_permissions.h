#pragma once

// A permission catalogue and role defaults for real-server tests of the customer and wallet
// screens: a cashier who reads and writes customers and orders and opens a shift.

namespace kelvora::app::test {

inline constexpr const char* kCustomerCatalog = R"([
  {"permissionKey":"orders.read","module":"orders","label":"Read orders","description":""},
  {"permissionKey":"orders.write","module":"orders","label":"Write orders","description":""},
  {"permissionKey":"products.read","module":"products","label":"Read products","description":""},
  {"permissionKey":"customers.read","module":"customers","label":"Read customers","description":""},
  {"permissionKey":"customers.write","module":"customers","label":"Write customers","description":""},
  {"permissionKey":"shifts.read","module":"shifts","label":"Read shifts","description":""},
  {"permissionKey":"shifts.open.self","module":"shifts","label":"Open own shift","description":""}
])";
inline constexpr const char* kCustomerRoleDefaults = R"({"cashier":{"orders.read":"allow","orders.write":"allow","products.read":"allow",
  "customers.read":"allow","customers.write":"allow","shifts.read":"allow","shifts.open.self":"allow"}})";

}  // namespace kelvora::app::test
