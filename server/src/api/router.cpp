// The router and its HTTP server. This is the one translation unit that includes httplib.h.
#include "api/router.h"

#include <httplib.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <thread>

#include "api/response.h"
#include "util/error.h"
#include "util/log.h"

namespace kelvora::server::api {
namespace {

constexpr const char* kInternalError = "Internal server error";

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ToLower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = Lower(c);
    return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && !CaseInsensitiveLess{}(a, b) && !CaseInsensitiveLess{}(b, a);
}

// Removes trailing slashes but keeps a lone "/".
std::string_view TrimTrailingSlashes(std::string_view p) {
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    return p;
}

// Splits "/a/b/c" into its segments (the leading slash starts the first one). "/" has none.
std::vector<std::string_view> Segments(std::string_view p) {
    std::vector<std::string_view> out;
    if (p.empty() || p == "/") return out;
    if (p.front() == '/') p.remove_prefix(1);
    size_t start = 0;
    for (;;) {
        size_t slash = p.find('/', start);
        if (slash == std::string_view::npos) {
            out.push_back(p.substr(start));
            break;
        }
        out.push_back(p.substr(start, slash - start));
        start = slash + 1;
    }
    return out;
}

std::string Clock() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
    return buf;
}

// Order in which a 405 lists the allowed methods.
const std::vector<std::string>& MethodOrder() {
    static const std::vector<std::string> order = {"GET",     "HEAD",    "POST",  "PUT",  "DELETE",
                                                   "CONNECT", "OPTIONS", "TRACE", "PATCH"};
    return order;
}

void AnswerInternalError(Context& ctx, const char* what) {
    log::Line(std::string("Warning: unexpected fault in ") + ctx.Method() + " " + ctx.Path() + ": " + what);
    ctx.ResetReply();
    response::Error(ctx, 500, kInternalError);
}

}  // namespace

bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        char x = Lower(a[i]);
        char y = Lower(b[i]);
        if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    }
    return a.size() < b.size();
}

// ---------------------------------------------------------------------------------------------
// Context

Context::Context(const Router& router, Request request) : router_(router), req_(std::move(request)) {
    std::string_view trimmed = TrimTrailingSlashes(req_.path);
    matchPath_ = ToLower(trimmed);
    if (matchPath_.empty()) matchPath_ = "/";
    segments_ = Segments(trimmed);
}

std::string Context::Param(std::string_view name) const {
    auto it = params_.find(name);
    return it == params_.end() ? std::string() : it->second;
}

std::string Context::Query(std::string_view name, std::string_view fallback) const {
    auto it = req_.query.find(name);
    return it == req_.query.end() ? std::string(fallback) : it->second;
}

bool Context::HasQuery(std::string_view name) const { return req_.query.find(name) != req_.query.end(); }

std::vector<std::string> Context::QueryValues(std::string_view name) const {
    std::vector<std::string> out;
    auto [lo, hi] = req_.query.equal_range(name);
    for (auto it = lo; it != hi; ++it) out.push_back(it->second);
    return out;
}

std::string Context::Header(std::string_view name) const {
    auto it = req_.headers.find(name);
    return it == req_.headers.end() ? std::string() : it->second;
}

bool Context::HasHeader(std::string_view name) const { return req_.headers.find(name) != req_.headers.end(); }

const UploadedFile* Context::File(std::string_view name) const {
    for (const auto& f : req_.files) {
        if (f.name == name && !f.filename.empty()) return &f;
    }
    return nullptr;
}

std::string Context::FormValue(std::string_view name) const {
    for (const auto& f : req_.files) {
        if (f.name == name) return f.content;
    }
    return {};
}

Context& Context::Status(int status) {
    reply_.status = status;
    return *this;
}

void Context::SetHeader(const std::string& name, const std::string& value) {
    reply_.headers.erase(name);
    reply_.headers.emplace(name, value);
}

std::string Context::ReplyHeader(std::string_view name) const {
    auto it = reply_.headers.find(name);
    return it == reply_.headers.end() ? std::string() : it->second;
}

