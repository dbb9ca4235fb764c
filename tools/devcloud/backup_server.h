#pragma once
// The backup and sync server part of the devcloud: device login, capabilities (current or legacy),
// the request signature check on every write, the catalogue push with de-duplication by
// idempotency key, the pull feed, and scripted faults. Configured by the fixture's "backup"
// member; without one nothing is answered here.
//
//   "backup": {
//     "devices": [{"deviceId": "...", "secret": "...", "licenseId": 42}],
//     "capabilities": "v1" | "legacy",          (legacy: an older server without /v1/capabilities,
//     "capabilitiesStatus": 404 | 405 | 501,      which answers it with this status, 404 unless given;
//                                                 its login, catalogue and financial routes still work)
//     "features": {"catalogSync": true, ...},    (v1 only; every feature on by default)
//     "feed": [{"entityType": "...", "entityId": "...", "payload": {...}, ...}],
//     "backups": [{"id": "...", "createdAt": "...", ...}]   (backups already held, any license)
//   }
//
// Backups: a signed session (POST /v1/licenses/<n>/backups) names an upload address on this
// stand-in; the PUT there stores the archive bytes (its Content-Length and headers recorded); the
// signed completion checks the stored bytes against the checksum and size it is given and adds
// the backup to the list (GET /v1/licenses/<n>/backups).
//
// Control routes: GET /__backup/catalog (accepted pushes, oldest first), GET /__backup/feed,
// GET /__backup/sessions (every session with its manifest, upload record and state),
// GET /__backup/sessions/<id>/archive (the stored bytes),
// PUT /__backup/faults {"slowRowMs": n, "refuseEntityIds": [...], "refuseStatus": n,
// "pullStatus": n, "uploadStatus": n, "uploadBody": "...", "uploadChunkDelayMs": n,
// "noUploadUrl": true} (each optional; an empty object clears them).
//
// The financial feed and bridge (backup_financial.cpp): GET /v1/licenses/{id}/financial/feed
// ?after=&limit= (pages of at most 200 commits), the signed POST .../financial/feed/ack and the
// signed POST .../financial/bridge/commits (a bridged commit joins the feed, so it comes back to
// the branch). Control routes: POST /__backup/financial/feed loads an array of commits (each takes
// the next server sequence unless it names one, "accepted" and an acceptance time unless given),
// GET /__backup/financial/acks and GET /__backup/financial/bridge list what arrived, and
// PUT /__backup/financial/faults {"bridgeServerSequenceZero": bool, "feedStatus": n}.
#include <httplib.h>

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

namespace devcloud {

class BackupServer {
  public:
    void Configure(const nlohmann::json& fixture);
    // True when the request belongs to the backup server and has been answered.
    bool Handle(const httplib::Request& req, httplib::Response& res);
    void RegisterControlRoutes(httplib::Server& svr);

  private:
    struct Device {
        std::string deviceId, secret;
        int64_t licenseId = 0;
    };
    const Device* Authorize(const httplib::Request& req, httplib::Response& res);
    bool CheckSignature(const httplib::Request& req, httplib::Response& res, const Device& device);
    void AppendFeed(nlohmann::json event);
    bool HandleBackups(const httplib::Request& req, httplib::Response& res, const std::smatch& m);
    void HandleUpload(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader);

    struct Session {
        std::string id, token, deviceId;
        int64_t licenseId = 0;
        nlohmann::json request;  // the session body as received
        std::string archive;     // the uploaded bytes
        nlohmann::json upload = nullptr;  // {"contentLength", "headers", "received", "status"}
        int64_t received = 0;    // bytes of an upload under way or done
        bool completed = false;
        std::string backupId;
    };
    // Caller holds mu_. True when the request was a financial route and has been answered.
    bool HandleFinancial(const httplib::Request& req, httplib::Response& res);
    void RegisterFinancialControlRoutes(httplib::Server& svr);
    void AppendFinancialCommit(nlohmann::json commit);  // caller holds mu_

    std::mutex mu_;
    bool enabled_ = false;
    bool legacy_ = false;
    int legacyStatus_ = 404;  // what an older server answers on /v1/capabilities
    nlohmann::json features_ = nlohmann::json::object();
    std::vector<Device> devices_;
    std::map<std::string, std::string> tokens_;  // access token -> device id
    nlohmann::json feed_ = nlohmann::json::array();
    int64_t lastVersion_ = 0;
    nlohmann::json accepted_ = nlohmann::json::array();
    std::set<std::string> seenKeys_;
    nlohmann::json faults_ = nlohmann::json::object();
    int64_t tokenCounter_ = 0;
    std::vector<Session> sessions_;
    nlohmann::json backups_ = nlohmann::json::array();
    // Financial feed: each commit's JSON text in server-sequence order, and what arrived.
    std::vector<std::pair<int64_t, std::string>> financialFeed_;
    std::map<std::string, int64_t> financialIds_;  // commit id -> server sequence
    nlohmann::json financialAcks_ = nlohmann::json::array();
    nlohmann::json financialBridged_ = nlohmann::json::array();
    nlohmann::json financialFaults_ = nlohmann::json::object();
};

}  // namespace devcloud
