#include "core/reply_wait.h"

#include <QCoroTimer>
#include <QTimer>
#include <algorithm>
#include <limits>

namespace kelvora::app {

QCoro::Task<bool> waitForReply(QPointer<QNetworkReply> reply, std::optional<std::chrono::milliseconds> timeout) {
    if (!reply || reply->isFinished()) co_return false;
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
    const QList<QNetworkReply*> replies = network->findChildren<QNetworkReply*>(Qt::FindDirectChildrenOnly);
    return std::any_of(replies.begin(), replies.end(), [](const QNetworkReply* r) { return !r->isFinished(); });
}

}  // namespace kelvora::app
