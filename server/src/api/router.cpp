// The router: matching, the request context and the application-wide steps.
#include "api/router.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>

#include "api/response.h"
#include "db/sql_messages.h"
#include "util/error.h"
#include "util/log.h"

namespace kelvora::server::api {
namespace {

constexpr const char* kInternalError = "Internal server error";

// Changes ASCII letters only and maps one byte to one byte. PathMatches relies on this: an offset
// in the request path must be valid in its lower-case copy too.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ToLower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = Lower(c);
    return out;
}

// Removes trailing slashes but keeps a lone "/".
std::string_view TrimTrailingSlashes(std::string_view p) {
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    return p;
}

// Splits "/a/b/c" into its segments (the leading slash starts the first one). "/" has none.
std::vector<std::string_view> Segments(std::string_view p) {
    // The segments are views into the caller's text, so that text must outlive them. Doubled
    // slashes are kept as empty segments: "/a//b" gives "a", "" and "b".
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
    // "HH:MM:SS" takes 8 characters and the terminator, so 16 bytes hold it.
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

}  // namespace

// The exception text goes to the log. The client sees either the explanation for a storage failure
// or the fixed 500 message, so an arbitrary internal text does not reach it through the 500
// answer.
void AnswerUnexpectedFault(Context& ctx, const char* what) {
    log::Line(std::string("Warning: unexpected fault in ") + ctx.Method() + " " + ctx.Path() + ": " + what);
    // Drops the status, headers, body and stream set so far, including headers that earlier steps
    // added, so that the error is not mixed with a half-built reply.
    ctx.ResetReply();
    // A write the disk or the database refused (a failed shared commit among them) is said in plain
    // words, as the routes that catch it themselves say it: it is no fault of the request.
    const db::ExplainedFailure plain = db::ExplainSqlFailure(what);
    if (plain.kind == db::SqlFailure::Storage) return response::Error(ctx, 503, plain.text);
    response::Error(ctx, 500, kInternalError);
}

// Orders by lower-cased bytes, compared as unsigned so that bytes above 127 sort after ASCII
// whatever the sign of char. "Content-Type" and "content-type" come out equal, and when one name
// is the start of the other the shorter sorts first: "Accept" before "Accept-Encoding".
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
    // An empty request path is matched as "/". It has no segments, just like "/".
    if (matchPath_.empty()) matchPath_ = "/";
    segments_ = Segments(trimmed);
}

std::string Context::Param(std::string_view name) const {
    auto it = params_.find(name);
    return it == params_.end() ? std::string() : it->second;
}

std::string Context::Query(std::string_view name, std::string_view fallback) const {
    auto it = req_.query.find(name);
    // The fallback stands in only for a missing name. A parameter present without a value, as in
    // "?q=", yields the empty string.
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
        // A plain form field with the same name has no filename and is passed over, so a later
        // part that carries a file can still be found.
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
    // The header map is a multimap, so emplace alone would add a second value. The erase removes
    // every header of that name in any letter case.
    reply_.headers.erase(name);
    reply_.headers.emplace(name, value);
}

std::string Context::ReplyHeader(std::string_view name) const {
    auto it = reply_.headers.find(name);
    return it == reply_.headers.end() ? std::string() : it->second;
}

// The last answer wins: whatever an earlier Send, SendShared or Stream left as body, shared bytes
// or stream function is cleared. Headers stay, so steps may set them before or after the answer.
void Context::Send(int status, std::string body, std::string contentType) {
    reply_.status = status;
    reply_.body = std::move(body);
    reply_.sharedBody = {};
    reply_.sharedOwner.reset();
    reply_.contentType = std::move(contentType);
    reply_.stream = nullptr;
    reply_.written = true;
    errorMessage_.clear();
}

void Context::SendText(int status, std::string text) { Send(status, std::move(text), kPlainTextType); }

