#include "core/reply_wait.h"

#include <QCoroTimer>
#include <QHash>
#include <QTimer>
#include <algorithm>
#include <limits>
#include <mutex>

namespace kelvora::app {

namespace {

// Marks of requests under way, by the manager of their reply. A reply that has finished still
// counts until its waiter has run on: the waiter often goes straight on to its next request, and a
// caller asking in between must not see the manager idle.
std::mutex waitsLock;
QHash<const QObject*, int> waitsByManager;

bool hasWaits(const QObject* manager) {
    const std::lock_guard lock(waitsLock);
    return waitsByManager.contains(manager);
}

}  // namespace

UnderWayMark::UnderWayMark(const QObject* manager) : manager_(manager) {
    const std::lock_guard lock(waitsLock);
    ++waitsByManager[manager_];
}

UnderWayMark::~UnderWayMark() {
    const std::lock_guard lock(waitsLock);
    auto it = waitsByManager.find(manager_);
    if (it != waitsByManager.end() && --it.value() <= 0) waitsByManager.erase(it);
}

QCoro::Task<bool> waitForReply(QPointer<QNetworkReply> reply, std::optional<std::chrono::milliseconds> timeout) {
    if (!reply || reply->isFinished()) co_return false;
    const UnderWayMark mark(reply->manager());
    bool finished = false;
    QTimer wake;
    wake.setSingleShot(true);
    QObject::connect(reply, &QNetworkReply::finished, &wake, [&finished, &wake] {
        finished = true;
        wake.start(0);
    });
    QObject::connect(reply, &QObject::destroyed, &wake, [&wake] { wake.start(0); });
    for (;;) {
        wake.start(timeout ? *timeout : std::chrono::milliseconds(std::numeric_limits<int>::max()));
        co_await wake;
        if (finished || !reply) co_return false;
        if (timeout) break;
    }
    QObject::disconnect(reply, nullptr, &wake, nullptr);
    reply->abort();
    co_return true;
}

bool hasUnfinishedReplies(const QNetworkAccessManager* network) {
    if (!network) return false;
    if (hasWaits(network)) return true;
    const QList<QNetworkReply*> replies = network->findChildren<QNetworkReply*>(Qt::FindDirectChildrenOnly);
    return std::any_of(replies.begin(), replies.end(), [](const QNetworkReply* r) { return !r->isFinished(); });
}

}  // namespace kelvora::app
