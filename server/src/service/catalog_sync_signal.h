#pragma once
// A pass of the background loop on demand: SIGUSR1 asks the loop for a pass at once (as a tick
// would: a signal during a pass starts one more after it, further ones are dropped). Lets an
// operator or a test sync without waiting for the next minute.
#include <functional>

#include "service/startup_hooks.h"

namespace kelvora::server::service {

class CatalogSyncSignal final : public BackgroundLoop {
  public:
    explicit CatalogSyncSignal(std::function<void()> requestPass) : requestPass_(std::move(requestPass)) {}
    // Installs the signal handler and starts the thread that hands signals on; once per process.
    // Start-up calls it before the listener opens, so a signal sent once /health answers is never
    // the default action.
    void Start() override;

  private:
    std::function<void()> requestPass_;
};

}  // namespace kelvora::server::service
