// The HTTP server behind HttpServer, on Boost.Beast and Boost.Asio.
//
// A few event loops (an I/O context each, normally run by one thread) own every connection. All
// reads, writes and time-outs are asynchronous, so a slow or silent client costs a socket and a
// little memory, never a thread. A complete request runs through the router at once, on the thread
// that finished reading it: no hand-over to another thread and back, and no other thread woken.
// The router's steps may block on the database, which would stall the loop's other connections;
// so a monitor watches the loops, and when a loop's every thread has been inside the router for a
// few milliseconds, a standby thread joins that loop until one of them is back. Each connection's
// handlers run on a strand of its own, so they never run at once even while a loop has two
// threads. The accept loop and the time-out sweep run on the first loop, which (when there are
// several) serves only the till's connections: a flood of other clients' requests that holds every
// other loop's thread in the router never keeps the till's requests unread. A streaming reply runs
// on a thread of its own.
//
// This is the one translation unit that includes Beast: it is slow to compile.
#include <utility>  // before any Asio header: Boost 1.74's awaitable.hpp uses std::exchange

// Asio's TLS layer still names OpenSSL calls that the rest of the server builds without.
#undef OPENSSL_NO_DEPRECATED
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http.hpp>
#include <openssl/ssl.h>
#pragma GCC diagnostic pop

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "api/multipart.h"
#include "api/router.h"
#include "util/error.h"
#include "util/log.h"
#include "util/thread_priority.h"
#include "util/till_scope.h"
#include "util/url.h"

namespace kelvora::server::api {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;
using error_code = boost::system::error_code;

constexpr size_t kReadChunk = 16 * 1024;
constexpr auto kSweepInterval = std::chrono::milliseconds(200);
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);
constexpr auto kNoteInterval = std::chrono::minutes(1);
constexpr auto kStallCheck = std::chrono::milliseconds(5);
constexpr int64_t kStallMs = 5;  // a loop whose threads are all in the router this long gets help

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now().time_since_epoch()).count();
}

// This machine's own address, where the till connects from (not the rest of 127.0.0.0/8).
bool IsTillAddress(const asio::ip::address& address) {
    static const auto kLocalV4 = asio::ip::make_address_v4("127.0.0.1");
    if (address.is_v4()) return address.to_v4() == kLocalV4;
    const auto v6 = address.to_v6();
    if (v6.is_loopback()) return true;
    return v6.is_v4_mapped() && asio::ip::make_address_v4(asio::ip::v4_mapped, v6) == kLocalV4;
}

// The text of the answers the frame gives itself, also used as the reason phrase.
const char* FrameText(int status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 413:
            return "Request Entity Too Large";
        case 431:
            return "Request Header Fields Too Large";
        case 503:
            return "Service Unavailable";
        default:
            return nullptr;
    }
}

std::string Reason(int status) {
    if (const char* text = FrameText(status)) return text;
    auto reason = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(status)));
    if (reason.empty() || reason.front() == '<') return "Unknown";
    return std::string(reason);
}

bool IEquals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && !CaseInsensitiveLess{}(a, b) && !CaseInsensitiveLess{}(b, a);
}

// Appends "Name: value\r\n"; line breaks a handler may have put in a header are dropped.
void AppendHeader(std::string& out, std::string_view name, std::string_view value) {
    for (char c : name) {
        if (c != '\r' && c != '\n' && c != ':') out += c;
    }
    out += ": ";
    for (char c : value) {
        if (c != '\r' && c != '\n') out += c;
    }
    out += "\r\n";
}

bool WantsClose(const Reply& reply) {
    auto it = reply.headers.find("Connection");
    return it != reply.headers.end() && IEquals(it->second, "close");
}

// The status line and headers of a reply. The framing headers are the server's own; a content type
// set as a header counts as the reply's content type.
std::string ReplyHead(const Reply& reply, bool close, bool keepAliveHeader, bool chunked,
                      std::optional<size_t> contentLength) {
    std::string out;
    out.reserve(160 + reply.headers.size() * 48);
    out += "HTTP/1.1 ";
    out += std::to_string(reply.status);
    out += ' ';
    out += Reason(reply.status);
    out += "\r\n";
    std::string contentType = reply.contentType;
    for (const auto& [k, v] : reply.headers) {
        if (IEquals(k, "Content-Type")) {
            contentType = v;
            continue;
        }
        if (IEquals(k, "Content-Length") || IEquals(k, "Transfer-Encoding") || IEquals(k, "Connection")) continue;
        AppendHeader(out, k, v);
    }
    if (!contentType.empty()) AppendHeader(out, "Content-Type", contentType);
    if (chunked) out += "Transfer-Encoding: chunked\r\n";
    if (contentLength) {
        out += "Content-Length: ";
        out += std::to_string(*contentLength);
        out += "\r\n";
    }
    if (close) {
        out += "Connection: close\r\n";
    } else if (keepAliveHeader) {
        out += "Connection: keep-alive\r\n";
    }
    out += "\r\n";
    return out;
}

// A whole reply with a known length. HEAD gets the length without the body; 1xx, 204 and 304 carry
// neither.
// A shared body is not part of the text: the caller writes it after the text (SharedPart).
std::string SerializeReply(const Reply& reply, bool head, bool close, bool keepAliveHeader) {
    const bool bodiless = reply.status < 200 || reply.status == 204 || reply.status == 304;
    const size_t length = reply.sharedBody.empty() ? reply.body.size() : reply.sharedBody.size();
    std::string out = ReplyHead(reply, close, keepAliveHeader, false,
                                bodiless ? std::nullopt : std::optional<size_t>(length));
    if (!head && !bodiless && reply.sharedBody.empty()) out += reply.body;
    return out;
}

// The shared body a serialised reply is followed by on the wire (empty when there is none).
std::string_view SharedPart(const Reply& reply, bool head) {
    const bool bodiless = reply.status < 200 || reply.status == 204 || reply.status == 304;
    return head || bodiless ? std::string_view() : reply.sharedBody;
}