void Context::Send(int status, std::string body, std::string contentType) {
    reply_.status = status;
    reply_.body = std::move(body);
    reply_.contentType = std::move(contentType);
    reply_.stream = nullptr;
    reply_.written = true;
    errorMessage_.clear();
}

void Context::SendText(int status, std::string text) { Send(status, std::move(text), kPlainTextType); }

void Context::Stream(int status, std::string contentType, StreamFn fn) {
    reply_.status = status;
    reply_.body.clear();
    reply_.contentType = std::move(contentType);
    reply_.stream = std::move(fn);
    reply_.written = true;
    errorMessage_.clear();
}

void Context::ResetReply() {
    reply_ = Reply{};
    errorMessage_.clear();
}

void Context::Next() {
    const auto& entries = router_.entries_;
    if (entry_ == entries.size()) return;  // the walk has ended
    if (entry_ < entries.size()) {
        const auto& current = entries[entry_];
        if (step_ + 1 < current.steps.size()) {
            ++step_;
            current.steps[step_](*this);
            return;
        }
    }
    size_t from = entry_ < entries.size() ? entry_ + 1 : 0;
    for (size_t i = from; i < entries.size(); ++i) {
        if (entries[i].steps.empty() || !router_.Applies(entries[i], *this)) continue;
        entry_ = i;
        step_ = 0;
        entries[i].steps[0](*this);
        return;
    }
    entry_ = entries.size();
    router_.AnswerUnmatched(*this);
}

void Context::SetLocal(const std::string& key, std::any value) { locals_[key] = std::move(value); }

const std::any* Context::Local(std::string_view key) const {
    auto it = locals_.find(key);
    return it == locals_.end() ? nullptr : &it->second;
}

void Context::SetLicenseID(int64_t licenseId) { SetLocal(kLocalLicenseID, licenseId); }

std::optional<int64_t> Context::GetLicenseID() const {
    if (const std::any* v = Local(kLocalLicenseID)) {
        if (const int64_t* id = std::any_cast<int64_t>(v); id && *id != 0) return *id;
    }
    if (const auto& fallback = router_.GetLicenseFallback()) {
        if (auto configured = fallback(); configured && *configured != 0) return configured;
    }
    return std::nullopt;
}

void Context::SetAuthenticatedStaff(model::Staff staff) { SetLocal(kLocalAuthStaff, std::move(staff)); }

const model::Staff* Context::GetAuthenticatedStaff() const {
    const std::any* v = Local(kLocalAuthStaff);
    return v ? std::any_cast<model::Staff>(v) : nullptr;
}

void Context::SetAuthMeta(model::AuthPrincipal principal) { SetLocal(kLocalAuthMeta, std::move(principal)); }

