#pragma once
// The store the server benchmarks start from: a data directory migrated by a first start of the
// server binary, then seeded with store 42, a permission catalogue, role defaults and an owner
// (owner-1) who signs in with a PIN.
#include <string>

#include "security/security.h"
#include "test_support.h"

namespace kelvora::bench {

// False (with what the server printed in `output`) when the first start did not become healthy.
inline bool MigrateAndSeedOwner(const kelvora::test::TempDir& dir, const std::string& catalogJson,
                                const std::string& roleDefaultsJson, const std::string& pin, std::string* output) {
    if (!kelvora::test::RunServerOnce(dir, {}, output)) return false;
    kelvora::test::SeedStore(dir,
                             {{"license_id", "42"},
                              {"permission_catalog_json", catalogJson},
                              {"permission_default_role_policies_json", roleDefaultsJson}},
                             42,
                             {{"owner-1", "Owner", "owner",
                               kelvora::server::security::MakePortablePinVerifier(pin, 10000)}});
    return true;
}

}  // namespace kelvora::bench