void Context::SendShared(int status, std::string_view bytes, std::shared_ptr<const void> owner,
                         std::string contentType) {
    // Send comes first because it clears the shared fields that are filled below.
    Send(status, {}, std::move(contentType));
    reply_.sharedBody = bytes;
    reply_.sharedOwner = std::move(owner);
}

void Context::Stream(int status, std::string contentType, StreamFn fn) {
    reply_.status = status;
    reply_.body.clear();
    reply_.sharedBody = {};
    reply_.sharedOwner.reset();
    reply_.contentType = std::move(contentType);
    // The function is only stored here. It runs after the chain has returned, so it must not
    // capture references to the context or to locals of the handler.
    reply_.stream = std::move(fn);
    reply_.written = true;
    errorMessage_.clear();
}

void Context::ResetReply() {
    reply_ = Reply{};
    errorMessage_.clear();
}

// Moves the cursor (entry_, step_) forward and runs the step it lands on, nested inside the
// calling step. With a two-step mount at 0, a route for another path at 1 and the matching route
// at 2, successive calls run 0/0, 0/1 and then 2/0. When a step returns without calling Next,
// control goes back through the steps that called it.
void Context::Next() {
    const auto& entries = router_.entries_;
    // An entry_ equal to the size marks a walk that ran off the end, so a further call cannot
    // replace the 404 or 405 already given.
    if (entry_ == entries.size()) return;  // the walk has ended
    if (entry_ < entries.size()) {
        const auto& current = entries[entry_];
        if (step_ + 1 < current.steps.size()) {
            // The cursor moves before the step runs, because that step may call Next itself and
            // would otherwise be run again.
            ++step_;
            current.steps[step_](*this);
            return;
        }
    }
    // Dispatch starts the cursor at the largest size_t, which lies beyond any entry, so the first
    // search begins at 0. Later searches begin just behind the current entry.
    size_t from = entry_ < entries.size() ? entry_ + 1 : 0;
    for (size_t i = from; i < entries.size(); ++i) {
        // For a route, Applies also stores the parameters, pattern and streaming flag in the
        // context, so they are ready when its first step runs.
        if (entries[i].steps.empty() || !router_.Applies(entries[i], *this)) continue;
        entry_ = i;
        step_ = 0;
        entries[i].steps[0](*this);
        return;
    }
    // The end mark is set before the answer is built, which makes the walk finished whatever
    // happens next.
    entry_ = entries.size();
    router_.AnswerUnmatched(*this);
}

// The search includes the index `from` itself, so callers pass the entry behind the current one.
// Unlike Applies it leaves the context untouched: a look ahead must not set the parameters of a
// route that has not been reached.
const Router::Entry* Router::RouteAfter(size_t from, const Context& ctx) const {
    const std::string& method = ctx.req_.method;
    for (size_t i = from; i < entries_.size(); ++i) {
        const auto& e = entries_[i];
        if (e.mount || e.steps.empty()) continue;
        if (e.method != method && !(method == "HEAD" && e.method == "GET")) continue;
        if (PathMatches(e, ctx, nullptr)) return &e;
    }
    return nullptr;
}

// Looks past the mounts in between, and any of those may still answer before the route is reached.
bool Context::SharedCommitAhead() const {
    const auto* e = router_.RouteAfter(entry_ < router_.entries_.size() ? entry_ + 1 : 0, *this);
    return e && e->sharedCommit;
}

void Context::PrepareAhead() {
    const auto* e = router_.RouteAfter(entry_ < router_.entries_.size() ? entry_ + 1 : 0, *this);
    // A preparation registered on a route without SharedCommit is not run.
    if (!e || !e->sharedCommit || !e->beforeCommit) return;
    try {
        e->beforeCommit(*this);
    } catch (...) {
        // The route runs unprepared and meets the same failure itself.
    }
}

// Storing under a key already in use destroys the old value, so a pointer taken from it earlier,
// for example by GetAuthenticatedStaff, must not be used afterwards.
void Context::SetLocal(const std::string& key, std::any value) { locals_[key] = std::move(value); }