const model::AuthPrincipal* Context::GetAuthMeta() const {
    const std::any* v = Local(kLocalAuthMeta);
    return v ? std::any_cast<model::AuthPrincipal>(v) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Registration

RouteHandle& RouteHandle::Streaming(bool on) {
    router_->entries_.at(index_).streaming = on;
    return *this;
}

RouteGroup RouteGroup::Group(std::string_view prefix) const {
    std::string full = prefix_;
    full += prefix;
    std::string_view trimmed = TrimTrailingSlashes(full);
    return RouteGroup(*router_, trimmed == "/" ? std::string() : std::string(trimmed));
}

RouteGroup& RouteGroup::Use(std::vector<Step> steps) {
    router_->AddMount(prefix_, std::move(steps));
    return *this;
}

RouteGroup& RouteGroup::Mount(std::string_view sub, std::vector<Step> steps) {
    router_->AddMount(prefix_ + std::string(sub), std::move(steps));
    return *this;
}

RouteHandle RouteGroup::Add(std::string_view method, std::string_view pattern, std::vector<Step> chain) {
    std::string full = prefix_;
    if (!pattern.empty() && pattern.front() != '/' && pattern != "*") full += '/';
    full += pattern;
    if (full.empty()) full = "/";
    size_t index = router_->AddRoute(std::string(method), std::move(full), std::move(chain));
    return RouteHandle(*router_, index);
}

Router::Router() = default;
Router::~Router() = default;

Router& Router::Use(Step step) {
    AddMount("", {std::move(step)});
    return *this;
}

std::string Router::MatchPath(std::string_view path) {
    std::string out = ToLower(TrimTrailingSlashes(path));
    return out.empty() ? "/" : out;
}

void Router::AddMount(std::string prefix, std::vector<Step> steps) {
    Entry e;
    e.mount = true;
    e.pattern = prefix.empty() ? "/" : prefix;
    std::string norm = ToLower(TrimTrailingSlashes(prefix));
    e.prefix = norm == "/" ? "" : norm;
    e.steps = std::move(steps);
    entries_.push_back(std::move(e));
}

size_t Router::AddRoute(std::string method, std::string pattern, std::vector<Step> chain) {
    Entry e;
    e.method = std::move(method);
    for (char& c : e.method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    e.pattern = pattern;
    std::string_view p = TrimTrailingSlashes(pattern);
    if (p == "*" || p == "/*") {
        e.tail = true;
        p = "/";
    } else if (p.size() >= 2 && p.substr(p.size() - 2) == "/*") {
        e.tail = true;
        p.remove_suffix(2);
    }
    for (std::string_view seg : Segments(p)) {
        e.segments.push_back(!seg.empty() && seg.front() == ':' ? std::string(seg) : ToLower(seg));
    }
    e.steps = std::move(chain);
    entries_.push_back(std::move(e));
    return entries_.size() - 1;
}

std::vector<RouteInfo> Router::Routes() const {
    std::vector<RouteInfo> out;
    for (const auto& e : entries_) {
        if (!e.mount) out.push_back({e.method, e.pattern, e.streaming});
    }
    return out;
}

bool Router::PathMatches(const Entry& e, const Context& ctx,
                         std::map<std::string, std::string, std::less<>>* params) const {
    const size_t n = e.segments.size();
    const size_t m = ctx.segments_.size();
    if (e.tail ? m < n : m != n) return false;
    // The lower-case path has the same byte layout as the trimmed original one.
    const std::string& lower = ctx.matchPath_;
    std::string_view original = TrimTrailingSlashes(ctx.req_.path);
    std::map<std::string, std::string, std::less<>> found;
    for (size_t i = 0; i < n; ++i) {
        std::string_view seg = ctx.segments_[i];
        const std::string& want = e.segments[i];
        if (!want.empty() && want.front() == ':') {
            if (seg.empty()) return false;
            found[want.substr(1)] = std::string(seg);
            continue;
        }
        size_t offset = static_cast<size_t>(seg.data() - original.data());
        if (std::string_view(lower).substr(offset, seg.size()) != want) return false;
    }
    if (e.tail) {
        std::string rest;
        if (m > n) {
            size_t offset = static_cast<size_t>(ctx.segments_[n].data() - original.data());
            rest = std::string(original.substr(offset));
        }
        found["*"] = std::move(rest);
    }
    if (params) *params = std::move(found);
    return true;
}

bool Router::Applies(const Entry& e, Context& ctx) const {
    if (e.mount) return ctx.matchPath_.compare(0, e.prefix.size(), e.prefix) == 0;
    const std::string& method = ctx.req_.method;
    if (e.method != method && !(method == "HEAD" && e.method == "GET")) return false;
    std::map<std::string, std::string, std::less<>> params;
    if (!PathMatches(e, ctx, &params)) return false;
    ctx.params_ = std::move(params);
    ctx.routePattern_ = e.pattern;
    ctx.streamingRoute_ = e.streaming;
    return true;
}

void Router::AnswerUnmatched(Context& ctx) const {
    std::vector<std::string> allowed;
    for (const auto& e : entries_) {
        if (e.mount || !PathMatches(e, ctx, nullptr)) continue;
        if (std::find(allowed.begin(), allowed.end(), e.method) == allowed.end()) allowed.push_back(e.method);
        if (e.method == "GET" && std::find(allowed.begin(), allowed.end(), "HEAD") == allowed.end()) {
            allowed.push_back("HEAD");
        }
    }
    if (allowed.empty()) {
        ctx.SendText(404, "Cannot " + ctx.Method() + " " + ctx.Path());
        return;
    }
    std::string allow;
    for (const auto& m : MethodOrder()) {
        if (std::find(allowed.begin(), allowed.end(), m) == allowed.end()) continue;
        if (!allow.empty()) allow += ", ";
        allow += m;
    }
    for (const auto& m : allowed) {
        if (std::find(MethodOrder().begin(), MethodOrder().end(), m) != MethodOrder().end()) continue;
        if (!allow.empty()) allow += ", ";
        allow += m;
    }
    ctx.SendText(405, "Method Not Allowed");
    ctx.SetHeader("Allow", allow);
}

void Router::Dispatch(Context& ctx) const {
    ctx.entry_ = static_cast<size_t>(-1);
    ctx.step_ = 0;
    try {
        ctx.Next();
    } catch (const std::exception& e) {
        AnswerInternalError(ctx, e.what());
    } catch (...) {
        AnswerInternalError(ctx, "unknown exception");
    }
}

Reply Router::Handle(Request request) const {
    Context ctx(*this, std::move(request));
    Dispatch(ctx);
    return ctx.TakeReply();
}

// ---------------------------------------------------------------------------------------------
// Application-wide steps

std::string FormatLatency(int64_t ns) {
    if (ns < 0) ns = 0;
    auto fixed = [](int64_t value, int64_t unit, int decimals, const char* suffix) {
        std::string s = std::to_string(value / unit);
        int64_t frac = value % unit;
        if (frac != 0) {
            std::string digits = std::to_string(frac);
            digits.insert(0, static_cast<size_t>(decimals) - digits.size(), '0');
            while (!digits.empty() && digits.back() == '0') digits.pop_back();
            s += "." + digits;
        }
        return s + suffix;
    };
    if (ns < 1000) return std::to_string(ns) + "ns";
    if (ns < 1000000) return fixed(ns, 1000, 3, "µs");
    if (ns < 1000000000) return fixed(ns, 1000000, 6, "ms");
    const int64_t minute = 60LL * 1000000000;
    if (ns < minute) return fixed(ns, 1000000000, 9, "s");
    std::string out;
    int64_t hours = ns / (60 * minute);
    if (hours > 0) out += std::to_string(hours) + "h";
    int64_t minutes = (ns % (60 * minute)) / minute;
    out += std::to_string(minutes) + "m";
    out += fixed(ns % minute, 1000000000, 9, "s");
    return out;
}

std::string FormatRequestLine(const std::string& clock, int status, int64_t latencyNs, const std::string& ip,
                              const std::string& method, const std::string& path, const std::string& error) {
    std::string line = clock;
    line += " | " + std::to_string(status);
    line += " | " + FormatLatency(latencyNs);
    line += " | " + ip;
    line += " | " + method;
    line += " | " + path;
    line += " | " + error;
    return line;
}

Step RequestLogger(RequestLogSink sink) {
    if (!sink) {
        sink = [](std::string_view line) {
            std::string out(line);
            out += '\n';
            std::fwrite(out.data(), 1, out.size(), stderr);
            std::fflush(stderr);
        };
    }
    return [sink](Context& ctx) {
        auto started = std::chrono::steady_clock::now();
        auto write = [&](int status, const std::string& error) {
            auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                           started)
                          .count();
            sink(FormatRequestLine(Clock(), status, ns, ctx.IP(), ctx.Method(), ctx.Path(), error));
        };
        try {
            ctx.Next();
        } catch (...) {
            write(500, kInternalError);
            throw;
        }
        write(ctx.StatusCode(), ctx.ErrorMessage());
    };
}

Step Recover() {
    return [](Context& ctx) {
        try {
            ctx.Next();
        } catch (const std::exception& e) {
            AnswerInternalError(ctx, e.what());
        } catch (...) {
            AnswerInternalError(ctx, "unknown exception");
        }
    };
}

// ---------------------------------------------------------------------------------------------
// HTTP server on cpp-httplib

namespace {

// Headers the library adds to every request itself; they are not part of what the client sent.
bool IsInjectedHeader(const std::string& key) {
    return key == "REMOTE_ADDR" || key == "REMOTE_PORT" || key == "LOCAL_ADDR" || key == "LOCAL_PORT";
}

const char* StatusText(int status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 413:
            return "Request Entity Too Large";
        case 414:
            return "Request-URI Too Long";
        case 416:
            return "Requested Range Not Satisfiable";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 503:
            return "Service Unavailable";
        default:
            return status >= 500 ? "Internal Server Error" : "Bad Request";
    }
}

void PlainText(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    res.set_content(text, kPlainTextType);
}

// A plain-text reply after which the library drops the connection: used when part of the request
// is still unread, so the socket cannot carry another request. The body goes out whole; the
// provider then reports failure, which ends the connection's keep-alive loop.
void PlainTextThenClose(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    res.set_header("Connection", "close");
    res.set_content_provider(text.size(), kPlainTextType,
                             [text](size_t offset, size_t length, httplib::DataSink& sink) {
                                 if (offset < text.size()) {
                                     sink.write(text.data() + offset, std::min(length, text.size() - offset));
                                 }
                                 return false;
                             });
}

std::string InternalErrorEnvelope() {
    Response r;
    r.success = false;
    r.error = ErrorInfo{kInternalError, {}, nullptr};
    return DumpJson(ToJson(r));
}

bool IsChunked(const httplib::Request& req) {
    return ToLower(req.get_header_value("Transfer-Encoding")).find("chunked") != std::string::npos;
}

class SinkWriter final : public StreamWriter {
  public:
    explicit SinkWriter(httplib::DataSink& sink) : sink_(sink) {}
    bool Write(std::string_view chunk) override {
        if (!ok_) return false;
        if (chunk.empty()) return true;  // an empty chunk would end the stream
        ok_ = sink_.write(chunk.data(), chunk.size());
        return ok_;
    }
    bool Writable() override { return ok_ && sink_.is_writable && sink_.is_writable(); }

  private:
    httplib::DataSink& sink_;
    bool ok_ = true;
};

Request Convert(const httplib::Request& req) {
    Request r;
    r.method = req.method;
    r.path = req.path;
    for (const auto& [k, v] : req.params) r.query.emplace(k, v);
    for (const auto& [k, v] : req.headers) {
        if (!IsInjectedHeader(k)) r.headers.emplace(k, v);
    }
    r.remoteAddr = req.remote_addr;
    return r;
}

void Apply(Reply reply, httplib::Response& res) {
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) {
        // The library writes the framing headers itself; a content type set as a header counts as
        // the reply's content type.
        if (EqualsIgnoreCase(k, "Content-Type")) {
            reply.contentType = v;
            continue;
        }
        if (EqualsIgnoreCase(k, "Content-Length") || EqualsIgnoreCase(k, "Transfer-Encoding")) continue;
        res.set_header(k, v);
    }
    if (reply.stream) {
        std::string type =
            reply.contentType.empty() ? std::string("application/octet-stream") : reply.contentType;
        res.set_chunked_content_provider(
            type, [fn = std::move(reply.stream)](size_t, httplib::DataSink& sink) -> bool {
                try {
                    SinkWriter writer(sink);
                    fn(writer);
                } catch (const std::exception& e) {
                    log::Line(std::string("Warning: stream aborted: ") + e.what());
                    return false;
                } catch (...) {
                    log::Line("Warning: stream aborted: unknown exception");
                    return false;
                }
                sink.done();
                return true;
            });
        return;
    }
    if (!reply.body.empty() || !reply.contentType.empty()) {
        res.set_content(reply.body, reply.contentType.empty() ? kPlainTextType : reply.contentType.c_str());
    }
}

}  // namespace

