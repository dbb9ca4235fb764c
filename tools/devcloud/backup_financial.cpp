// The devcloud's financial feed and bridge: the cloud side of companion financial commits.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <regex>

#include "tools/devcloud/backup_server.h"

using nlohmann::json;

namespace devcloud {
namespace {

void Send(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

// This only fills in the response, so the caller has to return by itself. It yields nothing, which
// is why HandleFinancial writes "return Fail(...), true".
void Fail(httplib::Response& res, int status, const std::string& code) {
    Send(res, status, {{"success", false}, {"error", code}});
}

// UTC in whole seconds, such as 2024-01-31T08:05:09Z. gmtime_r fills a local struct, so concurrent
// requests share no buffer.
std::string NowRfc3339() {
    std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// A missing, non-numeric or too large value gives the fallback. stoll stops at the first character
// that is no digit, so "12abc" reads as 12, and negative numbers pass through.
int64_t Param(const httplib::Request& req, const char* name, int64_t fallback) {
    if (!req.has_param(name)) return fallback;
    try {
        return std::stoll(req.get_param_value(name));
    } catch (const std::exception&) {
        return fallback;
    }
}

}  // namespace

// Caller holds mu_.
void BackupServer::AppendFinancialCommit(json c) {
    // One above the last entry: after 7 comes 8, and an empty feed starts at 1.
    const int64_t next = financialFeed_.empty() ? 1 : financialFeed_.back().first + 1;
    // A number already in the commit is taken without a check against earlier entries. Paging
    // walks the feed in stored order, so given numbers need to rise.
    const int64_t seq = c.contains("serverSequence") && c["serverSequence"].is_number_integer()
                            ? c["serverSequence"].get<int64_t>()
                            : next;
    c["serverSequence"] = seq;
    if (!c.contains("status")) c["status"] = "accepted";
    if (!c.contains("acceptedAt")) c["acceptedAt"] = NowRfc3339();
    // The bridge looks ids up here to recognise a commit it already has.
    financialIds_[c.value("commitId", "")] = seq;
    financialFeed_.emplace_back(seq, c.dump());
}

void BackupServer::RegisterFinancialControlRoutes(httplib::Server& svr) {
    svr.Post("/__backup/financial/feed", [this](const httplib::Request& req, httplib::Response& res) {
        // With exceptions off, malformed text parses to a discarded value, which is no array
        // either, so both cases get the same 400.
        json commits = json::parse(req.body, nullptr, false);
        if (!commits.is_array()) return Fail(res, 400, "invalid_commits");
        std::lock_guard lock(mu_);
        // The whole batch goes in under one lock, so no bridged commit can land in the middle of
        // it.
        for (json& c : commits) AppendFinancialCommit(std::move(c));
        Send(res, 200, {{"count", financialFeed_.size()}});
    });
    svr.Get("/__backup/financial/acks", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mu_);
        Send(res, 200, financialAcks_);
    });
    svr.Get("/__backup/financial/bridge", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mu_);
        Send(res, 200, financialBridged_);
    });
    svr.Put("/__backup/financial/faults", [this](const httplib::Request& req, httplib::Response& res) {
        json next = json::parse(req.body, nullptr, false);
        if (!next.is_object()) return Fail(res, 400, "invalid_faults");
        std::lock_guard lock(mu_);
        // The whole set is replaced, not merged: sending {} clears every fault.
        financialFaults_ = std::move(next);
        Send(res, 200, json::object());
    });
}

