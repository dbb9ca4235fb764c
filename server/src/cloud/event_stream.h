#pragma once
// One long-lived GET to the cloud whose reply body is read as it arrives (a server-sent event
// stream). The exchange runs on a thread of its own: Open waits for the reply head (bounded by the
// head time-out), then Next hands over the body chunks as they come. Cancel, or the destructor,
// ends the exchange at once (the socket is shut down) and waits for its thread, so a stream never
// outlives its owner. HTTPS verifies the certificate; redirects are not followed; the body is held
// back at most kMaxBufferedBytes ahead of the reader.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "cloud/cloud_client.h"

namespace kelvora::server::cloud {

class EventStream {
  public:
    static constexpr size_t kMaxBufferedBytes = 256 * 1024;

    // Sends GET <prefix><path> with exactly these headers (and a User-Agent). Throws
    // TransportError when no reply head arrives within headTimeout (the connection included) or
    // the exchange fails before it, Error when the request cannot be made.
    static std::unique_ptr<EventStream> Open(const Client::Endpoint& endpoint, const std::string& path,
                                             const Headers& headers, std::chrono::milliseconds headTimeout);
    ~EventStream();
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;

    int Status() const;
    // The reply's Content-Type ("" when absent).
    std::string ContentType() const;

    enum class Read { Data, Idle, End };
    // Data: `out` holds the next bytes (at most maxBytes). Idle: nothing arrived within `wait`.
    // End: the body is over (finished, failed or cancelled) and everything was handed over.
    Read Next(std::string& out, size_t maxBytes, std::chrono::milliseconds wait);
    void Cancel();

  private:
    struct State;
    explicit EventStream(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace kelvora::server::cloud
