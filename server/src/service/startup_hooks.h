#pragma once
// What start-up runs besides serving: the cloud configuration refresh (when the store's account is
// known) and the background loops (scheduled backup and sync, sales report publisher).
namespace kelvora::server::service {

struct ConfigRefresher {
    virtual ~ConfigRefresher() = default;
    // Pulls the branch configuration from the cloud; throws with the reason on failure.
    virtual void RefreshConfigs() = 0;
};

struct BackgroundLoop {
    virtual ~BackgroundLoop() = default;
    // Starts the loop's own task and returns at once.
    virtual void Start() = 0;
};

}  // namespace kelvora::server::service
