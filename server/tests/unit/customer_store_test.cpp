// The customer store and its wallet ledger, and the customer service's checks, on a migrated
// database file.
#include <gtest/gtest.h>

#include <limits>

#include "db/database.h"
#include "db/migration.h"
#include "repository/customer_repository.h"
#include "service/customer_service.h"
#include "test_support.h"
#include "util/error.h"
#include "util/stored_time.h"
#include "util/time_text.h"

using namespace kelvora::server;
using model::Customer;

namespace {

// Each test starts with a new fixture: a database file brought to the current schema and a
// repository on that same connection. Tests change data through the repository, then check both
// the object it hands back and the rows in customers and balance_entries, read with plain SQL, so
// a balance that parts from its ledger line shows up. Because the connection is shared, settings
// and rows planted with SQL count from the repository's next call. The final test puts the service
// on top of the repository, to show which input is refused or trimmed before it is stored.
constexpr int64_t kStore = 7;
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
// The magnitude of kMin is one more than kMax, so negating it overflows. Cases with kMin therefore
// catch a wallet check that flips the sign of a debit before comparing it.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

class CustomerStore : public ::testing::Test {
  protected:
    // Migration creates the tables that the repository and the tests' own SQL use, so it comes
    // before any of them. Tests rely on starting without customers or ledger lines: some count
    // whole tables.
    void SetUp() override {
        db = db::Database::Open((dir.path() / "pos.db").string());
        db::CheckVersionAndMigrate(*db);
        repo = std::make_unique<repository::SqlCustomerRepository>(*db);
    }

    // The opening amount goes in only as an argument; c.balance is left alone. The repository
    // fills in c, so the returned copy carries the id that later calls need. A refused insert
    // throws through to the test.
    Customer Add(const std::string& name, int64_t opening = 0, std::optional<std::string> phone = std::nullopt,
                 int64_t store = kStore) {
        Customer c;
        c.licenseId = store;
        c.name = name;
        c.phone = std::move(phone);
        repo->CreateWithOpeningBalance(c, opening);
        return c;
    }