// False means the path is none of the three routes and nothing was answered; true means the
// request is finished, errors included. The shared lists are used here without taking mu_, so the
// caller has to hold it.
bool BackupServer::HandleFinancial(const httplib::Request& req, httplib::Response& res) {
    static const std::regex kFeed(R"(^/v1/licenses/(-?\d+)/financial/feed$)");
    static const std::regex kAck(R"(^/v1/licenses/(-?\d+)/financial/feed/ack$)");
    static const std::regex kBridge(R"(^/v1/licenses/(-?\d+)/financial/bridge/commits$)");
    std::smatch m;
    const bool feed = std::regex_match(req.path, m, kFeed);
    // Each match overwrites m, so the later patterns are tried only after the earlier ones failed;
    // m[1] then holds the license number of the route that matched.
    const bool ack = !feed && std::regex_match(req.path, m, kAck);
    const bool bridge = !feed && !ack && std::regex_match(req.path, m, kBridge);
    if (!feed && !ack && !bridge) return false;
    if (req.method != (feed ? "GET" : "POST")) return Fail(res, 405, "method_not_allowed"), true;
    const Device* device = Authorize(req, res);
    if (!device) return true;
    // Compared as text, so "007" in the path does not match license 7.
    if (std::to_string(device->licenseId) != m[1].str()) return Fail(res, 403, "license_mismatch"), true;

    if (feed) {
        if (int status = financialFaults_.value("feedStatus", 0); status > 0) {
            return Fail(res, status, "feed_fault"), true;
        }
        const int64_t after = Param(req, "after", 0);
        // At least 1, so that a page always moves forward: limit=0 gives 1 and limit=500 gives
        // 200.
        const int64_t limit = std::clamp<int64_t>(Param(req, "limit", 200), 1, 200);
        // Starting last at after lets an empty page hand back the caller's own position.
        std::string items;
        int64_t count = 0, last = after;
        bool more = false;
        for (const auto& [seq, text] : financialFeed_) {
            if (seq <= after) continue;
            // A full page ends only when one more entry turns up. With entries 1 to 5, after=1 and
            // limit=2 return 2 and 3 with hasMore true; after=3 then returns 4 and 5 with hasMore
            // false.
            if (count == limit) {
                more = true;
                break;
            }
            items += (count ? "," : "") + text;
            last = seq;
            ++count;
        }
        res.status = 200;
        // The stored texts are joined as they are, without parsing each commit again.
        res.set_content("{\"success\":true,\"data\":{\"items\":[" + items + "],\"after\":" + std::to_string(after) +
                            ",\"nextServerSequence\":" + std::to_string(last) +
                            ",\"hasMore\":" + (more ? "true" : "false") + "}}",
                        "application/json");
        return true;
    }

    // Both POST routes need a valid signature on top of the authorization; the feed has already
    // returned.
    if (!CheckSignature(req, res, *device)) return true;
    json body = json::parse(req.body, nullptr, false);
    if (!body.is_object()) return Fail(res, 400, "invalid_body"), true;
    if (ack) {
        financialAcks_.push_back(body);
        Send(res, 200, {{"success", true}});
        return true;
    }

    // The bridge: a LAN commit of a companion device, accepted once by its commit id.
    json commit = body.value("commit", json::object());
    const std::string id = commit.value("commitId", "");
    if (id.empty()) return Fail(res, 400, "missing_commit_id"), true;
    // Recorded before the duplicate check, so a resent commit shows up here again while the feed
    // keeps one entry.
    financialBridged_.push_back(body);
    std::string status = "alreadyAccepted";
    if (!financialIds_.count(id)) {
        status = "accepted";
        // commit is a copy, so the recorded body stays as it was received.
        commit["originDeviceId"] = body.value("originDeviceId", "");
        AppendFinancialCommit(commit);
    }
    // A repeat gets the number of its first acceptance. The fault changes only the number in the
    // reply; the commit is still in the feed under its real one.
    const int64_t seq = financialFaults_.value("bridgeServerSequenceZero", false) ? 0 : financialIds_[id];
    Send(res, 200,
         {{"success", true},
          {"data",
           {{"status", status},
            {"commitId", id},
            {"idempotencyKey", commit.value("idempotencyKey", "")},
            {"payloadHash", commit.value("payloadHash", "")},
            {"originDeviceSequence", commit.value("originDeviceSequence", int64_t{0})},
            {"serverSequence", seq},
            {"acceptedAt", NowRfc3339()}}}});
    return true;
}

}  // namespace devcloud
