/*
 * Runs one coroutine per start() that first reconciles the inbox, then opens the event stream,
 * handles its events in order and pauses before it connects again. Stream signals only queue data
 * in the current Reader and wake the coroutine, which does the handling itself. Reconciles and
 * order events share one arrival tracker, so an order reported by both rings once. Each start and
 * stop changes the run number, and the coroutine compares it after every await; a loop left over
 * from an earlier run therefore ends without touching the new run's state.
 */
#include "services/online_order_notification_service.h"

#include <QDebug>
#include <QDir>
#include <QRandomGenerator>
#include <algorithm>

#include "app_assets.h"
#include "app_context.h"
#include "core/session/auth_repository.h"
#include "core/net/server_client.h"
#include "platform/sound_player.h"
#include "services/pos_online_orders.h"
#include "services/pos_orders.h"

namespace kelvora::app {
namespace {

constexpr int kEventWait = 1;
constexpr int kPauseWait = 2;

QString failureText(const std::exception& e) {
    if (const auto* user = dynamic_cast<const UserFacingError*>(&e)) return user->message();
    return QString::fromUtf8(e.what());
}

}  // namespace

// An empty id is never recorded and never counts as new.
bool OnlineOrderArrivalTracker::add(const QString& id) {
    if (id.isEmpty() || seen_.contains(id)) return false;
    seen_.insert(id);
    return true;
}

// The loop does not stop at the first new id, because each one must be recorded. With a first call
// of {A, B} the result is false; {A, B, C} then gives true, and the same list again gives false.
bool OnlineOrderArrivalTracker::observe(const QStringList& ids) {
    bool arrived = false;
    for (const QString& id : ids) {
        if (add(id)) arrived = true;
    }
    // The old flag is read before it is set, so the first call returns false whatever it holds. An
    // empty first list seeds the tracker too.
    const bool wasSeeded = seeded_;
    seeded_ = true;
    return wasSeeded && arrived;
}

// The stream of one connection and what it has delivered but the loop has not handled yet.
struct OnlineOrderNotificationService::Reader {
    std::unique_ptr<OnlineOrderStream> stream;
    std::deque<OnlineOrderStreamEvent> pending;
    // Set when the stream finishes or when no token was available; the loop looks at it only after
    // `pending` is empty, so events delivered before the end are still handled.
    bool ended = false;
    QString error;
};

OnlineOrderNotificationService::OnlineOrderNotificationService(OnlineOrderNotifierDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)) {}

OnlineOrderNotificationService::~OnlineOrderNotificationService() {
    scope_.end();
    ++run_;
    if (reader_ && reader_->stream) {
        // Disconnected first, because close() emits finished at once and its handler would use
        // this object during destruction.
        reader_->stream->disconnect(this);
        reader_->stream->close();
    }
    reader_.reset();
}

QUrl OnlineOrderNotificationService::defaultSound() {
    return QUrl::fromLocalFile(QDir(assetsDirectory()).filePath(QStringLiteral("sounds/order-notification.wav")));
}

OnlineOrderNotifierDeps OnlineOrderNotificationService::appDeps(AppContext& app) {
    POSServerService& server = app.server();
    auto orders = std::make_shared<PosOrders>(server);
    // Only the list is used here, which needs no staff or shift.
    auto online = std::make_shared<PosOnlineOrders>(server, *orders, OnlineAcceptSession{});
    const ServerAuthHooks hooks = app.auth().serverHooks();
    OnlineOrderNotifierDeps deps;
    // Both pointers are captured so that the PosOrders which `online` was built on lives as long
    // as the callback.
    deps.listOrders = [orders, online](QString status) { return online->list(std::move(status)); };
    deps.ensureFreshAccessToken = hooks.ensureFreshAccessToken;
    deps.accessToken = hooks.currentAccessToken;
    deps.stream.origin = app.options().serverOrigin;
    // A borrowed pointer: the platform's player must outlive the service.
    deps.sound = &app.platform().soundPlayer();
    deps.soundSource = defaultSound();
    return deps;
}

void OnlineOrderNotificationService::debug(const QString& line) const {
    if (deps_.debug)
        deps_.debug(line);
    else
        qDebug().noquote() << line;
}

void OnlineOrderNotificationService::start() {
    if (running_) return;
    running_ = true;
    // A start right after a stop is fine while the old loop is still suspended, since that loop
    // holds a smaller run number.
    const quint64 run = ++run_;
    tracker_ = std::make_unique<OnlineOrderArrivalTracker>();
    scope_.start([this, run] { return runLoop(run); });
}

void OnlineOrderNotificationService::stop() {
    running_ = false;
    // Must come before the wakes below, so that the resumed loop finds its run outdated and
    // returns instead of reconnecting.
    ++run_;
    if (reader_) {
        // The local pointer keeps the reader alive while close() runs the finished handler, which
        // writes to it through a raw pointer.
        std::shared_ptr<Reader> reader = std::move(reader_);
        if (reader->stream) reader->stream->close();  // ends the wait for the next event
        scope_.wake({reader.get(), kEventWait});
    }
    scope_.cancel({this, kPauseWait});
}

void OnlineOrderNotificationService::bumpRevision() {
    ++revision_;
    emit revisionChanged(revision_);
}

void OnlineOrderNotificationService::playSound(quint64 run) {
    if (!current(run)) return;
    if (!deps_.sound) return;
    if (!deps_.sound->play(deps_.soundSource)) {
        debug(QStringLiteral("Online order sound failed: ") +
              (deps_.sound->hasAudioOutput() ? QStringLiteral("the sound could not be played") : QStringLiteral("no audio output")));
    }
}

