#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "db/database.h"
#include "db/group_commit.h"
#include "test_support.h"

using namespace kelvora::server::db;

namespace {

int CountCommits(void* counter) {
    ++*static_cast<std::atomic<int>*>(counter);
    return 0;  // let it commit
}

// Units queued while the test holds the writer connection; released together they form one batch.
struct HeldBatch {
    kelvora::test::TempDir dir;
    std::string path = (dir.path() / "pos.db").string();
    std::unique_ptr<Database> writer = Database::Open(path);
    GroupCommit commits{*writer};
    std::atomic<int> commitCount{0};

    HeldBatch() {
        writer->exec("CREATE TABLE t (id TEXT PRIMARY KEY, v INTEGER)");
        sqlite3_commit_hook(writer->handle(), CountCommits, &commitCount);
    }
    ~HeldBatch() { sqlite3_commit_hook(writer->handle(), nullptr, nullptr); }

    // Waits until `n` units are queued (their leader waits for the connection the test holds).
    void WaitQueued(size_t n) {
        for (int spins = 0; commits.Waiting() < n && spins < 5000; ++spins) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    bool SeenByAnotherConnection(const std::string& id) {
        auto reader = Database::OpenReadOnly(path);
        return reader->queryOne("SELECT 1 FROM t WHERE id = ?", {Text(id)}).has_value();
    }
};

}  // namespace

// Five requests share one commit; the third writes a row and then fails on a duplicate key: its own
// row is undone, its caller gets its own error, and the other four are kept. Every caller, also
// those whose unit another thread wrote, returns only when its row is on disk for everyone.
TEST(GroupCommit, UnitsShareOneCommitAndAFailureUndoesOnlyItsOwnWork) {
    HeldBatch b;
    constexpr int kUnits = 5;
    std::vector<std::function<void()>> units, afterwards;
    std::vector<std::optional<std::string>> errors(kUnits);
    std::vector<int> visibleOnReturn(kUnits, -1);
    for (int i = 0; i < kUnits; ++i) {
        const std::string id = "o" + std::to_string(i);
        units.push_back([&b, id, i] {
            b.writer->execute("INSERT INTO t VALUES (?, ?)", {Text(id), Int(i)});
            if (i == 2) b.writer->execute("INSERT INTO t VALUES (?, ?)", {Text(id), Int(99)});
        });
        afterwards.push_back([&, id, i] { visibleOnReturn[i] = b.SeenByAnotherConnection(id) ? 1 : 0; });
    }
    std::vector<std::thread> callers;
    {
        auto held = b.writer->lock();
        for (int i = 0; i < kUnits; ++i) {
            callers.emplace_back([&, i] {
                try {
                    b.commits.Run(units[i]);
                } catch (const SqlError& e) {
                    errors[i] = e.isUnique() ? "unique" : e.what();
                }
                afterwards[i]();
            });
        }
        b.WaitQueued(kUnits);
        ASSERT_EQ(b.commits.Waiting(), static_cast<size_t>(kUnits));
        b.commitCount = 0;
    }
    for (auto& c : callers) c.join();

    EXPECT_EQ(b.commitCount.load(), 1);
    for (int i = 0; i < kUnits; ++i) {
        SCOPED_TRACE(i);
        if (i == 2) {
            EXPECT_EQ(errors[i], std::optional<std::string>("unique"));
            EXPECT_EQ(visibleOnReturn[i], 0);
        } else {
            EXPECT_EQ(errors[i], std::nullopt);
            EXPECT_EQ(visibleOnReturn[i], 1);
        }
    }
    EXPECT_EQ(std::get<int64_t>(*b.writer->scalar("SELECT COUNT(*) FROM t")), kUnits - 1);
}

// A failure that ends the whole transaction takes the batch's earlier units with it: they are
// reported failed, never done, and the units after it are written in a transaction of their own.
TEST(GroupCommit, AUnitThatEndsTheTransactionFailsTheEarlierUnitsAndTheLaterOnesStillCommit) {
    HeldBatch b;
    std::atomic<int> order{0};
    std::vector<int> ranAs(3, -1);
    std::vector<int> failed(3, 0);  // one word a caller: the callers set theirs at the same time
    std::vector<std::function<void()>> units = {
        [&] {
            ranAs[0] = order++;
            b.writer->execute("INSERT INTO t VALUES ('a', 1)");
        },
        [&] {
            ranAs[1] = order++;
            b.writer->execute("INSERT INTO t VALUES ('b', 2)");
            b.writer->exec("ROLLBACK");  // what a full disk or an I/O error can do to a transaction
        },
        [&] {
            ranAs[2] = order++;
            b.writer->execute("INSERT INTO t VALUES ('c', 3)");
        },
    };
    std::vector<std::thread> callers;
    {
        auto held = b.writer->lock();
        for (int i = 0; i < 3; ++i) {
            callers.emplace_back([&, i] {
                try {
                    b.commits.Run(units[i]);
                } catch (const std::exception&) {
                    failed[i] = 1;
                }
            });
            // Queued one after the other, so that they run in this order.
            b.WaitQueued(i + 1);
        }
        ASSERT_EQ(b.commits.Waiting(), 3u);
    }
    for (auto& c : callers) c.join();
    EXPECT_EQ(ranAs, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(failed, (std::vector<int>{1, 1, 0}));
    auto rows = b.writer->query("SELECT id FROM t ORDER BY id");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text("id"), "c");
}

// A unit that asks for a shared commit again is part of its own unit instead of waiting for a batch
// that waits for it.
TEST(GroupCommit, AUnitThatAsksAgainRunsInItsOwnUnit) {
    HeldBatch b;
    bool seenInside = true;
    b.commits.Run([&] {
        b.commits.Run([&] { b.writer->execute("INSERT INTO t VALUES ('x', 1)"); });
        EXPECT_THROW(b.commits.Run([&] {
            b.writer->execute("INSERT INTO t VALUES ('y', 2)");
            throw std::runtime_error("refused");
        }),
                     std::runtime_error);
        seenInside = b.SeenByAnotherConnection("x");  // not before the unit's commit
    });
    EXPECT_FALSE(seenInside);
    EXPECT_TRUE(b.SeenByAnotherConnection("x"));
    EXPECT_FALSE(b.SeenByAnotherConnection("y"));
}