    // An upsert, so it works whether or not the setting has a row. Tests of the default need the
    // row to be absent, not empty.
    void SetCreditSales(const std::string& value) {
        db->execute("INSERT INTO configs (key, value) VALUES ('allow_credit_sales', ?) "
                    "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                    {db::Text(value)});
    }

    // Gives the first column of the first row as text, so counts are compared with strings such as
    // "1". No row gives "", which makes a missing ledger line fail a comparison instead of
    // crashing the test.
    std::string Scalar(const std::string& sql, const std::vector<db::Value>& params = {}) {
        auto row = db->queryOne(sql, params);
        return row ? row->text(row->names().front()) : "";
    }

    // Members are destroyed in reverse order: the repository goes before the database it refers
    // to, and the connection closes before the directory object is destroyed.
    kelvora::test::TempDir dir;
    std::unique_ptr<db::Database> db;
    std::unique_ptr<repository::SqlCustomerRepository> repo;
};

TEST_F(CustomerStore, CreateFillsDefaultsAndOpeningBalanceWritesOneLine) {
    Customer plain;
    plain.licenseId = kStore;
    plain.name = "Ann";
    repo->Create(plain);
    EXPECT_EQ(plain.id.size(), 36u);
    EXPECT_EQ(plain.customerType, "regular");
    EXPECT_FALSE(plain.createdAt.empty());
    EXPECT_EQ(repo->GetByID(plain.id).customerType, "regular");

    Customer opened = Add("Bo", 123450);
    EXPECT_EQ(repo->GetByID(opened.id).balance, 123450);
    EXPECT_EQ(Scalar("SELECT kind || ' ' || amount || ' ' || balance_after FROM balance_entries WHERE customer_id = ?",
                     {db::Text(opened.id)}),
              "opening 123450 123450");

    Add("Zero", 0);
    // The query above reads just one row, so this total is what proves a single line for Bo, and
    // none for Create or for an opening balance of zero.
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM balance_entries"), "1");
    Customer negative;
    negative.licenseId = kStore;
    negative.name = "Neg";
    try {
        repo->CreateWithOpeningBalance(negative, -1);
        ADD_FAILURE() << "stored";
    } catch (const InvalidError& e) {
        EXPECT_STREQ(e.what(), "opening balance cannot be negative");
    }
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM customers WHERE name = 'Neg'"), "0");

    // Phones stay taken by deleted customers.
    Customer first = Add("Phone 1", 0, "+97150");
    // Delete keeps the row and sets deleted_at, so the UNIQUE constraint on phone still sees this
    // number.
    repo->Delete(first.id, kStore);
    try {
        // The opening of 500 matters: an opening of 0 writes no ledger line anyway, and the count
        // below would then say nothing about the rollback.
        Add("Phone 2", 500, "+97150");
        ADD_FAILURE() << "stored";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "UNIQUE constraint failed: customers.phone");
    }
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM balance_entries"), "1");  // the opening line rolled back
}

TEST_F(CustomerStore, WalletRuleGuardsDebitsAndTheInt64Range) {
    // Without credit sales a debit may empty the wallet but not pass zero: 100 - 100 = 0 is
    // booked, 100 - 101 = -1 is refused. The setting is trimmed and read without case, so " TRUE "
    // allows it, while "yes" and "1" do not. The range is checked apart from that: 1 + kMax does
    // not fit, but 0 + kMax and 0 + kMin land exactly on the ends and are kept.
    struct Case {
        const char* name;
        int64_t start;
        std::optional<std::string> creditSales;  // the setting, when present
        int64_t amount;
        std::optional<int64_t> balanceAfter;  // nothing: refused
        std::string error;
    } cases[] = {
        {"debit equal to the balance", 100, std::nullopt, -100, 0, ""},
        {"one unit more", 100, std::nullopt, -101, std::nullopt, repository::kInsufficientWalletBalance},
        {"credit sales allowed", 100, " TRUE ", -101, -1, ""},
        {"yes does not allow", 100, "yes", -101, std::nullopt, repository::kInsufficientWalletBalance},
        {"1 does not allow", 100, "1", -101, std::nullopt, repository::kInsufficientWalletBalance},
        {"credit", 0, std::nullopt, 500, 500, ""},
        {"credit past the top", 1, std::nullopt, kMax, std::nullopt, repository::kCustomerBalanceTooLarge},
        {"credit to the top", 0, std::nullopt, kMax, kMax, ""},
        {"lowest debit without credit sales", 100, std::nullopt, kMin, std::nullopt,
         repository::kInsufficientWalletBalance},
        {"debit past the bottom", 0, "true", kMin, kMin, ""},
        {"zero is a credit line", 5, std::nullopt, 0, 5, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one database, so a setting left by the case before would decide this
        // one.
        db->execute("DELETE FROM configs WHERE key = 'allow_credit_sales'");
        if (c.creditSales) SetCreditSales(*c.creditSales);
        // A new customer per case keeps the ledger lines apart. A start above zero books its own
        // opening line, which the queries below leave out.
        Customer cust = Add(c.name, c.start);
        const std::string lines = "SELECT COUNT(*) FROM balance_entries WHERE customer_id = ? AND kind <> 'opening'";
        if (c.balanceAfter) {
            Customer after = repo->AdjustBalance(cust.id, kStore, c.amount);
            EXPECT_EQ(after.balance, *c.balanceAfter);
            // The kind follows the sign of the amount, and the amount is stored with its sign: 100
            // changed by -101 reads "payment -101 -1", and 5 changed by 0 reads "credit 0 5".
            EXPECT_EQ(Scalar("SELECT kind || ' ' || amount || ' ' || balance_after FROM balance_entries "
                             "WHERE customer_id = ? AND kind <> 'opening'",
                             {db::Text(cust.id)}),
                      std::string(c.amount < 0 ? "payment " : "credit ") + std::to_string(c.amount) + " " +
                          std::to_string(*c.balanceAfter));
        } else {
            try {
                repo->AdjustBalance(cust.id, kStore, c.amount);
                ADD_FAILURE() << "changed";
            } catch (const InvalidError& e) {
                EXPECT_EQ(e.what(), c.error);
            }
            // A refusal must leave both halves untouched: the balance and the ledger.
            EXPECT_EQ(repo->GetByID(cust.id).balance, c.start);
            EXPECT_EQ(Scalar(lines, {db::Text(cust.id)}), "0");
        }
    }
    // A debit past the bottom with credit sales on.
    SetCreditSales("true");
    Customer low = Add("low");
    // An opening balance cannot be negative, so a debit brings the customer to -5. From there kMin
    // would land five below the lowest int64_t.
    repo->AdjustBalance(low.id, kStore, -5);
    EXPECT_THROW(repo->AdjustBalance(low.id, kStore, kMin), repository::CustomerBalanceTooLargeError);
    // Another store's customer, or a deleted one, is not found.
    EXPECT_THROW(repo->AdjustBalance(low.id, kStore + 1, 5), NotFoundError);
    repo->Delete(low.id, kStore);
    EXPECT_THROW(repo->AdjustBalance(low.id, kStore, 5), NotFoundError);
}

TEST_F(CustomerStore, EntryIdsAreUniqueAndChangesJoinTheCallersTransaction) {
    Customer c = Add("Ann", 1000);
    repo->AdjustBalanceWithEntryID(c.id, kStore, -300, "order-payment:p1");
    // The entry id is unique, so booking the same payment twice fails, and the balance change
    // fails with it: 1000 - 300 stays 700 and does not become 400.
    EXPECT_THROW(repo->AdjustBalanceWithEntryID(c.id, kStore, -300, "order-payment:p1"), db::SqlError);
    EXPECT_EQ(repo->GetByID(c.id).balance, 700);

    {  // A payment that fails after booking its wallet debit leaves nothing behind.
        db::Transaction payment(*db);
        repo->AdjustBalanceWithEntryID(c.id, kStore, -200, "order-payment:p2");
        // The read runs on the connection that holds the open transaction, so it sees 700 - 200
        // before anything is committed. Leaving the block without a commit undoes it.
        EXPECT_EQ(repo->GetByID(c.id).balance, 500);
    }
    EXPECT_EQ(repo->GetByID(c.id).balance, 700);
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM balance_entries WHERE id = 'order-payment:p2'"), "0");
}

TEST_F(CustomerStore, ChangeTimesMoveStrictlyForward) {
    Customer c = Add("Ann");
    // A stored time far ahead (a clock that went back): each change adds one millisecond.
    const std::string ahead = "2200-01-01 00:00:00.5+00:00";
    // Set with SQL, because the repository would write a change time of its own.
    db->execute("UPDATE customers SET updated_at = ? WHERE id = ?", {db::Text(ahead), db::Text(c.id)});
    Customer a = repo->AdjustBalance(c.id, kStore, 1);
    Customer b = repo->AdjustBalance(c.id, kStore, 1);
    // Works on milliseconds since the epoch, so times written with different numbers of fraction
    // digits can be subtracted.
    auto ms = [](const std::string& t) {
        return std::chrono::floor<std::chrono::milliseconds>(*timetext::ParseStoredTime(t)).time_since_epoch().count();
    };
    // From .500 the two adjustments give .501 and .502, the update .503 and the deletion .504.
    // Update and Delete follow the same rule as the wallet.
    EXPECT_EQ(ms(a.updatedAt) - ms(ahead), 1);
    EXPECT_EQ(ms(b.updatedAt) - ms(a.updatedAt), 1);
    b.name = "Ann B";
    repo->Update(b);
    EXPECT_EQ(ms(b.updatedAt) - ms(a.updatedAt), 2);
    repo->Delete(c.id, kStore);
    EXPECT_EQ(ms(Scalar("SELECT deleted_at FROM customers WHERE id = ?", {db::Text(c.id)})) - ms(b.updatedAt), 1);

    // From an earlier stored time the change time is now.
    EXPECT_GE(ms(repository::NextCustomerSyncTime("2001-01-01 00:00:00+00:00")),
              ms(timetext::NowStorage()) - 1000);
}

TEST_F(CustomerStore, UpdateWritesOnlyTheEditableColumns) {
    Customer c = Add("Ann", 900, "+1");
    // Changed behind the repository after c was filled, so the copy edited below holds old points
    // as well as a wrong balance.
    db->execute("UPDATE customers SET loyalty_points = 4 WHERE id = ?", {db::Text(c.id)});
    Customer edit = c;
    edit.balance = 0;  // a stale dialog's balance
    edit.name = "Ann Lee";
    edit.phone.reset();
    edit.email = "ann@example.com";
    // Update leaves balance and points in the row as they are and loads them back into edit, so
    // the caller ends up with 900 and 4 instead of what it sent. The phone that was reset is
    // stored as no value.
    repo->Update(edit);
    EXPECT_EQ(edit.balance, 900);
    EXPECT_EQ(edit.loyaltyPoints, 4);
    EXPECT_EQ(edit.name, "Ann Lee");
    EXPECT_FALSE(edit.phone);
    EXPECT_EQ(edit.email, "ann@example.com");
    Customer other = edit;
    other.licenseId = kStore + 1;
    EXPECT_THROW(repo->Update(other), NotFoundError);
}

TEST_F(CustomerStore, PagesSearchLiterallyAndFilterByTypeAndBalance) {
    auto make = [&](const std::string& name, const std::string& type, int64_t balance, std::string phone) {
        Customer c;
        c.licenseId = kStore;
        c.name = name;
        c.customerType = type;
        c.phone = phone;
        // Create stores the balance as given, without the wallet rule, so -5 needs no credit sales
        // here.
        c.balance = balance;
        repo->Create(c);
        return c;
    };
    make("Sale 50% off", "business", 0, "+1");
    make("Room 150 guest", "individual", 10, "+2");
    make("under_score", "individual", -5, "+3");
    make("underXscore", "business", 0, "+5_0");
    make("Back\\slash", "individual", 0, "+4");
    Customer other = make("Other store 50%", "business", 0, "+9");
    // Its name contains 50% and its type is business, so a search or filter that forgot the store
    // would return it.
    db->execute("UPDATE customers SET license_id = ? WHERE id = ?", {db::Int(kStore + 1), db::Text(other.id)});

    // Names are expected newest first, and total counts the matches before paging: three customers
    // have a zero balance, so page 2 of size 2 holds one name with a total of 3. Taken as a
    // wildcard, "50%" would also find "Room 150 guest", and "_" would find everybody.
    // "outstanding" means above zero and "credit" below zero.
    struct Case {
        repository::CustomerPageQuery q;
        std::vector<std::string> names;
        int64_t total;
    } cases[] = {
        {{.search = "50%"}, {"Sale 50% off"}, 1},
        {{.search = "  sale  "}, {"Sale 50% off"}, 1},
        {{.search = "_"}, {"underXscore", "under_score"}, 2},  // the phone "+5_0" and the name
        {{.search = "\\"}, {"Back\\slash"}, 1},
        {{.search = "   "}, {"Back\\slash", "underXscore", "under_score", "Room 150 guest", "Sale 50% off"}, 5},
        {{.customerType = "business"}, {"underXscore", "Sale 50% off"}, 2},
        {{.balance = "outstanding"}, {"Room 150 guest"}, 1},
        {{.balance = "credit"}, {"under_score"}, 1},
        {{.balance = "clear", .page = 2, .pageSize = 2}, {"Sale 50% off"}, 3},
        {{.page = 9}, {}, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.q.search + "|" + c.q.customerType + "|" + c.q.balance);
        auto page = repo->ListPage(kStore, c.q);
        std::vector<std::string> names;
        for (const auto& item : page.items) names.push_back(item.name);
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(page.total, c.total);
        // The page asked for is echoed even past the end: page 9 comes back as 9, with no items
        // and the full total.
        EXPECT_EQ(page.page, c.q.page);
    }
    auto empty = repo->ListPage(kStore + 5, {});
    EXPECT_TRUE(empty.items.empty());
    EXPECT_EQ(empty.total, 0);
}

TEST_F(CustomerStore, LedgerPageAndDailyTotals) {
    // Bo starts at 0 and goes to -50, which needs credit sales.
    SetCreditSales("true");
    Customer ann = Add("Ann", 1000, "+1");
    Customer bo = Add("Bo");
    repo->AdjustBalance(ann.id, kStore, 250);
    repo->AdjustBalance(ann.id, kStore, -400);
    repo->AdjustBalance(bo.id, kStore, -50);
    repo->Delete(bo.id, kStore);
    // No customer has the id 'gone', so this line has no name to join. Its date in 2000 makes it
    // the oldest, and thus last in the list.
    db->execute("INSERT INTO balance_entries (id, license_id, customer_id, amount, kind, balance_after, created_at) "
                "VALUES ('orphan', ?, 'gone', 5, 'credit', 5, '2000-01-01 00:00:00+00:00')",
                {db::Int(kStore)});

    auto page = repo->ListBalanceEntries(kStore, {});
    // Ann's opening and two changes, Bo's debit and the orphan make five; Bo's zero opening wrote
    // nothing. It is an ASSERT because front() and back() need a list that is not empty.
    ASSERT_EQ(page.total, 5);
    EXPECT_EQ(page.items.back().customerName, "Deleted customer");
    EXPECT_EQ(page.items.back().phone, "");
    EXPECT_EQ(page.items.front().customerName, "Bo");  // the newest, a deleted customer's line
    auto payments = repo->ListBalanceEntries(kStore, {.kind = "payment"});
    EXPECT_EQ(payments.total, 2);
    // Ann's three lines come newest first, so the second page of two holds just her opening.
    auto anns = repo->ListBalanceEntries(kStore, {.customerId = ann.id, .page = 2, .pageSize = 2});
    EXPECT_EQ(anns.total, 3);
    ASSERT_EQ(anns.items.size(), 1u);
    EXPECT_EQ(anns.items[0].kind, "opening");

    auto now = timetext::Clock::now();
    auto today = repo->BalanceSummary(kStore, now - std::chrono::hours(1), now + std::chrono::hours(1));
    EXPECT_EQ(today.addedToday, 250);  // the opening balance does not count
    // Payments are summed as a positive figure, 400 + 50, and the debit of the deleted Bo still
    // counts.
    EXPECT_EQ(today.collectedToday, 450);
    // The totals follow the window passed in, whatever the day: this one ended before any of these
    // changes.
    auto past = repo->BalanceSummary(kStore, now - std::chrono::hours(48), now - std::chrono::hours(24));
    EXPECT_EQ(past.addedToday, 0);
    EXPECT_EQ(past.collectedToday, 0);
}

TEST_F(CustomerStore, ServiceChecksAndNormalises) {
    service::CustomerServiceImpl svc(*repo);
    Customer c;
    c.licenseId = kStore;
    c.name = "  ";  // spaces pass
    c.phone = " +97150 ";
    c.email = "   ";
    c.customerCode = " C-1 ";
    svc.Create(c);
    Customer stored = repo->GetByID(c.id);
    EXPECT_EQ(stored.phone, "+97150");
    // An email of spaces alone is stored as no value, not as an empty string.
    EXPECT_FALSE(stored.email);
    EXPECT_EQ(stored.customerCode, "C-1");

    // Each call is wrapped in a function so that it runs inside the try below. The service is
    // stricter than the store: it refuses an amount of 0, which the repository books as a credit
    // line.
    struct Case {
        const char* name;
        std::function<void()> call;
        std::string message;
    } cases[] = {
        {"create without name", [&] { Customer x; svc.Create(x); }, "customer name is required"},
        {"update without id", [&] { Customer x; x.name = "a"; svc.Update(x); }, "customer ID is required"},
        {"update without name", [&] { Customer x = stored; x.name = ""; svc.Update(x); }, "customer name is required"},
        {"zero amount", [&] { svc.AdjustBalance(stored.id, kStore, 0); }, "amount must be greater than zero"},
        {"balance without id", [&] { svc.AdjustBalance("", kStore, 5); }, "customer ID is required"},
        {"delete without id", [&] { svc.Delete("", kStore); }, "customer ID is required"},
        {"get without id", [&] { svc.GetByID(""); }, "customer ID is required"},
        {"empty phone", [&] { svc.SearchByPhone(""); }, "phone number is required"},
        {"empty email", [&] { svc.SearchByEmail(""); }, "email is required"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        try {
            k.call();
            ADD_FAILURE() << "passed";
        } catch (const InvalidError& e) {
            EXPECT_EQ(e.what(), k.message);
        }
    }
    EXPECT_EQ(svc.SearchByPhone("+97150").id, c.id);
    // The phone must match in full: leaving out the plus sign finds nobody.
    EXPECT_THROW(svc.SearchByPhone("97150"), NotFoundError);
}

}  // namespace
