#pragma once
// The server's own HTTP router and the request context its steps work on.
//
// Entries are tried in registration order. A mount applies to every path that begins with its
// prefix (plain prefix match: a mount on /v1 also covers /v1x); a route applies to its method and
// pattern (":name" matches one segment, a trailing "/*" matches the rest, also nothing). Paths are
// compared in lower case without a trailing slash; parameters keep the request's letter case.
// Each entry is a chain of steps; a step either answers or passes the request on with
// Context::Next(), which runs the entry's next step or the next applicable entry. When the walk
// runs past the last entry the router answers the plain-text 404 "Cannot GET /x" (the envelope
// with that text for a method HTTP does not know), or the envelope 405 "Method Not Allowed" with an
// Allow header when the path has routes for other methods.
//
// The HTTP server (HttpServer, in http_server.cpp) feeds the router; this header stays free of the
// network library so that route registrars and handlers compile without it.
#include <any>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/auth_principal.h"
#include "model/staff.h"

namespace kelvora::server::api {

inline constexpr size_t kBodyLimit = 4194304;  // request bodies up to 4 MiB
inline constexpr size_t kHeaderLimit = 8192;   // request line plus headers
inline constexpr const char* kPlainTextType = "text/plain; charset=utf-8";
inline constexpr const char* kJsonType = "application/json";

// Request-context keys that the authentication guard fills.
inline constexpr const char* kLocalLicenseID = "license_id";
inline constexpr const char* kLocalAuthStaff = "auth_staff";
inline constexpr const char* kLocalAuthMeta = "auth_meta";

struct CaseInsensitiveLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};
using HeaderMap = std::multimap<std::string, std::string, CaseInsensitiveLess>;
using QueryMap = std::multimap<std::string, std::string, std::less<>>;

// One part of a multipart body. Plain form fields have an empty filename.
struct UploadedFile {
    std::string name;
    std::string filename;
    std::string contentType;
    std::string content;
};

// A request as the HTTP layer hands it to the router.
struct Request {
    std::string method;  // upper case
    std::string path;    // decoded, as requested, without the query
    QueryMap query;      // decoded query parameters
    HeaderMap headers;
    std::string body;  // empty for multipart bodies, whose parts are in files
    std::vector<UploadedFile> files;
    std::string remoteAddr;
};

// The writer a streaming reply gets. Each Write goes out as one chunk at once.
class StreamWriter {
  public:
    virtual ~StreamWriter() = default;
    // False once the client is gone (or stopped reading for longer than the write time-out);
    // the stream function should then return.
    virtual bool Write(std::string_view chunk) = 0;
    // Whether the client is still there (answers at once).
    virtual bool Writable() = 0;
};
// Runs a whole stream: called once after the handler has returned, on a thread of its own (at most
// ServerSettings::maxStreams at once; over that the client gets 503). Watch Write's result or
// Writable() to notice a client that left: both turn false soon after it closes its connection.
// The status line goes out with the first bytes written: an exception before them answers with the
// error envelope instead (503 for a resource that stayed busy, else 500); a later one ends only
// this stream (the connection is dropped). The server goes on either way. Replies are never
// compressed; the connection closes when the stream ends.
using StreamFn = std::function<void(StreamWriter&)>;

// The reply a chain builds.
struct Reply {
    int status = 200;
    HeaderMap headers;
    std::string body;
    // A body kept elsewhere and shared by every reply that sends it (a static file), sent in place
    // of `body` straight from where it lies, never copied per connection. `sharedOwner` keeps the
    // bytes alive while a reply still writes them (null: they live as long as the program).
    std::string_view sharedBody;
    std::shared_ptr<const void> sharedOwner;
    std::string contentType;
    StreamFn stream;       // set for a chunked streaming reply
    bool written = false;  // some step answered
};

class Context;
class Router;
using Step = std::function<void(Context&)>;
// Where the account number comes from when the request carries none (the configured one).
using LicenseFallback = std::function<std::optional<int64_t>()>;

