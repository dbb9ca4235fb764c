/*
 * Relays online orders between the local apps and the cloud. Listing and status updates share one
 * path that validates the request, sends it with the cloud client and reshapes the reply; the
 * stream route copies the cloud's event stream to the client chunk by chunk. Each request needs a
 * positive license id and a device token, fetched anew from the credentials source, and nothing is
 * sent unless the address is https or loopback. Open streams are tracked in a counter shared with
 * their slots, which holds them to maxStreams.
 */
#include "api/handlers/online_order_handler.h"

#include <cctype>
#include <nlohmann/json.hpp>

#include "api/guards.h"
#include "api/json_body.h"
#include "api/order_request.h"
#include "api/response.h"
#include "cloud/event_stream.h"
#include "util/log.h"
#include "util/json_parse.h"

namespace kelvora::server::api {
namespace {

using nlohmann::json;

constexpr const char* kNoDeviceSession = "Device session unavailable";
constexpr const char* kInvalidStatus = "Invalid order status";
constexpr const char* kInvalidOrderId = "Invalid order ID";
constexpr const char* kInvalidUpdate = "Invalid status update";
constexpr const char* kCloudFailed = "Cloud order request failed";
constexpr const char* kCloudUnavailable = "Cloud orders are unavailable";
constexpr const char* kStreamUnavailable = "Order stream unavailable";
constexpr size_t kChunkBytes = 4096;

// Percent-escapes everything but the unreserved characters, for a path segment or a query value.
std::string Escape(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters twice: std::isalnum is undefined for most negative values, and c
    // >> 4 must stay within 0 to 15 to index the digits. A space (0x20) becomes %20, the byte 0xC3
    // becomes %C3.
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xf];
        }
    }
    return out;
}

bool KnownFilter(const std::string& s) {
    for (const char* f : {"all", "inbox", "ready", "pending", "accepted", "rejected", "completed"}) {
        if (s == f) return true;
    }
    return false;
}

// A JSON object reply as the cloud sent it; null when the text is empty or not an object.
json ObjectOrNull(const std::string& body) {
    if (body.empty()) return nullptr;
    json parsed = jsonparse::Parse(body);
    if (parsed.is_discarded() || !parsed.is_object()) return nullptr;
    return parsed;
}

// The text of a cloud error object: its envelope's error.message, an "error" or "message" text.
std::string CloudErrorText(const json& object) {
    // An "error" of another type, or an object without a text message, does not end the search:
    // the top-level "message" is tried next. An empty result means none was found, and the caller
    // puts its own sentence there.
    auto it = object.find("error");
    if (it != object.end()) {
        if (it->is_string()) return it->get<std::string>();
        if (it->is_object()) {
            auto m = it->find("message");
            if (m != it->end() && m->is_string()) return m->get<std::string>();
        }
    }
    auto m = object.find("message");
    if (m != object.end() && m->is_string()) return m->get<std::string>();
    return {};
}

// Ends the count of an open stream when the stream goes, however it goes.
struct StreamSlot {
    // Shared with the handler, so the counter still exists if a slot outlives it.
    std::shared_ptr<std::atomic<size_t>> open;
    std::unique_ptr<cloud::EventStream> stream;
    ~StreamSlot() {
        // The connection goes before the count drops, so a freed place does not stand for one
        // still open. The destructor counts down unconditionally: create a slot only after raising
        // the counter, and set open at once.
        stream.reset();
        open->fetch_sub(1);
    }
};

}  // namespace

OnlineOrderHandler::OnlineOrderHandler(OnlineOrderRelayOptions options) : options_(std::move(options)) {
    cloud::ClientOptions o;
    o.baseURL = options_.baseURL;
    o.timeout = options_.timeout;
    o.caCertFile = options_.caCertFile;
    o.credentials = options_.credentials;
    client_ = std::make_unique<cloud::Client>(std::move(o));
    // The client has already received the credentials as configured; this fallback serves the
    // handler's own checks, which call options_.credentials() without testing it.
    if (!options_.credentials) options_.credentials = cloud::CachedCredentials;
    if (!client_->SecureOrLoopback()) {
        log::Line("Warning: the cloud base address is neither https nor a loopback host; online orders are off");
    }
}

