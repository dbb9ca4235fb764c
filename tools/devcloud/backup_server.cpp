/*
 * Plays the backup and sync service from memory, with its state guarded by mu_. Login trades a
 * device's id, secret and licence for a token; Authorize turns the token back into the device, and
 * CheckSignature checks a write against that device's secret. A catalogue push becomes a feed
 * event with a rising version, which a pull reads back from a given version on. A backup takes
 * three requests in order: the session hands out an upload token, HandleUpload stores the bytes
 * under it, and completion compares them before listing the backup.
 */
#include "tools/devcloud/backup_server.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <regex>
#include <thread>

using nlohmann::json;

namespace devcloud {
namespace {

// Writes the high half of each byte first, so 0x2f becomes "2f". The digits are lower case and
// digests are compared as text, so a client has to send lower-case hex too.
std::string Hex(const unsigned char* p, size_t n) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += kDigits[p[i] >> 4];
        out += kDigits[p[i] & 15];
    }
    return out;
}

std::string Sha256Hex(const std::string& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    return Hex(md, len);
}

// The key is used as the raw bytes of the string; a secret that looks like hex is not decoded
// first.
std::string HmacHex(const std::string& key, const std::string& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), md, &len);
    return Hex(md, len);
}

void Reply(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

void Refuse(httplib::Response& res, int status, const std::string& code) {
    Reply(res, status, {{"success", false}, {"error", code}});
}

// A type not named here, the empty one included, lands in "catalog".
std::string GroupOf(const std::string& type) {
    if (type == "table-sections" || type == "tables") return "layout";
    if (type == "customers" || type == "balance-entries") return "customers";
    return "catalog";
}

}  // namespace

// The old state is dropped before the fixture is looked at, so one without a "backup" object
// leaves the server disabled and empty. Tokens go too, and devices must log in again;
// tokenCounter_ stays, so token numbers keep rising across fixtures.
void BackupServer::Configure(const json& fixture) {
    std::lock_guard lock(mu_);
    enabled_ = legacy_ = false;
    devices_.clear();
    tokens_.clear();
    feed_ = json::array();
    lastVersion_ = 0;
    accepted_ = json::array();
    seenKeys_.clear();
    faults_ = json::object();
    sessions_.clear();
    backups_ = json::array();
    financialFeed_.clear();
    financialIds_.clear();
    financialAcks_ = json::array();
    financialBridged_ = json::array();
    financialFaults_ = json::object();
    if (!fixture.is_object() || !fixture.contains("backup") || !fixture["backup"].is_object()) return;
    const json& b = fixture["backup"];
    enabled_ = true;
    legacy_ = b.value("capabilities", std::string("v1")) == "legacy";
    legacyStatus_ = 404;
    if (b.contains("capabilitiesStatus") && b["capabilitiesStatus"].is_number_integer()) {
        const int status = b["capabilitiesStatus"].get<int>();
        // A status outside the error range is ignored: 501 is taken, while 200 leaves the 404 set
        // above.
        if (status >= 400 && status <= 599) legacyStatus_ = status;
    }
    features_ = {{"archiveBackup", true}, {"catalogSync", true}, {"financialCommitV1", true},
                 {"branchOwnershipV1", true}};
    // The fixture's entries are laid over the defaults key by key, so naming one feature leaves
    // the others on.
    if (b.contains("features") && b["features"].is_object()) {
        for (auto it = b["features"].begin(); it != b["features"].end(); ++it) features_[it.key()] = it.value();
    }
    for (const json& d : b.value("devices", json::array())) {
        devices_.push_back(Device{d.value("deviceId", ""), d.value("secret", ""), d.value("licenseId", int64_t{0})});
    }
    // Events pass through AppendFeed in fixture order, so with lastVersion_ back at 0 those
    // without a version get 1, 2, 3 and so on.
    for (json e : b.value("feed", json::array())) AppendFeed(std::move(e));
    if (b.contains("backups") && b["backups"].is_array()) backups_ = b["backups"];
}