struct HttpServer::Impl {
    Impl(const Router& r, ServerSettings s) : router(r), settings(s) {}
    const Router& router;
    ServerSettings settings;
    std::unique_ptr<httplib::Server> server;
    bool tls = false;
    int port = 0;
    std::atomic<bool> serving{false};
    std::atomic<bool> finished{false};
    std::atomic<bool> stopRequested{false};

    void Run(Request request, httplib::Response& res) const {
        Context ctx(router, std::move(request));
        router.Dispatch(ctx);
        Apply(ctx.TakeReply(), res);
    }

    void HandleWithBody(const httplib::Request& req, httplib::Response& res,
                        const httplib::ContentReader& reader) const {
        Request request = Convert(req);
        const size_t limit = settings.bodyLimit;
        size_t total = 0;
        bool over = false;
        auto count = [&](size_t n) {
            total += n;
            if (total > limit) over = true;
            return !over;
        };
        bool ok = true;
        // Without a length or chunked coding there is no body (reading one would wait for the
        // connection to close).
        if (req.has_header("Content-Length") || IsChunked(req)) {
            if (req.is_multipart_form_data()) {
                ok = reader(
                    [&](const httplib::MultipartFormData& part) {
                        request.files.push_back({part.name, part.filename, part.content_type, {}});
                        return true;
                    },
                    [&](const char* data, size_t n) {
                        if (!count(n)) return false;
                        if (!request.files.empty()) request.files.back().content.append(data, n);
                        return true;
                    });
            } else {
                ok = reader([&](const char* data, size_t n) {
                    if (!count(n)) return false;
                    request.body.append(data, n);
                    return true;
                });
            }
        }
        if (!ok) {
            if (!over && res.status == 413) {
                // Content-Length over the limit: the library has already skipped the body, so the
                // connection stays usable.
                PlainText(res, 413, StatusText(413));
            } else {
                // Reading stopped inside the body (a chunked body over the limit, or a broken one):
                // answer and drop the connection instead of reading the rest.
                int status = over ? 413 : 400;
                PlainTextThenClose(res, status, StatusText(status));
            }
            return;
        }
        Run(std::move(request), res);
    }