const std::any* Context::Local(std::string_view key) const {
    auto it = locals_.find(key);
    return it == locals_.end() ? nullptr : &it->second;
}

void Context::SetLicenseID(int64_t licenseId) { SetLocal(kLocalLicenseID, licenseId); }

std::optional<int64_t> Context::GetLicenseID() const {
    if (const std::any* v = Local(kLocalLicenseID)) {
        // any_cast needs the exact type: a value stored as a plain int is treated like a missing
        // one. Zero also counts as no number, here and in the fallback.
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
    // The pointer form of any_cast returns null for a value of another type and does not throw.
    // The result points into the context's locals and is valid no longer than they are.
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
    // The handle holds an index because entries_ may reallocate while more routes are registered,
    // which would leave a pointer dangling.
    router_->entries_.at(index_).streaming = on;
    return *this;
}

RouteHandle& RouteHandle::SharedCommit(bool on) {
    router_->entries_.at(index_).sharedCommit = on;
    return *this;
}

RouteHandle& RouteHandle::BeforeCommit(Step prepare) {
    router_->entries_.at(index_).beforeCommit = std::move(prepare);
    return *this;
}

RouteHandle& RouteHandle::Answers(int status) {
    router_->entries_.at(index_).successStatus = status;
    return *this;
}

RouteHandle& RouteHandle::Upload(std::string field) {
    router_->entries_.at(index_).uploadField = std::move(field);
    return *this;
}

RouteHandle& RouteHandle::LoopbackOnly(bool on) {
    router_->entries_.at(index_).loopbackOnly = on;
    return *this;
}

// The prefixes are joined as they stand, with no slash added: "/v1/" under "/api" gives "/api/v1",
// while "v1" would give "/apiv1". A result of "/" becomes "", so that adding "/x" later does not
// produce "//x".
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

RouteGroup& RouteGroup::UseSignIn(Step step) {
    router_->AddMount(prefix_, {std::move(step)});
    // Relies on AddMount having just appended its entry at the back.
    router_->entries_.back().signIn = true;
    return *this;
}

RouteGroup& RouteGroup::Mount(std::string_view sub, std::vector<Step> steps) {
    router_->AddMount(prefix_ + std::string(sub), std::move(steps));
    return *this;
}

RouteHandle RouteGroup::Add(std::string_view method, std::string_view pattern, std::vector<Step> chain) {
    std::string full = prefix_;
    // Adds the slash a pattern lacks: "items" under "/v1" becomes "/v1/items". An empty pattern
    // registers the prefix itself.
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

// Applies the same normalisation as the Context constructor. The two must stay alike, because
// Routes compares its result with mount prefixes while requests are matched on the constructor's.
std::string Router::MatchPath(std::string_view path) {
    std::string out = ToLower(TrimTrailingSlashes(path));
    return out.empty() ? "/" : out;
}

void Router::AddMount(std::string prefix, std::vector<Step> steps) {
    Entry e;
    e.mount = true;
    e.pattern = prefix.empty() ? "/" : prefix;
    std::string norm = ToLower(TrimTrailingSlashes(prefix));
    // A mount on "/" is stored with an empty prefix, which every path begins with.
    e.prefix = norm == "/" ? "" : norm;
    e.steps = std::move(steps);
    entries_.push_back(std::move(e));
}

size_t Router::AddRoute(std::string method, std::string pattern, std::vector<Step> chain) {
    Entry e;
    e.method = std::move(method);
    // Request methods are compared exactly and arrive in upper case, so "get" would not match if
    // stored as given.
    for (char& c : e.method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Copied and not moved, since p below is a view into pattern.
    e.pattern = pattern;
    std::string_view p = TrimTrailingSlashes(pattern);
    if (p == "*" || p == "/*") {
        e.tail = true;
        // Leaves no fixed segments, so together with tail the route matches every path.
        p = "/";
    } else if (p.size() >= 2 && p.substr(p.size() - 2) == "/*") {
        e.tail = true;
        p.remove_suffix(2);
    }
    for (std::string_view seg : Segments(p)) {
        // A parameter segment keeps its letter case because the text after the colon is the key
        // that Param looks up.
        e.segments.push_back(!seg.empty() && seg.front() == ':' ? std::string(seg) : ToLower(seg));
    }
    e.steps = std::move(chain);
    entries_.push_back(std::move(e));
    return entries_.size() - 1;
}

// Follows registration order as the request walk does: a sign-in mount marks only the routes
// registered after it.
std::vector<RouteInfo> Router::Routes() const {
    std::vector<RouteInfo> out;
    std::vector<std::string> signInPrefixes;  // of the sign-in mounts met so far
    for (const auto& e : entries_) {
        if (e.mount) {
            if (e.signIn) signInPrefixes.push_back(e.prefix);
            continue;
        }
        const std::string path = MatchPath(e.pattern);
        const bool signedIn = std::any_of(signInPrefixes.begin(), signInPrefixes.end(), [&](const std::string& prefix) {
            // The added slash ends the comparison at a segment border: the prefix "/v1" covers
            // "/v1" and "/v1/x" but not "/v1x".
            return prefix.empty() || path == prefix || path.rfind(prefix + "/", 0) == 0;
        });
        out.push_back({e.method, e.pattern, e.streaming, signedIn, e.loopbackOnly, e.successStatus, e.uploadField});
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
            // A parameter needs some text: "/a//b" does not match "/a/:id/b".
            if (seg.empty()) return false;
            found[want.substr(1)] = std::string(seg);
            continue;
        }
        // Both views lie in ctx.req_.path, so the pointer difference is the segment's position. In
        // "/Api/Users" the segment "Users" starts at 5, and the same 5 bytes of the lower-case
        // path read "users".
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
    // Written only after a full match, so a failed attempt leaves the caller's map as it was.
    if (params) *params = std::move(found);
    return true;
}

bool Router::Applies(const Entry& e, Context& ctx) const {
    // A path shorter than the prefix compares unequal, so it needs no length check.
    if (e.mount) return ctx.matchPath_.compare(0, e.prefix.size(), e.prefix) == 0;
    const std::string& method = ctx.req_.method;
    // A GET route also serves HEAD. Whichever matching route was registered first is reached
    // first, so a separate HEAD route has to stand before the GET route to take the request.
    if (e.method != method && !(method == "HEAD" && e.method == "GET")) return false;
    std::map<std::string, std::string, std::less<>> params;
    if (!PathMatches(e, ctx, &params)) return false;
    // Replaces what an earlier route left. A mount returns above and so changes none of these
    // fields.
    ctx.params_ = std::move(params);
    ctx.routePattern_ = e.pattern;
    ctx.streamingRoute_ = e.streaming;
    return true;
}

// Goes through the routes again by path alone. No match means 404; otherwise the methods collected
// become the Allow header of a 405.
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
        const std::string text = "Cannot " + ctx.Method() + " " + ctx.Path();
        // A path unknown to a method HTTP defines gets the frame's plain text; a method HTTP does not
        // define gets the same words in the envelope, like every other refusal.
        if (std::find(MethodOrder().begin(), MethodOrder().end(), ctx.Method()) != MethodOrder().end()) {
            ctx.SendText(404, text);
        } else {
            response::Error(ctx, 404, text);
        }
        return;
    }
    std::string allow;
    // Lists the known methods in the fixed order, whatever the order of registration: routes for
    // POST and then GET give "GET, HEAD, POST".
    for (const auto& m : MethodOrder()) {
        if (std::find(allowed.begin(), allowed.end(), m) == allowed.end()) continue;
        if (!allow.empty()) allow += ", ";
        allow += m;
    }
    // Methods outside the fixed list follow in the order they were registered.
    for (const auto& m : allowed) {
        if (std::find(MethodOrder().begin(), MethodOrder().end(), m) != MethodOrder().end()) continue;
        if (!allow.empty()) allow += ", ";
        allow += m;
    }
    response::Error(ctx, 405, "Method Not Allowed");
    ctx.SetHeader("Allow", allow);
}

void Router::Dispatch(Context& ctx) const {
    // Resets the cursor to "before the first entry". Zero would mean that entry 0 is already
    // running, and Next would skip its first step.
    ctx.entry_ = static_cast<size_t>(-1);
    ctx.step_ = 0;
    try {
        ctx.Next();
    } catch (const std::exception& e) {
        AnswerUnexpectedFault(ctx, e.what());
    } catch (...) {
        AnswerUnexpectedFault(ctx, "unknown exception");
    }
}

// Returns a streaming reply with its function still unrun, so a caller that wants the stream's
// bytes must run it.
Reply Router::Handle(Request request) const {
    Context ctx(*this, std::move(request));
    Dispatch(ctx);
    return ctx.TakeReply();
}

// ---------------------------------------------------------------------------------------------
// Application-wide steps

std::string FormatLatency(int64_t ns) {
    if (ns < 0) ns = 0;
    // Integer arithmetic keeps the digits exact. For 12500 with unit 1000 the whole part is 12 and
    // the rest "500", which is trimmed to "5", giving "12.5µs".
    auto fixed = [](int64_t value, int64_t unit, int decimals, const char* suffix) {
        std::string s = std::to_string(value / unit);
        int64_t frac = value % unit;
        if (frac != 0) {
            std::string digits = std::to_string(frac);
            // Restores the leading zeros of the fraction: 1050 leaves 50, padded to "050" and
            // trimmed to "05", giving "1.05µs". `decimals` must equal the number of zeros in
            // `unit`; with a smaller value the unsigned subtraction could wrap.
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
    // From one minute on the minutes are written even when zero: 90 s gives "1m30s", and one hour
    // and 2.5 s gives "1h0m2.5s".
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

RequestLogSink StandardErrorRequestLog() {
    // Through the log's queue: a reader of standard error that stalls never holds a request.
    return [](std::string_view line) { log::Raw(line); };
}

Step RequestLogger(RequestLogSink sink) {
    // An empty sink would throw when called, so the default is put in before the step captures it.
    if (!sink) sink = StandardErrorRequestLog();
    return [sink](Context& ctx) {
        // The steady clock measures the latency because a change of the system time must not
        // affect it. The time of day in the line is read when the line is written, so it marks the
        // end of the request.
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
            // No final reply exists at this point, so the line gets a fixed 500 and the exception
            // goes on to whoever answers it. Faults that a Recover step behind the logger has
            // caught do not come here; they are logged with the reply's own status below.
            write(500, kInternalError);
            throw;
        }
        write(ctx.StatusCode(), ctx.ErrorMessage());
    };
}

// Covers only the entries and steps that run inside its Next call, so it has to be registered
// before them.
Step Recover() {
    return [](Context& ctx) {
        try {
            ctx.Next();
        } catch (const Error& e) {
            // An Unavailable error is passed to the client in its own words as a 503, without the
            // warning in the log. Every other kind takes the path of an unexpected fault.
            if (e.kind() != ErrorKind::Unavailable) {
                AnswerUnexpectedFault(ctx, e.what());
            } else {
                // Error replaces the body and status but not the headers, so the reply begun
                // earlier is dropped first.
                ctx.ResetReply();
                response::Error(ctx, 503, e.what());
            }
        } catch (const std::exception& e) {
            AnswerUnexpectedFault(ctx, e.what());
        } catch (...) {
            AnswerUnexpectedFault(ctx, "unknown exception");
        }
    };
}

}  // namespace kelvora::server::api
