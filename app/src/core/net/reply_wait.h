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

// Whether a reply of the manager is still under way, or finished with its waiter not yet run on,
// or its body still being made whole (see UnderWayMark).
bool hasUnfinishedReplies(const QNetworkAccessManager* network);

// Counts as a request of the manager under way for as long as it lives: held by a reply's wait,
// and by the work on a finished reply's body that ends on a later turn of the event loop (a large
// body joined on a worker), so that quitting waits for it too.
class UnderWayMark {
  public:
    explicit UnderWayMark(const QObject* manager);
    ~UnderWayMark();
    UnderWayMark(const UnderWayMark&) = delete;
    UnderWayMark& operator=(const UnderWayMark&) = delete;

  private:
    const QObject* manager_;  // compared, never read: the manager may be gone
};

}  // namespace kelvora::app
