#pragma once
// Bounds on the amounts and quantities the server takes in, and sums that cannot overflow.
//
// Every amount and quantity that comes from outside (a request body, an imported file) is checked
// against these bounds where it enters. They lie far above any real sale, and low enough that a
// line (quantity times price) fits 64 bits and that millions of such lines still add up without
// overflow; sums are checked all the same, so a total never wraps around.
#include <cstdint>
#include <string>

#include "util/error.h"

namespace kelvora::server::money {

inline constexpr int64_t kMaxAmount = 1'000'000'000'000;  // minor units, either sign
inline constexpr int64_t kMaxQuantity = 1'000'000;        // units of one line, either sign

inline bool AmountInRange(int64_t v) { return v >= -kMaxAmount && v <= kMaxAmount; }
inline bool QuantityInRange(int64_t v) { return v >= -kMaxQuantity && v <= kMaxQuantity; }
inline bool QuantityInRange(double v) { return v >= -kMaxQuantity && v <= kMaxQuantity; }  // NaN: false

// The refusal of a value past a bound: "<name> is out of range".
inline std::string OutOfRangeText(const std::string& name) { return name + " is out of range"; }

// InvalidError "<name> is out of range" unless the value is within its bound.
inline void RequireAmount(int64_t v, const std::string& name) {
    if (!AmountInRange(v)) throw InvalidError(OutOfRangeText(name));
}
inline void RequireQuantity(double v, const std::string& name) {
    if (!QuantityInRange(v)) throw InvalidError(OutOfRangeText(name));
}

// The failure of a sum that does not fit 64 bits.
inline constexpr const char* kTotalOutOfRange = "a total is too large to add up";

// total += amount (or -= amount), throwing Error(kTotalOutOfRange) instead of overflowing.
inline void AddTo(int64_t& total, int64_t amount) {
    if (__builtin_add_overflow(total, amount, &total)) throw Error(kTotalOutOfRange);
}
inline void SubtractFrom(int64_t& total, int64_t amount) {
    if (__builtin_sub_overflow(total, amount, &total)) throw Error(kTotalOutOfRange);
}

}  // namespace kelvora::server::money