// A failure is logged and swallowed, so the loop carries on and the revision stays unchanged; a
// success raises the revision even when the list is the same as before.
QCoro::Task<void> OnlineOrderNotificationService::reconcile(quint64 run) {
    const OwnerAlive self = scope_.watch();
    try {
        QCoro::Task<QList<OnlineOrder>> listing = deps_.listOrders(QStringLiteral("inbox"));
        const QList<OnlineOrder> orders = co_await listing;
        // `self` is tested first because current() reads a member of a service that may be gone
        // after the await.
        if (!self || !current(run)) co_return;
        QStringList pending;
        for (const OnlineOrder& o : orders) {
            if (o.status == QStringLiteral("pending")) pending << o.onlineOrderId;
        }
        if (tracker_ && tracker_->observe(pending)) playSound(run);
        bumpRevision();
    } catch (const std::exception& e) {
        if (self && current(run)) debug(QStringLiteral("Online order reconciliation failed: ") + failureText(e));
    }
}

// The id is recorded here, so a later reconcile listing the same order stays silent. Unlike
// observe(), this path can ring before the tracker is seeded. The revision rises for every order
// event, whatever its status or id.
void OnlineOrderNotificationService::handleOrderEvent(quint64 run, const OnlineOrderStreamEvent& event) {
    const QString id = event.orderId.value_or(QString());
    if (event.status.value_or(QString()) == QStringLiteral("pending") && !id.isEmpty() && tracker_ && tracker_->add(id))
        playSound(run);
    bumpRevision();
}

QCoro::Task<void> OnlineOrderNotificationService::runLoop(quint64 run) {
    const OwnerAlive self = scope_.watch();
    ++activeLoops_;
    // The destructor lowers the count on every way out of the coroutine, and skips it when the
    // service, which holds the counter, no longer exists.
    struct Count {
        OwnerAlive self;
        int* loops;
        ~Count() {
            if (self) --*loops;
        }
    } count{self, &activeLoops_};

    // Done before the stream opens, so orders already waiting are learned silently.
    co_await reconcile(run);
    if (!self || !current(run)) co_return;
    std::chrono::milliseconds backoff{1000};

    for (;;) {
        // Open the stream, after making sure the staff token is fresh.
        auto reader = std::make_shared<Reader>();
        reader_ = reader;
        bool fresh = false;
        try {
            if (deps_.ensureFreshAccessToken) {
                QCoro::Task<bool> ensuring = deps_.ensureFreshAccessToken();
                fresh = co_await ensuring;
            }
        } catch (const std::exception&) {
            // A failed refresh is treated like a missing token: the reader ends at once and the
            // loop retries after the usual pause.
            fresh = false;
        }
        if (!self || !current(run)) co_return;
        const QString token = fresh && deps_.accessToken ? deps_.accessToken() : QString();
        if (token.isEmpty()) {
            reader->ended = true;
            reader->error = QStringLiteral("POS session unavailable");
        } else {
            reader->stream = std::make_unique<OnlineOrderStream>(deps_.stream);
            // The handlers take a raw pointer because the reader owns the stream they are
            // connected to; a shared pointer held in the connection would make the reader keep
            // itself alive.
            Reader* raw = reader.get();
            connect(reader->stream.get(), &OnlineOrderStream::event, this, [this, raw](const OnlineOrderStreamEvent& e) {
                raw->pending.push_back(e);
                scope_.wake({raw, kEventWait});
            });
            connect(reader->stream.get(), &OnlineOrderStream::finished, this, [this, raw](const QString& error) {
                raw->ended = true;
                raw->error = error;
                scope_.wake({raw, kEventWait});
            });
            reader->stream->open(token);
        }

        // Events one at a time, strictly in order: a reconcile is awaited before the next one.
        for (;;) {
            if (!reader->pending.empty()) {
                const OnlineOrderStreamEvent event = reader->pending.front();
                reader->pending.pop_front();
                if (event.eventType == QStringLiteral("sync")) {
                    co_await reconcile(run);
                    if (!self || !current(run)) co_return;
                } else if (event.eventType == QStringLiteral("order")) {
                    handleOrderEvent(run, event);
                } else {
                    continue;  // nothing, not even the backoff
                }
                // Only a handled event resets the delay. A server that accepts connections but
                // drops them before sending one keeps facing longer pauses.
                backoff = std::chrono::milliseconds(1000);
                continue;
            }
            if (reader->ended) break;
            // Both conditions were checked just above with no await in between, so an event or end
            // already recorded is not slept through.
            const WaitOutcome outcome = co_await scope_.wait({reader.get(), kEventWait});
            if (!self || !current(run) || outcome == WaitOutcome::Cancelled) co_return;
        }
        if (!reader->error.isEmpty()) debug(QStringLiteral("Online order stream disconnected: ") + reader->error);
        if (reader_ == reader) reader_.reset();
        if (reader->stream) {
            reader->stream->disconnect(this);
            reader->stream->close();
        }

        // The clamp also bounds an injected jitter; with a back-off of 4000 and a jitter of 250
        // the pause is 4250 ms.
        const int jitter = std::clamp(deps_.jitterMs ? deps_.jitterMs() : static_cast<int>(QRandomGenerator::global()->bounded(500)), 0, 499);
        const std::chrono::milliseconds pause = backoff + std::chrono::milliseconds(jitter);
        if (deps_.wait) {
            QCoro::Task<void> waiting = deps_.wait(pause);
            co_await waiting;
        } else {
            co_await scope_.wait({this, kPauseWait}, pause);
        }
        if (!self || !current(run)) co_return;
        // Doubling 16000 gives 32000, cut to 30000. Jitter is added after this cap, so the longest
        // pause is 30499 ms.
        backoff = std::min<std::chrono::milliseconds>(backoff * 2, kMaxBackoff);
    }
}

}  // namespace kelvora::app
