#pragma once

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>

#include "core/records/online_order_model.h"
#include "core/async/task_scope.h"
#include "services/online_order_stream.h"

namespace kelvora::app {

class AppContext;
namespace platform {
class SoundPlayer;
}

// The ids of online orders seen during one run of the notifier. The first observe only learns
// the ids (the orders already waiting); later ones tell whether any id is new.
class OnlineOrderArrivalTracker {
  public:
    bool observe(const QStringList& ids);
    // Adds one id; true when it was not known yet.
    bool add(const QString& id);
    bool isSeeded() const { return seeded_; }

  private:
    QSet<QString> seen_;
    bool seeded_ = false;
};

// What the notifier needs; tests give fakes for the waits, the jitter and the sound.
struct OnlineOrderNotifierDeps {
    // The online orders of a status filter ("inbox" here); throws on failure.
    std::function<QCoro::Task<QList<OnlineOrder>>(QString status)> listOrders;
    // True when a usable staff access token is present (refreshed first when it is about to expire).
    std::function<QCoro::Task<bool>()> ensureFreshAccessToken;
    std::function<QString()> accessToken;
    // Where the event stream is read (the local server) and its time-outs.
    OnlineOrderStream::Settings stream;
    // The sound for a new pending order; none plays nothing.
    platform::SoundPlayer* sound = nullptr;
    QUrl soundSource;
    // The pause before a reconnect; a timer when none is given. Ends early (without harm) when
    // the notifier goes.
    std::function<QCoro::Task<void>(std::chrono::milliseconds)> wait;
    // The reconnect jitter in milliseconds, 0 to 499; random when none is given.
    std::function<int()> jitterMs;
    // Debug lines; qDebug() when none is given.
    std::function<void(const QString&)> debug;
};

// Follows the online orders while staff are signed in: reconciles the inbox, reads the local
// server's order event stream and reconnects after 1, 2, 4, 8, 16 and then every 30 s (plus a
// jitter under half a second), plays the sound once for each new pending order and counts every
// change in `revision`, which the online orders view watches. It never changes an order.
class OnlineOrderNotificationService : public QObject {
    Q_OBJECT
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)
  public:
    static constexpr std::chrono::seconds kMaxBackoff{30};

    explicit OnlineOrderNotificationService(OnlineOrderNotifierDeps deps, QObject* parent = nullptr);
    ~OnlineOrderNotificationService() override;

    // The run's dependencies from the app: the local server client and the staff session, the
    // platform's sound player and the sound among the assets.
    static OnlineOrderNotifierDeps appDeps(AppContext& app);
    // "<assets>/sounds/order-notification.wav".
    static QUrl defaultSound();

    // Does nothing while running; otherwise begins a new run with a fresh arrival tracker.
    void start();
    // Ends the run: the open stream is closed at once, a pending wait or call ends the run when
    // it returns.
    void stop();

    int revision() const { return revision_; }
    bool isRunning() const { return running_; }
    // Run loops not yet ended (for tests: 0 once a stopped run has wound down).
    int activeLoops() const { return activeLoops_; }

  signals:
    void revisionChanged(int revision);

  private:
    struct Reader;
    QCoro::Task<void> runLoop(quint64 run);
    QCoro::Task<void> reconcile(quint64 run);
    void handleOrderEvent(quint64 run, const OnlineOrderStreamEvent& event);
    void playSound(quint64 run);
    void bumpRevision();
    void debug(const QString& line) const;
    bool current(quint64 run) const { return run == run_; }

    OnlineOrderNotifierDeps deps_;
    int revision_ = 0;
    bool running_ = false;
    quint64 run_ = 0;
    int activeLoops_ = 0;
    std::unique_ptr<OnlineOrderArrivalTracker> tracker_;
    std::shared_ptr<Reader> reader_;
    // The stream's reader, its back-off and reconciles: they end with the service.
    TaskScope scope_;
};

}  // namespace kelvora::app
