// Tables and sections through their routes, and the link from orders to the table they are seated
// at, on a migrated database file.
#include <gtest/gtest.h>

#include "repository/order_repository.h"
#include "service/order_table_link.h"
#include "till_route_fixture.h"
#include "util/time_text.h"

using namespace kelvora::server;
using nlohmann::json;

namespace {

// Adds table creation to the route fixture. Tests that expect a refusal send their request
// directly, because NewTable counts a status other than 201 as a failure.
class RestaurantRoutes : public kelvora::test::TillRoutes {
  protected:
    // Returns the id of the new table for use in later paths. A wrong status is recorded without
    // stopping the calling test.
    std::string NewTable(const std::string& number, const json& extra = json::object()) {
        json body = {{"tableNumber", number}, {"capacity", 4}};
        // Keys in extra are added to the defaults or replace them: a sectionId is added, while a
        // capacity would take the place of 4.
        body.update(extra);
        auto r = Post("/v1/tables", body);
        EXPECT_EQ(r.status, 201) << r.body.dump();
        return r.data().value("id", "");
    }
};

TEST_F(RestaurantRoutes, TablesAreKeptWithTheirDefaultsAndLiveNumbers) {
    // Status, shape and the active flag are not sent, so the values checked below are the server's
    // defaults.
    auto t1 = Post("/v1/tables", {{"tableNumber", "T1"}, {"capacity", 4}, {"name", "Window"}});
    ASSERT_EQ(t1.status, 201) << t1.body.dump();
    EXPECT_EQ(t1.data()["status"], "available");
    EXPECT_EQ(t1.data()["shape"], "rectangle");
    EXPECT_EQ(t1.data()["isActive"], true);
    const std::string id = t1.data()["id"];

    // The cases depend on T1 being live, which is what makes the second one a duplicate. T3 can be
    // used twice because both attempts are refused before a table is kept.
    struct Case {
        std::string method, target, body;
        int status;
        std::string message;
    } cases[] = {
        {"POST", "/v1/tables", R"({"tableNumber":"T2","capacity":0})", 400, "capacity must be greater than zero"},
        {"POST", "/v1/tables", R"({"tableNumber":"T1","capacity":2})", 400, "table number already exists"},
        {"POST", "/v1/tables", R"({"tableNumber":"","capacity":2})", 400, "table number is required"},
        {"POST", "/v1/tables", R"({"tableNumber":"T3","capacity":2,"sectionId":"nope"})", 400, "section not found"},
        {"POST", "/v1/tables", R"({"tableNumber":"T3","capacity":"two"})", 400, "Invalid request body"},
        {"PUT", "/v1/tables/" + id, R"({"capacity":-1})", 400, "capacity must be greater than zero"},
        {"PUT", "/v1/tables/nope", R"({"name":"x"})", 404, "Table not found"},
        {"GET", "/v1/tables/nope", "", 404, "Table not found"},
        {"GET", "/v1/tables/sections/nope", "", 404, "Section not found"},
        {"POST", "/v1/tables/sections", R"({"name":" "})", 400, "section name is required"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target + " " + c.body);
        auto r = Call(c.method, c.target, c.body);
        EXPECT_EQ(r.status, c.status) << r.body.dump();
        EXPECT_EQ(r.message(), c.message);
    }

    auto deleted = Call("DELETE", "/v1/tables/" + id);
    EXPECT_EQ(deleted.status, 200);
    EXPECT_EQ(deleted.data()["message"], "Table deleted successfully");
    EXPECT_EQ(Call("DELETE", "/v1/tables/" + id).status, 200);  // already gone: still fine
    EXPECT_EQ(Call("GET", "/v1/tables/" + id).status, 404);
    NewTable("T1");  // the number is free again
    // Counts just the new T1: the deleted table is not listed, and none of the refused requests
    // above left one behind.
    EXPECT_EQ(Call("GET", "/v1/tables").data().size(), 1u);
}

TEST_F(RestaurantRoutes, SectionsGroupTablesAndLetThemGoWhenDeleted) {
    auto patio = Post("/v1/tables/sections", {{"name", "Patio"}, {"displayOrder", 2}, {"color", "#00aa00"}});
    ASSERT_EQ(patio.status, 201) << patio.body.dump();
    const std::string section = patio.data()["id"];
    // Bar is created after Patio but has the lower displayOrder, so finding it first in the list
    // shows that the order comes from displayOrder and not from creation.
    ASSERT_EQ(Post("/v1/tables/sections", {{"name", "Bar"}, {"displayOrder", 1}}).status, 201);
    EXPECT_EQ(Post("/v1/tables/sections", {{"name", "Patio"}}).message(), "section name already exists");
    const std::string table = NewTable("P1", {{"sectionId", section}});

    auto list = Call("GET", "/v1/tables/sections");
    ASSERT_EQ(list.status, 200) << list.body.dump();
    ASSERT_EQ(list.data().size(), 2u);
    EXPECT_EQ(list.data()[0]["name"], "Bar");
    EXPECT_EQ(list.data()[1]["tables"][0]["id"], table);
    EXPECT_EQ(Call("GET", "/v1/tables?sectionId=" + section).data().size(), 1u);

    // Carried false and 0 are written; omitted keys are left; null clears a nullable one.
    auto off = Call("PUT", "/v1/tables/sections/" + section, R"({"isActive":false,"displayOrder":0,"color":null})");
    ASSERT_EQ(off.status, 200) << off.body.dump();
    EXPECT_EQ(off.data()["isActive"], false);
    EXPECT_EQ(off.data()["displayOrder"], 0);
    EXPECT_FALSE(off.data().contains("color"));
    // Sends one key after isActive was set to false, so a server that filled omitted keys with
    // defaults would turn the section active again.
    auto kept = Call("PUT", "/v1/tables/sections/" + section, R"({"description":"outside"})");
    EXPECT_EQ(kept.data()["isActive"], false);
    EXPECT_EQ(kept.data()["name"], "Patio");

    auto gone = Call("DELETE", "/v1/tables/sections/" + section);
    EXPECT_EQ(gone.data()["message"], "Section deleted successfully");
    // The table outlives its section and loses the sectionId key altogether instead of keeping a
    // dangling id.
    EXPECT_FALSE(Call("GET", "/v1/tables/" + table).data().contains("sectionId"));
    EXPECT_EQ(Call("GET", "/v1/tables?sectionId=" + section).data().size(), 0u);
    EXPECT_EQ(Call("GET", "/v1/tables/sections").data().size(), 1u);
}

// Writes orders straight to the repository, calls the link by hand as a service would, and then
// reads the tables back through their routes. Both sides share one database, so the replies show
// what the link stored.
class OrderTableLink : public RestaurantRoutes {
  protected:
    void SetUp() override {
        // Has to come first, since the lines below use the database and post to the routes.
        RestaurantRoutes::SetUp();
        orders = std::make_unique<repository::SqlOrderRepository>(*db);
        a = NewTable("A");
        b = NewTable("B");
    }

