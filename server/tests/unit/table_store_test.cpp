// The table and kitchen stores on a migrated database file: occupancy, sections, reusable numbers,
// routing and tickets.
#include <gtest/gtest.h>

#include "repository/kitchen_repository.h"
#include "sales_store_fixture.h"
#include "util/error.h"

using namespace kelvora::server;
using kelvora::test::kOtherStore;
using kelvora::test::kStore;
using kelvora::test::SalesStoreFixture;

namespace {

// The tests change tables through the store and then read them again, because calls that take only
// an id cannot update the Table a test holds. Occupancy is spread over four fields, the status,
// the order, the time and the staff member, and the tests check that occupying and releasing keep
// them in step. The last test builds a kitchen store on the same database and follows a product
// from its routing rule to its ticket.
class TableStoreTest : public SalesStoreFixture {
  protected:
    // Returns the table as CreateTable left it, with its id and the defaults filled in. A number
    // already used by a live table of the store makes it throw, which the test on reused numbers
    // relies on.
    model::Table MakeTable(const std::string& number, std::optional<std::string> section = std::nullopt) {
        model::Table t;
        t.tableNumber = number;
        t.capacity = 4;
        t.status = model::kTableAvailable;
        t.sectionId = std::move(section);
        tables->CreateTable(kStore, t);
        return t;
    }
    model::Table Get(const std::string& id) { return tables->GetTableByID(kStore, id); }
};

TEST_F(TableStoreTest, OccupyingTwiceKeepsTheFirstOccupant) {
    auto t = MakeTable("T1");
    EXPECT_EQ(t.shape, "rectangle");
    tables->OccupyTable(kStore, t.id, "o-1", "s-1", "2026-03-01 10:00:00+00:00");
    tables->OccupyTable(kStore, t.id, "o-2", "s-2", "2026-03-01 11:00:00+00:00");
    auto got = Get(t.id);
    EXPECT_EQ(got.status, "occupied");
    // The second call replaces the order only. Time and staff member stay those of the first, so
    // the table counts as occupied since 10:00 and not since 11:00.
    EXPECT_EQ(got.currentOrderId, "o-2");
    EXPECT_EQ(got.occupiedAt, "2026-03-01 10:00:00+00:00");
    EXPECT_EQ(got.occupiedBy, "s-1");
}

TEST_F(TableStoreTest, OneOrderCannotOccupyTwoTables) {
    auto first = MakeTable("T1");
    auto second = MakeTable("T2");
    tables->OccupyTable(kStore, first.id, "o-1", "s-1", "2026-03-01 10:00:00+00:00");
    // A try block instead of EXPECT_THROW, because the kind of SQL error matters too: it must be
    // the uniqueness of the order and not some other failure.
    try {
        tables->OccupyTable(kStore, second.id, "o-1", "s-1", "2026-03-01 10:05:00+00:00");
        FAIL() << "the order occupied a second table";
    } catch (const db::SqlError& e) {
        EXPECT_TRUE(e.isUnique());
    }
    auto got = Get(second.id);  // left as it was, no half-set occupancy
    EXPECT_FALSE(got.currentOrderId);
    EXPECT_FALSE(got.occupiedAt);
    EXPECT_EQ(got.status, "available");
}

TEST_F(TableStoreTest, MissingOrDeletedTablesAreNotFoundForOccupancy) {
    auto gone = MakeTable("T9");
    tables->DeleteTable(kStore, gone.id);
    auto foreign = MakeTable("T8");
    // A deleted table, an id that was never stored and a table of the other store all give the
    // same error, so the caller learns nothing about which case it hit.
    for (const auto& [store, id] : std::vector<std::pair<int64_t, std::string>>{
             {kStore, gone.id}, {kStore, "no-such-table"}, {kOtherStore, foreign.id}}) {
        SCOPED_TRACE(id);
        try {
            tables->OccupyTable(store, id, "o-1", "s-1", "2026-03-01 10:00:00+00:00");
            FAIL();
        } catch (const NotFoundError& e) {
            EXPECT_STREQ(e.what(), "table not found");
        }
    }
    // Counts over the whole table without a filter, so a deleted or foreign row that was occupied
    // by mistake would show up as well.
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM tables WHERE occupied_at IS NOT NULL"), "0");
}

TEST_F(TableStoreTest, ReleaseAndRepointOnlyActOnTheExpectedOrder) {
    auto t = MakeTable("T1");
    tables->OccupyTable(kStore, t.id, "o-1", "s-1", "2026-03-01 10:00:00+00:00");
    tables->RepointCurrentOrder(kStore, t.id, "o-9", "o-2");  // stale: nothing happens
    EXPECT_EQ(Get(t.id).currentOrderId, "o-1");
    // The first order id is the one the table is expected to hold, the second its replacement. The
    // change happens only when the first matches.
    tables->RepointCurrentOrder(kStore, t.id, "o-1", "o-2");
    EXPECT_EQ(Get(t.id).currentOrderId, "o-2");
    // The table now holds o-2, so a release that names o-1 must not free it.
    tables->ReleaseTable(kStore, t.id, std::string("o-1"));  // a late release of the moved order
    EXPECT_EQ(Get(t.id).status, "occupied");
    // Without an order id the table is released whatever order it holds, and all four occupancy
    // fields are reset together.
    tables->ReleaseTable(kStore, t.id, std::nullopt);
    auto got = Get(t.id);
    EXPECT_EQ(got.status, "available");
    EXPECT_FALSE(got.currentOrderId);
    EXPECT_FALSE(got.occupiedAt);
    EXPECT_FALSE(got.occupiedBy);
}

TEST_F(TableStoreTest, DeletedNumbersAndSectionNamesCanBeReused) {
    auto t = MakeTable("T1");
    // The number is taken as long as the first T1 is live. After the delete it is free, and the
    // new table is a new row with its own id.
    EXPECT_THROW(MakeTable("T1"), db::SqlError);
    tables->DeleteTable(kStore, t.id);
    auto again = MakeTable("T1");
    EXPECT_NE(again.id, t.id);
    EXPECT_THROW(tables->GetTableByID(kStore, t.id), NotFoundError);

    model::TableSection bar;
    bar.name = "Bar";
    // Set to false on purpose: the true read below shows that creating a section ignores the
    // caller's value and writes the stored one back into the object.
    bar.isActive = false;
    tables->CreateSection(kStore, bar);
    EXPECT_TRUE(bar.isActive);  // the column default
    auto seated = MakeTable("B1", bar.id);
    ASSERT_EQ(tables->GetSectionByID(kStore, bar.id).tables.size(), 1u);
    tables->DeleteSection(kStore, bar.id);
    // Deleting a section keeps its tables and only takes them out of it.
    EXPECT_FALSE(Get(seated.id).sectionId);
    EXPECT_TRUE(tables->GetSections(kStore).empty());
    model::TableSection bar2;
    bar2.name = "Bar";
    EXPECT_NO_THROW(tables->CreateSection(kStore, bar2));
}

TEST_F(TableStoreTest, UpdatesWriteFalseAndZeroAndSectionsListInOrder) {
    auto t = MakeTable("T1");
    // An update that skipped false or zero as "not set" would leave the old value standing.
    t.isActive = false;
    t.x = 0;
    t.name = "Window";
    tables->UpdateTable(kStore, t);
    auto got = Get(t.id);
    EXPECT_FALSE(got.isActive);
    EXPECT_EQ(got.name, "Window");
    tables->UpdateTableStatus(kStore, t.id, model::kTableCleaning);
    EXPECT_EQ(Get(t.id).status, "cleaning");

    // Patio is created first but has the higher display order, so Hall coming first proves that
    // the list doesn't follow creation. The table is made after its section because it needs the
    // id CreateSection fills in.
    for (auto [name, order] : std::vector<std::pair<std::string, int64_t>>{{"Patio", 2}, {"Hall", 1}}) {
        model::TableSection s;
        s.name = name;
        s.displayOrder = order;
        tables->CreateSection(kStore, s);
        MakeTable(name + "-1", s.id);
    }
    auto sections = tables->GetSections(kStore);
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[0].name, "Hall");
    ASSERT_EQ(sections[0].tables.size(), 1u);
    EXPECT_EQ(tables->GetTables(kStore, sections[1].id).size(), 1u);
    // T1, which has no section, and the one table of each section.
    EXPECT_EQ(tables->GetTables(kStore, std::nullopt).size(), 3u);
}

