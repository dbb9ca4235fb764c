#pragma once
// Strict reading of the bill event payloads (a completed bill, a void or refund of one) by the
// rules of the other financial payloads: a member whose key matches none of its record's keys
// (ASCII letter case ignored) is an error at every depth; integers only as JSON integers within 64
// bits; coordinates as any JSON number; null leaves a field as it is; of a repeated member the last
// counts. Errors are InvalidError with the decoder's text.
#include <string_view>

#include "model/financial_bill.h"

namespace kelvora::server::service {

void DecodeFinancialPayload(std::string_view payload, model::ImportedBill& out);
void DecodeFinancialPayload(std::string_view payload, model::ImportedBillCorrection& out);

}  // namespace kelvora::server::service
