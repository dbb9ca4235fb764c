#include "core/async/task_scope.h"

#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>
#include <atomic>
#include <memory>
#include <optional>
#include <semaphore>

#include "core/net/reply_wait.h"
#include "core/async/work_pool.h"
#include "support/frame_count.h"

using namespace kelvora::app;
using namespace std::chrono_literals;
using kelvora::app::test::FrameMark;
using kelvora::app::test::Frames;

namespace {

// One waiter that notes how its wait ended; it starts waiting at once.
QCoro::Task<void> waitOnce(TaskScope& scope, TaskScope::Key key, std::optional<std::chrono::milliseconds> limit,
                           std::optional<WaitOutcome>& outcome, Frames& frames) {
    const FrameMark mark(frames);
    try {
        outcome = co_await scope.wait(key, limit);
    } catch (const TaskCancelled&) {
        ++frames.unwound;
        throw;
    }
}

// A retry loop as a screen's load has: ask, and after a failure pause and ask again.
QCoro::Task<void> retryForever(Frames& frames, int& attempts) {
    const FrameMark mark(frames);
    try {
        for (;;) {
            ++attempts;
            co_await pauseFor(2s);
        }
    } catch (const TaskCancelled&) {
        ++frames.unwound;
        throw;
    }
}

// A pause that counts the times it ended normally.
QCoro::Task<void> pauseAndCount(Frames& frames, int& ended) {
    const FrameMark mark(frames);
    try {
        co_await pauseFor(10min);
        ++ended;
    } catch (const TaskCancelled&) {
        ++frames.unwound;
        throw;
    }
}

// A request to a server that never answers, waited for by the reply wait of the app's clients.
QCoro::Task<void> askSilentServer(QNetworkAccessManager& network, quint16 port, Frames& frames,
                                  std::optional<QNetworkReply::NetworkError>& error) {
    const FrameMark mark(frames);
    std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port)))));
    QPointer<QNetworkReply> watched(reply.get());
    try {
        auto waiting = waitForReply(watched, 10min);
        co_await std::move(waiting);
    } catch (const TaskCancelled&) {
        error = reply->error();
        ++frames.unwound;
        throw;
    }
}

// Work on the pool that holds on until it is let go; its awaiter is a coroutine of the scope.
QCoro::Task<void> joinWorker(std::shared_ptr<std::binary_semaphore> go, Frames& frames) {
    const FrameMark mark(frames);
    try {
        auto held = onWorkPool([go] {
            go->acquire();
            return std::make_unique<QByteArray>(1 << 20, 'x');  // a large result, let go on the worker
        });
        co_await std::move(held);
    } catch (const TaskCancelled&) {
        ++frames.unwound;
        throw;
    }
}

const int kA = 1;
const int kB = 2;

}  // namespace

class TaskScopeTest : public QObject {
    Q_OBJECT

  private slots:
    // A wake ends the waits of its key from the event loop, never inside the call; a time-out
    // ends its wait by itself; a cancel ends its key's waits as Cancelled.
    void eachWaitEndsOnceByItsKeyOrItsLimit() {
        TaskScope scope;
        Frames frames;
        std::optional<WaitOutcome> a1, a2, b, timed, cancelled;
        waitOnce(scope, {&scope, kA}, std::nullopt, a1, frames);
        waitOnce(scope, {&scope, kA}, 60s, a2, frames);
        waitOnce(scope, {&scope, kB}, std::nullopt, b, frames);
        waitOnce(scope, {&a1, kA}, 50ms, timed, frames);
        waitOnce(scope, {&a1, kB}, std::nullopt, cancelled, frames);
        QCOMPARE(scope.pendingCount(), std::size_t(5));

        scope.wake({&scope, kA});
        QVERIFY(!a1 && !a2);  // not inside the call
        QTRY_COMPARE(a1, std::optional(WaitOutcome::Woken));
        QCOMPARE(a2, std::optional(WaitOutcome::Woken));  // its timer stopped: it never ends twice
        QVERIFY(!b);

        QTRY_COMPARE_WITH_TIMEOUT(timed, std::optional(WaitOutcome::TimedOut), 20000);
        scope.cancel({&a1, kB});
        QTRY_COMPARE(cancelled, std::optional(WaitOutcome::Cancelled));
        scope.wake({&a1, kB});  // nothing pending under that key any more
        QCOMPARE(scope.pendingCount(), std::size_t(1));
        QVERIFY(!b);
        scope.wake({&scope, kB});
        QTRY_COMPARE(b, std::optional(WaitOutcome::Woken));
        QCOMPARE(scope.pendingCount(), std::size_t(0));
        QCOMPARE(frames.live, 0);
        QCOMPARE(frames.unwound, 0);
    }

