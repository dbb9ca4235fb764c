#pragma once
// The body of POST /v1/companion/financial/commits: one commit envelope, read strictly. A member the
// envelope does not define (for example originDeviceId or serverSequence; keys match ignoring ASCII
// letter case) or a value of the wrong kind makes the body unreadable; integers are JSON integers
// within 64 bits; null and absent members read as empty; of a repeated member the last counts. The
// payload is kept as the exact JSON text the device sent (a null payload reads as empty).
#include <optional>
#include <string_view>

#include "model/financial.h"

namespace kelvora::server::api {

// Nothing when the body is not such an envelope.
std::optional<model::FinancialCommitEnvelope> ReadFinancialCommitRequest(std::string_view body);

}  // namespace kelvora::server::api
