// The stock ledger inside a caller's transaction: settings, the mode rule, the negative-stock
// rule, absolute sets, reference-keyed bookings and their reconciliation, default variants.
#include <gtest/gtest.h>

#include "catalog_fixture.h"
#include "repository/inventory_repository.h"
#include "service/stock_ledger.h"
#include "util/error.h"

using namespace kelvora::server;
using kelvora::test::CatalogFixture;

namespace {

// The functions under test take the caller's transaction, so each test opens one, gets the stock
// row with EnsureInventoryRecordTx, hands that row to a booking function and commits when the
// result is to stay. A booking shows in two places that must agree: the stock of the variant and a
// signed row in inventory_movements. The tests therefore compare both, and use the movement's
// reference to tell one source of bookings from another.
class StockLedger : public CatalogFixture {
  protected:
    // Gives the text of the exception f throws, or an empty string when it throws nothing.
    // Comparing with the expected text thus fails as well when the call wrongly succeeds.
    std::string Message(const std::function<void()>& f) {
        try {
            f();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }
    // The net of all signed quantities under one reference: a sale of -3 and a return of 1 give
    // -2. SUM over no rows is NULL, which COALESCE turns into 0.
    int64_t Booked(const std::string& reference) {
        return Int("SELECT COALESCE(SUM(quantity), 0) FROM inventory_movements WHERE reference = ?", {reference});
    }
};

TEST_F(StockLedger, BooleanSettingsAndTheModeRule) {
    db::Transaction tx(*db);
    struct Case {
        std::optional<std::string> stored;
        bool value;
    } cases[] = {{std::nullopt, false}, {"YES", true}, {" true ", true}, {"1", true},
                 {"on", false},         {"no", false}, {"False", false}};
    for (const auto& c : cases) {
        // Clears the value of the previous case, so that nullopt really means a missing key.
        db->execute("DELETE FROM configs WHERE key = 'inventory_enabled_by_default'");
        if (c.stored) SetConfig("inventory_enabled_by_default", *c.stored);
        EXPECT_EQ(service::ConfigBool(tx, "inventory_enabled_by_default", false), c.value) << c.stored.value_or("-");
        // The flag is true in each case, so a false answer can only come from the setting: inherit
        // ignores the flag.
        EXPECT_EQ(service::TracksInventory(tx, "inherit", true), c.value) << c.stored.value_or("-");
    }
    EXPECT_TRUE(service::ConfigBool(tx, "absent_key", true));
    // "track" and "ignore" win over the flag, anything else falls back to it. The setting still
    // holds "False" from the last case above, so the true for an empty mode comes from the flag
    // and not from the setting. "Track" with a false flag gives false, which shows that the mode
    // is matched by exact case.
    struct Mode {
        const char* mode;
        bool flag;
        bool tracks;
    } modes[] = {{"track", false, true}, {"ignore", true, false}, {"", true, true}, {"Track", false, false}};
    for (const auto& m : modes) EXPECT_EQ(service::TracksInventory(tx, m.mode, m.flag), m.tracks) << m.mode;
}

TEST_F(StockLedger, NegativeStockIsRefusedUnlessAllowed) {
    auto p = MakeProduct("Tea", 1);
    const std::string variant = p.productVariants[0].id;
    // Counted after the product is made, so whatever its opening stock of 1 booked is not mistaken
    // for a result of the refused sale.
    const int64_t before = Movements();
    {
        db::Transaction tx(*db);
        auto row = service::EnsureInventoryRecordTx(tx, kStore, variant);
        EXPECT_EQ(Message([&] { service::ApplyInventoryDeltaTx(tx, row, -3, "SALE", "r", "n"); }),
                  "insufficient stock for variant " + variant);
        // 1 - 3 would leave -2. The refusal also leaves the caller's copy of the row at 1, so it
        // still agrees with the database. The block then ends this transaction, since a second one
        // is opened on the same connection below.
        EXPECT_EQ(row.stock, 1);
    }
    EXPECT_EQ(StockOf(variant), 1);
    EXPECT_EQ(Movements(), before);

    SetConfig("allow_negative_inventory", "true");
    db::Transaction tx(*db);
    auto row = service::EnsureInventoryRecordTx(tx, kStore, variant);
    service::ApplyInventoryDeltaTx(tx, row, -3, "SALE", "r", "  ");
    tx.commit();
    EXPECT_EQ(StockOf(variant), -2);
    // The stock goes from 1 to -2 and the movement records that result. A note of blanks only is
    // stored as NULL.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM inventory_movements WHERE reference = 'r' AND note IS NULL AND stock_after = -2"), 1);
}

TEST_F(StockLedger, AbsoluteSetsBookTheDifferenceOnce) {
    auto p = MakeProduct("Tea");  // no stock record yet
    const std::string variant = p.productVariants[0].id;
    db::Transaction tx(*db);
    // The return value is the stock after the call, not the change. From no record to 5 books 5,
    // from 5 to 5 books nothing, from 5 to 2 books -3: three calls, two movements.
    EXPECT_EQ(service::SetVariantStockAbsoluteTx(tx, kStore, variant, 5, "ref", "default", std::string("s-1"),
                                                 " lost ", "  "),
              5);
    EXPECT_EQ(service::SetVariantStockAbsoluteTx(tx, kStore, variant, 5, "ref", "default", std::nullopt, "", ""), 5);
    EXPECT_EQ(service::SetVariantStockAbsoluteTx(tx, kStore, variant, 2, "ref", "default", std::nullopt, "", "cut"), 2);
    tx.commit();
    auto rows = db->query("SELECT type, quantity, note, reason, created_by, stock_after FROM inventory_movements "
                          "ORDER BY rowid");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].text("type"), "ADJUSTMENT");
    EXPECT_EQ(rows[0].integer("quantity"), 5);
    // The blank note gives way to the default text, while "cut" in the second row replaces it. The
    // reason is stored without its outer blanks, and an empty one becomes NULL.
    EXPECT_EQ(rows[0].text("note"), "default");
    EXPECT_EQ(rows[0].text("reason"), "lost");
    EXPECT_EQ(rows[0].text("created_by"), "s-1");
    EXPECT_EQ(rows[1].integer("quantity"), -3);
    EXPECT_EQ(rows[1].text("note"), "cut");
    EXPECT_TRUE(rows[1].isNull("reason"));
    EXPECT_EQ(rows[1].integer("stock_after"), 2);
}

