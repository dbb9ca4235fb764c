#pragma once

#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <chrono>
#include <optional>

namespace kelvora::app {

// Waits until the reply has finished or has been destroyed (with its client), or until the
// time-out has passed, which aborts it. True when the time-out ended the wait. The wake-up
// timer lives in the waiting frame, so a reply that goes away without finishing still resumes
// the waiter (on the next turn of the event loop) and its frame is released.
QCoro::Task<bool> waitForReply(QPointer<QNetworkReply> reply, std::optional<std::chrono::milliseconds> timeout);

// Whether a reply of the manager is still under way, or finished with its waiter not yet run on.
bool hasUnfinishedReplies(const QNetworkAccessManager* network);

}  // namespace kelvora::app
