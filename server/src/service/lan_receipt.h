#pragma once
// The receipt states a LAN device gets back for a submission: the first time, and every repeat.

namespace kelvora::server::service {

inline constexpr const char* kReceiptAccepted = "accepted";
inline constexpr const char* kReceiptAlreadyAccepted = "alreadyAccepted";

}  // namespace kelvora::server::service
