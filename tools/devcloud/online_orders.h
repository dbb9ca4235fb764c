#pragma once
// The online orders part of the devcloud: the list, the status change and the live event stream a
// POS terminal relays to its app. Configured by the fixture's "onlineOrders" member; without one
// nothing is answered here.
//
//   "onlineOrders": {
//     "licenseId": 42, "deviceToken": "...",            (requests must carry "Bearer <token>")
//     "orders": [{"id": "<uuid>", "status": "pending", ...}],
//     "streamContentType": "text/event-stream"          (optional: what the stream answers with)
//   }
//
// GET /pos/<id>/online-orders?status=<filter> lists the orders of that status ("all": every one,
// "inbox": pending and accepted); PATCH /pos/<id>/online-orders/<order> sets "status" (and
// "posOrderId") and sends an "order" event on every open stream; GET /pos/<id>/online-orders/stream
// answers a server-sent event stream that opens with a "sync" event. Control routes:
// POST /__online/events {"event": "...", "data": {...}} sends one event on every open stream;
// GET /__online/streams answers {"open": n}; POST /__online/orders {order} adds or replaces one
// order without an event.
#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

namespace devcloud {

class OnlineOrders {
  public:
    void Configure(const nlohmann::json& fixture);
    // True when the request belongs to the online orders and has been answered.
    bool Handle(const httplib::Request& req, httplib::Response& res);
    void RegisterControlRoutes(httplib::Server& svr);

  private:
    void Broadcast(const std::string& event, const nlohmann::json& data);

    std::mutex mu_;
    std::condition_variable cv_;
    bool enabled_ = false;
    int64_t licenseId_ = 0;
    std::string token_;
    std::string streamType_ = "text/event-stream";
    nlohmann::json orders_ = nlohmann::json::array();
    uint64_t sequence_ = 0;                 // events sent so far
    std::deque<std::string> events_;        // the most recent frames, oldest first
    int openStreams_ = 0;
};

}  // namespace devcloud