    // An in-shop order seated at the table, started `minute` minutes past ten.
    model::Order Seat(const std::string& table, int minute, const std::string& type = model::kOrderTypeInShop) {
        // Static, so the count runs on across orders and tests in the process: the first order
        // gets 501 and no number is used twice.
        static int64_t number = 500;
        model::Order o;
        o.orderNumber = ++number;
        o.tokenNumber = number;
        o.tokenId = "7-" + std::to_string(number);
        o.businessDate = "2026-03-01";
        o.orderType = type;
        o.orderChannel = model::kChannelPOS;
        o.orderContext = model::kContextCounter;
        o.status = model::kOrderOpen;
        o.paymentStatus = model::kOrderUnpaid;
        // A minute below ten gets a leading zero, so 1 gives 10:01:00. Callers must stay within 0
        // to 59.
        o.startTime = "2026-03-01 10:" + std::string(minute < 10 ? "0" : "") + std::to_string(minute) + ":00+00:00";
        o.licenseId = 7;
        o.shiftId = "sh-1";
        o.openedByUserId = "s-1";
        o.tableId = table;
        orders->Create(o);
        // A new order has no earlier table, hence the empty last argument.
        service::SyncOrderTable(*tableStore, 7, o, std::nullopt);
        return o;
    }
    // The order is saved as completed before the sync. The sync is handed this order alone, so the
    // next one for the table has to be found among the stored orders, where this one must no
    // longer count as open.
    void Complete(model::Order& o) {
        o.status = model::kOrderCompleted;
        orders->Update(7, o);
        // The order has not moved, so its own table is also passed as the previous one.
        service::SyncOrderTable(*tableStore, 7, o, o.tableId);
    }
    // Asks the server anew on each call, so no check works on a stale reply.
    json Table(const std::string& id) { return Call("GET", "/v1/tables/" + id).data(); }

