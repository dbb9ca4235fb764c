#include "service/companion_authorizer.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>

#include "util/error.h"
#include "util/text.h"
#include "util/json_parse.h"

namespace kelvora::server::service {
using text::Trim;
namespace {

constexpr size_t kMaxReplyBytes = 64 * 1024;  // a verdict is a few hundred bytes
constexpr size_t kMaxMessageBytes = 300;

constexpr const char* kIncomplete =
    "Companion proof is incomplete: core device token, license IDs and device ID are required";
constexpr const char* kInvalidReply = "core returned an invalid Companion authorization response";
constexpr const char* kMismatch = "core Companion authorization identity mismatch";
constexpr const char* kNotAuthorized = "Companion device is not authorized for this terminal";
constexpr const char* kUnreachable = "Companion device could not be verified";

Error Refusal(const std::string& text) { return Error(ErrorKind::Unauthorized, text); }

struct Target {
    std::string origin;  // scheme://host[:port]
    std::string path;    // prefix without trailing "/", may be empty
    bool https = false;
    bool loopback = false;
};

bool IsLoopbackHost(std::string host) {
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    if (host == "localhost" || host == "[::1]") return true;
    static const std::regex v4(R"(127\.\d{1,3}\.\d{1,3}\.\d{1,3})");
    return std::regex_match(host, v4);
}

std::optional<Target> ParseBase(const std::string& base) {
    static const std::regex re(
        R"(^([A-Za-z][A-Za-z0-9+.-]*)://(\[[0-9A-Fa-f:.]+\]|[^/:?#\[\]@]+)(:[0-9]{1,5})?(/[^?#]*)?$)");
    std::smatch m;
    if (!std::regex_match(base, m, re)) return std::nullopt;
    std::string scheme = m[1].str();
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (scheme != "http" && scheme != "https") return std::nullopt;
    Target t;
    t.https = scheme == "https";
    t.loopback = IsLoopbackHost(m[2].str());
    t.origin = scheme + "://" + m[2].str() + m[3].str();
    t.path = m[4].str();
    return t;
}

// The cloud's reason as a client may see it: printable, one line, bounded.
std::string CleanMessage(const std::string& message) {
    std::string out;
    for (unsigned char c : message) {
        if (out.size() >= kMaxMessageBytes) break;
        out += (c < 0x20 || c == 0x7f) ? ' ' : static_cast<char>(c);
    }
    return Trim(out);
}

struct Verdict {
    bool success = false;
    int64_t parentLicenseId = 0;
    int64_t companionLicenseId = 0;
    std::string deviceId;
    std::string message;
};

// Members absent or null read as their empty value; any member of the wrong type makes the whole
// reply invalid.
std::optional<Verdict> Decode(const std::string& body) {
    auto j = jsonparse::Parse(body);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    Verdict v;
    auto integer = [](const nlohmann::json& obj, const char* key, int64_t& out) {
        auto it = obj.find(key);
        if (it == obj.end() || it->is_null()) return true;
        if (!it->is_number_integer()) return false;
        out = it->get<int64_t>();
        return true;
    };
    auto text = [](const nlohmann::json& obj, const char* key, std::string& out) {
        auto it = obj.find(key);
        if (it == obj.end() || it->is_null()) return true;
        if (!it->is_string()) return false;
        out = it->get<std::string>();
        return true;
    };
    if (auto it = j.find("success"); it != j.end() && !it->is_null()) {
        if (!it->is_boolean()) return std::nullopt;
        v.success = it->get<bool>();
    }
    if (!text(j, "message", v.message)) return std::nullopt;
    if (auto it = j.find("data"); it != j.end() && !it->is_null()) {
        if (!it->is_object()) return std::nullopt;
        if (!integer(*it, "parentLicenseId", v.parentLicenseId) ||
            !integer(*it, "companionLicenseId", v.companionLicenseId) || !text(*it, "deviceId", v.deviceId)) {
            return std::nullopt;
        }
    }
    return v;
}

}  // namespace

CoreCompanionLANAuthorizer::CoreCompanionLANAuthorizer(std::string baseURL,
                                                       CompanionAuthorizerOptions options)
    : baseURL_(Trim(baseURL)), options_(std::move(options)) {
    while (!baseURL_.empty() && baseURL_.back() == '/') baseURL_.pop_back();
    if (options_.timeout <= std::chrono::milliseconds::zero())
        options_.timeout = std::chrono::milliseconds(15000);
}

std::unique_ptr<CompanionLANAuthorizer> NewCoreCompanionLANAuthorizer(std::string baseURL,
                                                                      CompanionAuthorizerOptions options) {
    return std::make_unique<CoreCompanionLANAuthorizer>(std::move(baseURL), std::move(options));
}

void CoreCompanionLANAuthorizer::Validate(const std::string& coreDeviceToken, int64_t parentLicenseId,
                                          int64_t companionLicenseId, const std::string& deviceIdIn) {
    const std::string token = Trim(coreDeviceToken);
    const std::string deviceId = Trim(deviceIdIn);
    if (baseURL_.empty() || token.empty() || parentLicenseId <= 0 || companionLicenseId <= 0 ||
        deviceId.empty()) {
        throw Refusal(kIncomplete);
    }
    auto target = ParseBase(baseURL_);
    if (!target) throw Refusal(std::string(kUnreachable) + ": the cloud address is not a valid http(s) URL");
    if (!target->https && !target->loopback) {
        // The device's credential never travels in clear text over a network.
        throw Refusal(std::string(kUnreachable) + ": the cloud address must use https");
    }

    const std::string body = nlohmann::json{
        {"parentLicenseId", parentLicenseId},
        {"companionLicenseId", companionLicenseId},
        {"deviceId", deviceId}}.dump();

    const auto deadline = std::chrono::steady_clock::now() + options_.timeout;
    auto remaining = [&] {
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        return std::max(left, std::chrono::microseconds(1));
    };

    httplib::Client client(target->origin);
    if (!client.is_valid()) throw Refusal(std::string(kUnreachable) + ": the cloud address is not usable");
    client.set_follow_location(false);
    client.set_keep_alive(false);
    client.enable_server_certificate_verification(true);
    if (!options_.caCertFile.empty()) client.set_ca_cert_path(options_.caCertFile);
    client.set_connection_timeout(remaining());
    client.set_read_timeout(remaining());
    client.set_write_timeout(remaining());

    std::string reply;
    bool tooLarge = false;
    bool timedOut = false;
    httplib::Request req;
    req.method = "POST";
    req.path = target->path + kCompanionValidatePath;
    req.headers = {{"Authorization", "Bearer " + token},
                   {"Content-Type", "application/json"},
                   {"Accept", "application/json"}};
    req.body = body;
    req.content_receiver = [&](const char* data, size_t n, uint64_t, uint64_t) {
        if (std::chrono::steady_clock::now() >= deadline) {
            timedOut = true;
            return false;
        }
        if (reply.size() + n > kMaxReplyBytes) {
            tooLarge = true;
            return false;
        }
        reply.append(data, n);
        return true;
    };
    req.progress = [&](uint64_t, uint64_t) {
        if (std::chrono::steady_clock::now() < deadline) return true;
        timedOut = true;
        return false;
    };

    auto res = client.send(req);
    if (tooLarge) throw Refusal(kInvalidReply);
    if (!res) {
        bool late = timedOut || res.error() == httplib::Error::ConnectionTimeout ||
                    std::chrono::steady_clock::now() >= deadline;
        throw Refusal(std::string(kUnreachable) + ": " +
                      (late ? std::string("request timed out") : httplib::to_string(res.error())));
    }

    auto verdict = Decode(reply);
    if (!verdict) throw Refusal(kInvalidReply);
    if (res->status >= 200 && res->status <= 299 && verdict->success) {
        if (verdict->parentLicenseId != parentLicenseId ||
            verdict->companionLicenseId != companionLicenseId || verdict->deviceId != deviceId) {
            throw Refusal(kMismatch);
        }
        return;
    }
    std::string message = CleanMessage(verdict->message);
    throw Refusal(message.empty() ? std::string(kNotAuthorized) : message);
}

}  // namespace kelvora::server::service