OnlineOrderHandler::~OnlineOrderHandler() = default;

void OnlineOrderHandler::CloudOnlineOrders(Context& ctx, const std::string& method) {
    auto licenseId = ctx.GetLicenseID();
    const cloud::Credentials creds = options_.credentials();
    if (!licenseId || *licenseId <= 0 || creds.deviceToken.empty()) {
        return response::Error(ctx, 401, kNoDeviceSession);
    }
    const std::string base = "/pos/" + std::to_string(*licenseId) + "/online-orders";
    std::string path;
    std::string payload;
    if (method == "GET") {
        // No status in the query means "inbox"; one that is present but empty is not replaced and
        // fails KnownFilter with 400.
        const std::string status = ctx.HasQuery("status") ? ctx.Query("status") : "inbox";
        if (!KnownFilter(status)) return response::Error(ctx, 400, kInvalidStatus);
        path = base + "?status=" + Escape(status);
    } else {
        const std::string id = ctx.Param("id");
        if (!IsUuidText(id)) return response::Error(ctx, 400, kInvalidOrderId);
        JsonBody body(ctx.Body(), EmptyBody::Unreadable);
        const std::string status = body.Text("status").value_or("");
        const std::string posOrderId = body.Text("posOrderId").value_or("");
        if (!body.ok()) return response::Error(ctx, 400, kInvalidUpdate);
        json update = {{"status", status}};
        // posOrderId is left out of the update when empty, while status is sent even as an empty
        // text.
        if (!posOrderId.empty()) update["posOrderId"] = posOrderId;
        payload = update.dump();
        path = base + "/" + Escape(id);
    }
    // Comes after the local validation, so a malformed request answers 400 even while the cloud
    // address is unusable.
    if (!client_->SecureOrLoopback()) return response::Error(ctx, 503, kCloudUnavailable);

    cloud::Client::RawReply reply;
    try {
        reply = client_->Send(cloud::CallContext::WithTimeout(options_.timeout), method, path, payload);
    } catch (const std::exception& e) {
        log::Line(std::string("Warning: online order request failed: ") + e.what());
        return response::Error(ctx, 503, kCloudUnavailable);
    }
    json object = ObjectOrNull(reply.body);
    // Any 2xx becomes 200, and a body that is empty or no object becomes JSON null: a 204 from the
    // cloud reaches the app as 200 with null.
    if (reply.status >= 200 && reply.status <= 299) return ctx.Send(200, DumpJson(object), kJsonType);
    // A refusal reaches the app as the local envelope with the cloud's own message (its code and
    // details too, when the cloud sent them as an envelope).
    std::string message = object.is_object() ? CloudErrorText(object) : std::string();
    Response refusal;
    refusal.error = ErrorInfo{message.empty() ? kCloudFailed : message, {}, nullptr};
    if (object.is_object()) {
        // Code and details exist only inside an error object; one of an unexpected type, such as a
        // numeric code, is skipped while the message still goes out.
        if (auto err = object.find("error"); err != object.end() && err->is_object()) {
            if (auto code = err->find("code"); code != err->end() && code->is_string()) {
                refusal.error->code = code->get<std::string>();
            }
            if (auto details = err->find("details"); details != err->end() && details->is_object()) {
                refusal.error->details = *details;
            }
        }
    }
    response::Write(ctx, reply.status, refusal);
}

void OnlineOrderHandler::ListOnlineOrders(Context& ctx) { CloudOnlineOrders(ctx, "GET"); }

void OnlineOrderHandler::UpdateOnlineOrder(Context& ctx) { CloudOnlineOrders(ctx, "PATCH"); }