class Context {
  public:
    Context(const Router& router, Request request);
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // --- request ---
    const std::string& Method() const { return req_.method; }
    const std::string& Path() const { return req_.path; }
    // A path parameter of the matched route ("" when absent); "*" is a trailing wildcard's match.
    std::string Param(std::string_view name) const;
    const std::map<std::string, std::string, std::less<>>& Params() const { return params_; }
    std::string Query(std::string_view name, std::string_view fallback = {}) const;
    bool HasQuery(std::string_view name) const;
    std::vector<std::string> QueryValues(std::string_view name) const;
    const QueryMap& QueryParams() const { return req_.query; }
    std::string Header(std::string_view name) const;  // "" when absent
    bool HasHeader(std::string_view name) const;
    const HeaderMap& Headers() const { return req_.headers; }
    const std::string& Body() const { return req_.body; }
    // The first multipart part with this field name that carries a file, or nullptr.
    const UploadedFile* File(std::string_view name) const;
    // The first multipart part with this field name, file or plain field ("" when absent).
    std::string FormValue(std::string_view name) const;
    const std::vector<UploadedFile>& Files() const { return req_.files; }
    const std::string& IP() const { return req_.remoteAddr; }
    const Request& RawRequest() const { return req_; }
    // The pattern of the route that matched ("" while only mounts ran), and its streaming flag.
    const std::string& RoutePattern() const { return routePattern_; }
    bool StreamingRoute() const { return streamingRoute_; }
    // Whether the route this request reaches next (the first route after the current entry that
    // matches its method and path) is marked SharedCommit. A mount can look ahead with it before
    // the route has run.
    bool SharedCommitAhead() const;
    // Runs the preparation of that route (RouteHandle::BeforeCommit), when it has one, before the
    // shared commit is entered.
    void PrepareAhead();

    // --- reply ---
    Context& Status(int status);
    int StatusCode() const { return reply_.status; }
    void SetHeader(const std::string& name, const std::string& value);  // replaces
    std::string ReplyHeader(std::string_view name) const;
    void Send(int status, std::string body, std::string contentType);
    void SendText(int status, std::string text);  // text/plain; charset=utf-8
    // Sends bytes that stay where they are (see Reply::sharedBody).
    void SendShared(int status, std::string_view bytes, std::shared_ptr<const void> owner, std::string contentType);
    void Stream(int status, std::string contentType, StreamFn fn);
    bool Answered() const { return reply_.written; }
    void ResetReply();
    const Reply& GetReply() const { return reply_; }
    Reply TakeReply() { return std::move(reply_); }
    // The message of an error envelope this reply carries (for the request log); every Send or
    // Stream clears it, the envelope helpers set it.
    void SetErrorMessage(std::string message) { errorMessage_ = std::move(message); }
    const std::string& ErrorMessage() const { return errorMessage_; }

    // --- flow ---
    // Passes the request on: the current entry's next step, else the next applicable entry,
    // else the router's 404/405. Call it at most once per step.
    void Next();

    // --- per-request locals ---
    void SetLocal(const std::string& key, std::any value);
    const std::any* Local(std::string_view key) const;
    void SetLicenseID(int64_t licenseId);
    // The local "license_id" when it holds a non-zero integer, else the configured account
    // number, else nothing.
    std::optional<int64_t> GetLicenseID() const;
    void SetAuthenticatedStaff(model::Staff staff);
    const model::Staff* GetAuthenticatedStaff() const;  // nullptr when the local holds no staff
    void SetAuthMeta(model::AuthPrincipal principal);
    const model::AuthPrincipal* GetAuthMeta() const;  // nullptr when the local holds no principal

  private:
    friend class Router;
    const Router& router_;
    Request req_;
    std::string matchPath_;                   // lower case, no trailing slash
    std::vector<std::string_view> segments_;  // of req_.path, after the same trimming
    std::map<std::string, std::string, std::less<>> params_;
    std::string routePattern_;
    bool streamingRoute_ = false;
    Reply reply_;
    std::string errorMessage_;
    std::map<std::string, std::any, std::less<>> locals_;
    size_t entry_ = static_cast<size_t>(-1);
    size_t step_ = 0;
};