// Caller holds mu_.
void BackupServer::AppendFeed(json event) {
    // Versions must rise strictly, because a pull uses them as its cursor. After version 3, an
    // event naming 10 gets 10, the next without a version gets 11, and one naming 5 gets 12.
    lastVersion_ = std::max(lastVersion_ + 1, event.value("version", int64_t{0}));
    event["version"] = lastVersion_;
    if (!event.contains("entityGroup")) event["entityGroup"] = GroupOf(event.value("entityType", ""));
    if (!event.contains("originDeviceId")) event["originDeviceId"] = "devcloud-admin";
    feed_.push_back(std::move(event));
}

// These routes have to be registered before the catch-all ones, since httplib takes the first
// pattern that matches. The handlers run on server threads and so lock mu_ themselves.
void BackupServer::RegisterControlRoutes(httplib::Server& svr) {
    svr.Get("/__backup/catalog", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mu_);
        Reply(res, 200, accepted_);
    });
    svr.Get("/__backup/feed", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mu_);
        Reply(res, 200, feed_);
    });
    svr.Get("/__backup/sessions", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mu_);
        json out = json::array();
        for (const auto& s : sessions_) {
            out.push_back({{"id", s.id},
                           {"deviceId", s.deviceId},
                           {"licenseId", s.licenseId},
                           {"request", s.request},
                           {"upload", s.upload},
                           {"received", s.received},
                           {"storedSize", s.archive.size()},
                           {"storedSha256", Sha256Hex(s.archive)},
                           {"completed", s.completed},
                           {"backupId", s.backupId}});
        }
        Reply(res, 200, out);
    });
    svr.Get(R"(/__backup/sessions/([A-Za-z0-9_]+)/archive)", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mu_);
        for (const auto& s : sessions_) {
            // A known session that has no upload yet answers with an empty body, not with 404.
            if (s.id == req.matches[1].str()) return res.set_content(s.archive, "application/zip");
        }
        Refuse(res, 404, "not_found");
    });
    // The upload is read piece by piece, so a test can see it under way (and slow it down).
    svr.Put(R"(/__upload/([A-Za-z0-9_]+))",
            [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
                HandleUpload(req, res, reader);
            });
    svr.Put("/__backup/faults", [this](const httplib::Request& req, httplib::Response& res) {
        json next = json::parse(req.body, nullptr, false);
        // Parsing without exceptions turns bad JSON into a discarded value, which is not an object
        // and so is refused here too. The new object replaces the old faults as a whole; nothing
        // is merged.
        if (!next.is_object()) return Refuse(res, 400, "invalid_faults");
        std::lock_guard lock(mu_);
        faults_ = std::move(next);
        Reply(res, 200, json::object());
    });
    RegisterFinancialControlRoutes(svr);
}

// Caller holds mu_. The returned pointer goes into devices_, which Configure rebuilds, so it is
// good only until the lock is released. On nullptr the 401 has already been written and the caller
// just returns.
const BackupServer::Device* BackupServer::Authorize(const httplib::Request& req, httplib::Response& res) {
    const std::string auth = req.get_header_value("Authorization");
    const std::string prefix = "Bearer ";
    // rfind with position 0 can match only at the start, which makes it a prefix test; the
    // scheme's case must match as well.
    auto it = auth.rfind(prefix, 0) == 0 ? tokens_.find(auth.substr(prefix.size())) : tokens_.end();
    if (it == tokens_.end()) {
        Refuse(res, 401, "unauthorized");
        return nullptr;
    }
    for (const auto& d : devices_) {
        if (d.deviceId == it->second) return &d;
    }
    Refuse(res, 401, "unauthorized");
    return nullptr;
}

