#pragma once
// Small steps every route family's handlers share.
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "api/router.h"

namespace kelvora::server::api {

inline constexpr const char* kInternalErrorText = "Internal server error";
inline constexpr const char* kInvalidBodyText = "Invalid request body";

// The request's account number; answers 400 "License ID not found in context" when there is none.
std::optional<int64_t> RequireLicense(Context& ctx);

// The device the request's session signed in from; empty when it named none.
std::string SessionDevice(Context& ctx);

// Logs the failure as a warning (what was being done, then the cause) and answers the 500 envelope
// "Internal server error", so that no internal text reaches the client; a write the disk or the
// database refused answers 503 with that said in plain words, so that it is not taken for a fault
// of the request.
void AnswerInternalFailure(Context& ctx, const char* what, const std::exception& e);

// Answers a refusal whose text the route passes on: `status` with the text, where SQLite's own text
// in it is put in plain words; a write the disk or the database refused answers 503, and a sum past
// 64 bits 500, with their plain words.
void AnswerRefusal(Context& ctx, const std::exception& e, int status = 400);

// True for a failure that is no refusal of the request: an unexpected error, the database's or the
// disk's. A missing record or refused input is the request's.
bool IsServerFailure(const std::exception& e);

// Answers a read of one named record that failed: 404 with the failure's text when the record is
// not there or the request named it wrongly; a failure of the server's own (the database's, a full
// disk) as AnswerInternalFailure does, so that it does not read as a missing record.
void AnswerMissing(Context& ctx, const char* what, const std::exception& e);

// Answers a refused sign-in or token: 401 with the refusal's text; a failure of the server's own as
// AnswerInternalFailure does, so that it does not read as bad credentials.
void AnswerCredentialRefusal(Context& ctx, const char* what, const std::exception& e);

}  // namespace kelvora::server::api
