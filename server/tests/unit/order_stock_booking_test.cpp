// The stock booking of orders on a migrated database file, through the stock ledger.
#include <gtest/gtest.h>

#include "sales_store_fixture.h"
#include "service/order_stock_booking.h"
#include "service/order_stock_ledger.h"
#include "util/error.h"

using namespace kelvora::server;
using kelvora::test::kStore;
using kelvora::test::SalesStoreFixture;

namespace {

// Books orders into stock and checks the resulting stock figures and inventory movements. A test
// sets stock with SetStock, stores an order with Completed, may refund it, change its status or
// replace its lines, and then calls Book, which brings the stock in line with the order as it now
// stands. Booking again without a change must add nothing, so tests call Book repeatedly. Each
// test starts with 10 units of v-1.
class OrderStockBookingTest : public SalesStoreFixture {
  protected:
    void SetUp() override {
        // The override replaces the base set-up, so it has to be called here, and first, because
        // SetStock already uses the database.
        SalesStoreFixture::SetUp();
        SetStock("v-1", 10);
    }
    // Sets an absolute figure and writes no movement, so it can be called again to reset a
    // variant. The inventory id is "inv-" plus the variant id, which the calls to Booked rely on.
    void SetStock(const std::string& variant, int64_t stock) {
        db->execute("INSERT INTO inventories (id, license_id, variant_id, stock) VALUES (?, 7, ?, ?) "
                    "ON CONFLICT(license_id, variant_id) DO UPDATE SET stock = excluded.stock",
                    {db::Text("inv-" + variant), db::Text(variant), db::Int(stock)});
    }
    int64_t Stock(const std::string& variant) {
        return std::stoll(Scalar("SELECT stock FROM inventories WHERE variant_id = '" + variant + "'"));
    }
    // Books the order in a transaction of its own, as the sales engine does.
    void Book(const std::string& orderId) {
        // If the booking throws, commit is never reached and the transaction rolls back when tx
        // goes out of scope. The test for insufficient stock depends on this.
        db::Transaction tx(*db);
        service::TransactionOrderStockLedger ledger(tx);
        service::SyncOrderInventoryTx(*orders, *refunds, ledger, kStore, orderId);
        tx.commit();
    }
    // Stores the order as already completed but books nothing. The returned copy carries the ids
    // that Create filled in, which tests need for the line references.
    model::Order Completed(std::vector<model::OrderItem> items) {
        auto o = NewOrder(std::move(items));
        o.status = model::kOrderCompleted;
        orders->Create(o);
        return o;
    }
    // Refunds units of the first line only, so the order must have at least one. The units may
    // exceed what was sold.
    void RefundUnits(const model::Order& o, int64_t units, const std::string& key) {
        model::OrderRefund r;
        r.orderId = o.id;
        r.licenseId = kStore;
        r.shiftId = "sh-1";
        r.createdByUserId = "s-1";
        r.mode = model::kRefundModeItemReturn;
        r.reason = "returned";
        r.idempotencyKey = key;
        model::OrderRefundLine l;
        l.orderItemId = o.items[0].id;
        l.licenseId = kStore;
        l.quantity = units;
        r.lines.push_back(l);
        refunds->Create(r);
    }
    // Sorted by rowid, so the movements come in the order they were written.
    std::vector<db::Row> Movements() {
        return db->query("SELECT type, quantity, note, created_by, stock_after, reference FROM inventory_movements "
                         "ORDER BY rowid");
    }

    // Nets all movements with this reference: a sale of 3 and a return of 1 give -2. The
    // transaction only reads and is left uncommitted.
    int64_t Booked(const std::string& inventoryId, const std::string& reference) {
        db::Transaction tx(*db);
        return service::SumInventoryReferenceDelta(tx, inventoryId, reference);
    }
};

// Three bookings leave one movement of -3, taking the stock from 10 to 7. The reference holds the
// order id and the line id, which ties the movement to one line.
TEST_F(OrderStockBookingTest, CompletedOrderBooksItsSaleOnceHoweverOftenItIsBooked) {
    auto o = Completed({Line("p-1", 3)});
    for (int i = 0; i < 3; ++i) Book(o.id);
    auto moves = Movements();
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].text("type"), "SALE");
    EXPECT_EQ(moves[0].integer("quantity"), -3);
    EXPECT_EQ(moves[0].integer("stock_after"), 7);
    EXPECT_EQ(moves[0].text("note"), "order sale sync");
    EXPECT_EQ(moves[0].text("created_by"), "s-1");
    EXPECT_EQ(moves[0].text("reference"), "order-item:" + o.id + ":" + o.items[0].id);
    EXPECT_EQ(Stock("v-1"), 7);
}