    void Configure(httplib::Server& s) {
        const size_t threads = std::max<size_t>(settings.threads, 1);
        s.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
        s.set_address_family(AF_INET);
        // The library's default sets SO_REUSEPORT, which lets a second server bind the same port
        // and silently share its connections. Address reuse alone keeps restarts quick while a
        // second instance fails to listen.
        s.set_socket_options([](socket_t sock) {
            int yes = 1;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        // Small JSON replies must not wait for delayed acknowledgements.
        s.set_tcp_nodelay(true);
        s.set_read_timeout(settings.readTimeoutSec, 0);
        s.set_write_timeout(settings.writeTimeoutSec, 0);
        s.set_keep_alive_timeout(settings.keepAliveTimeoutSec);
        s.set_keep_alive_max_count(settings.keepAliveMaxCount);
        s.set_payload_max_length(settings.bodyLimit);

        // The library bounds each header line (8192 bytes, answered 400) and the request line
        // (8192 bytes, answered 414) but not their sum; the sum is checked here.
        const size_t headerLimit = settings.headerLimit;
        s.set_pre_routing_handler([headerLimit](const httplib::Request& req, httplib::Response& res) {
            size_t n = req.method.size() + 1 + req.target.size() + 1 + req.version.size() + 2 + 2;
            for (const auto& [k, v] : req.headers) {
                if (!IsInjectedHeader(k)) n += k.size() + 2 + v.size() + 2;
            }
            if (n <= headerLimit) return httplib::Server::HandlerResponse::Unhandled;
            PlainTextThenClose(res, 431, StatusText(431));  // a body, if any, is left unread
            return httplib::Server::HandlerResponse::Handled;
        });
        // A client that waits for "100 Continue" before a body over the limit is told 413 at once
        // and never sends it.
        const size_t bodyLimit = settings.bodyLimit;
        s.set_expect_100_continue_handler([bodyLimit](const httplib::Request& req, httplib::Response& res) {
            if (!req.has_header("Content-Length")) return 100;
            if (req.get_header_value<uint64_t>("Content-Length") <= bodyLimit) return 100;
            PlainTextThenClose(res, 413, StatusText(413));
            return 413;
        });
        // Errors that none of our code answered (malformed requests, over-long lines): plain text.
        s.set_error_handler(
            httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
                if (!res.body.empty() || res.content_provider_)
                    return httplib::Server::HandlerResponse::Unhandled;
                PlainText(res, res.status, StatusText(res.status));
                return httplib::Server::HandlerResponse::Handled;
            }));
        // Last line of defence; the router already turns every exception into the envelope. Without
        // it the library would leak the exception text in a header.
        s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
            res.headers.clear();
            res.status = 500;
            res.set_content(InternalErrorEnvelope(), kJsonType);
        });

        auto plain = [this](const httplib::Request& req, httplib::Response& res) { Run(Convert(req), res); };
        auto withBody = [this](const httplib::Request& req, httplib::Response& res,
                               const httplib::ContentReader& reader) { HandleWithBody(req, res, reader); };
        const std::string any = ".*";
        s.Get(any, plain);
        s.Options(any, plain);
        s.Post(any, httplib::Server::HandlerWithContentReader(withBody));
        s.Put(any, httplib::Server::HandlerWithContentReader(withBody));
        s.Patch(any, httplib::Server::HandlerWithContentReader(withBody));
        s.Delete(any, httplib::Server::HandlerWithContentReader(withBody));
    }
};

