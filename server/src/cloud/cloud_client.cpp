/*
 * Turns one call into one HTTP exchange with the cloud back end. The verb methods go through
 * Request, which dumps the JSON body and decodes the reply, then through Send to exchange;
 * SendStream enters exchange directly, so the numbered steps run across Request and exchange. The
 * constructor parses the base address once and keeps any failure, which exchange throws when a
 * request is made. During an exchange the calling thread sends while a second thread watches the
 * end time and the cancel flag; the two share an Exchange, and the second is joined before
 * exchange returns or throws.
 */
#include "cloud/cloud_client.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "config/config_store.h"
#include "util/json_parse.h"

namespace kelvora::server::cloud {
namespace {

using SteadyClock = std::chrono::steady_clock;
using Reason = TransportError::Reason;

constexpr const char* kUserAgent = "kelvora-pos-server";
// How often a call with a cancel flag looks at it.
constexpr std::chrono::milliseconds kCancelPoll{50};
// Per-operation socket bound of a call that has no end at all (no time-out, no deadline).
constexpr std::chrono::seconds kUnboundedSocketTimeout{300};

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Puts a caller's method or header name into an error text. Quotes and backslashes get a backslash
// in front and control bytes become "?", so the text stays on one line.
std::string Quote(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            out += '?';
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// HTTP's canonical spelling of a header name: each hyphen-separated word capitalised.
std::string CanonicalHeaderName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    // Starts true so that the first letter is capitalised too: "x-api-key" becomes "X-Api-Key".
    // The hyphen itself passes through Lower unchanged.
    bool up = true;
    for (char c : name) {
        out += up ? Upper(c) : Lower(c);
        up = c == '-';
    }
    return out;
}

bool IsTokenChar(char c) {
    if (std::isalnum(static_cast<unsigned char>(c))) return true;
    // The punctuation HTTP allows in a token. A space or a colon is not in it, since either would
    // break the name off from its header line.
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool ValidHeaderName(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), IsTokenChar);
}

bool ValidHeaderValue(std::string_view value) {
    // CR or LF would end the header line early and let the rest of the value be read as another
    // header. Other bytes pass.
    return std::none_of(value.begin(), value.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// Visible ASCII only: a path is written into the request line as it is.
bool ValidPath(std::string_view path) {
    if (path.empty() || path.front() != '/') return false;
    // The range leaves out the space, which would split the request line, DEL, and every byte from
    // 0x80, so a caller must percent-encode such characters first.
    return std::all_of(path.begin(), path.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u < 0x7f;
    });
}

// Filled by ParseBaseURL field by field, so a failed parse can leave it half set. Target,
// SecureOrLoopback and exchange look at urlError before they use it.
struct BaseAddress {
    bool https = false;
    std::string host;
    int port = 0;
    std::string prefix;  // "" or "/..." without a trailing slash
};

// Parses "http(s)://host[:port][/prefix]"; returns the reason on failure (never the address,
// which may carry something private).
std::optional<std::string> ParseBaseURL(std::string url, BaseAddress& out) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    auto sep = url.find("://");
    if (sep == std::string::npos) return "base URL has no scheme";
    std::string scheme = url.substr(0, sep);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), Lower);
    if (scheme == "https") {
        out.https = true;
    } else if (scheme != "http") {
        return "base URL scheme must be http or https";
    }
    std::string rest = url.substr(sep + 3);
    // The request path is appended to the prefix, so a query or fragment here would land in the
    // middle of the target.
    if (rest.find_first_of("?#") != std::string::npos) return "base URL must not have a query or fragment";
    if (!ValidHeaderValue(rest) || rest.find(' ') != std::string::npos) return "base URL has invalid characters";
    auto slash = rest.find('/');
    // Without a slash the position is npos, and substr then takes the whole rest as the authority.
    std::string authority = rest.substr(0, slash);
    out.prefix = slash == std::string::npos ? "" : rest.substr(slash);
    if (!out.prefix.empty() && !ValidPath(out.prefix)) return "base URL path has invalid characters";
    if (authority.find('@') != std::string::npos) return "base URL must not carry user information";

    std::string portText;
    // An IPv6 literal needs brackets, because its own colons would be taken for the port
    // separator. "[::1]:8080" gives host "::1" and port text "8080".
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string::npos) return "base URL host is invalid";
        out.host = authority.substr(1, close - 1);
        std::string after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return "base URL host is invalid";
            portText = after.substr(1);
            if (portText.empty()) return "base URL port is invalid";
        }
    } else {
        // The first colon ends the host, so an unbracketed "::1" yields an empty host and is
        // refused below.
        auto colon = authority.find(':');
        out.host = authority.substr(0, colon);
        if (colon != std::string::npos) {
            portText = authority.substr(colon + 1);
            // A colon with nothing after it is an error here, because further down an empty port
            // text means that the scheme's default port applies.
            if (portText.empty()) return "base URL port is invalid";
        }
    }
    if (out.host.empty()) return "base URL has no host";
    if (portText.empty()) {
        out.port = out.https ? 443 : 80;
    } else {
        // Five digits at most keep std::stoi within int: "99999" converts and is then refused by
        // the range check, while "123456" stops here.
        if (portText.size() > 5 || !std::all_of(portText.begin(), portText.end(), IsDigit)) {
            return "base URL port is invalid";
        }
        out.port = std::stoi(portText);
        if (out.port < 1 || out.port > 65535) return "base URL port is invalid";
    }
    return std::nullopt;
}

