/*
 * Plays the online order list of one licence, with a live event stream beside it. A change made by
 * PATCH goes to Broadcast, which adds a frame to events_, raises sequence_ and wakes the open
 * streams; each stream remembers the sequence it has sent up to and writes what came after.
 * Orders, events and the stream count share mu_, which Broadcast locks itself, so callers must not
 * hold it.
 */
#include "tools/devcloud/online_orders.h"

#include <chrono>

using nlohmann::json;

namespace devcloud {
namespace {

// A stream that falls further behind than this gets just the frames still kept.
constexpr size_t kKeptEvents = 256;

// The blank line ends an event in the event stream format. dump() without indentation stays on one
// line, so a single data line is enough.
std::string Frame(const std::string& event, const json& data) {
    return "event: " + event + "\ndata: " + data.dump() + "\n\n";
}

// "inbox" covers two statuses; any other word has to equal the status exactly, so an unknown one
// selects nothing.
bool Matches(const std::string& filter, const std::string& status) {
    if (filter == "all") return true;
    if (filter == "inbox") return status == "pending" || status == "accepted";
    return filter == status;
}

}  // namespace

// Past events and sequence_ are kept, so streams already open keep their place.
void OnlineOrders::Configure(const json& fixture) {
    std::lock_guard lock(mu_);
    enabled_ = fixture.contains("onlineOrders") && fixture["onlineOrders"].is_object();
    if (!enabled_) return;
    const json& cfg = fixture["onlineOrders"];
    licenseId_ = cfg.value("licenseId", int64_t{0});
    token_ = cfg.value("deviceToken", std::string());
    streamType_ = cfg.value("streamContentType", std::string("text/event-stream"));
    orders_ = cfg.value("orders", json::array());
}

void OnlineOrders::Broadcast(const std::string& event, const json& data) {
    {
        std::lock_guard lock(mu_);
        events_.push_back(Frame(event, data));
        if (events_.size() > kKeptEvents) events_.pop_front();
        ++sequence_;
    }
    cv_.notify_all();
}

bool OnlineOrders::Handle(const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(mu_);
    if (!enabled_) return false;
    const std::string base = "/pos/" + std::to_string(licenseId_) + "/online-orders";
    // Another licence or path is left to the next handler. Below this prefix the token is checked
    // first, so a wrong one gets 401 whatever follows.
    if (req.path.rfind(base, 0) != 0) return false;
    if (req.get_header_value("Authorization") != "Bearer " + token_) {
        res.status = 401;
        res.set_content(R"({"success":false,"message":"invalid device token"})", "application/json");
        return true;
    }
    const std::string rest = req.path.substr(base.size());

    if (req.method == "GET" && rest.empty()) {
        const std::string filter = req.has_param("status") ? req.get_param_value("status") : "inbox";
        json items = json::array();
        for (const auto& o : orders_) {
            if (Matches(filter, o.value("status", ""))) items.push_back(o);
        }
        res.set_content(json{{"success", true}, {"data", items}}.dump(), "application/json");
        return true;
    }

    if (req.method == "PATCH" && rest.size() > 1 && rest[0] == '/') {
        const std::string id = rest.substr(1);
        json body = json::parse(req.body, nullptr, false);
        for (auto& o : orders_) {
            if (o.value("id", "") != id) continue;
            // Just these two fields are taken from the body; the rest of the order stays as it
            // was.
            if (body.is_object() && body.contains("status")) o["status"] = body["status"];
            if (body.is_object() && body.contains("posOrderId")) o["posOrderId"] = body["posOrderId"];
            // Copied while locked, because o refers into orders_ and may not be used after the
            // unlock that Broadcast needs.
            json changed = o;
            lock.unlock();
            Broadcast("order", changed);
            res.set_content(json{{"success", true}, {"data", changed}}.dump(), "application/json");
            return true;
        }
        res.status = 404;
        res.set_content(R"({"success":false,"message":"online order not found"})", "application/json");
        return true;
    }

    if (req.method == "GET" && rest == "/stream") {
        // Position and snapshot are taken under one lock, so a patch missing from the snapshot
        // still arrives as an event. One made just before may show up in both.
        const uint64_t from = sequence_;
        const std::string type = streamType_;
        const json snapshot = orders_;
        ++openStreams_;
        lock.unlock();
        // The provider is called again and again and has to be copyable, so its progress lives in
        // shared pointers.
        auto next = std::make_shared<uint64_t>(from);
        auto opened = std::make_shared<bool>(false);
        res.set_chunked_content_provider(
            type,
            [this, next, opened, snapshot](size_t, httplib::DataSink& sink) {
                if (!*opened) {
                    *opened = true;
                    const std::string first = Frame("sync", json{{"orders", snapshot}});
                    return sink.write(first.data(), first.size());
                }
                std::unique_lock l(mu_);
                // The short wait lets an idle stream notice a closed connection: with nothing to
                // send, is_writable below decides whether it goes on.
                cv_.wait_for(l, std::chrono::milliseconds(200), [&] { return sequence_ > *next; });
                std::string out;
                const uint64_t behind = sequence_ - *next;
                // With 256 frames kept, sequence_ at 300 and *next at 297, behind is 3 and sending
                // starts at index 253. With behind at 0, skip equals the size and nothing is sent.
                const size_t skip = behind > events_.size() ? 0 : events_.size() - static_cast<size_t>(behind);
                for (size_t i = skip; i < events_.size(); ++i) out += events_[i];
                *next = sequence_;
                // Released before writing, so a slow client does not hold up the others.
                l.unlock();
                if (out.empty()) return sink.is_writable();
                return sink.write(out.data(), out.size());
            },
            [this](bool) {
                // Runs when httplib is done with the response, balancing the count raised when the
                // stream was opened.
                std::lock_guard l(mu_);
                --openStreams_;
            });
        return true;
    }
    return false;
}

void OnlineOrders::RegisterControlRoutes(httplib::Server& svr) {
    svr.Post("/__online/events", [this](const httplib::Request& req, httplib::Response& res) {
        json body = json::parse(req.body, nullptr, false);
        if (!body.is_object()) {
            res.status = 400;
            return;
        }
        // Goes to the streams only; orders_ is not changed by it.
        Broadcast(body.value("event", std::string("order")), body.value("data", json::object()));
        res.set_content("{}", "application/json");
    });
    svr.Get("/__online/streams", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mu_);
        res.set_content(json{{"open", openStreams_}}.dump(), "application/json");
    });
    // Puts an order in the list (replacing the one of the same id) without telling the streams,
    // as when the cloud's event for it was lost.
    svr.Post("/__online/orders", [this](const httplib::Request& req, httplib::Response& res) {
        json order = json::parse(req.body, nullptr, false);
        if (!order.is_object() || !order.contains("id")) {
            res.status = 400;
            return;
        }
        std::lock_guard lock(mu_);
        bool replaced = false;
        for (auto& o : orders_) {
            if (o.value("id", json()) == order["id"]) {
                o = order;
                replaced = true;
            }
        }
        if (!replaced) orders_.push_back(order);
        res.set_content("{}", "application/json");
    });
}

}  // namespace devcloud
