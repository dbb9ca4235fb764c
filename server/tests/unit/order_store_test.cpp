// The order store on a migrated database file: counters, writing and loading orders with their
// lines, replacing lines, filters and pages.
#include <gtest/gtest.h>

#include <ctime>
#include <nlohmann/json.hpp>

#include "sales_store_fixture.h"
#include "util/error.h"

using namespace kelvora::server;
using kelvora::test::kOtherStore;
using kelvora::test::kStore;
using kelvora::test::SalesStoreFixture;

namespace {

// Exercises the order store directly, without routes or services: numbering, saving and loading
// orders with their lines, replacing lines, filters, customer pages and lookups by key. Tests
// build orders in memory with NewOrder and Line, pass them to the store, and check what it loads
// back or what plain SQL finds. Create also fills in the passed order, so later steps use the ids
// it set. Several tests write to the tables directly to reach states such as a deleted row.
class OrderStoreTest : public SalesStoreFixture {};

TEST_F(OrderStoreTest, CountersNumberPerStoreAndTokensRestartEachBusinessDay) {
    EXPECT_EQ(orders->GetNextOrderNumber(kStore), 1);
    // The row keeps the next number to hand out, not the last one used. Order numbers sit under
    // the fixed key 'GLOBAL' instead of a date, so a new day does not restart them.
    EXPECT_EQ(Scalar("SELECT next_number FROM order_counters WHERE license_id = 7 AND business_date = 'GLOBAL'"), "2");
    EXPECT_EQ(orders->GetNextOrderNumber(kStore), 2);
    EXPECT_EQ(orders->GetNextOrderNumber(kOtherStore), 1);  // stores count independently

    EXPECT_EQ(orders->GetNextTokenNumber(kStore, "2026-03-01"), 1);
    EXPECT_EQ(orders->GetNextTokenNumber(kStore, "2026-03-01"), 2);
    EXPECT_EQ(orders->GetNextTokenNumber(kStore, "2026-03-02"), 1);  // a new business day
    EXPECT_EQ(orders->GetNextOrderNumber(kStore), 3);                // order numbers go on
}

// The counters are ordinary rows, so a rollback restores them with everything else. The number 2
// taken inside the block is handed out again, which keeps the numbering free of gaps.
TEST_F(OrderStoreTest, RolledBackTransactionHandsOutItsNumbersAgain) {
    EXPECT_EQ(orders->GetNextOrderNumber(kStore), 1);
    {
        db::Transaction tx(*db);
        EXPECT_EQ(orders->GetNextOrderNumber(kStore), 2);
        EXPECT_EQ(orders->GetNextTokenNumber(kStore, "2026-03-01"), 1);
    }  // rolled back
    EXPECT_EQ(orders->GetNextOrderNumber(kStore), 2);
    EXPECT_EQ(orders->GetNextTokenNumber(kStore, "2026-03-01"), 1);
}

TEST_F(OrderStoreTest, BusinessDateIsTheLocalCalendarDate) {
    std::tm tm{};
    // tm_year counts from 1900 and tm_mon from 0, so month 2 is March.
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 2;
    tm.tm_mday = 1;
    tm.tm_hour = 0;
    tm.tm_min = 30;  // half past midnight still counts as the new day on the server
    // Lets mktime work out daylight saving itself. A wrong fixed value could shift the time by an
    // hour, and 00:30 would then fall on the day before.
    tm.tm_isdst = -1;
    // mktime reads the fields as local time. On a server four hours ahead of UTC this moment is
    // 20:30 on 28 February in UTC, so a date taken from UTC would be wrong there.
    auto at = std::chrono::system_clock::from_time_t(std::mktime(&tm));
    EXPECT_EQ(model::BusinessDateOf(at), "2026-03-01");
}

TEST_F(OrderStoreTest, CreateStampsDefaultsAndLoadsTheOrderWithItsRelations) {
    auto line = Line("p-1", 2);
    line.addons.push_back({});
    // The reference stays valid only while no further add-on is pushed to this line.
    auto& addon = line.addons.back();
    addon.addonId = "a-1";
    addon.price = 50;
    addon.total = 50;
    addon.addonName = "Milk";
    addon.licenseId = kStore;
    line.taxLines.push_back({});
    auto& tax = line.taxLines.back();
    tax.taxId = "vat";
    tax.taxName = "VAT";
    tax.rate = 5;
    tax.amount = 33;
    tax.licenseId = kStore;
    auto o = NewOrder({line});
    o.customerId = "c-1";
    o.closedByUserId = "s-2";
    // Create is expected to raise this to 1.
    o.revision = 0;
    o.payments.push_back({});
    auto& p = o.payments.back();
    p.amount = 650;
    p.paymentMethod = model::kPaymentCash;
    p.status = model::kPaymentCompleted;
    p.kind = model::kPaymentKindPayment;
    p.paidAt = timetext::NowStorage();
    p.licenseId = kStore;
    p.shiftId = "sh-1";
    orders->Create(o);

    // Create writes into the order it is given: ids for the order, its lines and payments, the
    // links between them, and the defaults. 36 characters is the length of a UUID written with
    // dashes.
    EXPECT_EQ(o.id.size(), 36u);
    EXPECT_EQ(o.revision, 1);
    EXPECT_EQ(o.refundStatus, "none");
    EXPECT_EQ(o.items[0].orderId, o.id);
    EXPECT_EQ(o.items[0].addons[0].orderItemId, o.items[0].id);
    EXPECT_EQ(o.payments[0].orderId, o.id);
    EXPECT_EQ(o.payments[0].currency, "AED");
    // Counted by SQL because loading leaves the tax lines out, so a loaded order cannot show
    // whether they were written.
    EXPECT_EQ(Count("order_item_taxes"), 1);

    auto got = orders->GetByID(kStore, o.id);
    ASSERT_EQ(got.items.size(), 1u);
    EXPECT_EQ(got.items[0].quantity, 2);
    ASSERT_EQ(got.items[0].addons.size(), 1u);
    EXPECT_EQ(got.items[0].addons[0].addonName, "Milk");
    EXPECT_TRUE(got.items[0].taxLines.empty());  // tax lines are written, not loaded
    ASSERT_EQ(got.payments.size(), 1u);
    // Asserted first because the next line dereferences the optional user.
    ASSERT_TRUE(got.openedByUser);
    EXPECT_EQ(got.openedByUser->name, "Ana");
    ASSERT_TRUE(got.closedByUser);
    EXPECT_EQ(got.closedByUser->name, "Ben");
    EXPECT_EQ(got.customerId, "c-1");

    // A deleted staff member loads as absent; the id stays.
    Exec("UPDATE staffs SET deleted_at = '2026-01-01 00:00:00+00:00' WHERE id = 's-2'");
    got = orders->GetByID(kStore, o.id);
    EXPECT_FALSE(got.closedByUser);
    EXPECT_EQ(got.closedByUserId, "s-2");
}

// The first line is valid and only the second is refused, so the zero counts show that the order
// row and the good line were undone too.
TEST_F(OrderStoreTest, CreateThatFailsLeavesNothing) {
    auto o = NewOrder({Line("p-1", 1), Line("p-2", 1)});
    o.items[1].price = -1;  // refused by the schema
    EXPECT_THROW(orders->Create(o), db::SqlError);
    EXPECT_EQ(Count("orders"), 0);
    EXPECT_EQ(Count("order_items"), 0);
}

// Three kinds of absence must stay apart for readers of the JSON: empty lists are sent as [],
// unset values as null, and refunds and the creation key are left out entirely.
TEST_F(OrderStoreTest, OrderWithoutLinesLoadsEmptyListsAndNullsInItsWireForm) {
    auto o = NewOrder();
    orders->Create(o);
    auto j = model::ToJson(orders->GetByID(kStore, o.id));
    EXPECT_TRUE(j["items"].is_array() && j["items"].empty());
    EXPECT_TRUE(j["payments"].is_array() && j["payments"].empty());
    EXPECT_TRUE(j["customerId"].is_null());
    EXPECT_TRUE(j["endTime"].is_null());
    EXPECT_FALSE(j.contains("refunds"));
    EXPECT_FALSE(j.contains("creationIdempotencyKey"));
}

TEST_F(OrderStoreTest, OrdersOfOtherStoresAndDeletedOnesAreNotFound) {
    auto mine = NewOrder();
    orders->Create(mine);
    auto theirs = NewOrder();
    theirs.licenseId = kOtherStore;
    orders->Create(theirs);
    auto gone = NewOrder();
    orders->Create(gone);
    Exec("UPDATE orders SET deleted_at = '2026-01-01 00:00:00+00:00' WHERE id = '" + gone.id + "'");

    // The three calls differ for an order that cannot be seen: GetByID and Update throw, while
    // UpdateStatus returns quietly and changes nothing. A caller of UpdateStatus therefore cannot
    // tell from it that the order was missing.
    for (const auto& id : {theirs.id, gone.id}) {
        SCOPED_TRACE(id);
        EXPECT_THROW(orders->GetByID(kStore, id), NotFoundError);
        auto copy = mine;
        copy.id = id;
        EXPECT_THROW(orders->Update(kStore, copy), NotFoundError);
        EXPECT_NO_THROW(orders->UpdateStatus(kStore, id, model::kOrderCompleted));
    }
    EXPECT_EQ(Scalar("SELECT status FROM orders WHERE id = '" + gone.id + "'"), "open");
    EXPECT_EQ(Scalar("SELECT status FROM orders WHERE id = '" + theirs.id + "'"), "open");
    EXPECT_EQ(orders->GetAll(kStore, std::nullopt).size(), 1u);
}

// A reset optional must be written as NULL and not skipped, or the old customer and notes would
// stay. The revision is stored as given: the update does not count it up itself.
TEST_F(OrderStoreTest, UpdateWritesEveryColumnNullsIncluded) {
    auto o = NewOrder();
    o.customerId = "c-1";
    o.orderNotes = "no sugar";
    o.guestCount = 2;
    orders->Create(o);
    o.customerId.reset();
    o.orderNotes.reset();
    o.guestCount.reset();
    o.status = model::kOrderCompleted;
    o.revision = 4;
    orders->Update(kStore, o);
    auto got = orders->GetByID(kStore, o.id);
    EXPECT_FALSE(got.customerId);
    EXPECT_FALSE(got.orderNotes);
    EXPECT_FALSE(got.guestCount);
    EXPECT_EQ(got.status, "completed");
    EXPECT_EQ(got.revision, 4);
}

TEST_F(OrderStoreTest, ReplaceItemsIsAllOrNothing) {
    auto o = NewOrder({Line("p-1", 1), Line("p-2", 2)});
    o.items[0].addons.push_back({});
    o.items[0].addons[0].addonId = "a-1";
    o.items[0].addons[0].addonName = "Milk";
    o.items[0].addons[0].licenseId = kStore;
    o.items[0].taxLines.push_back({});
    o.items[0].taxLines[0].taxName = "VAT";
    o.items[0].taxLines[0].licenseId = kStore;
    orders->Create(o);

    // The third new line breaks a check: the old lines stay as they were.
    std::vector<model::OrderItem> bad = {Line("p-1", 3), Line("p-2", 1), Line("p-1", 1)};
    // Only the last line is bad, so a replacement done step by step without undoing would leave
    // the first two behind.
    bad[2].quantity = -1;
    EXPECT_THROW(orders->ReplaceItems(kStore, o.id, bad), db::SqlError);
    auto got = orders->GetByID(kStore, o.id);
    ASSERT_EQ(got.items.size(), 2u);
    // The same id shows that the old row itself survived and was not written anew.
    EXPECT_EQ(got.items[0].id, o.items[0].id);
    EXPECT_EQ(got.items[1].quantity, 2);
    EXPECT_EQ(Count("order_item_addons"), 1);
    EXPECT_EQ(Count("order_item_taxes"), 1);

    // Inside a caller's transaction a refused replacement undoes only its own work.
    {
        // The failed replacement must not spoil the outer transaction: the status change made
        // before it is still committed, and the order keeps its two lines.
        db::Transaction tx(*db);
        orders->UpdateStatus(kStore, o.id, model::kOrderInProgress);
        EXPECT_THROW(orders->ReplaceItems(kStore, o.id, bad), db::SqlError);
        tx.commit();
    }
    EXPECT_EQ(orders->GetByID(kStore, o.id).status, "in_progress");
    EXPECT_EQ(Count("order_items"), 2);

    // An empty list is a valid replacement that removes every line along with its add-ons and tax
    // lines.
    std::vector<model::OrderItem> none;
    orders->ReplaceItems(kStore, o.id, none);
    EXPECT_TRUE(orders->GetByID(kStore, o.id).items.empty());
    EXPECT_EQ(Count("order_item_addons"), 0);
    EXPECT_EQ(Count("order_item_taxes"), 0);

    std::vector<model::OrderItem> more = {Line("p-2", 5)};
    orders->AddItems(kStore, o.id, more);
    EXPECT_EQ(orders->GetByID(kStore, o.id).items.at(0).quantity, 5);
}

TEST_F(OrderStoreTest, FiltersAndCustomerPagesBoundTheirTimes) {
    struct Seed {
        std::string at, status, payment, type;
    };
    // One hour apart, so each time bound below falls exactly on an order. The creation time set
    // here is kept by Create, which the newest-first check relies on.
    const std::vector<Seed> seeds = {
        {"2026-03-01 09:00:00+00:00", "completed", "paid", "in_shop"},
        {"2026-03-01 10:00:00+00:00", "cancelled", "unpaid", "pickup"},
        {"2026-03-01 11:00:00+00:00", "completed", "refunded", "delivery"},
    };
    for (const auto& s : seeds) {
        auto o = NewOrder();
        o.createdAt = s.at;
        o.status = s.status;
        o.paymentStatus = s.payment;
        o.orderType = s.type;
        o.customerId = "c-1";
        orders->Create(o);
    }
    struct Case {
        const char* name;
        repository::OrderFilter filter;
        size_t expected;
    };
    repository::OrderFilter byStatus;
    byStatus.status = {"completed"};
    repository::OrderFilter notRefunded;
    notRefunded.notPaymentStatus = "refunded";
    repository::OrderFilter types;
    // Values inside one list are alternatives: pickup or delivery matches two orders.
    types.orderType = {"pickup", "delivery"};
    repository::OrderFilter window;
    // The start counts as well, so the window holds the 10:00 and 11:00 orders.
    window.startDate = "2026-03-01 10:00:00+00:00";
    window.endDate = "2026-03-01 11:00:00+00:00";  // on or before: the 11:00 order counts
    // Different fields must all match: two orders are completed, but only one of them is also
    // paid.
    repository::OrderFilter combined = byStatus;
    combined.paymentStatus = {"paid"};
    const std::vector<Case> cases = {{"none", {}, 3},        {"status", byStatus, 2},  {"not payment", notRefunded, 2},
                                     {"types", types, 2},   {"window", window, 2},    {"combined", combined, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(orders->GetFilteredOrders(kStore, c.filter).size(), c.expected);
    }
    auto all = orders->GetFilteredOrders(kStore, {});
    EXPECT_EQ(all.front().createdAt, "2026-03-01 11:00:00+00:00");  // newest first

    repository::CustomerOrderPageQuery q;
    q.pageSize = 2;
    q.to = "2026-03-01 11:00:00+00:00";  // before: the 11:00 order is left out
    auto page = orders->ListCustomerOrdersPage(kStore, "c-1", q);
    EXPECT_EQ(page.total, 2);
    ASSERT_EQ(page.items.size(), 2u);
    EXPECT_EQ(page.items[0].createdAt, "2026-03-01 10:00:00+00:00");
    // Past the end, the page is empty but still reports the full total and echoes the number asked
    // for.
    q.page = 5;
    page = orders->ListCustomerOrdersPage(kStore, "c-1", q);
    EXPECT_TRUE(page.items.empty());
    EXPECT_EQ(page.total, 2);
    EXPECT_EQ(page.page, 5);
}

// Units are summed over all orders, the cancelled one included: 2 + 3 = 5 for p-1 against 1 for
// p-2.
TEST_F(OrderStoreTest, MostOrderedItemsCountLinesOfEveryOrder) {
    auto a = NewOrder({Line("p-1", 2), Line("p-2", 1)});
    orders->Create(a);
    auto b = NewOrder({Line("p-1", 3)});
    b.status = model::kOrderCancelled;
    orders->Create(b);
    auto top = orders->GetMostOrderedItems(kStore, 10);
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(top[0].productId, "p-1");
    EXPECT_EQ(top[0].quantity, 5);
    EXPECT_EQ(orders->GetMostOrderedItems(kStore, 1).size(), 1u);
}

TEST_F(OrderStoreTest, CreationKeysAndWaiterChangesAreFoundByDeviceAndKey) {
    auto o = NewOrder();
    o.creationDeviceId = "dev-1";
    o.creationIdempotencyKey = "k-1";
    o.creationRequestHash = "abc";
    orders->Create(o);
    EXPECT_EQ(orders->FindByCreationKey(kStore, "dev-1", "k-1").id, o.id);
    // The same key from another device is a different key and finds nothing.
    EXPECT_THROW(orders->FindByCreationKey(kStore, "dev-2", "k-1"), NotFoundError);
    auto dup = NewOrder();
    dup.creationDeviceId = "dev-1";
    dup.creationIdempotencyKey = "k-1";
    // The database itself refuses a second order with the same store, device and key, so a repeat
    // cannot slip in even if the lookup was skipped.
    EXPECT_THROW(orders->Create(dup), db::SqlError);

    model::CompanionOrderMutation m;
    m.licenseId = kStore;
    m.deviceId = "dev-1";
    m.idempotencyKey = "k-2";
    m.requestHash = "def";
    m.mutationType = "add_items";
    m.orderId = o.id;
    m.expectedRevision = 1;
    m.resultRevision = 2;
    orders->CreateCompanionMutation(m);
    EXPECT_EQ(orders->FindCompanionMutation(kStore, "dev-1", "k-2").resultRevision, 2);
    EXPECT_THROW(orders->FindCompanionMutation(kOtherStore, "dev-1", "k-2"), NotFoundError);
    auto again = m;
    // Cleared so that a repeated id cannot be the cause of the refusal; what remains the same is
    // the store, device and key.
    again.id.clear();
    EXPECT_THROW(orders->CreateCompanionMutation(again), db::SqlError);
}

}  // namespace
