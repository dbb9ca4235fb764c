#pragma once

// A permission catalogue and role defaults for tests of the order screens against the real local
// server: cashiers read, write, refund and void orders and keep their shifts; waiters only read
// and write orders (no refunds, no voids).

namespace kelvora::app::test {

inline constexpr const char* kOrderCatalog = R"([
  {"permissionKey":"orders.read","module":"orders","label":"Read orders","description":""},
  {"permissionKey":"orders.write","module":"orders","label":"Write orders","description":""},
  {"permissionKey":"orders.refund","module":"orders","label":"Refund orders","description":""},
  {"permissionKey":"orders.void","module":"orders","label":"Void orders","description":""},
  {"permissionKey":"products.read","module":"products","label":"Read products","description":""},
  {"permissionKey":"shifts.read","module":"shifts","label":"Read shifts","description":""},
  {"permissionKey":"shifts.open.self","module":"shifts","label":"Open own shift","description":""},
  {"permissionKey":"shifts.close.self","module":"shifts","label":"Close own shift","description":""}
])";

inline constexpr const char* kOrderRoleDefaults = R"({
  "cashier":{"orders.read":"allow","orders.write":"allow","orders.refund":"allow","orders.void":"allow",
             "products.read":"allow","shifts.read":"allow","shifts.open.self":"allow","shifts.close.self":"allow"},
  "waiter":{"orders.read":"allow","orders.write":"allow","orders.refund":"deny","orders.void":"deny",
            "products.read":"allow","shifts.read":"allow","shifts.open.self":"allow"}})";

}  // namespace kelvora::app::test