// A registered route, as the API document lists it.
struct RouteInfo {
    std::string method;
    std::string pattern;  // as registered, with the group prefix
    bool streaming = false;
    bool signedIn = false;      // behind a sign-in step (RouteGroup::UseSignIn)
    bool loopbackOnly = false;  // public to this machine only: other addresses need the token
    int successStatus = 200;    // the status of a successful reply
    std::string uploadField;    // a multipart upload's file field; empty for none
};

class RouteGroup;

// Returned by route registration to set per-route flags.
class RouteHandle {
  public:
    RouteHandle(Router& router, size_t index) : router_(&router), index_(index) {}
    // Marks a route whose reply is a long-lived stream (see HttpServer on time-outs).
    RouteHandle& Streaming(bool on = true);
    // Marks a route whose handler works on the local database only (no cloud or other network
    // call): the audit step then runs the whole request in one transaction, so that its writes
    // and its audit row share one commit (see AuditMutations).
    RouteHandle& SharedCommit(bool on = true);
    // A step that a SharedCommit route runs before its commit is entered, outside the serialised
    // write: it may read and leave locals for the route's own steps, but it never answers, never
    // writes, and a failure in it must not be reported (the route runs as if it had not prepared).
    // It runs before the route's own steps (its permission check among them), so what it leaves
    // must be used only once they have passed.
    RouteHandle& BeforeCommit(Step prepare);
    // The status a successful reply carries, when it is not 200 (201 for a creation).
    RouteHandle& Answers(int status);
    // Marks a route that takes a multipart/form-data upload with the file in this field.
    RouteHandle& Upload(std::string field);
    // Marks a route before the sign-in step that answers a request without a token only from this
    // machine (its chain checks the peer): the API document lists it as needing the token.
    RouteHandle& LoopbackOnly(bool on = true);

  private:
    Router* router_;
    size_t index_;
};

// Registration under a path prefix ("" for the root). Cheap to copy.
class RouteGroup {
  public:
    RouteGroup(Router& router, std::string prefix) : router_(&router), prefix_(std::move(prefix)) {}

    const std::string& Prefix() const { return prefix_; }
    RouteGroup Group(std::string_view prefix) const;

    // Mounts steps on the group's prefix (or on prefix + sub): plain prefix match.
    RouteGroup& Use(std::vector<Step> steps);
    RouteGroup& Use(Step step) { return Use(std::vector<Step>{std::move(step)}); }
    // Mounts the step that signs a request in: the routes registered after it under the prefix
    // are listed as needing the bearer token.
    RouteGroup& UseSignIn(Step step);
    RouteGroup& Mount(std::string_view sub, std::vector<Step> steps);

    RouteHandle Add(std::string_view method, std::string_view pattern, std::vector<Step> chain);

    template <class... S>
    RouteHandle Get(std::string_view pattern, S&&... steps) {
        return Add("GET", pattern, {Step(std::forward<S>(steps))...});
    }
    template <class... S>
    RouteHandle Post(std::string_view pattern, S&&... steps) {
        return Add("POST", pattern, {Step(std::forward<S>(steps))...});
    }
    template <class... S>
    RouteHandle Put(std::string_view pattern, S&&... steps) {
        return Add("PUT", pattern, {Step(std::forward<S>(steps))...});
    }
    template <class... S>
    RouteHandle Patch(std::string_view pattern, S&&... steps) {
        return Add("PATCH", pattern, {Step(std::forward<S>(steps))...});
    }
    template <class... S>
    RouteHandle Delete(std::string_view pattern, S&&... steps) {
        return Add("DELETE", pattern, {Step(std::forward<S>(steps))...});
    }

  private:
    Router* router_;
    std::string prefix_;
};

