#pragma once
// Keeps the server's copy of the branch configuration in step with the store's cloud back end, and
// answers the configuration and staff directory API.
//
// A refresh renews the terminal's device session (POST /pos/auth/refresh), fetches the branch
// configuration (GET /pos/<account number>) and writes it into the settings, the staff store, the
// permission definitions and store rules, and the branch's taxes. Concurrent refreshes share one
// run: the first caller starts it, everyone who arrives while it runs waits for the same result.
// The run works under a deadline of its own (two cloud calls and the writes), not under any one
// caller's: a caller that stops waiting (its deadline passed, or it was cancelled) leaves the run
// going for the others.
//
// After a successful sync that names at least one staff member, members of the store that the
// cloud no longer names are set inactive (their sessions stop working with that); a later listing
// that names them again re-activates them with the cloud's status.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "cloud/cloud_client.h"
#include "model/staff.h"
#include "service/startup_hooks.h"
#include "util/error.h"
#include "util/time_text.h"

namespace kelvora::server::db {
class Database;
}
namespace kelvora::server::repository {
class StaffRepository;
class TaxRepository;
}  // namespace kelvora::server::repository

namespace kelvora::server::service {

class PermissionServiceImpl;

// Refusal texts of the sync.
inline constexpr const char* kNoDeviceSession =
    "device session is not configured yet (no device token stored)";
inline constexpr const char* kNoDeviceID = "cloud config reply carries no device id for this terminal";
inline constexpr const char* kConfigRejected = "config refresh rejected by cloud backend";
inline constexpr const char* kStaffNotFound = "staff member not found";
inline constexpr const char* kStaffNoPin = "staff member has no PIN set";

// A refusal from the cloud, read from its error body. The text is the message.
class CloudAPIError : public Error {
  public:
    CloudAPIError(int statusCode, std::string code, std::string message);
    int StatusCode() const { return statusCode_; }
    const std::string& Code() const { return code_; }
    const std::string& Message() const { return message_; }

  private:
    int statusCode_;
    std::string code_;
    std::string message_;
};

// Reads the cloud's error body ({"error": text | {"message"}, "message", "code"}). The message is
// the first non-blank of error, error.message, message, else `fallback`; a blank result becomes
// "cloud request failed". A status of 0 is taken from the code (POS_DEVICE_TOKEN_INVALID: 401,
// anything else 500).
CloudAPIError ParseCloudAPIError(int statusCode, const std::string& body, const std::string& fallback);

// What the sales report publisher needs when the cloud rejects its device session: a refresh that
// renews the session. Throws with the reason on failure.
struct DeviceAuthRefresher {
    virtual ~DeviceAuthRefresher() = default;
    virtual void RefreshConfigs(const cloud::CallContext& ctx) = 0;
};

// The state of the last refresh (in memory only; empty after a restart).
struct SyncStatus {
    bool active = false;  // whether the account number was known at the last change
    std::optional<timetext::Clock::time_point> lastAttemptAt;
    std::optional<timetext::Clock::time_point> lastSuccessAt;
    std::string lastError;
    bool refreshInFlight = false;
};

struct ConfigServiceOptions {
    // The cloud client. An empty base address means CLOUD_API_URL (the caller passes the built-in
    // address when that is empty too).
    cloud::ClientOptions client;
    // The bound of one shared run: two cloud exchanges of the client's time-out plus the writes.
    std::chrono::milliseconds runTimeout{45000};
};

// The result of a PIN check: the member (without its PIN check value) when valid.
struct StaffPinCheck {
    bool valid = false;
    std::optional<model::Staff> staff;
};

class ConfigService final : public DeviceAuthRefresher, public ConfigRefresher {
  public:
    // `permissions` receives the catalogue, default role policies and store rules; the taxes go
    // to a tax store of the service's own over `db`. Settings go through the process-wide store.
    ConfigService(db::Database& db, repository::StaffRepository& staff, PermissionServiceImpl& permissions,
                  ConfigServiceOptions options = {});
    // Waits for a running refresh, cancelling its cloud calls first.
    ~ConfigService() override;
    ConfigService(const ConfigService&) = delete;
    ConfigService& operator=(const ConfigService&) = delete;

    // Refreshes from the cloud, joining a run in progress. `ctx` bounds only this caller's wait:
    // when it ends first the caller gets "context deadline exceeded" / "context canceled" and the
    // run goes on. Throws the run's error (every caller of one run gets the same text).
    void RefreshConfigs(const cloud::CallContext& ctx) override;
    // Start-up: the same without a bound of the caller's.
    void RefreshConfigs() override;

    // Every settings row as stored, without any credential or secret-like key.
    std::map<std::string, std::string> GetConfigs();
    SyncStatus GetSyncStatus() const;
    // The store's live staff; throws without an account number.
    std::vector<model::Staff> GetStaff();
    // A full refresh, then the staff list.
    std::vector<model::Staff> RefreshStaff(const cloud::CallContext& ctx);
    // Checks a member's PIN. Throws "staff member not found", "staff member has no PIN set", the
    // no-account error or a database error; a wrong PIN is {valid: false} and no error. A legacy
    // plain PIN is replaced by its bcrypt hash after a match.
    StaffPinCheck VerifyStaffPIN(const cloud::CallContext& ctx, const std::string& staffId,
                                 const std::string& pin);

    const cloud::Client& CloudClient() const { return *client_; }

  private:
    struct Flight {
        bool done = false;
        // Throws the run's failure afresh for each caller (empty when it succeeded): callers on
        // other threads never share one exception object.
        std::function<void()> raise;
    };

    // The shared run, on the service's worker thread.
    void Run(int64_t licenseId, std::shared_ptr<Flight> flight);
    void RunRefresh(int64_t licenseId, const cloud::CallContext& ctx);
    void RefreshDeviceSession(const cloud::CallContext& ctx);
    void SyncCloudData(int64_t requestedLicenseId, const nlohmann::json& data);
    void DeactivateDroppedStaff(int64_t licenseId, const std::vector<std::string>& namedIds);

    void RecordStart();
    void RecordFailure(const std::string& message);
    void RecordSuccess();
    void RecordEnd();

    db::Database& db_;
    repository::StaffRepository& staff_;
    PermissionServiceImpl& permissions_;
    std::unique_ptr<repository::TaxRepository> taxes_;
    std::unique_ptr<cloud::Client> client_;
    std::chrono::milliseconds runTimeout_;

    // Single flight: the run in progress (null when none) and the worker that carries it.
    std::mutex flightMu_;
    std::condition_variable flightCv_;
    std::shared_ptr<Flight> flight_;
    std::thread worker_;
    std::shared_ptr<std::atomic<bool>> shutdown_;

    mutable std::shared_mutex statusMu_;
    SyncStatus status_;
};

}  // namespace kelvora::server::service
