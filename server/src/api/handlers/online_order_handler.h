#pragma once
// The relay of the cloud's online orders: GET /v1/online-orders (orders.read) lists them, PATCH
// /v1/online-orders/:id (orders.write) passes a status change on, GET /v1/online-orders/stream
// (orders.read) copies the cloud's event stream through unchanged. Every cloud call authenticates as
// this terminal with the device token; nothing is kept or written locally.
//
// The cloud is reached only over HTTPS with a verified certificate, or plain http to a loopback
// host (a local stand-in): the requests carry the device's credential. Another base address makes
// every relay route answer as if the cloud were unreachable.
//
// The stream holds one cloud connection per open app stream, at most maxStreams at once (the HTTP
// server's own cap on streams); a client that leaves is noticed within a second even while the
// cloud stays silent, and its cloud connection is closed at once.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "api/router.h"
#include "cloud/cloud_client.h"

namespace kelvora::server::service {
struct PermissionService;
}

namespace kelvora::server::api {

struct OnlineOrderRelayOptions {
    std::string baseURL;                           // the cloud base address
    std::chrono::milliseconds timeout{15000};      // list and status change, whole exchange
    std::chrono::milliseconds streamHeadTimeout{15000};  // until the stream's reply head
    std::string caCertFile;                        // empty: the system trust store
    cloud::CredentialSource credentials;           // empty: the settings cache
    size_t maxStreams = ServerSettings{}.maxStreams;
    // How long a stream waits for cloud bytes before it looks whether its client is still there.
    std::chrono::milliseconds clientCheck{500};
};

class OnlineOrderHandler {
  public:
    explicit OnlineOrderHandler(OnlineOrderRelayOptions options);
    ~OnlineOrderHandler();

    void ListOnlineOrders(Context& ctx);
    void UpdateOnlineOrder(Context& ctx);
    void StreamOnlineOrders(Context& ctx);

    // Streams relayed right now (for tests).
    size_t OpenStreams() const { return open_->load(); }

  private:
    void CloudOnlineOrders(Context& ctx, const std::string& method);

    OnlineOrderRelayOptions options_;
    std::unique_ptr<cloud::Client> client_;
    std::shared_ptr<std::atomic<size_t>> open_ = std::make_shared<std::atomic<size_t>>(0);
};

void RegisterOnlineOrderRoutes(RouteGroup& group, OnlineOrderHandler& handler,
                               service::PermissionService& permissions);

}  // namespace kelvora::server::api