TEST_F(TableStoreTest, KitchenRulesRouteProductsBeforeCategoriesAndTicketsAreOnePerItem) {
    repository::SqlKitchenRepository kitchen(*db);
    Exec("INSERT INTO categories (id, license_id, name) VALUES ('cat-1', 7, 'Drinks')");
    // Product p-1 now matches both rules below, directly by its id and through its category, so
    // the test can tell which one wins.
    Exec("UPDATE products SET category_id = 'cat-1' WHERE id = 'p-1'");
    model::KitchenStation bar, grill;
    bar.name = "Bar";
    grill.name = "Grill";
    kitchen.CreateStation(kStore, bar);
    kitchen.CreateStation(kStore, grill);

    model::KitchenRoutingRule byCategory;
    byCategory.stationId = bar.id;
    byCategory.categoryId = "cat-1";
    byCategory.priority = 1;
    kitchen.CreateRoutingRule(kStore, byCategory);
    model::KitchenRoutingRule byProduct;
    byProduct.stationId = grill.id;
    byProduct.productId = "p-1";
    kitchen.CreateRoutingRule(kStore, byProduct);
    EXPECT_EQ(byProduct.priority, 100);  // 0 is stored as the default
    EXPECT_EQ(kitchen.StationForProduct(kStore, "p-1"), grill.id);  // product rule wins
    // No rule fits p-2: the answer is empty and not an error.
    EXPECT_FALSE(kitchen.StationForProduct(kStore, "p-2"));
    kitchen.DeleteStation(kStore, grill.id);  // takes its rules with it
    // The product rule went with the grill, so p-1 falls back to the rule of its category.
    EXPECT_EQ(kitchen.StationForProduct(kStore, "p-1"), bar.id);
    ASSERT_EQ(kitchen.ListRoutingRules(kStore).size(), 1u);
    EXPECT_TRUE(kitchen.ListRoutingRules(kStore)[0].station);

    model::KitchenTicket t;
    t.stationId = bar.id;
    t.orderId = "o-1";
    t.orderItemId = "i-1";
    t.status = model::kTicketNew;
    t.productId = "p-1";
    t.productName = "Tea";
    t.orderType = "in_shop";
    kitchen.CreateTicket(kStore, t);
    // Neither the quantity nor the firing time was set above. CreateTicket fills both in and
    // writes them back to the object.
    EXPECT_EQ(t.quantity, 1);
    EXPECT_FALSE(t.firedAt.empty());
    auto second = t;
    // Without its id the copy would be a new ticket, so the refusal comes from the order item it
    // shares with the first and not from a repeated id.
    second.id.clear();
    EXPECT_THROW(kitchen.CreateTicket(kStore, second), db::SqlError);
    t.status = model::kTicketReady;
    t.readyAt = timetext::NowStorage();
    kitchen.SaveTicket(kStore, t);
    EXPECT_EQ(kitchen.GetTicket(kStore, t.id).status, "ready");
    EXPECT_EQ(kitchen.ListTickets(kStore, std::nullopt, std::string("ready")).size(), 1u);
    // The status filter compares by exact case.
    EXPECT_TRUE(kitchen.ListTickets(kStore, std::nullopt, std::string("Ready")).empty());
    EXPECT_EQ(kitchen.ListTicketsByOrder(kStore, "o-1").size(), 1u);
}

}  // namespace