// The frame's own answers are the reply envelope like every other reply; their texts are fixed
// and plain ASCII, so the JSON is written here without a JSON library.
Reply FrameReply(int status) {
    Reply reply;
    reply.status = status;
    reply.body = std::string(R"({"success":false,"error":{"message":")") +
                 (FrameText(status) ? FrameText(status) : Reason(status)) + "\"}}";
    reply.contentType = kJsonType;
    reply.written = true;
    return reply;
}

std::string ClockText() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
    return buf;
}

// Client-given text of a request that never reached the router, as its log line shows it.
std::string Printable(std::string_view text, size_t max = 256) {
    std::string out;
    for (unsigned char c : text.substr(0, max)) out += (c < 0x20 || c == 0x7f) ? '?' : static_cast<char>(c);
    if (text.size() > max) out += "...";
    return out;
}

void LogFrameAnswer(const Router& router, int status, SteadyClock::time_point started, const std::string& ip,
                    std::string_view method, std::string_view path) {
    const auto& sink = router.RequestLog();
    if (!sink) return;
    int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - started).count();
    sink(FormatRequestLine(ClockText(), status, ns, ip, Printable(method, 32), Printable(path), ""));
}

// Method and path of a request line, as far as it arrived.
std::pair<std::string_view, std::string_view> RequestLineParts(std::string_view head) {
    head = head.substr(0, head.find("\r\n"));
    size_t sp = head.find(' ');
    if (sp == std::string_view::npos) return {head, {}};
    std::string_view method = head.substr(0, sp);
    std::string_view rest = head.substr(sp + 1);
    rest = rest.substr(0, rest.find(' '));
    rest = rest.substr(0, rest.find('?'));
    return {method, rest};
}

// The router's request for a parsed message; false (with the reason) for an unreadable body.
bool Convert(http::request<http::string_body>& msg, const std::string& peer, Request& out, std::string& error) {
    out.method = std::string(msg.method_string());
    for (char& c : out.method) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    std::string_view target(msg.target().data(), msg.target().size());
    // An absolute target ("http://host/path") names the path after its authority.
    for (std::string_view scheme : {"http://", "https://"}) {
        if (target.size() > scheme.size() && IEquals(target.substr(0, scheme.size()), scheme)) {
            size_t slash = target.find('/', scheme.size());
            target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
            break;
        }
    }
    size_t q = target.find('?');
    out.path = url::PercentDecode(target.substr(0, q), false);
    if (q != std::string_view::npos) {
        for (auto& [k, v] : url::ParseQuery(target.substr(q + 1))) out.query.emplace(std::move(k), std::move(v));
    }
    for (const auto& field : msg) {
        out.headers.emplace(std::string(field.name_string()), std::string(field.value()));
    }
    out.remoteAddr = peer;
    auto type = msg[http::field::content_type];
    std::string_view contentType(type.data(), type.size());
    if (IsMultipartFormData(contentType)) {
        return ParseMultipartFormData(contentType, msg.body(), out.files, error);
    }
    out.body = std::move(msg.body());
    return true;
}

// ---------------------------------------------------------------------------------------------
// Shared state of the server

// What a stream's writer and its connection share.
struct StreamChannel {
    std::mutex mu;
    std::condition_variable cv;
    bool gone = false;  // the client left, the write failed or the server stops
    bool busy = false;  // a write is on its way

    void MarkGone() {
        {
            std::lock_guard lock(mu);
            gone = true;
        }
        cv.notify_all();
    }
    bool Gone() {
        std::lock_guard lock(mu);
        return gone;
    }
};

// A request that waits for a place in the router, holding no thread: `resume` is called once, with
// true when the place is its own (and must be given back), with false when its wait has ended.
struct ParkedRequest {
    std::function<void(bool admitted)> resume;
    int64_t deadlineMs = 0;
    bool done = false;  // resumed or expired, under the router lock
};

class SessionBase : public std::enable_shared_from_this<SessionBase> {
  public:
    virtual ~SessionBase() = default;
    virtual asio::any_io_executor Executor() = 0;
    // On the session's executor: closes the connection when its deadline has passed.
    virtual void CheckDeadline() = 0;
    std::atomic<int64_t> deadlineMs{0};  // 0: none
};

// An I/O context and the threads that run it: its own thread, and a standby thread now and then.
struct Loop {
    // Two threads may run it, so the context keeps its locking.
    Loop() : ioc(2), work(asio::make_work_guard(ioc)) {}
    asio::io_context ioc;
    asio::executor_work_guard<asio::io_context::executor_type> work;
    std::atomic<int> free{0};                // threads running the loop that are not in the router
    std::atomic<int64_t> stalledSinceMs{0};  // when `free` last dropped to 0
    std::atomic<int> helpAsked{0};           // standby threads asked to join and not started yet
};

// Marks the current thread of a loop as inside the router.
class InRouter {
  public:
    explicit InRouter(Loop& loop) : loop_(loop) {
        if (loop_.free.fetch_sub(1) == 1) loop_.stalledSinceMs = NowMs();
    }
    ~InRouter() { loop_.free.fetch_add(1); }
    InRouter(const InRouter&) = delete;
    InRouter& operator=(const InRouter&) = delete;

  private:
    Loop& loop_;
};

struct ServerCore {
    ServerCore(const Router& r, ServerSettings s)
        : router(r),
          settings(s),
          loops(MakeLoops(s)),
          acceptor(loops.front()->ioc),
          sweepTimer(loops.front()->ioc),
          retryTimer(loops.front()->ioc) {}

    const Router& router;
    ServerSettings settings;
    std::atomic<bool> stopping{false};

    // Open connections, in all and by client address.
    std::mutex connMu;
    size_t connTotal = 0;
    std::unordered_map<std::string, size_t> connByAddress;

    // Notes about refused connections, at most one a minute.
    std::mutex noteMu;
    std::optional<SteadyClock::time_point> lastNote;
    size_t quietRefusals = 0;

    // Live sessions, for the deadline sweep.
    std::mutex sessionsMu;
    std::list<std::weak_ptr<SessionBase>> sessions;

    // Running streams, in all and by client address (the till's are not counted by address).
    std::mutex streamMu;
    std::condition_variable streamCv;
    size_t activeStreams = 0;
    std::unordered_map<std::string, size_t> streamsByAddress;
    std::set<std::shared_ptr<StreamChannel>> channels;

