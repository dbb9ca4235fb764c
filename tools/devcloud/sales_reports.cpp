/*
 * Answers posted sales reports and lets a test script failures and read back what was kept. A
 * report passes the scripted status, then the token check, then the body check, and is stored only
 * after all three. Server threads share the state, so each access to it holds mu_.
 */
#include "tools/devcloud/sales_reports.h"

#include <chrono>
#include <optional>
#include <thread>

using nlohmann::json;

namespace devcloud {
namespace {

void Reply(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

}  // namespace

// An empty acceptTokens array still turns checking on and so refuses every report, while a missing
// one accepts any. Kept reports, scripted statuses and the delay survive this call.
void SalesReports::Configure(const json& fixture) {
    std::lock_guard lock(mu_);
    checkTokens_ = false;
    acceptTokens_.clear();
    const json section = fixture.is_object() ? fixture.value("salesReports", json::object()) : json::object();
    if (section.is_object() && section.contains("acceptTokens") && section["acceptTokens"].is_array()) {
        checkTokens_ = true;
        for (const auto& t : section["acceptTokens"]) {
            if (t.is_string()) acceptTokens_.insert(t.get<std::string>());
        }
    }
}

bool SalesReports::Handle(const httplib::Request& req, httplib::Response& res) {
    if (req.method != "POST" || req.path != "/pos/sales/report") return false;
    int delay = 0;
    std::optional<int> scripted;
    {
        // Popping under the lock gives each scripted status to one request. The lock ends before
        // the sleep, so a delayed report does not block the control routes.
        std::lock_guard lock(mu_);
        delay = delayMs_;
        if (!scripted_.empty()) {
            scripted = scripted_.front();
            scripted_.pop_front();
        }
    }
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    // With statuses [500, 200], the first report gets 500; the second goes on to the checks and
    // can still get 401 or 400.
    if (scripted && (*scripted < 200 || *scripted > 299)) {
        Reply(res, *scripted, {{"success", false}, {"message", "scripted answer"}});
        return true;
    }
    const std::string auth = req.get_header_value("Authorization");
    const std::string prefix = "Bearer ";
    std::lock_guard lock(mu_);
    // The prefix test must come first: substr throws when the header is shorter than the prefix.
    if (checkTokens_ && (auth.rfind(prefix, 0) != 0 || !acceptTokens_.count(auth.substr(prefix.size())))) {
        Reply(res, 401, {{"success", false}, {"error", "POS_DEVICE_TOKEN_INVALID"}});
        return true;
    }
    // Without exceptions, malformed JSON yields a discarded value, which is_object also rejects.
    json body = json::parse(req.body, nullptr, false);
    if (!body.is_object()) {
        Reply(res, 400, {{"success", false}, {"error", "invalid_body"}});
        return true;
    }
    // The raw text stays beside the parsed body because parsing loses key order and spacing.
    accepted_.push_back({{"body", body},
                         {"raw", req.body},
                         {"authorization", auth},
                         {"apiKey", req.get_header_value("x-api-key")}});
    Reply(res, 200, {{"success", true}});
    return true;
}

void SalesReports::RegisterControlRoutes(httplib::Server& svr) {
    svr.Get("/__sales/reports", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mu_);
        Reply(res, 200, accepted_);
    });
    svr.Put("/__sales/faults", [this](const httplib::Request& req, httplib::Response& res) {
        json next = json::parse(req.body, nullptr, false);
        // Returning here leaves the earlier faults in force.
        if (!next.is_object()) return Reply(res, 400, {{"success", false}, {"error", "invalid_faults"}});
        std::lock_guard lock(mu_);
        scripted_.clear();
        if (next.contains("statuses") && next["statuses"].is_array()) {
            for (const auto& s : next["statuses"]) {
                if (s.is_number_integer()) scripted_.push_back(s.get<int>());
            }
        }
        delayMs_ = next.value("delayMs", 0);
        Reply(res, 200, json::object());
    });
}

}  // namespace devcloud
