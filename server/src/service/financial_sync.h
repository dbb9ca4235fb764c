#pragma once
// One financial sync pass, the step the background loop runs every cycle and that SIGUSR2 asks for
// at once: the backup-server login, then the bridge publisher, then the feed import whatever the
// bridge's outcome, within 45 s. Passes never overlap: a pass that finds another one running is
// skipped.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "cloud/cloud_client.h"
#include "service/startup_hooks.h"

namespace kelvora::server::service {

class BackupService;
class FinancialFeedImporter;
class FinancialBridgePublisher;

inline constexpr std::chrono::seconds kFinancialSyncBudget{45};

struct FinancialSyncOutcome {
    bool skipped = false;  // another pass was running
    std::optional<std::string> error;  // the failures of login, bridge and import, joined by "; "
};

class FinancialSync {
  public:
    // All must outlive the sync.
    FinancialSync(BackupService& backup, FinancialBridgePublisher& bridge, FinancialFeedImporter& importer)
        : backup_(backup), bridge_(bridge), importer_(importer) {}

    FinancialSyncOutcome RunPass(const cloud::CallContext& ctx);

  private:
    BackupService& backup_;
    FinancialBridgePublisher& bridge_;
    FinancialFeedImporter& importer_;
    std::mutex mu_;
};

// SIGUSR2 runs one financial sync pass on a thread of its own (signals during a pass ask for one
// more), so an operator or a test need not wait for the background loop.
class FinancialSyncSignal final : public BackgroundLoop {
  public:
    explicit FinancialSyncSignal(FinancialSync& sync) : sync_(sync) {}
    void Start() override;

  private:
    FinancialSync& sync_;
};

}  // namespace kelvora::server::service