    // Requests of other addresses than the till's inside the router, and those waiting to enter.
    std::mutex routerMu;
    size_t othersInRouter = 0;
    std::deque<std::shared_ptr<ParkedRequest>> parked;

    std::optional<ssl::context> tls;

    // Standby threads and the loops that asked for one.
    std::mutex helpMu;
    std::condition_variable helpCv;     // standby threads wait here
    std::condition_variable monitorCv;  // the monitor's tick, cut short when the server stops
    // Two kinds: the till's (at the default share) and the other devices' (which yield the cores to
    // the till's threads). A thread takes the share of the thread that starts it, and a thread that
    // yields can never take the default share back: a standby thread that served both would start
    // the till's streams on a thread that yields.
    struct HelpLine {
        std::deque<Loop*> queue;
        size_t idle = 0;
    };
    HelpLine tillHelp, othersHelp;
    HelpLine& HelpFor(const Loop* loop) { return loop == loops.front().get() || !splitStandby ? tillHelp : othersHelp; }
    bool splitStandby = false;  // false: one standby thread, at the default share, for every loop

    // Declared after everything the sessions touch: destroying a context destroys the handlers
    // that still hold sessions.
    static std::vector<std::unique_ptr<Loop>> MakeLoops(const ServerSettings& s) {
        size_t n = s.ioThreads;
        // Two a core: under load the loops compete with every other thread for the cores.
        if (n == 0) n = std::min<size_t>(std::clamp<size_t>(2 * std::thread::hardware_concurrency(), 2, 16), s.threads);
        std::vector<std::unique_ptr<Loop>> out;
        for (size_t i = 0; i < std::max<size_t>(n, 1); ++i) out.push_back(std::make_unique<Loop>());
        return out;
    }
    std::vector<std::unique_ptr<Loop>> loops;
    size_t nextLoop = 0;
    tcp::acceptor acceptor;
    asio::steady_timer sweepTimer;
    asio::steady_timer retryTimer;

    bool AdmitConnection(const std::string& address, bool till, std::string& why) {
        std::lock_guard lock(connMu);
        const size_t reserve = std::min(settings.tillReserve, settings.maxConnections);
        const size_t cap = till ? settings.maxConnections : settings.maxConnections - reserve;
        if (connTotal >= cap) {
            why = std::to_string(connTotal) + " connections open";
            return false;
        }
        size_t& mine = connByAddress[address];
        if (mine >= settings.maxConnectionsPerAddress) {
            why = std::to_string(mine) + " connections open from this address";
            return false;
        }
        ++mine;
        ++connTotal;
        return true;
    }

    void ReleaseConnection(const std::string& address) {
        std::lock_guard lock(connMu);
        --connTotal;
        auto it = connByAddress.find(address);
        if (it != connByAddress.end() && --it->second == 0) connByAddress.erase(it);
    }

    // Logs at most one line a minute; the refusals in between are counted in the next line.
    void Note(const std::string& text) {
        std::string line;
        {
            std::lock_guard lock(noteMu);
            auto now = SteadyClock::now();
            if (lastNote && now - *lastNote < kNoteInterval) {
                ++quietRefusals;
                return;
            }
            line = text;
            if (quietRefusals > 0) {
                line += " (" + std::to_string(quietRefusals) + " more refused since the last note)";
            }
            lastNote = now;
            quietRefusals = 0;
        }
        log::Line(line);
    }

    std::list<std::weak_ptr<SessionBase>>::iterator Register(std::weak_ptr<SessionBase> session) {
        std::lock_guard lock(sessionsMu);
        return sessions.insert(sessions.end(), std::move(session));
    }
    void Unregister(std::list<std::weak_ptr<SessionBase>>::iterator it) {
        std::lock_guard lock(sessionsMu);
        sessions.erase(it);
    }

    void Sweep() {
        sweepTimer.expires_after(kSweepInterval);
        sweepTimer.async_wait([this](error_code ec) {
            if (ec || stopping) return;
            SweepOnce();
            Sweep();
        });
    }

    void SweepOnce() {
        std::vector<std::shared_ptr<SessionBase>> live;
        {
            std::lock_guard lock(sessionsMu);
            live.reserve(sessions.size());
            for (auto& w : sessions) {
                if (auto s = w.lock()) live.push_back(std::move(s));
            }
        }
        // Released outside the lock: the last reference ends a session, which unregisters itself.
        const int64_t now = NowMs();
        ExpireParked(now);
        for (auto& s : live) {
            int64_t d = s->deadlineMs.load();
            if (d != 0 && d <= now) asio::post(s->Executor(), [s] { s->CheckDeadline(); });
        }
    }

    bool ReserveStream(std::shared_ptr<StreamChannel> channel, const std::string& address, bool till) {
        std::lock_guard lock(streamMu);
        if (stopping) return false;
        const size_t reserve = std::min(settings.tillStreams, settings.maxStreams / 2);
        const size_t cap = till ? settings.maxStreams : settings.maxStreams - reserve;
        if (activeStreams >= cap) return false;
        if (!till) {
            size_t& mine = streamsByAddress[address];
            if (mine >= settings.maxStreamsPerAddress) {
                if (mine == 0) streamsByAddress.erase(address);
                return false;
            }
            ++mine;
        }
        ++activeStreams;
        channels.insert(std::move(channel));
        return true;
    }
    void EndStream(const std::shared_ptr<StreamChannel>& channel, const std::string& address, bool till) {
        std::lock_guard lock(streamMu);
        --activeStreams;
        channels.erase(channel);
        if (!till) {
            auto it = streamsByAddress.find(address);
            if (it != streamsByAddress.end() && --it->second == 0) streamsByAddress.erase(it);
        }
        // Under the lock: once the last stream is counted out, the server may stop and destroy
        // this signal, and a stream thread must not touch it after that.
        streamCv.notify_all();
    }