class Router {
  public:
    Router();
    ~Router();
    Router(const Router&) = delete;
    Router& operator=(const Router&) = delete;

    RouteGroup Root() { return RouteGroup(*this, ""); }
    RouteGroup Group(std::string_view prefix) { return Root().Group(prefix); }
    // Application-wide steps (a mount on "/").
    Router& Use(Step step);

    void SetLicenseFallback(LicenseFallback fallback) { licenseFallback_ = std::move(fallback); }
    const LicenseFallback& GetLicenseFallback() const { return licenseFallback_; }

    // Where the HTTP server writes the request log line of the answers it gives without the router
    // (a head or body over its limit, a malformed request, no free stream slot); empty: not logged.
    void SetRequestLog(std::function<void(std::string_view line)> sink) { requestLog_ = std::move(sink); }
    const std::function<void(std::string_view line)>& RequestLog() const { return requestLog_; }

    // Every registered route in registration order.
    std::vector<RouteInfo> Routes() const;

    // Walks the entries for one request. Never throws: an exception that escapes every step
    // becomes the 500 envelope "Internal server error".
    void Dispatch(Context& ctx) const;
    // Convenience for callers without an HTTP server (tests, tools): builds the context, runs it.
    Reply Handle(Request request) const;

    // Normalises a path for matching: lower case, trailing slashes removed ("/" stays "/").
    static std::string MatchPath(std::string_view path);

  private:
    friend class Context;
    friend class RouteGroup;
    friend class RouteHandle;
    struct Entry {
        bool mount = false;
        std::string method;                 // routes only
        std::string pattern;                // as registered (routes) or the prefix (mounts)
        std::string prefix;                 // mounts: normalised prefix, "" for all paths
        std::vector<std::string> segments;  // routes: normalised pattern segments
        bool tail = false;                  // routes: pattern ends with "/*"
        bool streaming = false;
        bool sharedCommit = false;  // routes only
        Step beforeCommit;          // routes only; empty for none
        bool signIn = false;        // mounts: the sign-in step
        int successStatus = 200;    // routes only
        std::string uploadField;    // routes only
        bool loopbackOnly = false;  // routes only
        std::vector<Step> steps;
    };
    bool Applies(const Entry& e, Context& ctx) const;
    // The first route after `from` that matches the request's method and path, or nullptr.
    const Entry* RouteAfter(size_t from, const Context& ctx) const;
    bool PathMatches(const Entry& e, const Context& ctx,
                     std::map<std::string, std::string, std::less<>>* params) const;
    void AnswerUnmatched(Context& ctx) const;
    size_t AddRoute(std::string method, std::string pattern, std::vector<Step> chain);
    void AddMount(std::string prefix, std::vector<Step> steps);

    std::vector<Entry> entries_;
    LicenseFallback licenseFallback_;
    std::function<void(std::string_view line)> requestLog_;
};

// Application-wide request logger: after the chain behind it has answered, writes one line
// "HH:MM:SS | status | latency | ip | method | path | error" (error: the message of an error
// envelope, else empty). The sink defaults to standard error.
using RequestLogSink = std::function<void(std::string_view line)>;
Step RequestLogger(RequestLogSink sink = nullptr);
// The sink that writes each line to standard error.
RequestLogSink StandardErrorRequestLog();
// The request log line for the given values (latency in nanoseconds).
std::string FormatRequestLine(const std::string& clock, int status, int64_t latencyNs, const std::string& ip,
                              const std::string& method, const std::string& path, const std::string& error);
// Human-readable duration: "850ns", "12.5µs", "1.234ms", "2.5s".
std::string FormatLatency(int64_t ns);

// Application-wide guard against unexpected faults: an exception from anything behind it becomes
// the 500 envelope "Internal server error".
Step Recover();
// Logs an exception that escaped a handler and answers it in place of any reply begun: the 500
// envelope "Internal server error", or 503 with the plain words for a write that the disk or the
// database refused (a full disk: "the disk is full; nothing was saved").
void AnswerUnexpectedFault(Context& ctx, const char* what);

