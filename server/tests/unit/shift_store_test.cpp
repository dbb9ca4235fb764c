// The shift store on a migrated database file: the open shift, lists, movements and whole saves.
#include <gtest/gtest.h>

#include "sales_store_fixture.h"
#include "util/error.h"

using namespace kelvora::server;
using kelvora::test::kStore;
using kelvora::test::SalesStoreFixture;

namespace {

// The tests build shifts and cash movements in memory with the two helpers, write them through the
// fixture's shift store and read them back to compare. The store works on the caller's object:
// Create, and Update for a shift it has not seen, leave the id in it, so an id is used only after
// that call. Movements reach the database either inside a shift or one at a time through
// AddCashMovement, and both ways end up in the same lists and sums.
class ShiftStoreTest : public SalesStoreFixture {
  protected:
    // Builds a shift of staff s-1 with no id, for the store to assign when it is written. The
    // status can be closed despite the helper's name. Tests that check list order pass createdAt
    // themselves, so the result doesn't hang on how fast the shifts are created.
    model::Shift Open(const std::string& status = model::kShiftOpen, const std::string& createdAt = "") {
        model::Shift s;
        s.staffId = "s-1";
        s.licenseId = kStore;
        s.openedAt = timetext::NowStorage();
        s.openingCash = 1000;
        s.status = status;
        s.createdAt = createdAt;
        return s;
    }
    // shiftId may be blank for a movement placed inside a shift, because saving the shift sets it.
    // A movement saved alone through AddCashMovement is given the id of a stored shift.
    model::CashMovement Movement(const std::string& shiftId, const std::string& type, int64_t amount,
                                 const std::string& at) {
        model::CashMovement m;
        m.shiftId = shiftId;
        m.licenseId = kStore;
        m.type = type;
        m.amount = amount;
        m.createdById = "s-1";
        m.createdAt = at;
        return m;
    }
};

TEST_F(ShiftStoreTest, ActiveShiftComesWithStaffAndMovementsOldestFirst) {
    auto closed = Open(model::kShiftClosed);
    shifts->Create(closed);
    // The same staff member already has a shift here, but a closed one, so it must not be returned
    // as active.
    EXPECT_THROW(shifts->GetActiveShift(kStore, "s-1"), NotFoundError);

    auto open = Open();
    // The later movement stands first in the vector. A read in insertion order would put the
    // cash_in at index 0 and fail the check on the sale below.
    open.cashMovements = {Movement("", model::kMovementCashIn, 200, "2026-03-01 10:00:02+00:00"),
                          Movement("", model::kMovementSale, 300, "2026-03-01 10:00:01+00:00")};
    shifts->Create(open);
    EXPECT_EQ(open.cashMovements[0].shiftId, open.id);
    EXPECT_EQ(open.cashMovements[0].purpose, "general");

    auto active = shifts->GetActiveShift(kStore, "s-1");
    EXPECT_EQ(active.id, open.id);
    ASSERT_TRUE(active.staff);
    EXPECT_EQ(active.staff->name, "Ana");
    ASSERT_EQ(active.cashMovements.size(), 2u);
    EXPECT_EQ(active.cashMovements[0].type, "sale");
    // Only the 200 of the cash_in counts, not the 300 of the sale. A type without movements sums
    // to 0 rather than failing.
    EXPECT_EQ(shifts->SumCashMovementsByType(open.id, model::kMovementCashIn), 200);
    EXPECT_EQ(shifts->SumCashMovementsByType(open.id, model::kMovementExpense), 0);
}

TEST_F(ShiftStoreTest, ListsFilterByStatusTypeAndTime) {
    auto older = Open(model::kShiftClosed, "2026-03-01 08:00:00+00:00");
    auto newer = Open(model::kShiftClosed, "2026-03-01 09:00:00+00:00");
    auto open = Open(model::kShiftOpen, "2026-03-01 10:00:00+00:00");
    // Pointers, because Create writes the id into the object. A list of copies would leave older,
    // newer and open without ids for the checks below.
    for (auto* s : {&older, &newer, &open}) shifts->Create(*s);
    auto first = Movement(open.id, "cash_out", 50, "2026-03-01 10:00:00+00:00");
    shifts->AddCashMovement(first);

    auto closed = shifts->GetAll(kStore, std::string(model::kShiftClosed));
    ASSERT_EQ(closed.size(), 2u);
    // Shifts are listed newest first: 09:00 comes before 08:00, and the open shift of 10:00 is
    // filtered out by status.
    EXPECT_EQ(closed[0].id, newer.id);
    EXPECT_TRUE(closed[0].cashMovements.empty());
    EXPECT_TRUE(closed[0].staff);
    EXPECT_EQ(shifts->GetAll(kStore, std::nullopt).size(), 3u);

    auto m1 = Movement(open.id, "cash_in", 10, "2026-03-01 11:00:00+00:00");
    auto m2 = Movement(open.id, "cash_out", 20, "2026-03-01 12:00:00+00:00");
    shifts->AddCashMovement(m1);
    shifts->AddCashMovement(m2);
    const std::string at = "2026-03-01 11:00:00+00:00";
    // The movements are at 10:00, 11:00 and 12:00. With both bounds at 11:00 only m1 fits, so the
    // range includes both its ends.
    EXPECT_EQ(shifts->ListCashMovements(kStore, std::nullopt, at, at).size(), 1u);  // exactly at the bound
    EXPECT_EQ(shifts->ListCashMovements(kStore, std::string("cash_out"), std::nullopt, std::nullopt).size(), 2u);
    // This list runs newest first, the reverse of the movements inside an active shift.
    EXPECT_EQ(shifts->ListCashMovements(kStore, std::nullopt, std::nullopt, std::nullopt).front().id, m2.id);
}

TEST_F(ShiftStoreTest, UpdateSavesTheWholeShift) {
    auto s = Open();
    s.closingCash = 900;
    shifts->Create(s);
    // The stored value is 900 by now, so Update has to write the empty value over it instead of
    // skipping a field that is not set.
    s.closingCash.reset();
    s.status = model::kShiftClosed;
    s.cashMovements.push_back(Movement("", "cash_in", 5, ""));
    shifts->Update(kStore, s);
    shifts->Update(kStore, s);  // the movement is stored once
    auto got = shifts->GetByID(kStore, s.id);
    EXPECT_FALSE(got.closingCash);
    EXPECT_EQ(got.status, "closed");
    EXPECT_EQ(got.cashMovements.size(), 1u);

    // An expected cash below 0 is stored (a drawer that paid out more than it held); a negative
    // count is refused and the shift stays as it was.
    got.expectedCash = -1;
    shifts->Update(kStore, got);
    EXPECT_EQ(shifts->GetByID(kStore, s.id).expectedCash, std::optional<int64_t>(-1));
    // The -1 in expectedCash was accepted just before, so the refusal can only come from the
    // closing count.
    got.closingCash = -1;
    EXPECT_THROW(shifts->Update(kStore, got), db::SqlError);
    EXPECT_FALSE(shifts->GetByID(kStore, s.id).closingCash);

    auto fresh = Open();
    shifts->Update(kStore, fresh);  // unknown id: inserted
    EXPECT_EQ(shifts->GetByID(kStore, fresh.id).openingCash, 1000);
}

}  // namespace

// The status alone of the store's shift, whatever it carries; another store's shift and a missing
// one are not found.
TEST_F(ShiftStoreTest, StatusOfAShiftWithoutLoadingIt) {
    auto open = Open();
    shifts->Create(open);
    // Gives the open shift a movement, so the status is also read for a shift that has rows
    // hanging from it.
    auto m = Movement(open.id, model::kMovementSale, 500, timetext::NowStorage());
    shifts->AddCashMovement(m);
    auto closed = Open(model::kShiftClosed);
    shifts->Create(closed);
    EXPECT_EQ(shifts->GetStatus(kStore, open.id), model::kShiftOpen);
    EXPECT_EQ(shifts->GetStatus(kStore, closed.id), model::kShiftClosed);
    EXPECT_THROW(shifts->GetStatus(kStore + 1, open.id), NotFoundError);
    EXPECT_THROW(shifts->GetStatus(kStore, "missing"), NotFoundError);
}