TEST_F(OrderStockBookingTest, RefundsAndVoidsBringUnitsBack) {
    struct Case {
        const char* name;
        int64_t refunded;        // completed refund units before the last booking
        const char* lastStatus;  // the order's status at the last booking
        int64_t stockAfter;
        const char* lastType;
    };
    // The sale takes the stock from 10 to 7. Refunding 5 of 3 sold units brings back only 3, and a
    // cancel after a refund of 1 also ends at 10, not 11.
    const std::vector<Case> cases = {
        {"refund of one", 1, "completed", 8, "RETURN"},
        {"refund beyond the sale", 5, "completed", 10, "RETURN"},
        {"void", 0, "voided", 10, "RETURN"},
        {"cancel after a refund", 1, "cancelled", 10, "RETURN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes what the previous case left. Old movements stay in the table, which is why only
        // the newest one is read below.
        SetStock("v-1", 10);
        auto o = Completed({Line("p-1", 3)});
        Book(o.id);
        if (c.refunded) RefundUnits(o, c.refunded, std::string("key-") + c.name);
        orders->UpdateStatus(kStore, o.id, c.lastStatus);
        Book(o.id);
        Book(o.id);  // repeating changes nothing
        EXPECT_EQ(Stock("v-1"), c.stockAfter);
        auto last = db->queryOne("SELECT type, quantity FROM inventory_movements ORDER BY rowid DESC LIMIT 1");
        EXPECT_EQ(last->text("type"), c.lastType);
        // Measured from the 7 left after the sale: a refund of one ends at 8, so the last movement
        // is 1.
        EXPECT_EQ(last->integer("quantity"), c.stockAfter - 7);
        // Measured from the opening 10, this is what the line still holds: 8 - 10 = -2 after a
        // refund of one, and 0 after a void.
        EXPECT_EQ(Booked("inv-v-1", "order-item:" + o.id + ":" + o.items[0].id), c.stockAfter - 10);
    }
}

// Two separate reasons to book nothing: the first order is not completed, and the second is
// completed but its product has inventory_mode 'ignore'.
TEST_F(OrderStockBookingTest, OpenOrderAndUntrackedProductsBookNothing) {
    auto open = NewOrder({Line("p-1", 3)});
    orders->Create(open);
    Book(open.id);
    Exec("UPDATE products SET inventory_mode = 'ignore' WHERE id = 'p-2'");
    auto cake = Completed({Line("p-2", 2)});
    Book(cake.id);
    EXPECT_TRUE(Movements().empty());
    EXPECT_EQ(Stock("v-1"), 10);
}

TEST_F(OrderStockBookingTest, InsufficientStockFailsAndChangesNothing) {
    SetStock("v-1", 1);
    auto o = Completed({Line("p-2", 1), Line("p-1", 3)});
    SetStock("v-2", 5);
    try {
        Book(o.id);
        // Without this, a booking that wrongly succeeded would skip the catch block unnoticed.
        FAIL() << "the sale went through";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "insufficient stock for variant v-1");
    }
    EXPECT_TRUE(Movements().empty());  // the cake booked first was rolled back too
    EXPECT_EQ(Stock("v-1"), 1);
    EXPECT_EQ(Stock("v-2"), 5);

    // The same order can be booked once negative stock is allowed: 1 - 3 = -2.
    Exec("INSERT INTO configs (key, value) VALUES ('allow_negative_inventory', 'true')");
    Book(o.id);
    EXPECT_EQ(Stock("v-1"), -2);
}

TEST_F(OrderStockBookingTest, ReplacedLinesOfACompletedOrderNeverTakeStockTwice) {
    // Exactly enough for one sale, so taking the new line's units before returning the old ones
    // would find 0 and fail.
    SetStock("v-1", 3);
    auto o = Completed({Line("p-1", 3)});
    Book(o.id);
    EXPECT_EQ(Stock("v-1"), 0);

    // The same sale as a new line: the old booking goes back before the new one is taken.
    std::vector<model::OrderItem> same = {Line("p-1", 3)};
    orders->ReplaceItems(kStore, o.id, same);
    Book(o.id);
    EXPECT_EQ(Stock("v-1"), 0);

    // Another product instead: tea comes back, cake goes out.
    SetStock("v-2", 5);
    std::vector<model::OrderItem> other = {Line("p-2", 2)};
    orders->ReplaceItems(kStore, o.id, other);
    Book(o.id);
    EXPECT_EQ(Stock("v-1"), 3);
    EXPECT_EQ(Stock("v-2"), 3);
    Book(o.id);
    // The five are tea out, tea back, tea out for the new line, tea back, and cake out. The last
    // booking added none.
    EXPECT_EQ(Movements().size(), 5u);
}

TEST_F(OrderStockBookingTest, LinesWithoutVariantBookTheDefaultAndDeletedProductsStillBook) {
    // Adds a default variant whose id sorts before v-1, so that the choice between variants can be
    // seen.
    Exec("INSERT INTO product_variants (id, license_id, product_id, name, is_default) VALUES ('v-0', 7, 'p-1', 'Mug', 1)");
    SetStock("v-0", 4);
    auto line = Line("p-1", 1);
    line.variantId.reset();
    auto o = Completed({line});
    Book(o.id);
    EXPECT_EQ(Stock("v-0"), 3);  // the default variant with the lowest id
    EXPECT_EQ(Stock("v-1"), 10);

    // A product retired after the sale (its variants with it) still takes its stock back.
    Exec("UPDATE products SET deleted_at = '2026-01-01 00:00:00+00:00' WHERE id = 'p-1'");
    Exec("UPDATE product_variants SET deleted_at = '2026-01-01 00:00:00+00:00' WHERE product_id = 'p-1'");
    Book(o.id);
    EXPECT_EQ(Stock("v-0"), 3);
    // Voiding after the deletion must still find the variant that was booked, taking v-0 from 3
    // back to 4.
    Exec("UPDATE orders SET status = 'voided' WHERE id = '" + o.id + "'");
    Book(o.id);
    EXPECT_EQ(Stock("v-0"), 4);
    EXPECT_THROW(Book("no-such-order"), NotFoundError);
}

}  // namespace