    // Places in the router for requests of other addresses than the till's: all of its threads when
    // keeping tillThreads of them would leave the others fewer than half.
    size_t OthersRouterCap() const {
        const size_t t = std::max<size_t>(settings.threads, 1);
        return t >= 2 * settings.tillThreads ? t - settings.tillThreads : t;
    }
    // Takes a place in the router at once (true), or queues the request for one (false).
    bool EnterRouterOrPark(const std::shared_ptr<ParkedRequest>& request) {
        std::lock_guard lock(routerMu);
        if (othersInRouter < OthersRouterCap() && parked.empty()) {
            ++othersInRouter;
            return true;
        }
        request->deadlineMs = NowMs() + std::max(settings.routerWaitMs, 1);
        parked.push_back(request);
        return false;
    }
    // Gives a place back; the longest waiting request takes it.
    void LeaveRouter() {
        std::shared_ptr<ParkedRequest> next;
        {
            std::lock_guard lock(routerMu);
            --othersInRouter;
            while (!parked.empty() && !next) {
                auto front = std::move(parked.front());
                parked.pop_front();
                if (front->done) continue;
                front->done = true;
                ++othersInRouter;
                next = std::move(front);
            }
        }
        if (next) next->resume(true);
    }
    // Ends the waits that have lasted their time.
    void ExpireParked(int64_t now) {
        std::vector<std::shared_ptr<ParkedRequest>> expired;
        {
            std::lock_guard lock(routerMu);
            for (auto it = parked.begin(); it != parked.end();) {
                if ((*it)->deadlineMs > now) {
                    ++it;
                    continue;
                }
                (*it)->done = true;
                expired.push_back(std::move(*it));
                it = parked.erase(it);
            }
        }
        for (auto& request : expired) request->resume(false);
    }
    // Forgets the waiting requests (and so their sessions) while the loops still exist.
    void DropParked() {
        std::deque<std::shared_ptr<ParkedRequest>> dropped;
        {
            std::lock_guard lock(routerMu);
            dropped.swap(parked);
        }
    }
    // Tells every running stream that its client is gone and waits until they have returned.
    void EndAllStreams() {
        std::unique_lock lock(streamMu);
        for (const auto& ch : channels) ch->MarkGone();
        streamCv.wait(lock, [this] { return activeStreams == 0; });
    }

    // Runs a loop on this thread: for good as its own thread, or as a standby thread until another
    // thread of the loop is free again.
    void RunLoop(Loop& loop, bool standby) {
        loop.free.fetch_add(1);
        if (standby) loop.helpAsked.fetch_sub(1);  // after counting this thread: no second helper
        while (!loop.ioc.stopped()) {
            try {
                if (!standby) {
                    loop.ioc.run();
                } else if (loop.ioc.run_one() == 0 || loop.free.load() > 1) {
                    break;
                }
            } catch (const std::exception& e) {
                log::Line(std::string("Warning: HTTP server thread: ") + e.what());
            }
        }
        loop.free.fetch_sub(1);
        // A handler that ran on this thread may have queued its continuation (the next part of a
        // long write) for this thread, which now leaves; asio moves it to the loop's queue without
        // waking anyone, while the loop's own thread may be asleep waiting for the network. Any
        // post wakes it, so that work runs now and not at the next unrelated event.
        if (standby) asio::post(loop.ioc, [] {});
    }

    void Standby(bool forTill) {
        // The other devices' standby threads yield the cores to the till's threads as those
        // devices' loops' own threads do.
        if (!forTill) util::YieldThisThreadToOthers();
        HelpLine& line = forTill ? tillHelp : othersHelp;
        std::unique_lock lock(helpMu);
        for (;;) {
            ++line.idle;
            helpCv.wait(lock, [&] { return stopping || !line.queue.empty(); });
            --line.idle;
            if (stopping) return;
            Loop* loop = line.queue.front();
            line.queue.pop_front();
            lock.unlock();
            RunLoop(*loop, true);
            lock.lock();
        }
    }

    // Sends a standby thread to each loop whose threads have all been in the router for a while.
    void Monitor() {
        std::unique_lock lock(helpMu);
        while (!stopping) {
            monitorCv.wait_for(lock, kStallCheck);
            const int64_t now = NowMs();
            for (auto& loop : loops) {
                if (stopping) break;
                HelpLine& line = HelpFor(loop.get());
                if (line.idle <= line.queue.size()) continue;
                if (loop->free.load() > 0 || loop->helpAsked.load() > 0) continue;
                if (now - loop->stalledSinceMs.load() < kStallMs) continue;
                loop->helpAsked.fetch_add(1);
                line.queue.push_back(loop.get());
                helpCv.notify_all();
            }
        }
    }

    void StopLoops() {
        {
            std::lock_guard lock(helpMu);
            stopping = true;
        }
        helpCv.notify_all();
        monitorCv.notify_all();
        for (auto& loop : loops) loop->ioc.stop();
    }

    void Accept();
    void OnAccept(Loop& loop, error_code ec, tcp::socket socket);
};

// ---------------------------------------------------------------------------------------------
// One connection

template <class Stream>
class Session final : public SessionBase {
    static constexpr bool kPlain = std::is_same_v<Stream, tcp::socket>;

  public:
    Session(ServerCore& core, Loop& loop, Stream stream, std::string peer, bool till)
        : core_(core), loop_(loop), stream_(std::move(stream)), peer_(std::move(peer)), till_(till) {}

    ~Session() override {
        if (channel_) channel_->MarkGone();
        if (registered_) core_.Unregister(registration_);
        core_.ReleaseConnection(peer_);
    }

    asio::any_io_executor Executor() override { return beast::get_lowest_layer(stream_).get_executor(); }

    void CheckDeadline() override {
        int64_t d = deadlineMs.load();
        if (d == 0 || d > NowMs()) return;
        deadlineMs = 0;
        CloseSocket();
    }

    // On the session's executor.
    void Start() {
        registration_ = core_.Register(weak_from_this());
        registered_ = true;
        // The first request's head must arrive (after the handshake) within the head time-out of
        // the connection's start.
        SetDeadline(core_.settings.headTimeoutSec * 1000LL);
        if constexpr (kPlain) {
            ReadHead();
        } else {
            stream_.async_handshake(ssl::stream_base::server, [self = Self()](error_code ec) {
                if (!ec) self->ReadHead();
            });
        }
    }

  private:
    std::shared_ptr<Session> Self() { return std::static_pointer_cast<Session>(shared_from_this()); }

