#include "core/wait_set.h"

#include <QCoroTask>
#include <QtTest>
#include <memory>
#include <optional>

using namespace kelvora::app;
using namespace std::chrono_literals;

namespace {

// One waiter that notes how its wait ended; it starts waiting at once.
QCoro::Task<void> waitOnce(WaitSet& set, WaitSet::Key key, std::optional<std::chrono::milliseconds> limit,
                           std::optional<WaitOutcome>& outcome) {
    outcome = co_await set.wait(key, limit);
}

const int kA = 1;
const int kB = 2;

}  // namespace

class WaitSetTest : public QObject {
    Q_OBJECT

  private slots:
    // A wake ends the waits of its key from the event loop, never inside the call; a time-out
    // ends its wait by itself; a cancel ends its key's waits as Cancelled.
    void eachWaitEndsOnceByItsKeyOrItsLimit() {
        WaitSet set;
        std::optional<WaitOutcome> a1, a2, b, timed, cancelled;
        waitOnce(set, {&set, kA}, std::nullopt, a1);
        waitOnce(set, {&set, kA}, 60s, a2);
        waitOnce(set, {&set, kB}, std::nullopt, b);
        waitOnce(set, {&a1, kA}, 50ms, timed);
        waitOnce(set, {&a1, kB}, std::nullopt, cancelled);
        QCOMPARE(set.pendingCount(), std::size_t(5));

        set.wake({&set, kA});
        QVERIFY(!a1 && !a2);  // not inside the call
        QTRY_COMPARE(a1, std::optional(WaitOutcome::Woken));
        QCOMPARE(a2, std::optional(WaitOutcome::Woken));  // its timer stopped: it never ends twice
        QVERIFY(!b);

        QTRY_COMPARE_WITH_TIMEOUT(timed, std::optional(WaitOutcome::TimedOut), 20000);
        set.cancel({&a1, kB});
        QTRY_COMPARE(cancelled, std::optional(WaitOutcome::Cancelled));
        set.wake({&a1, kB});  // nothing pending under that key any more
        QCOMPARE(set.pendingCount(), std::size_t(1));
        QVERIFY(!b);
        set.wake({&set, kB});
        QTRY_COMPARE(b, std::optional(WaitOutcome::Woken));
        QCOMPARE(set.pendingCount(), std::size_t(0));
    }

    // The set going away resumes every waiter before it is gone, also one woken whose resumption
    // was still queued; a wait begun after the close ends at once. Nothing is left for the event
    // loop afterwards.
    void destroyingTheSetResumesEveryWaiter() {
        std::optional<WaitOutcome> plain, timed, woken, late;
        int after = 0;
        auto set = std::make_unique<WaitSet>();
        waitOnce(*set, {nullptr, kA}, std::nullopt, plain);
        waitOnce(*set, {nullptr, kA}, 10min, timed);
        waitOnce(*set, {nullptr, kB}, std::nullopt, woken);
        // A waiter that, resumed by the close, tries to wait again.
        [](WaitSet& s, std::optional<WaitOutcome>& out, int& count) -> QCoro::Task<void> {
            co_await s.wait({nullptr, kA});
            out = co_await s.wait({nullptr, kA}, 10min);
            ++count;
        }(*set, late, after);
        set->wake({nullptr, kB});
        set.reset();
        QCOMPARE(plain, std::optional(WaitOutcome::Cancelled));
        QCOMPARE(timed, std::optional(WaitOutcome::Cancelled));
        QCOMPARE(woken, std::optional(WaitOutcome::Cancelled));
        QCOMPARE(late, std::optional(WaitOutcome::Cancelled));
        QCOMPARE(after, 1);
        QCoreApplication::processEvents();  // the dropped resumption and timers do nothing
        QCOMPARE(after, 1);
    }
};

QTEST_GUILESS_MAIN(WaitSetTest)
#include "wait_set_test.moc"
