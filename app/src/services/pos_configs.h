#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QJsonValue>
#include <QMap>
#include <QString>
#include <optional>

#include "core/net/server_client.h"

namespace kelvora::app {

// The state of the server's configuration sync with the cloud.
struct PosSyncStatus {
    std::optional<QDateTime> lastSuccessAt;  // local time
    bool inProgress = false;
    std::optional<QString> lastError;
};

// The branch configuration as the server holds it: every key with its value as text.
struct PosConfigSnapshot {
    QMap<QString, QString> configs;
    PosSyncStatus sync;

    // {configs, sync} in the envelope's data, or at the top; the empty snapshot for a reply
    // that is not an object.
    static PosConfigSnapshot fromReply(const JsonReply& reply);
};

class PosConfigs {
  public:
    explicit PosConfigs(POSServerService& server) : server_(server) {}

    // GET configs without a token; the empty snapshot (and a log line) when it holds no
    // entries. Never raises.
    QCoro::Task<PosConfigSnapshot> getConfigs();
    // POST configs/refresh {} without a token, then GET configs when the refresh answer holds
    // no entries (the server's normal answer). UserFacingError "Failed to refresh
    // configurations" when neither holds any.
    QCoro::Task<PosConfigSnapshot> refreshConfigs();

  private:
    POSServerService& server_;
};

}  // namespace kelvora::app
