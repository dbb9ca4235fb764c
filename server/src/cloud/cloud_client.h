#pragma once
// JSON client of the store's cloud back end.
//
// Every request goes to the base address (trailing slashes cut) followed by the path, carries the
// default headers (Content-Type and Accept "application/json" unless given), the caller's extra
// headers, "x-api-key" with the cached cloud API key when there is one (replacing a caller's), and
// "Authorization: Bearer <device token>" when the caller gave no Authorization header and a token is
// cached. The credentials are read at each request, so a renewed device token takes effect at the
// next request. A reply outside 200..299 is thrown as ErrorResponse; the reply JSON, when given and
// the body decodes, is filled whatever the status.
//
// Each exchange (connection to the last body byte) is bounded by the client's time-out and by the
// caller's CallContext; HTTPS verifies the server certificate against the system trust store (or
// the configured CA file); redirects are not followed (they would carry the credentials elsewhere);
// reply bodies are capped. No credential ever goes into a log line or an error text.
//
// A Client holds no state between requests and may be used from several threads at once.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace kelvora::server::cloud {

inline constexpr std::chrono::milliseconds kDefaultTimeout{15000};
inline constexpr size_t kMaxReplyBytes = 16u * 1024u * 1024u;
// The message of every ErrorResponse.
inline constexpr const char* kErrorResponseMessage = "Request returned an error";
// The header by which the configuration sync tells the cloud which reply shape it understands.
inline constexpr const char* kCapabilityHeader = "X-Kelvora-POS-Capability-Version";
inline constexpr const char* kCapabilityVersion = "1";
// Where Debian keeps the system's trusted roots; OpenSSL's default paths apply when it is missing.
inline constexpr const char* kSystemCABundle = "/etc/ssl/certs/ca-certificates.crt";

// A caller's bound on one outside call: an optional deadline and an optional cancel flag (set it
// to true from any thread to end the call). The default value never ends.
struct CallContext {
    std::optional<std::chrono::steady_clock::time_point> deadline;
    std::shared_ptr<std::atomic<bool>> cancelled;

    static CallContext Background() { return {}; }
    static CallContext WithTimeout(std::chrono::steady_clock::duration d) {
        return CallContext{std::chrono::steady_clock::now() + d, nullptr};
    }
    bool IsCancelled() const { return cancelled && cancelled->load(); }
};

// Header names compare without regard to letter case.
struct HeaderNameLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};
using Headers = std::map<std::string, std::string, HeaderNameLess>;

// The terminal's credentials as a request sends them.
struct Credentials {
    std::string apiKey;
    std::string deviceToken;
};
using CredentialSource = std::function<Credentials()>;
// The settings cache: config::GetCloudAPIKey() and config::GetPOSDeviceToken().
Credentials CachedCredentials();

struct ClientOptions {
    std::string baseURL;                           // "http(s)://host[:port][/prefix]"
    std::chrono::milliseconds timeout = kDefaultTimeout;  // per exchange
    Headers headers;                               // default headers of every request
    std::string caCertFile;                        // empty: the system trust store
    size_t maxReplyBytes = kMaxReplyBytes;
    CredentialSource credentials;                  // empty: CachedCredentials
};

// A reply outside 200..299. Text: "API error (status <status>): Request returned an error".
class ErrorResponse : public Error {
  public:
    ErrorResponse(int statusCode, std::string body);
    int StatusCode() const { return statusCode_; }
    const std::string& Message() const { return message_; }
    const std::string& Body() const { return body_; }  // as received

  private:
    int statusCode_;
    std::string message_;
    std::string body_;
};

// The exchange did not complete. Text "request failed: <reason>" before a reply arrived, "failed to
// read response body: <reason>" while its body was read, where <reason> is "timed out" (the
// client's time-out), "context deadline exceeded", "context canceled", the body cap's
// "reply body exceeds <n> bytes" or the transport's own text.
class TransportError : public Error {
  public:
    enum class Reason { Network, Timeout, DeadlineExceeded, Cancelled, TooLarge };
    TransportError(Reason reason, const std::string& message) : Error(message), reason_(reason) {}
    Reason reason() const { return reason_; }

  private:
    Reason reason_;
};

class Client {
  public:
    explicit Client(ClientOptions options);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Sends one request. `path` begins with "/". `body` (may be null) is sent as JSON; `reply` (may
    // be null) receives the decoded reply body. Throws Error "failed to marshal request body: ...",
    // "failed to create request: ...", TransportError, or ErrorResponse.
    void Request(const CallContext& ctx, std::string_view method, std::string_view path,
                 const nlohmann::json* body, nlohmann::json* reply, const Headers& extraHeaders = {}) const;

    void Get(const CallContext& ctx, std::string_view path, nlohmann::json* reply,
             const Headers& extraHeaders = {}) const;
    void Delete(const CallContext& ctx, std::string_view path, nlohmann::json* reply,
                const Headers& extraHeaders = {}) const;
    void Post(const CallContext& ctx, std::string_view path, const nlohmann::json& body, nlohmann::json* reply,
              const Headers& extraHeaders = {}) const;
    void Put(const CallContext& ctx, std::string_view path, const nlohmann::json& body, nlohmann::json* reply,
             const Headers& extraHeaders = {}) const;
    void Patch(const CallContext& ctx, std::string_view path, const nlohmann::json& body, nlohmann::json* reply,
               const Headers& extraHeaders = {}) const;

    // One exchange with the exact body bytes given (sent as they are; empty: no body). Whatever the
    // status, the reply comes back; only a request that cannot be made or a transport failure
    // throws (the same errors as Request).
    struct RawReply {
        int status = 0;
        std::string body;
    };
    RawReply Send(const CallContext& ctx, std::string_view method, std::string_view path, std::string body,
                  const Headers& extraHeaders = {}) const;

    // A body read piece by piece while it is sent, so a large file never sits in memory: `size`
    // bytes in all, announced as Content-Length; `read` fills up to `max` bytes from `offset` and
    // returns how many it gave (0 ends the body early, which fails the exchange).
    struct StreamBody {
        uint64_t size = 0;
        std::function<size_t(uint64_t offset, char* buffer, size_t max)> read;
    };
    // One exchange with a streamed body and only the caller's headers (and the User-Agent): no
    // default Content-Type or Accept, no credentials. Otherwise as Send.
    RawReply SendStream(const CallContext& ctx, std::string_view method, std::string_view path,
                        const StreamBody& body, const Headers& headers = {}) const;

    // The path as it goes on the request line: the base address's own path prefix, then `path`.
    std::string RequestPath(std::string_view path) const;
    // True when the base address is https, or plain http to a loopback host (127.0.0.0/8, ::1,
    // "localhost"); false for any other address and for an address that does not parse.
    bool SecureOrLoopback() const;

    // Where requests go, for a caller that speaks to the same cloud over a connection of its own
    // (a long-lived stream): scheme, host, port, the base address's path prefix and the CA file
    // that certificates are verified against ("" for OpenSSL's default paths). Nothing when the
    // base address does not parse.
    struct Endpoint {
        bool https = false;
        std::string host;
        int port = 0;
        std::string prefix;
        std::string caCertFile;
    };
    std::optional<Endpoint> Target() const;

    // The base address as used (trailing slashes cut).
    const std::string& BaseURL() const;
    std::chrono::milliseconds Timeout() const;

  private:
    RawReply exchange(const CallContext& ctx, std::string_view method, std::string_view path, std::string payload,
                      const StreamBody* stream, const Headers& extraHeaders) const;

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kelvora::server::cloud
