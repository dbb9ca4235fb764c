#pragma once
// The pieces of a seeded store the end-to-end tests share: a permission catalogue built from the
// keys a test needs, role defaults allowing them, staff who sign in with a PIN, and the records a
// till test starts from (a product, an open shift, a counter order).
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "api_session.h"
#include "test_support.h"

namespace kelvora::test {

// The catalogue of the given permission keys, each with its module and label (an unknown key throws).
std::string PermissionCatalog(const std::vector<std::string>& keys);

// Role defaults allowing each role the keys listed with it.
std::string RoleAllows(const std::vector<std::pair<std::string, std::vector<std::string>>>& roles);

// A staff member whose stored PIN verifier matches `pin`.
SeedStaffMember PinStaff(const std::string& id, const std::string& name, const std::string& role,
                         const std::string& pin);

// Creates a product or opens a shift (each expects 201); the new record's id, "" and a test failure
// when refused.
std::string CreateProduct(const ApiServer& server, const nlohmann::json& product);
std::string OpenShift(const ApiServer& server, const std::string& staffId, int64_t openingCash);

// Writes `count` products of store 42 (ids p-1 and on, each priced by its number, with a default
// variant and a description of `descriptionChars` characters) straight into the server's
// database in one transaction: a catalogue whose list outgrows the socket buffers.
void SeedLongCatalogue(const ApiServer& server, int count, int descriptionChars);

// The body of a counter pickup order of `quantity` units of one product, opened by `staffId`.
nlohmann::json CounterOrder(const std::string& staffId, const std::string& shiftId, const std::string& productId,
                            int quantity = 1);

// Gives the companion handheld "handheld-7" (licence 77) a live session of cashier-1 under `accessToken`.
void AddCompanionSession(const ApiServer& server, const std::string& accessToken);

}  // namespace kelvora::test