    // The owner going away ends every wait of its scope before it is gone, also one woken whose
    // resumption was still queued: a keyed wait ends as Cancelled (its coroutine sees its owner
    // gone and returns), a pause raises TaskCancelled, and so does any wait begun afterwards.
    // Nothing is left for the event loop afterwards.
    void endingTheScopeEndsEveryWait() {
        Frames frames;
        std::optional<WaitOutcome> plain, timed, woken, late;
        int after = 0;
        auto scope = std::make_unique<TaskScope>();
        const OwnerAlive owner = scope->watch();
        waitOnce(*scope, {nullptr, kA}, std::nullopt, plain, frames);
        waitOnce(*scope, {nullptr, kA}, 10min, timed, frames);
        waitOnce(*scope, {nullptr, kB}, std::nullopt, woken, frames);
        scope->start([&] { return pauseAndCount(frames, after); });
        // A waiter that, its wait ended, tries to pause.
        [](TaskScope& s, std::optional<WaitOutcome>& out, int& count, Frames& f) -> QCoro::Task<void> {
            const FrameMark mark(f);
            out = co_await s.wait({nullptr, kA});
            ++count;
            try {
                co_await s.sleep(10min);  // raises at once: the scope has ended
            } catch (const TaskCancelled&) {
                ++f.unwound;
                throw;
            }
            ++count;
        }(*scope, late, after, frames);
        scope->wake({nullptr, kB});
        QCOMPARE(frames.live, 5);
        QVERIFY(owner);
        scope.reset();
        QVERIFY(!owner);
        QCOMPARE(frames.live, 0);
        QCOMPARE(plain, std::optional(WaitOutcome::Cancelled));
        QCOMPARE(timed, std::optional(WaitOutcome::Cancelled));
        QCOMPARE(woken, std::optional(WaitOutcome::Cancelled));
        QCOMPARE(late, std::optional(WaitOutcome::Cancelled));
        QCOMPARE(frames.unwound, 2);  // the pauses
        QCOMPARE(after, 1);
        QCoreApplication::processEvents();  // the dropped resumption and timers do nothing
        QCOMPARE(after, 1);
    }

    // Closed while its owner lives (the app quits), a scope ends keyed waits by TaskCancelled too,
    // so that no owner's loop goes on.
    void closingTheScopeRaisesInEveryWait() {
        Frames frames;
        std::optional<WaitOutcome> keyed;
        TaskScope scope;
        waitOnce(scope, {nullptr, kA}, 10min, keyed, frames);
        scope.close();
        QCOMPARE(frames.live, 0);
        QCOMPARE(frames.unwound, 1);
        QVERIFY(!keyed);
        waitOnce(scope, {nullptr, kA}, 10min, keyed, frames);  // begun after: raises at once
        QCOMPARE(frames.unwound, 2);
        QCOMPARE(scope.pendingCount(), std::size_t(0));
    }

    // Work started in a scope waits there however deep its waits are: a retry's pause inside a
    // helper, a request under way, a worker's result. Ending the scope stops the pause, aborts the
    // request and stops waiting for the worker, which lets its result go when it is done; nothing
    // of the work is left.
    void startedWorkEndsWithItsScopeAtEveryKindOfWait() {
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        QNetworkAccessManager network;
        Frames frames;
        int attempts = 0;
        std::optional<QNetworkReply::NetworkError> error;
        auto go = std::make_shared<std::binary_semaphore>(0);

        auto scope = std::make_unique<TaskScope>();
        scope->start([&] { return retryForever(frames, attempts); });
        scope->start([&] { return askSilentServer(network, silent.serverPort(), frames, error); });
        scope->start([&] { return joinWorker(go, frames); });
        QVERIFY(silent.waitForNewConnection(30000));  // the request is under way
        QCOMPARE(frames.live, 3);
        QCOMPARE(scope->pendingCount(), std::size_t(3));
        QCOMPARE(attempts, 1);

        scope.reset();
        QCOMPARE(frames.live, 0);
        QCOMPARE(frames.unwound, 3);
        QCOMPARE(error, std::optional(QNetworkReply::OperationCanceledError));
        QCOMPARE(attempts, 1);
        go->release();
        workPool().waitForDone();
        QCoreApplication::processEvents();  // the worker's wake-up finds nobody waiting
        QCOMPARE(TaskScope::pendingEverywhere(), std::size_t(0));
    }

    // Waits resumed by their scope make it current again, so that what the work awaits next
    // belongs to the same scope; outside any work the process's scope is current.
    void resumedWorkIsInItsScopeAgain() {
        TaskScope scope;
        TaskScope* seen = nullptr;
        bool done = false;
        // The work is a coroutine of its own: a lambda's captures would be gone once start() returns.
        const auto work = [](TaskScope** seenIn, bool* ended) -> QCoro::Task<void> {
            co_await TaskScope::current().sleep(1ms);
            *seenIn = &TaskScope::current();
            *ended = true;
        };
        scope.start([&] { return work(&seen, &done); });
        QVERIFY(&TaskScope::current() != &scope);
        QTRY_VERIFY(done);
        QCOMPARE(seen, &scope);
    }

    // Quitting closes every scope there is: their work ends, and none begins afterwards. A scope
    // made after the close is open.
    void closeAllEndsTheWorkOfEveryScopeAndTakesNoNew() {
        Frames frames;
        int attemptsA = 0, attemptsB = 0, later = 0;
        TaskScope a;
        auto b = std::make_unique<TaskScope>();
        a.start([&] { return retryForever(frames, attemptsA); });
        b->start([&] { return retryForever(frames, attemptsB); });
        QCOMPARE(TaskScope::pendingEverywhere(), std::size_t(2));

        TaskScope::closeAll();
        QCOMPARE(frames.live, 0);
        QCOMPARE(TaskScope::pendingEverywhere(), std::size_t(0));
        QVERIFY(a.isClosed() && b->isClosed());
        a.start([&] { return retryForever(frames, later); });
        QCOMPARE(later, 0);
        b.reset();

        TaskScope fresh;
        QVERIFY(!fresh.isClosed());
        fresh.start([&] { return retryForever(frames, later); });
        QCOMPARE(later, 1);
        QCOMPARE(fresh.pendingCount(), std::size_t(1));
    }
};

QTEST_GUILESS_MAIN(TaskScopeTest)
#include "task_scope_test.moc"