    void SetDeadline(int64_t fromNowMs) { deadlineMs = NowMs() + std::max<int64_t>(fromNowMs, 1); }
    void ClearDeadline() { deadlineMs = 0; }

    void CloseSocket() {
        if (channel_) channel_->MarkGone();
        error_code ec;
        beast::get_lowest_layer(stream_).close(ec);
    }

    // --- reading a request ---

    void ReadHead() {
        if (core_.stopping) return CloseSocket();
        if (buffer_.size() > 0) return ScanHead();
        if (!firstRequest_) SetDeadline(core_.settings.keepAliveTimeoutSec * 1000LL);
        ReadMoreHead();
    }

    void ReadMoreHead() {
        stream_.async_read_some(buffer_.prepare(kReadChunk), [self = Self()](error_code ec, size_t n) {
            if (ec) return;  // closed, reset or timed out: there is no one to answer
            self->buffer_.commit(n);
            self->ScanHead();
        });
    }

    std::string_view Buffered() const {
        auto data = buffer_.data();
        return {static_cast<const char*>(data.data()), data.size()};
    }

    void ScanHead() {
        std::string_view data = Buffered();
        // Empty lines before a request line are ignored.
        size_t blank = 0;
        while (data.substr(blank, 2) == "\r\n") blank += 2;
        if (blank > 0) {
            buffer_.consume(blank);
            data = Buffered();
            scanned_ = 0;
        }
        if (data.empty()) return ReadMoreHead();
        if (!headStarted_) {
            headStarted_ = true;
            headBegan_ = SteadyClock::now();
            if (!firstRequest_) SetDeadline(core_.settings.headTimeoutSec * 1000LL);
        }
        const size_t limit = core_.settings.headerLimit;
        size_t end = data.find("\r\n\r\n", scanned_ > 3 ? scanned_ - 3 : 0);
        // A line ended by a bare LF is refused at once: its head would never end in CRLF CRLF, and
        // its client would wait out the head time-out for nothing.
        const size_t seen = end == std::string_view::npos ? data.size() : end + 4;
        for (size_t i = scanned_; i < seen; ++i) {
            if (data[i] == '\n' && (i == 0 || data[i - 1] != '\r')) return AnswerEarly(400);
        }
        if (end == std::string_view::npos) {
            if (data.size() >= limit) return AnswerEarly(431);
            scanned_ = data.size();
            return ReadMoreHead();
        }
        const size_t headSize = end + 4;
        if (headSize > limit) return AnswerEarly(431);

        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(limit));
        parser_->body_limit(core_.settings.bodyLimit);
        error_code ec;
        size_t used = parser_->put(asio::buffer(data.data(), headSize), ec);
        if (ec == http::error::body_limit) return AnswerEarly(413);
        if (ec || used != headSize || !parser_->is_header_done()) return AnswerEarly(400);
        buffer_.consume(headSize);
        headStarted_ = false;
        scanned_ = 0;
        firstRequest_ = false;