HttpServer::HttpServer(const Router& router, ServerSettings settings)
    : impl_(std::make_unique<Impl>(router, settings)) {
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);  // a client that goes away must not end the process
#endif
}

HttpServer::~HttpServer() { Stop(); }

int HttpServer::Bind(const ListenOptions& options) {
    if (impl_->server) throw Error("server is already bound");
    const bool wantTls = !options.certFile.empty() || !options.keyFile.empty();
    if (wantTls && (options.certFile.empty() || options.keyFile.empty())) {
        throw Error("TLS needs both a certificate file and a key file");
    }
    std::unique_ptr<httplib::Server> server;
    if (wantTls) {
        auto tlsServer =
            std::make_unique<httplib::SSLServer>(options.certFile.c_str(), options.keyFile.c_str());
        if (!tlsServer->is_valid()) {
            throw Error("failed to load TLS certificate " + options.certFile + " or key " + options.keyFile);
        }
        if (SSL_CTX_set_min_proto_version(tlsServer->ssl_context(), TLS1_2_VERSION) != 1) {
            throw Error("failed to require TLS 1.2");
        }
        server = std::move(tlsServer);
    } else {
        server = std::make_unique<httplib::Server>();
    }
    impl_->Configure(*server);
    errno = 0;
    int port = -1;
    if (options.port == 0) {
        port = server->bind_to_any_port(options.host);
    } else if (server->bind_to_port(options.host, options.port)) {
        port = options.port;
    }
    if (port <= 0) {
        int err = errno;
        std::string why = err != 0 ? std::strerror(err) : "cannot bind";
        throw Error("failed to listen on " + options.host + ":" + std::to_string(options.port) + ": " + why);
    }
    impl_->server = std::move(server);
    impl_->tls = wantTls;
    impl_->port = port;
    return port;
}

void HttpServer::Serve() {
    if (!impl_->server) throw Error("server is not bound");
    impl_->serving = true;
    bool ok = impl_->stopRequested || impl_->server->listen_after_bind();
    impl_->finished = true;
    if (!ok) throw Error("failed to accept connections");
}

std::string HttpServer::ListenAndServe(const ListenOptions& options) noexcept {
    try {
        Bind(options);
        Serve();
        return {};
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

void HttpServer::Stop() {
    impl_->stopRequested = true;
    if (!impl_->server || !impl_->serving) return;
    // The library ignores stop() until its accept loop has started: wait for that (or its end).
    while (!impl_->server->is_running() && !impl_->finished) std::this_thread::yield();
    impl_->server->stop();
}

bool HttpServer::Running() const { return impl_->server && impl_->server->is_running(); }
int HttpServer::Port() const { return impl_->port; }
bool HttpServer::Tls() const { return impl_->tls; }

}  // namespace kelvora::server::api
