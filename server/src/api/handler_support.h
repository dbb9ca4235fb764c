#pragma once
// Small steps every route family's handlers share.
#include <cstdint>
#include <exception>
#include <optional>

#include "api/router.h"

namespace kelvora::server::api {

inline constexpr const char* kInternalErrorText = "Internal server error";
inline constexpr const char* kInvalidBodyText = "Invalid request body";

// The request's account number; answers 400 "License ID not found in context" when there is none.
std::optional<int64_t> RequireLicense(Context& ctx);

// Logs the failure as a warning (what was being done, then the cause) and answers the 500 envelope
// "Internal server error", so that no internal text reaches the client.
void AnswerInternalFailure(Context& ctx, const char* what, const std::exception& e);

}  // namespace kelvora::server::api
