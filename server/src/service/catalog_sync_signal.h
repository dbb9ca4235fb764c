#pragma once
// One catalogue sync pass on demand: SIGUSR1 makes the server run the catalogue step at once on a
// thread of its own (passes never overlap; signals that arrive during a pass ask for one more).
// Lets an operator or a test sync without waiting for the background loop.
#include "service/startup_hooks.h"

namespace kelvora::server::service {

class BackupService;

class CatalogSyncSignal final : public BackgroundLoop {
  public:
    explicit CatalogSyncSignal(BackupService& backup) : backup_(backup) {}
    // Installs the signal handler and starts the pass thread; once per process. Start-up calls it
    // before the listener opens, so a signal sent once /health answers is never the default action.
    void Start() override;

  private:
    BackupService& backup_;
};

}  // namespace kelvora::server::service