const char* ReasonText(Reason r) {
    switch (r) {
        case Reason::Timeout: return "timed out";
        case Reason::DeadlineExceeded: return "context deadline exceeded";
        case Reason::Cancelled: return "context canceled";
        // Network and TooLarge end up here, but exchange builds its own text for both.
        default: return "transport failure";
    }
}

bool AllowedMethod(std::string_view m) {
    // The comparison is exact, so exchange uppercases the method first; "get" is accepted that
    // way.
    return m == "GET" || m == "POST" || m == "PUT" || m == "PATCH" || m == "DELETE";
}

// Accepts any duration type and raises it to at least one millisecond, so no zero or negative
// time-out reaches the socket. 1500 ms becomes 1 s and 500000 us. The bound holds for each
// connect, read or write, not for their sum; the watchdog bounds the whole exchange.
template <class D>
void SetSocketTimeouts(httplib::ClientImpl& cli, D d) {
    auto us = std::max<int64_t>(std::chrono::duration_cast<std::chrono::microseconds>(d).count(), 1000);
    time_t sec = static_cast<time_t>(us / 1000000);
    time_t usec = static_cast<time_t>(us % 1000000);
    cli.set_connection_timeout(sec, usec);
    cli.set_read_timeout(sec, usec);
    cli.set_write_timeout(sec, usec);
}

// What the receivers and the watchdog of one exchange share.
struct Exchange {
    // Guards done and fired, which both threads use. The watchdog does not touch headersSeen,
    // tooLarge or body, so the handlers write those without the lock.
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::optional<Reason> fired;  // set by the watchdog before it stops the exchange
    bool headersSeen = false;
    bool tooLarge = false;
    std::string body;
};

}  // namespace

bool HeaderNameLess::operator()(std::string_view a, std::string_view b) const {
    // Since Headers is ordered by this, "X-API-Key" and "x-api-key" are one key: a caller's header
    // replaces a default whatever its spelling, and a lookup of "Authorization" also finds
    // "authorization".
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return Lower(x) < Lower(y); });
}

Credentials CachedCredentials() { return Credentials{config::GetCloudAPIKey(), config::GetPOSDeviceToken()}; }

// The exception text holds the status and the fixed message only. The reply body is kept apart and
// reached through Body(), so logging the text does not log the reply.
ErrorResponse::ErrorResponse(int statusCode, std::string body)
    : Error("API error (status " + std::to_string(statusCode) + "): " + kErrorResponseMessage),
      statusCode_(statusCode),
      message_(kErrorResponseMessage),
      body_(std::move(body)) {}

