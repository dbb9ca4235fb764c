#pragma once
// The request frame of the backup server: requests with exact body bytes, the bearer token and the
// HMAC-SHA-256 request signature, sent through the cloud client without the cloud's own
// credentials. The device secret and the database archive leave the server only over https, or
// plain http to this machine's loopback; certificates and host names are checked against the
// system trust store and redirects are never followed.
//
// Each request writes one log line with its method, path and status; bodies and the
// Authorization and X-Signature headers are never logged.
#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "cloud/cloud_client.h"

namespace kelvora::server::cloud {

inline constexpr std::chrono::milliseconds kBackupTimeout{60000};
inline constexpr const char* kOmitted = "[omitted]";
inline constexpr const char* kInsecureBackupURL =
    "backup server URL must use https (plain http is allowed on loopback only)";

using WallClock = std::function<std::chrono::system_clock::time_point()>;

// Every occurrence of each non-empty secret replaced by "[omitted]".
std::string RedactSecrets(std::string text, std::initializer_list<std::string_view> secrets);
// The text itself when it has at most `max` bytes, else its first `max` bytes followed by "…".
std::string CutText(std::string_view text, size_t max);

struct BackupSignature {
    std::string timestamp;  // Unix seconds
    std::string nonce;      // "pos-" + Unix nanoseconds
    std::string bodyHash;   // SHA-256 of the body, hex
    std::string signature;  // HMAC-SHA-256 of the string to sign, hex
};
// The text that is signed: method, path, timestamp, nonce and body hash joined by line feeds.
std::string BackupStringToSign(std::string_view method, std::string_view path, std::string_view timestamp,
                               std::string_view nonce, std::string_view bodyHash);
// Signs with the clock's time (read once for the timestamp, then again for the nonce).
BackupSignature SignBackupRequest(std::string_view method, std::string_view path, std::string_view secret,
                                  std::string_view body, const WallClock& now);
// Sets X-Timestamp, X-Nonce, X-Body-SHA256 and X-Signature, replacing earlier values.
void ApplySignature(Headers& headers, const BackupSignature& signature);

struct BackupRequest {
    std::string method;
    std::string path;          // begins with "/"
    std::string body;          // exact bytes; JSON when not empty
    std::string bearer;        // access token; empty: no Authorization header
    std::string signingSecret; // empty: not signed
};

struct BackupTransport {
    std::chrono::milliseconds timeout = kBackupTimeout;
    std::string caCertFile;  // empty: the system trust store
    WallClock now;           // empty: the system clock
};

// Sends one request to the backup server at `baseURL` and returns its reply whatever the status.
// Throws Error kInsecureBackupURL for an address that is neither https nor loopback http, and the
// cloud client's errors for a request that cannot be made or a transport failure.
Client::RawReply SendBackupRequest(const CallContext& ctx, const std::string& baseURL, const BackupRequest& request,
                                   const BackupTransport& transport);

}  // namespace kelvora::server::cloud