        if (parser_->is_done()) return Dispatch();
        SetDeadline(core_.settings.readTimeoutSec * 1000LL);
        auto expect = parser_->get()[http::field::expect];
        if (IEquals(std::string_view(expect.data(), expect.size()), "100-continue")) {
            // The client waits for this before it sends the body (which is within the limit: a
            // larger declared length was answered above).
            static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            asio::async_write(stream_, asio::buffer(kContinue), [self = Self()](error_code ec, size_t) {
                if (!ec) self->ReadBody();
            });
            return;
        }
        ReadBody();
    }

    void ReadBody() {
        http::async_read(stream_, buffer_, *parser_, [self = Self()](error_code ec, size_t) {
            if (ec == http::error::body_limit) return self->AnswerEarly(413);
            if (ec == http::error::end_of_stream || ec == http::error::partial_message) return self->CloseSocket();
            if (ec && ec.category() == http::make_error_code(http::error::bad_method).category()) {
                return self->AnswerEarly(400);
            }
            if (ec) return;  // closed, reset or timed out
            self->Dispatch();
        });
    }

    // --- running it ---

    // A request read and on its way through the router.
    struct Pending {
        Pending(const Router& router, Request request) : ctx(router, std::move(request)) {}
        Context ctx;
        SteadyClock::time_point started;
        bool keepAlive = false;
        bool head = false;
        bool http10 = false;
    };

    // On the thread that finished reading the request: the connection is in no I/O operation until
    // its reply is written.
    void Dispatch() {
        ClearDeadline();
        http::request<http::string_body> msg = parser_->release();
        parser_.reset();
        const bool keepAlive =
            msg.keep_alive() && ++served_ < core_.settings.keepAliveMaxCount && !core_.stopping;
        const auto started = SteadyClock::now();
        Request request;
        std::string why;
        if (!Convert(msg, peer_, request, why)) {
            LogFrameAnswer(core_.router, 400, started, peer_, request.method, request.path);
            return AnswerEarly(400, false);
        }
        auto pending = std::make_shared<Pending>(core_.router, std::move(request));
        pending->started = started;
        pending->keepAlive = keepAlive;
        pending->head = msg.method() == http::verb::head;
        pending->http10 = msg.version() < 11;
        if (till_) return RunRouter(pending, false);
        auto parked = std::make_shared<ParkedRequest>();
        parked->resume = [self = Self(), pending](bool admitted) {
            asio::post(self->Executor(), [self, pending, admitted] {
                if (admitted) return self->RunRouter(pending, true);
                self->AnswerBusy(*pending);
            });
        };
        if (core_.EnterRouterOrPark(parked)) {
            parked->resume = nullptr;
            RunRouter(pending, true);
        }
    }

    // On the connection's strand; `counted`: the request holds a router place of the other clients.
    void RunRouter(const std::shared_ptr<Pending>& pending, bool counted) {
        {
            InRouter busy(loop_);
            util::TillScope scope(till_);
            core_.router.Dispatch(pending->ctx);
        }
        if (counted) core_.LeaveRouter();
        Context& ctx = pending->ctx;
        Reply reply = ctx.TakeReply();
        if (reply.stream && !pending->head) return StartStream(std::move(reply), pending->http10, pending->started, ctx);
        if (reply.stream) reply.stream = nullptr;
        closeAfter_ = !pending->keepAlive || WantsClose(reply);
        out_ = SerializeReply(reply, pending->head, closeAfter_, pending->http10 && !closeAfter_);
        shared_ = SharedPart(reply, pending->head);
        if (!shared_.empty()) sharedOwner_ = std::move(reply.sharedOwner);
        WriteReply();
    }

    // A request that waited its whole time for a place in the router.
    void AnswerBusy(const Pending& pending) {
        LogFrameAnswer(core_.router, 503, pending.started, peer_, pending.ctx.Method(), pending.ctx.Path());
        closeAfter_ = true;
        out_ = SerializeReply(FrameReply(503), false, true, false);
        WriteReply();
    }

    void WriteReply() {
        SetDeadline(core_.settings.writeTimeoutSec * 1000LL);
        const std::array<asio::const_buffer, 2> parts{asio::buffer(out_), asio::buffer(shared_.data(), shared_.size())};
        asio::async_write(stream_, parts,
                          [self = Self()](error_code ec, size_t) {
                              self->ClearDeadline();
                              if (ec) return self->CloseSocket();
                              self->AfterReply();
                          });
    }

    void AfterReply() {
        out_.clear();
        shared_ = {};
        sharedOwner_.reset();
        if (closeAfter_) return CloseGracefully();
        ReadHead();
    }

    void CloseGracefully() {
        error_code ec;
        beast::get_lowest_layer(stream_).shutdown(tcp::socket::shutdown_send, ec);
        CloseSocket();
    }

    // --- the frame's own answers ---

    // Answers with the envelope and closes. With `linger`, part of the request is still unread: the
    // server stops sending and throws away what still arrives (bounded) before it closes, so that a
    // client that writes its whole request before reading still sees the answer.
    void AnswerEarly(int status, bool linger = true) {
        if (linger) {
            auto [method, path] = RequestLineParts(Buffered());
            std::string m(method), p(path);
            if (parser_ && parser_->is_header_done()) {
                const auto& msg = parser_->get();
                m = std::string(msg.method_string());
                std::string_view target(msg.target().data(), msg.target().size());
                p = url::PercentDecode(target.substr(0, target.find('?')), false);
            }
            LogFrameAnswer(core_.router, status, headStarted_ ? headBegan_ : SteadyClock::now(), peer_, m, p);
        }
        parser_.reset();
        closeAfter_ = true;
        out_ = SerializeReply(FrameReply(status), false, true, false);
        SetDeadline(core_.settings.writeTimeoutSec * 1000LL);
        asio::async_write(stream_, asio::buffer(out_), [self = Self(), linger](error_code ec, size_t) {
            self->ClearDeadline();
            if (ec) return self->CloseSocket();
            if (!linger) return self->CloseGracefully();
            error_code ignored;
            beast::get_lowest_layer(self->stream_).shutdown(tcp::socket::shutdown_send, ignored);
            self->buffer_.consume(self->buffer_.size());
            self->drained_ = 0;
            self->SetDeadline(self->core_.settings.lingerMs);
            self->Drain();
        });
    }

    void Drain() {
        beast::get_lowest_layer(stream_).async_read_some(
            buffer_.prepare(kReadChunk), [self = Self()](error_code ec, size_t n) {
                self->drained_ += n;
                if (ec || self->drained_ > self->core_.settings.lingerBytes) return self->CloseSocket();
                self->Drain();
            });
    }

    // --- streams ---

    class Writer final : public StreamWriter {
      public:
        Writer(std::shared_ptr<Session> session, std::shared_ptr<StreamChannel> channel, bool chunked,
               std::string head)
            : session_(std::move(session)), channel_(std::move(channel)), chunked_(chunked), head_(std::move(head)) {}
        // The status line and headers have not gone out yet (nothing has been written).
        bool HeadPending() const { return !head_.empty(); }
        // Sends another reply in place of the stream's, before anything of it has gone out.
        bool Replace(std::string reply) {
            head_.clear();
            return Send(std::move(reply));
        }
        bool Write(std::string_view chunk) override {
            if (chunk.empty()) return Writable();  // an empty chunk would end the stream
            if (!chunked_) return Send(std::string(chunk));
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
            std::string frame = size;
            frame.append(chunk.data(), chunk.size());
            frame += "\r\n";
            return Send(std::move(frame));
        }
        bool Writable() override { return !channel_->Gone(); }

        // Hands bytes to the connection (after the head when that is still to go) and waits until
        // they are written or the client is gone.
        bool Send(std::string bytes) {
            if (!head_.empty()) {
                bytes.insert(0, head_);
                head_.clear();
            }
            {
                std::lock_guard lock(channel_->mu);
                if (channel_->gone) return false;
                channel_->busy = true;
            }
            auto data = std::make_shared<std::string>(std::move(bytes));
            asio::post(session_->Executor(),
                       [s = session_, ch = channel_, data] { s->StreamWrite(ch, data); });
            std::unique_lock lock(channel_->mu);
            channel_->cv.wait(lock, [this] { return !channel_->busy || channel_->gone; });
            return !channel_->gone;
        }

      private:
        std::shared_ptr<Session> session_;
        std::shared_ptr<StreamChannel> channel_;
        bool chunked_;
        std::string head_;
    };

    // On the connection's strand, after the handler.
    void StartStream(Reply reply, bool http10, SteadyClock::time_point started, const Context& ctx) {
        auto channel = std::make_shared<StreamChannel>();
        bool started_ok = false;
        if (core_.ReserveStream(channel, peer_, till_)) {
            channel_ = channel;
            const bool chunked = !http10;
            if (reply.contentType.empty() && reply.headers.find("Content-Type") == reply.headers.end()) {
                reply.contentType = "application/octet-stream";
            }
            std::string head = ReplyHead(reply, true, false, chunked, std::nullopt);
            try {
                std::thread([self = Self(), fn = std::move(reply.stream), head = std::move(head), chunked,
                             channel, core = &core_, peer = peer_, till = till_]() mutable {
                    {
                        // Another device's list yields the cores to the till's own work whenever
                        // both want them: on a till of two cores, the lists that LAN devices ask for
                        // could otherwise hold both for as long as they take to make.
                        if (!till) util::YieldThisThreadToOthers();
                        util::TillScope scope(till);
                        self->RunStream(std::move(fn), std::move(head), chunked);
                    }
                    self.reset();  // the session may end here, while the server still runs
                    core->EndStream(channel, peer, till);
                }).detach();
                started_ok = true;
            } catch (const std::exception& e) {
                log::Line(std::string("Warning: cannot start a stream thread: ") + e.what());
                channel_.reset();
                core_.EndStream(channel, peer_, till_);
            }
        }
        if (started_ok) return;
        LogFrameAnswer(core_.router, 503, started, peer_, ctx.Method(), ctx.Path());
        closeAfter_ = true;
        out_ = SerializeReply(FrameReply(503), false, true, false);
        WriteReply();
    }

    // On the stream's own thread.
    void RunStream(StreamFn fn, std::string head, bool chunked) {
        Writer writer(Self(), channel_, chunked, std::move(head));
        bool finished = false;
        std::optional<Reply> failure;  // answered instead when nothing of the stream went out
        try {
            fn(writer);
            finished = true;
        } catch (const Error& e) {
            log::Line(std::string("Warning: stream aborted: ") + e.what());
            failure = StreamFailure(e.kind() == ErrorKind::Unavailable ? 503 : 500, e.what());
        } catch (const std::exception& e) {
            log::Line(std::string("Warning: stream aborted: ") + e.what());
            failure = StreamFailure(500, e.what());
        } catch (...) {
            log::Line("Warning: stream aborted: unknown exception");
            failure = StreamFailure(500, "");
        }
        bool clean = finished;
        if (finished && chunked) {
            writer.Send("0\r\n\r\n");
        } else if (finished && writer.HeadPending()) {
            writer.Send("");
        } else if (failure && writer.HeadPending()) {
            writer.Replace(SerializeReply(*failure, false, true, false));
            clean = true;
        }
        // A finished stream ends its reply cleanly; an aborted one is cut.
        asio::post(Executor(), [self = Self(), clean] {
            if (clean) return self->CloseGracefully();
            self->CloseSocket();
        });
    }

    // The envelope of a stream that failed before its first bytes: a busy resource says so, any
    // other fault is the internal error.
    static Reply StreamFailure(int status, std::string_view message) {
        Reply reply;
        reply.status = status;
        std::string text = status == 503 ? std::string(message) : std::string("Internal server error");
        std::string escaped;
        for (unsigned char c : text) {
            if (c == '"' || c == '\\') escaped += '\\';
            escaped += c < 0x20 ? ' ' : static_cast<char>(c);
        }
        reply.body = R"({"success":false,"error":{"message":")" + escaped + "\"}}";
        reply.contentType = kJsonType;
        return reply;
    }

    // On the executor: one write of a stream, then the watch on the client starts.
    void StreamWrite(const std::shared_ptr<StreamChannel>& ch, const std::shared_ptr<std::string>& data) {
        if (ch->Gone()) return;
        SetDeadline(core_.settings.streamStallSec * 1000LL);
        asio::async_write(stream_, asio::buffer(*data), [self = Self(), ch, data](error_code ec, size_t) {
            self->ClearDeadline();
            if (ec) {
                ch->MarkGone();
                return self->CloseSocket();
            }
            {
                std::lock_guard lock(ch->mu);
                ch->busy = false;
            }
            ch->cv.notify_all();
            if (!self->watching_) {
                self->watching_ = true;
                self->WatchPeer();
            }
        });
    }

    // Notices a client that closes its connection during a stream (what it sends is thrown away).
    void WatchPeer() {
        stream_.async_read_some(asio::buffer(scratch_), [self = Self()](error_code ec, size_t) {
            if (ec) return self->CloseSocket();
            self->WatchPeer();
        });
    }

    ServerCore& core_;
    Loop& loop_;
    Stream stream_;
    const std::string peer_;
    const bool till_;  // the client is the till (this machine's own address)
    std::list<std::weak_ptr<SessionBase>>::iterator registration_;
    bool registered_ = false;

    beast::flat_buffer buffer_;
    size_t scanned_ = 0;  // bytes of the buffered head already searched for its end
    bool headStarted_ = false;
    SteadyClock::time_point headBegan_;
    bool firstRequest_ = true;
    size_t served_ = 0;
    std::optional<http::request_parser<http::string_body>> parser_;

    std::string out_;
    std::string_view shared_;                  // a shared body written after out_
    std::shared_ptr<const void> sharedOwner_;  // keeps it alive meanwhile
    bool closeAfter_ = false;
    size_t drained_ = 0;

    std::shared_ptr<StreamChannel> channel_;
    bool watching_ = false;
    std::array<char, 512> scratch_{};
};