// Written in the constructor and only read afterwards, which is what lets several threads share a
// Client without a lock. A credential source given in the options must itself stand concurrent
// calls.
struct Client::Impl {
    ClientOptions options;
    std::string baseURL;
    BaseAddress address;
    std::optional<std::string> urlError;
    Headers defaults;
    std::string caFile;
};

Client::Client(ClientOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    std::string base = impl_->options.baseURL;
    while (!base.empty() && base.back() == '/') base.pop_back();
    impl_->baseURL = base;
    // A bad address does not make the constructor throw; the reason is stored and each request
    // fails with it.
    impl_->urlError = ParseBaseURL(base, impl_->address);

    impl_->defaults = impl_->options.headers;
    impl_->defaults.emplace("Content-Type", "application/json");  // only when absent
    impl_->defaults.emplace("Accept", "application/json");
    // Filled in here so that exchange can call the source without testing for an empty function.
    if (!impl_->options.credentials) impl_->options.credentials = CachedCredentials;

    impl_->caFile = impl_->options.caCertFile;
    if (impl_->caFile.empty()) {
        // With the error_code overload a file system error counts as a missing bundle instead of
        // throwing. A CA file named in the options is taken as given, without this check.
        std::error_code ec;
        if (std::filesystem::exists(kSystemCABundle, ec)) impl_->caFile = kSystemCABundle;
    }
}

Client::~Client() = default;

const std::string& Client::BaseURL() const { return impl_->baseURL; }

// Joins as exchange does: prefix "/api" and path "/v1/x" give "/api/v1/x". The path is not
// validated here.
std::string Client::RequestPath(std::string_view path) const { return impl_->address.prefix + std::string(path); }

bool Client::SecureOrLoopback() const {
    if (impl_->urlError) return false;
    if (impl_->address.https) return true;
    std::string host = impl_->address.host;
    // Works on a lowercased copy, because the parser keeps the host as it was written.
    std::transform(host.begin(), host.end(), host.begin(), Lower);
    if (host == "localhost" || host == "::1") return true;
    // A dotted IPv4 address in 127.0.0.0/8: four decimal parts, the first 127.
    int parts = 0;
    size_t start = 0;
    // The "<=" lets the loop see an empty last part, so "127.0.0.1." is refused.
    while (start <= host.size()) {
        size_t dot = host.find('.', start);
        std::string part = host.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        // Three digits at most keep std::stoi in range. A name such as "127.example.com" fails
        // here, so it does not pass for a loopback address.
        if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), IsDigit)) return false;
        if (std::stoi(part) > 255) return false;
        if (parts == 0 && part != "127") return false;
        ++parts;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    // Short forms do not count: "127.1" has two parts and gives false.
    return parts == 4;
}
std::chrono::milliseconds Client::Timeout() const { return impl_->options.timeout; }

std::optional<Client::Endpoint> Client::Target() const {
    if (impl_->urlError) return std::nullopt;
    const BaseAddress& a = impl_->address;
    // The values are positional and must follow the order of Endpoint's fields; prefix and CA file
    // are both strings, so swapping them would still compile.
    return Endpoint{a.https, a.host, a.port, a.prefix, impl_->caFile};
}

void Client::Request(const CallContext& ctx, std::string_view method, std::string_view path,
                     const nlohmann::json* body, nlohmann::json* reply, const Headers& extraHeaders) const {
    // 1. The body.
    std::string payload;
    // A null pointer means no body at all, whereas a JSON null value is sent as the four bytes
    // "null".
    if (body) {
        try {
            // dump() throws when a string is not valid UTF-8; that is reported before anything is
            // sent.
            payload = body->dump();
        } catch (const std::exception& e) {
            throw Error(std::string("failed to marshal request body: ") + e.what());
        }
    }
    RawReply raw = Send(ctx, method, path, payload, extraHeaders);

    // 8. Decode whatever the status; a body that does not decode leaves the reply as it was.
    if (reply && !raw.body.empty()) {
        nlohmann::json parsed = jsonparse::Parse(raw.body);
        if (!parsed.is_discarded()) *reply = std::move(parsed);
    }

    // 9. The status decides.
    if (raw.status < 200 || raw.status > 299) throw ErrorResponse(raw.status, std::move(raw.body));
}

