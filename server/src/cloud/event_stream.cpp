/*
 * Runs one HTTP GET on a worker thread and passes its body to a reader through a bounded buffer.
 * Open builds the client and the request, starts the worker and waits for the reply head. The
 * worker's content receiver then appends chunks to the shared State, and Next takes them out. One
 * mutex guards the flags, the head fields and the buffer, and one condition variable signals
 * changes in both directions. Cancel sets a flag that releases both sides and stops the client,
 * and the destructor repeats the stop until the worker reports that it is done.
 */
#include "cloud/event_stream.h"

#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace kelvora::server::cloud {
namespace {

constexpr const char* kUserAgent = "kelvora-pos-server";
// Bounds each wait for more body bytes: a cloud that stays silent longer ends the stream (the
// reader reconnects).
constexpr std::chrono::seconds kBodyReadTimeout{300};
constexpr std::chrono::milliseconds kStopRetry{50};

bool ValidHeaderValue(const std::string& v) {
    // The explicit length 3 keeps the NUL in the search set; built from the bare literal, the
    // string would end before it.
    return v.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

}  // namespace

struct EventStream::State {
    std::mutex mu;
    std::condition_variable cv;
    bool headSeen = false;
    bool done = false;
    bool cancelled = false;
    int status = 0;
    std::string contentType;
    std::string buffer;
    std::unique_ptr<httplib::ClientImpl> client;
    std::thread worker;

    // Called without mu: client is set before the worker starts and is not replaced afterwards.
    void StopClient() {
        if (client) client->stop();
    }
};

EventStream::EventStream(std::shared_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<EventStream> EventStream::Open(const Client::Endpoint& endpoint, const std::string& path,
                                               const Headers& headers, std::chrono::milliseconds headTimeout) {
    if (path.empty() || path.front() != '/') throw Error("failed to create request: path must begin with \"/\"");
    httplib::Headers wire;
    for (const auto& [name, value] : headers) {
        if (!ValidHeaderValue(value) || !ValidHeaderValue(name)) {
            throw Error("failed to create request: invalid header value");
        }
        wire.emplace(name, value);
    }
    wire.emplace("User-Agent", kUserAgent);

    auto state = std::make_shared<State>();
    if (endpoint.https) {
        auto ssl = std::make_unique<httplib::SSLClient>(endpoint.host, endpoint.port);
        if (!endpoint.caCertFile.empty()) ssl->set_ca_cert_path(endpoint.caCertFile);
        ssl->enable_server_certificate_verification(true);
        state->client = std::move(ssl);
    } else {
        state->client = std::make_unique<httplib::ClientImpl>(endpoint.host, endpoint.port);
    }
    auto& cli = *state->client;
    // This counts microseconds: 2500 ms gives 2500000, split below into 2 s and 500000 us.
    const auto headSec = std::chrono::duration_cast<std::chrono::microseconds>(headTimeout).count();
    cli.set_connection_timeout(static_cast<time_t>(headSec / 1000000), static_cast<time_t>(headSec % 1000000));
    // The read time-out also covers silent gaps in the body, so it is the long one; the head limit
    // is enforced by the wait further down.
    cli.set_read_timeout(static_cast<time_t>(kBodyReadTimeout.count()), 0);
    cli.set_write_timeout(static_cast<time_t>(headSec / 1000000), static_cast<time_t>(headSec % 1000000));
    cli.set_keep_alive(false);
    cli.set_follow_location(false);

    auto req = std::make_shared<httplib::Request>();
    req->method = "GET";
    req->path = endpoint.prefix + path;
    req->headers = std::move(wire);
    // The handlers may hold a bare pointer because the worker's lambda owns the state for as long
    // as send runs.
    State* s = state.get();
    req->response_handler = [s](const httplib::Response& res) {
        std::lock_guard lock(s->mu);
        s->headSeen = true;
        s->status = res.status;
        s->contentType = res.get_header_value("Content-Type");
        s->cv.notify_all();
        return !s->cancelled;
    };
    req->content_receiver = [s](const char* data, size_t n, uint64_t, uint64_t) {
        std::unique_lock lock(s->mu);
        // A full buffer blocks the worker here, which stops reading from the socket until Next
        // makes room or Cancel is called. The size is tested before the append, so a chunk that
        // arrives at 262143 buffered bytes is still taken whole.
        s->cv.wait(lock, [s] { return s->cancelled || s->buffer.size() < kMaxBufferedBytes; });
        if (s->cancelled) return false;
        s->buffer.append(data, n);
        s->cv.notify_all();
        return true;
    };
    // The worker owns a reference to the state, so it may finish after the stream object is gone
    // only while the destructor waits for it.
    state->worker = std::thread([state, req] {
        httplib::Result result = state->client->send(*req);
        (void)result;
        std::lock_guard lock(state->mu);
        state->done = true;
        state->cv.notify_all();
    });

    // Owning the state from here on means that leaving Open by an exception also ends the worker.
    std::unique_ptr<EventStream> stream(new EventStream(state));
    bool head = false;
    {
        std::unique_lock lock(state->mu);
        // done also ends the wait, so an exchange that fails early is reported without waiting out
        // headTimeout.
        head = state->cv.wait_for(lock, headTimeout, [&] { return state->headSeen || state->done; }) &&
               state->headSeen;
    }
    if (!head) {
        const bool timedOut = !state->done;
        stream.reset();  // cancels and waits for the worker
        if (timedOut) throw TransportError(TransportError::Reason::Timeout, "request failed: timed out");
        throw TransportError(TransportError::Reason::Network, "request failed: no reply");
    }
    return stream;
}

EventStream::~EventStream() {
    Cancel();
    // A stop made before the worker's request was under way does not reach it: repeat until the
    // worker is done.
    for (;;) {
        {
            std::unique_lock lock(state_->mu);
            if (state_->cv.wait_for(lock, kStopRetry, [this] { return state_->done; })) break;
        }
        // Called with the lock released, since the worker needs mu to set done.
        state_->StopClient();
    }
    if (state_->worker.joinable()) state_->worker.join();
}

int EventStream::Status() const {
    std::lock_guard lock(state_->mu);
    return state_->status;
}

std::string EventStream::ContentType() const {
    std::lock_guard lock(state_->mu);
    return state_->contentType;
}

EventStream::Read EventStream::Next(std::string& out, size_t maxBytes, std::chrono::milliseconds wait) {
    std::unique_lock lock(state_->mu);
    state_->cv.wait_for(lock, wait, [this] { return !state_->buffer.empty() || state_->done || state_->cancelled; });
    // Buffered bytes come before End, so a finished body is drained first; after Cancel they are
    // withheld. out is changed only when Data is returned.
    if (!state_->buffer.empty() && !state_->cancelled) {
        const size_t n = std::min(maxBytes, state_->buffer.size());
        out.assign(state_->buffer, 0, n);
        state_->buffer.erase(0, n);
        state_->cv.notify_all();
        return Read::Data;
    }
    if (state_->done || state_->cancelled) return Read::End;
    return Read::Idle;
}

void EventStream::Cancel() {
    {
        std::lock_guard lock(state_->mu);
        state_->cancelled = true;
        state_->cv.notify_all();
    }
    state_->StopClient();
}

}  // namespace kelvora::server::cloud