void OnlineOrderHandler::StreamOnlineOrders(Context& ctx) {
    auto licenseId = ctx.GetLicenseID();
    const cloud::Credentials creds = options_.credentials();
    if (!licenseId || *licenseId <= 0 || creds.deviceToken.empty()) {
        return response::Error(ctx, 401, kNoDeviceSession);
    }
    auto endpoint = client_->Target();
    if (!endpoint || !client_->SecureOrLoopback()) return response::Error(ctx, 503, kStreamUnavailable);

    // A slot first, so that no more cloud connections are opened than streams may run.
    if (open_->fetch_add(1) >= options_.maxStreams) {
        // fetch_add gave the count before the raise: with maxStreams 2, the third caller sees 2,
        // gives its count back and is refused. Raising and reading in one atomic step keeps two
        // simultaneous requests from both taking the last place.
        open_->fetch_sub(1);
        return response::Error(ctx, 503, kStreamUnavailable);
    }
    auto slot = std::make_shared<StreamSlot>();
    // From here the slot owns the raised count, so the returns below need no fetch_sub of their
    // own; another one would count down twice.
    slot->open = open_;
    try {
        slot->stream = cloud::EventStream::Open(*endpoint, "/pos/" + std::to_string(*licenseId) + "/online-orders/stream",
                                                {{"Authorization", "Bearer " + creds.deviceToken},
                                                 {"Accept", "text/event-stream"}},
                                                options_.streamHeadTimeout);
    } catch (const std::exception& e) {
        log::Line(std::string("Warning: online order stream failed: ") + e.what());
        return response::Error(ctx, 503, kStreamUnavailable);
    }
    // rfind from position 0 is a prefix test, so "text/event-stream; charset=utf-8" passes too.
    if (slot->stream->Status() != 200 || slot->stream->ContentType().rfind("text/event-stream", 0) != 0) {
        slot->stream.reset();
        return response::Error(ctx, 503, kStreamUnavailable);
    }

    // These two headers keep caches and buffering proxies such as nginx from holding events back.
    ctx.SetHeader("Cache-Control", "no-cache, no-transform");
    ctx.SetHeader("X-Accel-Buffering", "no");
    const auto check = options_.clientCheck;
    // The callback shares ownership of the slot, so the cloud connection survives this method's
    // return and closes when the last copy goes.
    ctx.Stream(200, "text/event-stream", [slot, check](StreamWriter& writer) {
        std::string chunk;
        for (;;) {
            if (!writer.Writable()) break;
            auto read = slot->stream->Next(chunk, kChunkBytes, check);
            // With nothing to forward, the loop goes back to Writable(), so a client that left is
            // noticed even while the cloud is silent.
            if (read == cloud::EventStream::Read::Idle) continue;
            if (read == cloud::EventStream::Read::End) break;
            if (!writer.Write(chunk)) break;
        }
        slot->stream->Cancel();
    });
}

void RegisterOnlineOrderRoutes(RouteGroup& group, OnlineOrderHandler& handler,
                               service::PermissionService& permissions) {
    // The closures hold the handler by reference, so it must outlive the routes; the stream
    // callback itself uses only its slot and the copied check.
    auto to = [&handler](void (OnlineOrderHandler::*fn)(Context&)) {
        return [&handler, fn](Context& ctx) { (handler.*fn)(ctx); };
    };
    group.Get("/online-orders", RequirePermission(permissions, "orders.read"),
              to(&OnlineOrderHandler::ListOnlineOrders));
    group.Get("/online-orders/stream", RequirePermission(permissions, "orders.read"),
              to(&OnlineOrderHandler::StreamOnlineOrders))
        .Streaming();
    group.Patch("/online-orders/:id", RequirePermission(permissions, "orders.write"),
                to(&OnlineOrderHandler::UpdateOnlineOrder));
}

}  // namespace kelvora::server::api