Client::RawReply Client::Send(const CallContext& ctx, std::string_view method, std::string_view path,
                              std::string payload, const Headers& extraHeaders) const {
    // The null stream makes exchange add the default headers and the credentials.
    return exchange(ctx, method, path, std::move(payload), nullptr, extraHeaders);
}

Client::RawReply Client::SendStream(const CallContext& ctx, std::string_view method, std::string_view path,
                                    const StreamBody& body, const Headers& headers) const {
    // The body is passed by pointer, which is enough because exchange does not return before the
    // sending is over.
    return exchange(ctx, method, path, {}, &body, headers);
}

Client::RawReply Client::exchange(const CallContext& ctx, std::string_view method, std::string_view path,
                                  std::string payload, const StreamBody* stream, const Headers& extraHeaders) const {
    // 2. The request line.
    if (impl_->urlError) throw Error("failed to create request: " + *impl_->urlError);
    std::string m(method);
    std::transform(m.begin(), m.end(), m.begin(), Upper);
    if (!AllowedMethod(m)) throw Error("failed to create request: unsupported method " + Quote(m));
    if (!ValidPath(path)) {
        throw Error("failed to create request: path must begin with \"/\" and hold visible ASCII only");
    }

    // 3-5. Headers: defaults, the caller's, then the credentials (a streamed body: the caller's only).
    Headers headers = stream ? Headers{} : impl_->defaults;
    for (const auto& [name, value] : extraHeaders) headers[name] = value;
    if (!stream) {
        Credentials creds = impl_->options.credentials();
        // A cached key replaces the caller's header; without one the caller's own x-api-key stays.
        // The device token below works the other way round and only fills a gap.
        if (!creds.apiKey.empty()) {
            headers.erase("x-api-key");
            headers.emplace("x-api-key", creds.apiKey);
        }
        if (!headers.count("Authorization") && !creds.deviceToken.empty()) {
            headers.emplace("Authorization", "Bearer " + creds.deviceToken);
        }
    }
    // emplace leaves a User-Agent given by the caller or the defaults in place.
    headers.emplace("User-Agent", kUserAgent);
    httplib::Headers wire;
    // Checked after the merge, so the credentials are covered too. The error names the header but
    // not its value, which may be a credential.
    for (const auto& [name, value] : headers) {
        if (!ValidHeaderName(name)) throw Error("failed to create request: invalid header name " + Quote(name));
        if (!ValidHeaderValue(value)) {
            throw Error("failed to create request: invalid value for header " + Quote(CanonicalHeaderName(name)));
        }
        wire.emplace(CanonicalHeaderName(name), value);
    }

    // The end of the exchange: the client's time-out or the caller's deadline, the earlier one.
    const auto started = SteadyClock::now();
    std::optional<SteadyClock::time_point> end;
    Reason endReason = Reason::Timeout;
    if (impl_->options.timeout.count() > 0) end = started + impl_->options.timeout;
    // With a 15 s time-out, a deadline 5 s away becomes the end and is reported as
    // DeadlineExceeded; one 20 s away leaves the time-out in force.
    if (ctx.deadline && (!end || *ctx.deadline < *end)) {
        end = ctx.deadline;
        endReason = Reason::DeadlineExceeded;
    }
    // Tested before the end, so a call both cancelled and overdue is reported as cancelled.
    // Neither case opens a connection.
    if (ctx.IsCancelled()) throw TransportError(Reason::Cancelled, "request failed: context canceled");
    if (end && *end <= started) {
        throw TransportError(endReason, std::string("request failed: ") + ReasonText(endReason));
    }

    // 6. Send. One connection per request: nothing is shared between concurrent callers.
    const BaseAddress& addr = impl_->address;
    std::unique_ptr<httplib::ClientImpl> cli;
    if (addr.https) {
        auto ssl = std::make_unique<httplib::SSLClient>(addr.host, addr.port);
        if (!impl_->caFile.empty()) ssl->set_ca_cert_path(impl_->caFile);
        ssl->enable_server_certificate_verification(true);
        cli = std::move(ssl);
    } else {
        cli = std::make_unique<httplib::ClientImpl>(addr.host, addr.port);
    }
    if (end) {
        // Each socket operation may use the whole remaining span, so several in a row could
        // outlast the end; the watchdog cuts that off.
        SetSocketTimeouts(*cli, *end - started);
    } else {
        SetSocketTimeouts(*cli, kUnboundedSocketTimeout);
    }
    cli->set_keep_alive(false);
    cli->set_follow_location(false);

    // Declared before the watchdog and its stopper. Locals are destroyed in reverse order, so the
    // thread is joined while this and the client still exist.
    Exchange x;
    const size_t cap = impl_->options.maxReplyBytes;
    httplib::Request req;
    req.method = m;
    req.path = addr.prefix + std::string(path);
    req.headers = std::move(wire);
    req.body = std::move(payload);
    // The streamed body's bytes, read into a buffer of its own piece by piece; a short read ends
    // the exchange (the peer would otherwise wait for bytes that never come).
    std::vector<char> chunk;
    if (stream) {
        if (!stream->read) throw Error("failed to create request: streamed body has no reader");
        chunk.resize(64 * 1024);
        // httplib calls the provider until this many bytes are sent. A body of 200000 bytes takes
        // at least four calls: three of 65536 and one of 3392.
        req.content_length_ = static_cast<size_t>(stream->size);
        req.content_provider_ = [stream, &chunk](size_t offset, size_t length, httplib::DataSink& sink) {
            const size_t want = std::min(length, chunk.size());
            size_t got = 0;
            try {
                // An exception from the reader counts as a failed read, so the caller gets a
                // TransportError and not the reader's own exception.
                got = stream->read(offset, chunk.data(), want);
            } catch (...) {
                got = 0;
            }
            // A count above the requested size would make the write run past what the reader was
            // asked to fill.
            if (got == 0 || got > want) return false;
            return sink.write(chunk.data(), got);
        };
    }
    // Runs once the headers are in and before the body, so a reply announced as too large is
    // refused without reading it.
    req.response_handler = [&x, cap](const httplib::Response& res) {
        x.headersSeen = true;
        if (res.has_header("Content-Length")) {
            const std::string len = res.get_header_value("Content-Length");
            bool digits = !len.empty() && std::all_of(len.begin(), len.end(), IsDigit);
            // Any 19-digit number fits 64 bits, a 20-digit one may not, so longer values are
            // refused without calling std::stoull, which would throw. A length that is not all
            // digits is left to the receiver's count.
            if (digits && (len.size() > 19 || std::stoull(len) > cap)) {
                x.tooLarge = true;
                return false;
            }
        }
        return true;
    };
    req.content_receiver = [&x, cap](const char* data, size_t n, uint64_t, uint64_t) {
        // Counts the bytes that really arrive, which also covers a reply without Content-Length.
        // The test precedes the append, so the body never grows past the cap; exactly the cap is
        // still accepted.
        if (x.body.size() + n > cap) {
            x.tooLarge = true;
            return false;
        }
        x.body.append(data, n);
        return true;
    };

    // The watchdog ends the exchange at its end or when the caller cancels: stopping the client
    // shuts its socket down, which makes the sending thread's reads and writes fail at once.
    httplib::ClientImpl* raw = cli.get();
    auto watch = [&x, &ctx, end, endReason, raw] {
        std::unique_lock lk(x.mu);
        while (!x.done) {
            std::optional<SteadyClock::time_point> wake = end;
            if (ctx.cancelled) {
                auto poll = SteadyClock::now() + kCancelPoll;
                // The earlier moment wins: with the end 20 ms away the thread wakes then and not
                // after the 50 ms poll. With neither a flag nor an end it sleeps until done is
                // set.
                if (!wake || poll < *wake) wake = poll;
            }
            if (wake) {
                x.cv.wait_until(lk, *wake, [&x] { return x.done; });
            } else {
                x.cv.wait(lk, [&x] { return x.done; });
            }
            if (x.done) return;
            if (ctx.IsCancelled()) {
                // The reason is recorded under the lock before the client is stopped, so the
                // sending thread finds it when its send fails.
                x.fired = Reason::Cancelled;
            } else if (end && SteadyClock::now() >= *end) {
                x.fired = endReason;
            } else {
                continue;
            }
            // Released first so that finish() can take the mutex while stop() is still running.
            lk.unlock();
            raw->stop();
            return;
        }
    };
    std::thread watchdog;
    try {
        watchdog = std::thread(watch);
    } catch (const std::exception& e) {
        // std::thread throws when the system cannot start a thread; nothing has been sent at that
        // point.
        throw TransportError(Reason::Network, std::string("request failed: ") + e.what());
    }
    // Ends the watchdog on every way out of the send.
    struct WatchdogStop {
        Exchange& x;
        std::thread& t;
        // Runs twice on the normal path, once by the explicit call and once from the destructor;
        // the second run finds the thread already joined.
        std::optional<Reason> finish() {
            std::optional<Reason> fired;
            {
                std::lock_guard lk(x.mu);
                // Set under the mutex so the watchdog cannot miss it between testing done and
                // going to sleep. It records no reason once done is set, so the copy taken here is
                // final.
                x.done = true;
                fired = x.fired;
            }
            x.cv.notify_all();
            // Joined outside the lock, because the watchdog needs the mutex to wake up and leave.
            if (t.joinable()) t.join();
            return fired;
        }
        // Covers a send that throws: destroying a std::thread that is still joinable would
        // terminate the process.
        ~WatchdogStop() { finish(); }
    } stopWatchdog{x, watchdog};
    httplib::Result result = cli->send(req);
    const std::optional<Reason> fired = stopWatchdog.finish();

    // 7. The body has been read by the receiver.
    if (!result) {
        const std::string stage = x.headersSeen ? "failed to read response body: " : "request failed: ";
        // Tested first, because here our own handler ended the exchange and httplib's error would
        // not say why.
        if (x.tooLarge) {
            throw TransportError(Reason::TooLarge,
                                 stage + "reply body exceeds " + std::to_string(cap) + " bytes");
        }
        Reason r = Reason::Network;
        if (fired) {
            r = *fired;
        } else if (ctx.IsCancelled()) {
            r = Reason::Cancelled;
        } else if (end && SteadyClock::now() >= *end) {
            r = endReason;
        }
        if (r == Reason::Network) throw TransportError(r, stage + httplib::to_string(result.error()));
        throw TransportError(r, stage + ReasonText(r));
    }

    // The bytes come from x.body because the content receiver took them.
    return RawReply{result->status, std::move(x.body)};
}