// The signed text is five parts joined by newlines with none at the end, for example POST,
// /v1/licenses/42/backups, the timestamp, the nonce and the body hash. On false the refusal has
// already been written.
bool BackupServer::CheckSignature(const httplib::Request& req, httplib::Response& res, const Device& device) {
    const std::string ts = req.get_header_value("X-Timestamp");
    const std::string nonce = req.get_header_value("X-Nonce");
    const std::string hash = req.get_header_value("X-Body-SHA256");
    const std::string sig = req.get_header_value("X-Signature");
    if (ts.empty() || nonce.empty() || hash.empty() || sig.empty()) {
        Refuse(res, 401, "signature_missing");
        return false;
    }
    // The signature covers the hash header and not the body itself, so this comparison is what
    // ties the body to the signature.
    if (hash != Sha256Hex(req.body)) {
        Refuse(res, 401, "body_hash_mismatch");
        return false;
    }
    const std::string text = req.method + "\n" + req.path + "\n" + ts + "\n" + nonce + "\n" + hash;
    if (sig != HmacHex(device.secret, text)) {
        Refuse(res, 401, "signature_mismatch");
        return false;
    }
    return true;
}

// False leaves the request unanswered, so that the caller can offer it to the next part. Login and
// capabilities come first because they need no token.
bool BackupServer::Handle(const httplib::Request& req, httplib::Response& res) {
    static const std::regex kPull(R"(^/v1/licenses/(-?\d+)/sync/pull$)");
    static const std::regex kPush(R"(^/v1/licenses/(-?\d+)/catalog/([a-z-]+)$)");
    std::unique_lock lock(mu_);
    if (!enabled_) return false;
    std::smatch m;

    if (req.method == "POST" && req.path == "/v1/device/auth/login") {
        json body = json::parse(req.body, nullptr, false);
        // Refuse returns nothing, so the comma expression supplies the true that means "answered";
        // the same form is used throughout.
        if (!body.is_object()) return Refuse(res, 400, "invalid_body"), true;
        for (const auto& d : devices_) {
            // The licence must be a JSON integer: 42 can match, the text "42" cannot.
            if (d.deviceId == body.value("deviceId", "") && d.secret == body.value("secret", "") &&
                body.contains("licenseId") && body["licenseId"].is_number_integer() &&
                body["licenseId"].get<int64_t>() == d.licenseId) {
                unsigned char rnd[16];
                RAND_bytes(rnd, sizeof rnd);
                // The counter alone makes each token distinct; the random part adds 32 hex digits,
                // as in bk_1_ followed by those digits. Earlier tokens of the same device keep
                // working.
                std::string token = "bk_" + std::to_string(++tokenCounter_) + "_" + Hex(rnd, sizeof rnd);
                tokens_[token] = d.deviceId;
                Reply(res, 200, {{"success", true}, {"data", {{"accessToken", token}}}});
                return true;
            }
        }
        return Refuse(res, 401, "invalid_device_credentials"), true;
    }
    if (req.method == "GET" && req.path == "/v1/capabilities") {
        // The error code stays "not_found" whichever status the fixture chose.
        if (legacy_) return Refuse(res, legacyStatus_, "not_found"), true;
        Reply(res, 200,
              {{"success", true},
               {"data",
                {{"service", "kelvora-backup-system"},
                 {"protocolVersion", 1},
                 {"schemaVersion", 3},
                 {"features", features_},
                 {"schema", {{"ready", true}}}}}});
        return true;
    }
    // The second group takes part only in the completion path, and HandleBackups tells the two
    // kinds of path apart by it.
    static const std::regex kBackups(R"(^/v1/licenses/(-?\d+)/backups(?:/([A-Za-z0-9_]+)/complete)?$)");
    if (std::regex_match(req.path, m, kBackups)) return HandleBackups(req, res, m);
    if (HandleFinancial(req, res)) return true;
    const bool pull = std::regex_match(req.path, m, kPull);
    // Each regex_match overwrites m, so the push pattern must not be tried after a pull has
    // matched, or the captured licence would be lost.
    const bool push = !pull && std::regex_match(req.path, m, kPush);
    if (!pull && !push) return false;
    if (req.method != "POST") return Refuse(res, 405, "method_not_allowed"), true;
    const Device* device = Authorize(req, res);
    if (!device) return true;
    // Compared as text, so a path number too large for an integer needs no parsing; "042" does not
    // match licence 42.
    if (std::to_string(device->licenseId) != m[1].str()) return Refuse(res, 403, "license_mismatch"), true;

    if (pull) {
        // The scripted failure comes after the token and licence checks, so a bad token still gets
        // its 401.
        if (int status = faults_.value("pullStatus", 0); status > 0) return Refuse(res, status, "pull_fault"), true;
        json body = json::parse(req.body, nullptr, false);
        if (!body.is_object()) return Refuse(res, 400, "invalid_body"), true;
        const int64_t since = body.value("sinceVersion", int64_t{0});
        // A limit of 0 becomes 1 and 1000 becomes 200; a missing one is 200.
        const int64_t limit = std::clamp<int64_t>(body.value("limit", int64_t{200}), 1, 200);
        // Without any groups in the request nothing matches, and the page comes back empty.
        std::set<std::string> groups;
        for (const json& g : body.value("groups", json::array())) {
            if (g.is_string()) groups.insert(g.get<std::string>());
        }
        json page = json::array();
        for (const json& e : feed_) {
            if (static_cast<int64_t>(page.size()) >= limit) break;
            // sinceVersion is exclusive: with versions 1, 2 and 3, a value of 1 gives 2 and 3. As
            // feed_ is in version order, the last event of a page carries the value to ask with
            // next.
            if (e["version"].get<int64_t>() <= since || !groups.count(e.value("entityGroup", ""))) continue;
            page.push_back(e);
        }
        Reply(res, 200, {{"success", true}, {"data", page}});
        return true;
    }

    // A catalogue push: signed, de-duplicated by its idempotency key.
    if (!CheckSignature(req, res, *device)) return true;
    json body = json::parse(req.body, nullptr, false);
    if (!body.is_object()) return Refuse(res, 400, "invalid_body"), true;
    const std::string type = m[2].str();
    const std::string entityId = body.value("entityId", "");
    const std::string key = body.value("idempotencyKey", "");
    if (int delay = faults_.value("slowRowMs", 0); delay > 0) {
        // The lock is given up so that other requests go on during the delay. The duplicate check
        // and the insert both come after it is retaken, so two slow pushes with one key still
        // count once. device must not be used past this point, as Configure may have run
        // meanwhile.
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        lock.lock();
    }
    // Refused before the key is remembered, so the same push can succeed once the fault is
    // cleared.
    for (const json& id : faults_.value("refuseEntityIds", json::array())) {
        if (id == entityId) return Refuse(res, faults_.value("refuseStatus", 409), "row_refused"), true;
    }
    if (key.empty() || entityId.empty()) return Refuse(res, 400, "missing_idempotency_key"), true;
    // The key alone decides, whatever the entity, type or device. A repeat is still a success for
    // the client, but adds nothing to accepted_ or the feed.
    if (seenKeys_.count(key)) {
        Reply(res, 200, {{"success", true}, {"data", {{"duplicate", true}}}});
        return true;
    }
    seenKeys_.insert(key);
    accepted_.push_back({{"entityType", type}, {"entityId", entityId}, {"idempotencyKey", key},
                         {"originDeviceId", body.value("originDeviceId", "")}, {"body", body}});
    // The origin is set even when the push has none, as an empty string, so AppendFeed does not
    // put its default there. A version in the body is not copied; the feed assigns the next one.
    json event = {{"entityType", type},
                  {"entityId", entityId},
                  {"updatedAt", body.value("updatedAt", "")},
                  {"originDeviceId", body.value("originDeviceId", "")},
                  {"payload", body.value("payload", json::object())}};
    if (body.contains("deletedAt")) event["deletedAt"] = body["deletedAt"];
    AppendFeed(std::move(event));
    // lastVersion_ is still this event's version because the lock has been held since AppendFeed.
    Reply(res, 200, {{"success", true}, {"data", {{"version", lastVersion_}, {"duplicate", false}}}});
    return true;
}