TEST_F(StockLedger, BookingToATargetIsIdempotentByReference) {
    auto p = MakeProduct("Tea", 10);
    const std::string variant = p.productVariants[0].id;
    const std::string ref = "order-item:o1:i1";
    // Completed order of 3, re-synced, refund of 1, refund beyond the sale, then a void.
    struct Step {
        int64_t target;
        int64_t change;
        const char* type;
    } steps[] = {{-3, -3, "SALE"}, {-3, 0, nullptr}, {-2, 1, "RETURN"}, {-2, 0, nullptr}, {0, 2, "RETURN"}};
    // The target is the net quantity the reference should end at, and only the gap to what is
    // already booked is written: from 0 to -3 books -3, again -3 books 0, -2 books 1, and 0 books
    // the last 2. Each step commits its own transaction, so the next one starts from stored
    // movements. The stock runs 10, 7, 7, 8, 8, 10.
    for (const auto& s : steps) {
        db::Transaction tx(*db);
        auto row = service::EnsureInventoryRecordTx(tx, kStore, variant);
        EXPECT_EQ(service::BookToTargetTx(tx, row, ref, s.target, service::OrderMovementKinds(), std::string("cashier")),
                  s.change);
        tx.commit();
        EXPECT_EQ(Booked(ref), s.target);
        EXPECT_EQ(StockOf(variant), 10 + s.target);
        // A step without a change writes no movement, so the newest row would still be that of an
        // earlier step and its type is not checked.
        if (s.type) {
            EXPECT_EQ(db->queryOne("SELECT type FROM inventory_movements ORDER BY rowid DESC LIMIT 1")->text("type"),
                      s.type);
        }
    }
    // The sale text appears once: the second step with the same target added no row.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM inventory_movements WHERE reference = ? AND note = 'order sale sync'", {ref}), 1);
}

