#pragma once
// The store account number a service works on: the configured one. Services that take it this
// way refuse every operation while none is configured.
#include <cstdint>
#include <functional>
#include <optional>

#include "util/error.h"

namespace kelvora::server::service {

inline constexpr const char* kNoStoreConfigured = "store account number is not configured";

// The configured store account number, none while there is none.
using StoreAccountSource = std::function<std::optional<int64_t>()>;

// The account number; InvalidError "store account number is not configured" when there is none.
inline int64_t RequireStoreAccount(const StoreAccountSource& source) {
    auto id = source ? source() : std::nullopt;
    if (!id) throw InvalidError(kNoStoreConfigured);
    return *id;
}

}  // namespace kelvora::server::service