void Client::Get(const CallContext& ctx, std::string_view path, nlohmann::json* reply,
                 const Headers& extraHeaders) const {
    // The null body sends the request without a payload.
    Request(ctx, "GET", path, nullptr, reply, extraHeaders);
}

void Client::Delete(const CallContext& ctx, std::string_view path, nlohmann::json* reply,
                    const Headers& extraHeaders) const {
    Request(ctx, "DELETE", path, nullptr, reply, extraHeaders);
}

void Client::Post(const CallContext& ctx, std::string_view path, const nlohmann::json& body, nlohmann::json* reply,
                  const Headers& extraHeaders) const {
    // The body is a reference, so a payload goes out each time; an empty JSON object is sent as
    // "{}".
    Request(ctx, "POST", path, &body, reply, extraHeaders);
}

void Client::Put(const CallContext& ctx, std::string_view path, const nlohmann::json& body, nlohmann::json* reply,
                 const Headers& extraHeaders) const {
    Request(ctx, "PUT", path, &body, reply, extraHeaders);
}

void Client::Patch(const CallContext& ctx, std::string_view path, const nlohmann::json& body, nlohmann::json* reply,
                   const Headers& extraHeaders) const {
    Request(ctx, "PATCH", path, &body, reply, extraHeaders);
}

}  // namespace kelvora::server::cloud