TEST_F(StockLedger, ReconcilingAPrefixMovesOnlyTheDifferences) {
    auto a = MakeProduct("A", 0);
    auto b = MakeProduct("B", 0);
    const std::string prefix = "purchase-item:P1:";
    // Reconciles the purchase P1 to exactly the given lines and returns the number of movements
    // written. Two lines on one variant give two targets with the same reference, since the
    // reference is built from the stock row's id. If the call throws, commit is not reached.
    auto book = [&](std::vector<std::pair<std::string, int64_t>> lines) {
        db::Transaction tx(*db);
        std::vector<service::StockTarget> targets;
        for (auto& [variant, qty] : lines) {
            auto row = service::EnsureInventoryRecordTx(tx, kStore, variant);
            targets.push_back({row, prefix + row.id, qty});
        }
        auto n = service::ReconcileReferencePrefixTx(tx, kStore, prefix, targets, service::PurchaseMovementKinds(),
                                                     std::nullopt);
        tx.commit();
        return n;
    };
    const std::string va = a.productVariants[0].id, vb = b.productVariants[0].id;
    // Another purchase whose id shares the first characters stays out of it.
    {
        db::Transaction tx(*db);
        auto row = service::EnsureInventoryRecordTx(tx, kStore, va);
        service::ApplyInventoryDeltaTx(tx, row, 4, "PURCHASE", "purchase-item:P10:" + row.id, "other");
        tx.commit();
    }
    EXPECT_EQ(book({{va, 2}, {va, 1}}), 1);  // two lines on one variant add up
    // 4 from the other purchase plus 2 and 1 from this one. The same lines again change nothing,
    // so the next call returns 0.
    EXPECT_EQ(StockOf(va), 7);
    EXPECT_EQ(book({{va, 2}, {va, 1}}), 0);
    // The lines no longer name A, so its reference goes from 3 back to 0 while B's goes from 0 to
    // 3. That makes two movements, and A keeps the 4 units of purchase P10.
    EXPECT_EQ(book({{vb, 3}}), 2);  // A's units out, B's in
    EXPECT_EQ(StockOf(va), 4);
    EXPECT_EQ(StockOf(vb), 3);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM inventory_movements WHERE type = 'ADJUSTMENT' AND quantity = -3 AND "
                  "note = 'purchase reversal sync'"),
              1);
    EXPECT_EQ(book({}), 1);  // cancelled: everything booked goes back
    EXPECT_EQ(StockOf(vb), 0);
    EXPECT_EQ(StockOf(va), 4);

    // A row with bookings that has since gone fails the reconciliation, and nothing is written.
    book({{vb, 1}});
    db->execute("UPDATE inventories SET deleted_at = '2026-01-01 00:00:00Z' WHERE variant_id = ?", {vb});
    const int64_t before = Movements();
    // No line names B here, but its one booked unit has to go back, and that needs the stock row
    // that was just marked deleted.
    EXPECT_THROW(book({}), NotFoundError);
    EXPECT_EQ(Movements(), before);
    db::Transaction tx(*db);
    // A target whose reference doesn't start with the prefix is refused. The stock row in it is an
    // empty one, as the reference alone is under test.
    EXPECT_THROW(service::ReconcileReferencePrefixTx(tx, kStore, prefix, {{{}, "elsewhere", 1}},
                                                     service::PurchaseMovementKinds(), std::nullopt),
                 InvalidError);
}

TEST_F(StockLedger, DefaultVariantResolutionAndProductLookups) {
    auto p = MakeProduct("Tea");
    // With no default left, the choice falls to the age of the variants.
    db->execute("UPDATE product_variants SET is_default = 0");
    auto addVariant = [&](const std::string& id, bool isDefault, const std::string& created) {
        db->execute("INSERT INTO product_variants (id, license_id, product_id, name, is_default, created_at) "
                    "VALUES (?, ?, ?, ?, ?, ?)",
                    {id, kStore, p.id, id, int64_t{isDefault}, created});
    };
    // The two share a creation time and v-b is inserted first, so picking v-a must come from the
    // id and not from insertion order.
    addVariant("v-b", false, "2000-01-01 00:00:00Z");
    addVariant("v-a", false, "2000-01-01 00:00:00Z");
    db::Transaction tx(*db);
    service::DefaultVariantCache cache;
    EXPECT_EQ(service::ResolveDefaultVariantID(tx, kStore, p.id, cache), "v-a");  // oldest, then lowest id
    // Newer than every other variant but flagged as default, so once the cache is out of the way
    // the flag outweighs age. Between the two, the lower id v-y wins.
    addVariant("v-z", true, "2030-01-01 00:00:00Z");
    addVariant("v-y", true, "2030-01-01 00:00:00Z");
    EXPECT_EQ(service::ResolveDefaultVariantID(tx, kStore, p.id, cache), "v-a") << "cached for the call";
    service::DefaultVariantCache fresh;
    // A variant id of blanks only counts as none and leads to the default. One with blanks around
    // it is trimmed and used.
    EXPECT_EQ(service::ResolveVariantID(tx, kStore, p.id, std::string("  "), fresh), "v-y");
    EXPECT_EQ(service::ResolveVariantID(tx, kStore, p.id, std::string(" v-b "), fresh), "v-b");
    // A cache of its own, so that the answer already found for the right store cannot stand in for
    // the lookup.
    service::DefaultVariantCache otherStore;
    EXPECT_THROW(service::ResolveDefaultVariantID(tx, kOtherStore, p.id, otherStore), NotFoundError);

    service::InventoryProductCache products;
    EXPECT_EQ(service::LoadInventoryProduct(tx, kStore, p.id, products).name, "Tea");
    service::InventoryProductCache otherProducts;
    EXPECT_THROW(service::LoadInventoryProduct(tx, kOtherStore, p.id, otherProducts), NotFoundError);
}

}  // namespace