// Caller holds mu_ (Handle's lock).
bool BackupServer::HandleBackups(const httplib::Request& req, httplib::Response& res, const std::smatch& m) {
    const bool complete = m[2].matched;
    // The method is checked before the token, so a wrong method gets 405 even without credentials.
    if (!complete && req.method != "GET" && req.method != "POST") return Refuse(res, 405, "method_not_allowed"), true;
    if (complete && req.method != "POST") return Refuse(res, 405, "method_not_allowed"), true;
    const Device* device = Authorize(req, res);
    if (!device) return true;
    const int64_t license = device->licenseId;
    if (std::to_string(license) != m[1].str()) return Refuse(res, 403, "license_mismatch"), true;

    // Listing needs just the token; creating and completing a session go on to the signature check
    // below.
    if (req.method == "GET") {
        json items = json::array();
        for (const json& b : backups_) {
            if (b.value("licenseId", int64_t{0}) == license) items.push_back(b);
        }
        Reply(res, 200, {{"success", true}, {"data", items}});
        return true;
    }
    if (!CheckSignature(req, res, *device)) return true;
    json body = json::parse(req.body, nullptr, false);
    if (!body.is_object()) return Refuse(res, 400, "invalid_body"), true;

    if (!complete) {
        // Only presence and type are checked here. Whether the checksum fits the archive is
        // settled at completion.
        for (const char* key : {"triggerType", "backupKind", "archiveFileName", "archiveChecksum"}) {
            if (!body.contains(key) || !body[key].is_string()) return Refuse(res, 400, "invalid_session"), true;
        }
        if (!body.contains("archiveSize") || !body["archiveSize"].is_number_integer() || !body.contains("manifest") ||
            !body["manifest"].is_object()) {
            return Refuse(res, 400, "invalid_session"), true;
        }
        unsigned char rnd[12];
        RAND_bytes(rnd, sizeof rnd);
        Session s;
        // Sessions are only ever added between two Configure calls, so the count gives unique ids:
        // bs_1, bs_2. Removing single sessions would make ids repeat.
        s.id = "bs_" + std::to_string(sessions_.size() + 1);
        s.token = Hex(rnd, sizeof rnd);
        s.deviceId = device->deviceId;
        s.licenseId = license;
        s.request = body;
        // The upload address reuses the host the client called, so it leads back here whatever
        // port was bound.
        const std::string host = req.get_header_value("Host");
        std::string uploadUrl = "http://" + host + "/__upload/" + s.token;
        // The session is stored all the same; only the address in the answer is empty.
        if (faults_.value("noUploadUrl", false)) uploadUrl.clear();
        Reply(res, 200,
              {{"success", true},
               {"data",
                {{"id", s.id},
                 {"status", "pending_upload"},
                 {"trelviObjectKey", "backups/" + std::to_string(license) + "/" + s.id + ".zip"},
                 {"uploadUrl", uploadUrl},
                 {"archiveChecksum", body["archiveChecksum"]},
                 {"archiveSize", body["archiveSize"]}}}});
        // Moved in last, because the answer above still reads the id from s.
        sessions_.push_back(std::move(s));
        return true;
    }

    // Points into sessions_, so no session may be added while it is in use. A session of another
    // licence is reported as not found.
    Session* session = nullptr;
    for (auto& s : sessions_) {
        if (s.id == m[2].str() && s.licenseId == license) session = &s;
    }
    if (!session) return Refuse(res, 404, "session_not_found"), true;
    if (session->completed) return Refuse(res, 409, "session_already_completed"), true;
    const std::string checksum = body.value("archiveChecksum", "");
    // A missing or non-integer size becomes -1, which no stored size equals, so it ends as
    // archive_mismatch.
    const int64_t size = body.contains("archiveSize") && body["archiveSize"].is_number_integer()
                             ? body["archiveSize"].get<int64_t>()
                             : -1;
    // An upload refused by a scripted status also leaves a record here, so completing after it
    // gives archive_mismatch rather than archive_not_uploaded.
    if (session->upload.is_null()) return Refuse(res, 409, "archive_not_uploaded"), true;
    // The checksum must fit both the stored bytes and the one announced when the session was
    // opened; the size is held against the stored bytes. A mismatch leaves the session open, so
    // the archive can be sent again.
    if (checksum != Sha256Hex(session->archive) || size != static_cast<int64_t>(session->archive.size()) ||
        checksum != session->request.value("archiveChecksum", "")) {
        return Refuse(res, 409, "archive_mismatch"), true;
    }
    session->completed = true;
    // Backups from the fixture count too: with two already held, the next is bk_3.
    session->backupId = "bk_" + std::to_string(backups_.size() + 1);
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    gmtime_r(&now, &tm);
    char created[32];
    std::strftime(created, sizeof created, "%Y-%m-%dT%H:%M:%SZ", &tm);
    json artifact = {{"id", session->backupId},
                     {"backupSessionId", session->id},
                     {"licenseId", license},
                     {"deviceId", session->deviceId},
                     {"trelviObjectKey", "backups/" + std::to_string(license) + "/" + session->id + ".zip"},
                     {"archiveChecksum", checksum},
                     {"archiveSize", size},
                     {"createdAt", created}};
    backups_.push_back(artifact);
    // The list keeps its own full copy, whose licenseId the GET filter needs; these fields are
    // taken out of the answer only.
    artifact.erase("licenseId");
    artifact.erase("deviceId");
    artifact.erase("createdAt");
    Reply(res, 200, {{"success", true}, {"data", artifact}});
    return true;
}