// --- the HTTP server ---

struct ServerSettings {
    // Threads that serve the connections, in all. ioThreads of them run the event loops (0: two a
    // core, 2 to 16): they read and write asynchronously and run the router for a complete
    // request on the thread that read it. The rest stand by: when a loop's threads have all been in
    // the router (blocked on the database) for a few milliseconds, one joins that loop until one of
    // them is back. A connection waiting for its client holds no thread. With two loops or more,
    // the first serves only the till's connections, so that the others' requests blocked on the
    // database never leave the till's unread; it runs on tillLoopThreads threads of its own, beyond
    // `threads`, so that the till's requests that come together are in the router together.
    size_t threads = 24;
    size_t ioThreads = 0;
    size_t tillLoopThreads = 8;
    // Requests of clients other than this machine's own address (127.0.0.1, ::1, where the till
    // connects from) may be inside the router on at most threads - tillThreads threads at once
    // (never fewer than half of them); the rest wait, holding no thread, in the order they came,
    // at most routerWaitMs, and are then answered 503. Requests of the till never wait there, so
    // a flood of writes from the network cannot take every thread while the till waits.
    size_t tillThreads = 4;
    int routerWaitMs = 10000;
    // Stream functions running at once; over that 503. The last tillStreams places are kept for
    // the till's address, and any other address runs at most maxStreamsPerAddress at once.
    size_t maxStreams = 256;
    size_t tillStreams = 32;
    size_t maxStreamsPerAddress = 8;
    // A stream whose client has not taken the bytes handed to it for this long is ended, however
    // long the reply: a client that reads a few bytes now and then cannot keep its stream.
    int streamStallSec = 15;
    // Time-outs in seconds. The head (request line and headers) must arrive within headTimeoutSec
    // of its first byte (of the connection's start for the first request); the body within
    // readTimeoutSec of the end of the head. The write time-out bounds each wait for the socket to
    // take more data, never the length of a reply, so long-lived streams are not cut while the
    // client reads; a client that stops reading for longer loses its reply.
    int headTimeoutSec = 10;
    int readTimeoutSec = 60;
    int writeTimeoutSec = 60;
    int keepAliveTimeoutSec = 60;  // idle time between requests on one connection
    size_t keepAliveMaxCount = 100;
    size_t bodyLimit = kBodyLimit;
    size_t headerLimit = kHeaderLimit;
    // Open connections, in all and from one client address; a connection over either is closed at
    // accept. The last tillReserve places of the total are kept for this machine's own address
    // (127.0.0.1, ::1), where the till connects from, so that other clients holding connections
    // open cannot shut the till out.
    size_t maxConnections = 1024;
    size_t maxConnectionsPerAddress = 64;
    size_t tillReserve = 64;
    // After an answer that leaves part of a request unread (a body over the limit, a head over the
    // limit, a malformed request) the server stops sending and throws away what still arrives, at
    // most this many bytes for at most lingerMs, so that a client which sends its whole request
    // before reading still sees the answer; then the connection is closed.
    size_t lingerBytes = 2 * kBodyLimit;
    int lingerMs = 2000;
};

struct ListenOptions {
    std::string host = "0.0.0.0";
    int port = 3171;       // 0 binds any free port
    std::string certFile;  // both set: TLS (1.2 or later)
    std::string keyFile;
};

class HttpServer {
  public:
    // The router must outlive the server.
    explicit HttpServer(const Router& router, ServerSettings settings = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds the listener; returns the bound port. Throws Error with the reason on failure.
    int Bind(const ListenOptions& options);
    // Serves until Stop(); throws Error when serving cannot start. Needs a successful Bind.
    void Serve();
    // Bind and Serve; returns the failure text, or "" after Stop(). Never throws.
    std::string ListenAndServe(const ListenOptions& options) noexcept;
    void Stop();
    bool Running() const;
    int Port() const;
    bool Tls() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kelvora::server::api
