#pragma once
// Strict reading of financial event payloads into their records. A member whose key matches none
// of the record's keys (ignoring ASCII letter case) is an error; integer members take only JSON
// integers within 64 bits (no fraction, no exponent, no quotes); a member given as null leaves its
// field as it is, a missing one leaves it empty; of a repeated member the last counts. A payload
// that is JSON null reads as an empty record. Errors are InvalidError with the decoder's text.
#include <optional>
#include <string>
#include <string_view>

#include "model/financial.h"

namespace kelvora::server::service {

void DecodeFinancialPayload(std::string_view payload, model::ImportedShiftOpened& out);
void DecodeFinancialPayload(std::string_view payload, model::ImportedShiftClosed& out);
void DecodeFinancialPayload(std::string_view payload, model::ImportedCashAdjusted& out);

// The text member `key` of an object payload, read by the same rules (letter case ignored, the
// last of repeated members counts, null leaves it unset); nothing when the payload is not an
// object, the member is missing or null throughout, or a matching member is not a text. Other
// members are not looked at.
std::optional<std::string> PayloadTextMember(std::string_view payload, std::string_view key);

}  // namespace kelvora::server::service