// Called straight from its route and not through Handle, so it does its own locking. The token in
// the path is what identifies the session.
void BackupServer::HandleUpload(const httplib::Request& req, httplib::Response& res,
                                const httplib::ContentReader& reader) {
    const std::string token = req.matches[1].str();
    std::unique_lock lock(mu_);
    // Call with mu_ held. The session is looked up anew after each unlocked stretch, since
    // sessions_ may have grown or been cleared and an older pointer would dangle.
    auto find = [&]() -> Session* {
        for (auto& s : sessions_) {
            if (s.token == token) return &s;
        }
        return nullptr;
    };
    if (!find()) return Refuse(res, 404, "upload_not_found");
    // The faults are copied once, so changing them midway does not affect an upload already
    // running.
    const int delay = faults_.value("uploadChunkDelayMs", 0);
    const int status = faults_.value("uploadStatus", 0);
    const std::string refusal = faults_.value("uploadBody", std::string());
    find()->received = 0;
    // Reading must not hold the lock, or the sessions route could not show progress and other
    // requests would wait for the whole upload.
    lock.unlock();

    std::string bytes;
    reader([&](const char* data, size_t len) {
        bytes.append(data, len);
        {
            std::lock_guard g(mu_);
            // If the session has gone, the count is skipped but the body is still read to its end;
            // the 404 follows below.
            if (Session* s = find()) s->received = static_cast<int64_t>(bytes.size());
        }
        if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        return true;
    });

    lock.lock();
    Session* s = find();
    if (!s) return Refuse(res, 404, "upload_not_found");
    json headers = json::object();
    for (const auto& [k, v] : req.headers) headers[k] = v;
    // Recorded before the refusals below, so a test can also inspect the headers of an upload that
    // was turned away.
    s->upload = {{"contentLength", req.get_header_value("Content-Length")},
                 {"headers", headers},
                 {"received", bytes.size()},
                 {"status", status > 0 ? status : 200}};
    if (status > 0) {
        res.status = status;
        res.set_content(refusal, "text/plain");
        return;
    }
    if (req.has_header("Authorization")) return Refuse(res, 400, "upload_must_not_carry_credentials");
    // Reached only by an accepted upload; a refused one leaves the archive as it was.
    s->archive = std::move(bytes);
    res.status = 200;
}

}  // namespace devcloud
