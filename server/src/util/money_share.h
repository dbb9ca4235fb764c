#pragma once
// Sharing an amount over weights by cumulative rounding.
#include <cstdint>
#include <vector>

namespace kelvora::server::money {

// Shares `amount` over the weights in proportion to them: share(i) = floor(amount x C(i) / S) -
// floor(amount x C(i-1) / S), C the running sum of the weights and S their total, so that the
// shares add up to the amount exactly. All zero when the weights add up to 0 or less.
inline std::vector<int64_t> ShareOut(int64_t amount, const std::vector<int64_t>& weights) {
    std::vector<int64_t> out(weights.size(), 0);
    __int128 sum = 0;
    for (int64_t w : weights) sum += w;
    if (sum <= 0 || amount == 0) return out;
    __int128 running = 0, previous = 0;
    for (size_t i = 0; i < weights.size(); ++i) {
        running += weights[i];
        const __int128 upto = static_cast<__int128>(amount) * running / sum;
        out[i] = static_cast<int64_t>(upto - previous);
        previous = upto;
    }
    return out;
}

}  // namespace kelvora::server::money
