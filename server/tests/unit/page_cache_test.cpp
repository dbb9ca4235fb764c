#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "db/database.h"
#include "db/page_cache.h"
#include "test_support.h"
#include "util/uuid.h"

using namespace kelvora::server::db;

namespace {

// A file database shaped like the order tables: random text keys, a second index, rows of a few
// hundred bytes, so that inserts split and reorder pages all over the tree.
std::unique_ptr<Database> OpenStore(const kelvora::test::TempDir& dir) {
    if (!InstallPageCacheLayer()) return nullptr;  // SQLite was in use before this test
    auto db = Database::Open((dir.path() / "pos.db").string());
    db->exec("CREATE TABLE lines (id TEXT PRIMARY KEY, sku TEXT NOT NULL, body TEXT NOT NULL)");
    db->exec("CREATE INDEX idx_lines_sku ON lines (sku)");
    return db;
}

void Insert(Database& db, const std::string& id, const std::string& body) {
    db.execute("INSERT INTO lines (id, sku, body) VALUES (?, ?, ?)", {Text(id), Text(id.substr(0, 8)), Text(body)});
}

}  // namespace

// The commits of ordinary writes have no page past the end of the file to drop, and the layer
// answers them without a sweep of SQLite's cache.
TEST(PageCache, CommitsOfRandomKeyInsertsSweepNothing) {
    kelvora::test::TempDir dir;
    auto db = OpenStore(dir);
    if (!db) GTEST_SKIP() << "SQLite was initialised before the layer could be put in place";
    for (int t = 0; t < 40; ++t) {  // grows the tree to several levels first
        Transaction tx(*db);
        for (int i = 0; i < 50; ++i) Insert(*db, kelvora::server::util::NewUUIDv4(), std::string(300, 'a' + t % 26));
        tx.commit();
    }
    const PageCacheDrops before = PageCacheDropCounts();
    for (int t = 0; t < 100; ++t) {
        Transaction tx(*db);
        Insert(*db, kelvora::server::util::NewUUIDv4(), std::string(300, 'z'));
        tx.commit();
    }
    const PageCacheDrops after = PageCacheDropCounts();
    EXPECT_GE(after.answered - before.answered, 100u);
    EXPECT_EQ(after.passedOn, before.passedOn);
    EXPECT_EQ(std::get<int64_t>(*db->scalar("SELECT COUNT(*) FROM lines")), 40 * 50 + 100);
}

// Pages that a rolled-back write added past the end of the file really leave the cache: the
// next write that grows the file again reads its own rows back, not the undone ones. A random mix
// of inserts, deletes and rollbacks (whole transactions and savepoints) ends with exactly the rows
// of a model kept beside it, and an intact file.
TEST(PageCache, RolledBackGrowthLeavesNoPageBehindAndTheFileStaysIntact) {
    kelvora::test::TempDir dir;
    auto db = OpenStore(dir);
    if (!db) GTEST_SKIP() << "SQLite was initialised before the layer could be put in place";
    std::map<std::string, std::string> model;
    std::mt19937 rng(7);
    const PageCacheDrops before = PageCacheDropCounts();
    for (int round = 0; round < 120; ++round) {
        const bool keep = rng() % 3 != 0;
        std::map<std::string, std::string> next = model;
        {
            Transaction tx(*db);
            const int n = 1 + static_cast<int>(rng() % 60);
            for (int i = 0; i < n; ++i) {
                const std::string id = kelvora::server::util::NewUUIDv4();
                const std::string body(100 + rng() % 900, static_cast<char>('a' + round % 26));
                Insert(*db, id, body);
                next[id] = body;
            }
            if (!next.empty() && rng() % 2 == 0) {  // a delete in a savepoint that may be undone
                Transaction inner(*db);
                auto victim = next.begin();
                std::advance(victim, rng() % next.size());
                db->execute("DELETE FROM lines WHERE id = ?", {Text(victim->first)});
                if (rng() % 2 == 0) {
                    inner.commit();
                    next.erase(victim);
                }
            }
            if (keep) tx.commit();
        }
        if (keep) model = std::move(next);
    }
    EXPECT_GT(PageCacheDropCounts().passedOn, before.passedOn);  // the rollbacks' drops went through

    std::map<std::string, std::string> stored;
    for (const auto& row : db->query("SELECT id, body FROM lines")) stored[row.text("id")] = row.text("body");
    EXPECT_EQ(stored, model);
    EXPECT_EQ(std::get<std::string>(*db->scalar("PRAGMA integrity_check")), "ok");

    // And a fresh connection (a cache of its own) reads the same file.
    db.reset();
    auto again = Database::Open((dir.path() / "pos.db").string());
    EXPECT_EQ(std::get<int64_t>(*again->scalar("SELECT COUNT(*) FROM lines")), static_cast<int64_t>(model.size()));
    EXPECT_EQ(std::get<std::string>(*again->scalar("PRAGMA integrity_check")), "ok");
}
