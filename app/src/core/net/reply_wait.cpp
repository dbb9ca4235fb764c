#include "core/net/reply_wait.h"

#include <QHash>
#include <QTimer>
#include <algorithm>
#include <mutex>

#include "core/async/task_scope.h"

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
    TaskScope& scope = TaskScope::current();
    const UnderWayMark mark(reply->manager());
    // The context of the connections lives in this frame: they end with the wait.
    QObject watcher;
    const TaskScope::Key done{&watcher, 0};
    const auto wake = [&scope, done] { scope.wake(done); };
    QObject::connect(reply, &QNetworkReply::finished, &watcher, wake);
    QObject::connect(reply, &QObject::destroyed, &watcher, wake);
    // The scope ending aborts the request; the waiter then resumes with TaskCancelled. (The wait is
    // made before it is awaited: a co_await whose resumption throws must hold no temporaries.)
    auto waiting = scope.waitFor(done, timeout, [&watcher, &reply] {
        if (!reply) return;
        QObject::disconnect(reply, nullptr, &watcher, nullptr);
        reply->abort();
    });
    const WaitOutcome outcome = co_await std::move(waiting);
    if (outcome != WaitOutcome::TimedOut || !reply || reply->isFinished()) co_return false;
    QObject::disconnect(reply, nullptr, &watcher, nullptr);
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