// A connection's loop is chosen before it is accepted, and so before its address is known: a
// till's connection is then moved to the loop kept for the till. False when it stays where it is:
// untouched, or closed if its descriptor could not be taken over (its session then ends at once).
bool MoveToLoop(tcp::socket& socket, Loop& to) {
    error_code ec;
    const auto protocol = socket.local_endpoint(ec).protocol();
    if (ec) return false;
    const auto fd = socket.release(ec);
    if (ec) return false;
    tcp::socket moved(asio::make_strand(to.ioc));
    moved.assign(protocol, fd, ec);
    if (ec) {
        ::close(fd);  // the connection is lost, as if it had been refused
        return false;
    }
    socket = std::move(moved);
    return true;
}

void ServerCore::Accept() {
    // Every loop but the first, which is kept for the till's connections.
    const size_t first = loops.size() > 1 ? 1 : 0;
    Loop& loop = *loops[first + nextLoop++ % (loops.size() - first)];
    acceptor.async_accept(asio::make_strand(loop.ioc), [this, &loop](error_code ec, tcp::socket socket) {
        OnAccept(loop, ec, std::move(socket));
    });
}

void ServerCore::OnAccept(Loop& loop, error_code ec, tcp::socket socket) {
    if (stopping || !acceptor.is_open()) return;
    if (ec) {
        // Out of descriptors, most likely: try again shortly instead of spinning.
        Note("Warning: accepting a connection failed: " + ec.message());
        retryTimer.expires_after(kAcceptRetry);
        retryTimer.async_wait([this](error_code e) {
            if (!e && !stopping) Accept();
        });
        return;
    }
    error_code e;
    auto endpoint = socket.remote_endpoint(e);
    if (!e) {
        std::string peer = endpoint.address().to_string();
        std::string why;
        const bool till = IsTillAddress(endpoint.address());
        if (!AdmitConnection(peer, till, why)) {
            socket.close(e);
            Note("Warning: refused a connection from " + peer + ": " + why);
        } else {
            socket.set_option(tcp::no_delay(true), e);  // small replies must not wait for acknowledgements
            Loop& home = till && &loop != loops.front().get() && MoveToLoop(socket, *loops.front()) ? *loops.front() : loop;
            std::shared_ptr<SessionBase> session;
            if (tls) {
                auto s = std::make_shared<Session<ssl::stream<tcp::socket>>>(
                    *this, home, ssl::stream<tcp::socket>(std::move(socket), *tls), peer, till);
                asio::post(s->Executor(), [s] { s->Start(); });
            } else {
                auto s = std::make_shared<Session<tcp::socket>>(*this, home, std::move(socket), peer, till);
                asio::post(s->Executor(), [s] { s->Start(); });
            }
        }
    }
    Accept();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// HttpServer

struct HttpServer::Impl : ServerCore {
    Impl(const Router& r, ServerSettings s) : ServerCore(r, s) {}
    ~Impl() {
        StopLoops();
        DropParked();
        EndAllStreams();
        error_code ec;
        acceptor.close(ec);
    }
    bool bound = false;
    int port = 0;
    std::atomic<bool> serving{false};
    std::atomic<bool> finished{false};
};

HttpServer::HttpServer(const Router& router, ServerSettings settings)
    : impl_(std::make_unique<Impl>(router, settings)) {
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);  // a client that goes away must not end the process
#endif
}

