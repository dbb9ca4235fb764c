/*
 * Fetches the branch configuration and sync state from the local server and folds differing reply
 * layouts into one snapshot. A snapshot without config entries is the common sign of failure:
 * getConfigs returns it blank, and refreshConfigs reacts by reading once more and then throwing.
 */
#include "services/pos_configs.h"

#include <QJsonObject>
#include <QtDebug>

#include "core/formats/json_reader.h"
#include "core/formats/json_value.h"
#include "core/errors/user_facing_error.h"

namespace kelvora::app {

PosConfigSnapshot PosConfigSnapshot::fromReply(const JsonReply& reply) {
    PosConfigSnapshot snapshot;
    if (!reply || !reply->isObject()) return snapshot;
    const QJsonObject root = reply->toObject();
    // Accepts both layouts: {"data": {"configs": {...}}} and {"configs": {...}} fill the same map.
    const QJsonObject payload = json::objectAt(root, QStringLiteral("data")).value_or(root);

    if (auto configs = json::objectAt(payload, QStringLiteral("configs"))) {
        for (auto it = configs->constBegin(); it != configs->constEnd(); ++it)
            snapshot.configs.insert(it.key(), json::textOf(it.value()));
    }

    // Without a "sync" object, the status fields are looked for beside "configs".
    const QJsonObject status = json::objectAt(payload, QStringLiteral("sync")).value_or(payload);
    if (auto when = json::nonBlankText(status, {QStringLiteral("lastSuccessAt"), QStringLiteral("lastSuccessfulSyncAt"),
                                                QStringLiteral("lastSyncAt"), QStringLiteral("lastSyncedAt"),
                                                QStringLiteral("syncCompletedAt")}))
        snapshot.sync.lastSuccessAt = json::parseIsoDateTime(*when);
    // The first key holding a boolean or a string decides, even when it means false:
    // refreshInFlight "no" with isSyncing true gives false. Values of other types, such as null or
    // a number, are passed over.
    for (const char* key : {"refreshInFlight", "syncInProgress", "isSyncing"}) {
        const QJsonValue v = status.value(QString::fromLatin1(key));
        if (v.isBool()) {
            snapshot.sync.inProgress = v.toBool();
            break;
        }
        if (v.isString()) {
            snapshot.sync.inProgress = v.toString().toLower() == QStringLiteral("true");
            break;
        }
    }
    snapshot.sync.lastError = json::nonBlankText(status, {QStringLiteral("lastError"), QStringLiteral("lastSyncError"),
                                                          QStringLiteral("syncError"), QStringLiteral("lastSyncMessage")});
    return snapshot;
}

QCoro::Task<PosConfigSnapshot> PosConfigs::getConfigs() {
    GetOptions options;
    options.requiresAuth = false;
    const JsonReply reply = co_await server_.get(QStringLiteral("configs"), options);
    PosConfigSnapshot snapshot = PosConfigSnapshot::fromReply(reply);
    // Only the entries count. A reply with sync details but no configs is logged and replaced by a
    // blank snapshot, so its sync state is lost too.
    if (!snapshot.configs.isEmpty()) co_return snapshot;
    qDebug().noquote() << "Configs get failed: " +
                              (reply ? QString::fromUtf8(encodeJsonValue(*reply)) : QStringLiteral("null"));
    co_return PosConfigSnapshot{};
}

QCoro::Task<PosConfigSnapshot> PosConfigs::refreshConfigs() {
    PostOptions options;
    options.requiresAuth = false;
    const JsonReply reply = co_await server_.post(QStringLiteral("configs/refresh"), QJsonObject{}, options);
    PosConfigSnapshot snapshot = PosConfigSnapshot::fromReply(reply);
    if (!snapshot.configs.isEmpty()) co_return snapshot;
    // Replaces the whole snapshot, so any sync state in the refresh answer gives way to what this
    // read reports.
    snapshot = co_await getConfigs();
    if (!snapshot.configs.isEmpty()) co_return snapshot;
    throw UserFacingError(QStringLiteral("Failed to refresh configurations"));
}

}  // namespace kelvora::app