    std::unique_ptr<repository::SqlOrderRepository> orders;
    std::string a, b;
};

TEST_F(OrderTableLink, ATablePassesToTheNextOpenOrderAndIsFreedByTheLast) {
    auto first = Seat(a, 1);
    EXPECT_EQ(Table(a)["status"], "occupied");
    // The occupant is the user who opened the order, set in Seat.
    EXPECT_EQ(Table(a)["occupiedBy"], "s-1");
    auto second = Seat(a, 2);
    Seat(a, 0, model::kOrderTypePickup);  // started first, but a pickup order never holds a table
    // The later in-shop order has taken over from the first, and syncing the pickup order
    // afterwards did not displace it.
    EXPECT_EQ(Table(a)["currentOrderId"], second.id);

    // The table falls back to the order from 10:01. The pickup order from 10:00 is earlier and
    // still open, but is passed over.
    Complete(second);
    EXPECT_EQ(Table(a)["currentOrderId"], first.id);
    EXPECT_EQ(Table(a)["status"], "occupied");
    Complete(first);
    // Free although the pickup order is still open. The keys that described the occupancy are gone
    // from the reply rather than empty.
    EXPECT_EQ(Table(a)["status"], "available");
    EXPECT_FALSE(Table(a).contains("currentOrderId"));
    EXPECT_FALSE(Table(a).contains("occupiedAt"));

    // A finished order whose table already serves another order leaves that table alone.
    auto third = Seat(a, 3);
    // The first order was completed earlier and is synced once more while the third one sits at
    // its table.
    service::SyncOrderTable(*tableStore, 7, first, first.tableId);
    EXPECT_EQ(Table(a)["currentOrderId"], third.id);
}

TEST_F(OrderTableLink, MovingAnOrderFreesTheOldTableAndOccupiesTheNew) {
    auto order = Seat(a, 1);
    order.tableId = b;
    orders->Update(7, order);
    // The last argument names the table the order came from. The order itself carries only the new
    // one, so without it nothing would say which table to free.
    service::SyncOrderTable(*tableStore, 7, order, a);
    EXPECT_EQ(Table(a)["status"], "available");
    EXPECT_EQ(Table(b)["status"], "occupied");
    EXPECT_EQ(Table(b)["currentOrderId"], order.id);

    // Editing the table never touches its occupancy.
    auto edited = Call("PUT", "/v1/tables/" + b, R"({"name":"Corner","status":"cleaning"})");
    ASSERT_EQ(edited.status, 200) << edited.body.dump();
    EXPECT_EQ(edited.data()["currentOrderId"], order.id);

    // A deleted table lets go of its order, which can then be seated elsewhere.
    ASSERT_EQ(Call("DELETE", "/v1/tables/" + b).status, 200);
    order.tableId = a;
    // The previous table no longer exists, and the link has to cope with that. The order was not
    // saved again, so the new table is taken from the object passed in.
    service::SyncOrderTable(*tableStore, 7, order, b);
    EXPECT_EQ(Table(a)["currentOrderId"], order.id);

    order.tableId = "missing";
    // A vanished previous table is tolerated, but a new table that cannot be found is an error.
    EXPECT_THROW(service::SyncOrderTable(*tableStore, 7, order, a), NotFoundError);
}

}  // namespace