HttpServer::~HttpServer() { Stop(); }

int HttpServer::Bind(const ListenOptions& options) {
    Impl& s = *impl_;
    if (s.bound) throw Error("server is already bound");
    const bool wantTls = !options.certFile.empty() || !options.keyFile.empty();
    if (wantTls && (options.certFile.empty() || options.keyFile.empty())) {
        throw Error("TLS needs both a certificate file and a key file");
    }
    if (wantTls) {
        ssl::context ctx(ssl::context::tls_server);
        ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                        ssl::context::single_dh_use);
        if (SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_2_VERSION) != 1) {
            throw Error("failed to require TLS 1.2");
        }
        error_code ec;
        ctx.use_certificate_chain_file(options.certFile, ec);
        if (!ec) ctx.use_private_key_file(options.keyFile, ssl::context::pem, ec);
        if (!ec && SSL_CTX_check_private_key(ctx.native_handle()) != 1) {
            ec = asio::error::make_error_code(asio::error::invalid_argument);
        }
        if (ec) {
            throw Error("failed to load TLS certificate " + options.certFile + " or key " + options.keyFile + ": " +
                        ec.message());
        }
        s.tls.emplace(std::move(ctx));
    }

    const std::string where = options.host + ":" + std::to_string(options.port);
    error_code ec;
    auto address = asio::ip::make_address(options.host, ec);
    if (ec) throw Error("failed to listen on " + where + ": " + ec.message());
    tcp::endpoint endpoint(address, static_cast<unsigned short>(options.port));
    s.acceptor.open(endpoint.protocol(), ec);
    // Address reuse keeps restarts quick; without SO_REUSEPORT a second instance cannot bind the
    // same port and silently share its connections.
    if (!ec) s.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) s.acceptor.bind(endpoint, ec);
    if (!ec) s.acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        error_code ignored;
        s.acceptor.close(ignored);
        s.tls.reset();
        throw Error("failed to listen on " + where + ": " + ec.message());
    }
    s.port = s.acceptor.local_endpoint(ec).port();
    s.bound = true;
    return s.port;
}

void HttpServer::Serve() {
    Impl& s = *impl_;
    if (!s.bound) throw Error("server is not bound");
    if (s.stopping) return;
    s.serving = true;
    asio::post(s.loops.front()->ioc, [&s] {
        s.Accept();
        s.Sweep();
    });
    std::vector<std::thread> threads;
    // The till's loop runs on several threads of its own: the till's requests that come together
    // (a payment, a list, the kitchen's screen) are in the router together, and its writes share one
    // commit instead of each waiting for a thread to come back from the last one's.
    const size_t tillLoopThreads = s.loops.size() > 1 ? std::max<size_t>(s.settings.tillLoopThreads, 1) : 1;
    const size_t standby = s.settings.threads > s.loops.size() ? s.settings.threads - s.loops.size() : 0;
    // With two or more, one standby thread is the till's loop's own (it has threads of its own and
    // seldom needs one), and the rest are the other devices' loops'.
    s.splitStandby = standby >= 2 && s.loops.size() > 1;
    for (size_t i = 0; i < standby; ++i) {
        const bool forTill = !s.splitStandby || i == 0;
        threads.emplace_back([&s, forTill] { s.Standby(forTill); });
    }
    if (standby > 0) threads.emplace_back([&s] { s.Monitor(); });
    // The other devices' loops yield the cores to the till's: a till's request that comes while
    // they are busy is served at once, not after their turn.
    for (size_t i = 1; i < s.loops.size(); ++i) {
        threads.emplace_back([&s, i] {
            util::YieldThisThreadToOthers();
            s.RunLoop(*s.loops[i], false);
        });
    }
    for (size_t i = 1; i < tillLoopThreads; ++i) threads.emplace_back([&s] { s.RunLoop(*s.loops.front(), false); });
    s.RunLoop(*s.loops.front(), false);
    s.StopLoops();  // the first loop ends only when the server stops; this makes sure of the rest
    for (auto& t : threads) t.join();
    s.finished = true;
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
    impl_->StopLoops();
}

bool HttpServer::Running() const { return impl_->serving && !impl_->finished && !impl_->stopping; }
int HttpServer::Port() const { return impl_->port; }
bool HttpServer::Tls() const { return impl_->tls.has_value(); }

}  // namespace kelvora::server::api
