#pragma once
// The archive upload of a backup session: the file's bytes PUT to the address the backup server
// named, streamed from the open file with its Content-Length and no other header of ours (no
// bearer, no content type, no signature). The address must be https, or plain http to this
// machine's loopback; a redirect is never followed. The exchange may take the client's time-out
// plus one second for every 128 KiB of the file, so a large database can still be sent over a
// slow line while a stalled upload still ends.
#include <chrono>
#include <cstdint>
#include <string>

#include "cloud/backup_http.h"

namespace kelvora::server::cloud {

inline constexpr uint64_t kUploadBytesPerSecondFloor = 128 * 1024;
inline constexpr const char* kInsecureUploadURL =
    "backup upload URL must use https (plain http is allowed on loopback only)";

// The time one upload of `size` bytes may take.
std::chrono::milliseconds UploadTimeout(std::chrono::milliseconds base, uint64_t size);

// Splits "scheme://authority/path?query#fragment" into the base address and the request target
// (path and query, "/" when empty; the fragment is dropped). Throws Error "invalid backup upload
// URL" when there is no scheme or host.
std::pair<std::string, std::string> SplitUploadURL(const std::string& url);

// Sends the file. Returns the reply whatever the status; throws kInsecureUploadURL, the file's
// open and size errors, and the transport's errors.
Client::RawReply UploadFile(const CallContext& ctx, const std::string& url, const std::string& filePath,
                            const BackupTransport& transport);

}  // namespace kelvora::server::cloud
