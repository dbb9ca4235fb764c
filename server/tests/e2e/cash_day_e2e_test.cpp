// A cashier's whole day against the real server binary, and every drawer figure a person would count
// beside the cash counted by hand: an opening float, cash sales with change, a part cash payment
// with change, card and wallet sales, a refund and voids by a manager on a shift of her own, cash in
// and out and an expense; then the shift sheet, the close, the shift report, the reconciliation
// report and the daily sales report.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "api_session.h"
#include "store_seed.h"

using nlohmann::json;

namespace {

const std::string kCatalog = kelvora::test::PermissionCatalog(
    {"orders.read", "orders.write", "orders.refund", "orders.void", "products.write", "shifts.read",
     "shifts.open.self", "shifts.close.self", "cash_movement.manage", "expenses.manage", "expenses.read",
     "reports.daily.read", "reports.reconciliation.read"});
const std::string kRoleDefaults = kelvora::test::RoleAllows(
    {{"cashier",
      {"orders.read", "orders.write", "products.write", "shifts.read", "shifts.open.self", "shifts.close.self",
       "cash_movement.manage", "expenses.manage", "expenses.read", "reports.daily.read",
       "reports.reconciliation.read"}},
     {"manager",
      {"orders.read", "orders.write", "orders.refund", "orders.void", "shifts.read", "shifts.open.self",
       "shifts.close.self"}}});
constexpr const char* kPin = "271828";

using Reply = kelvora::test::ApiReply;

class CashDayE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(server_.Start({kCatalog,
                                   kRoleDefaults,
                                   {kelvora::test::PinStaff("cashier-1", "Ana", "cashier", kPin),
                                    kelvora::test::PinStaff("manager-1", "Mo", "manager", kPin)}},
                                  &why))
            << why;
        manager_ = server_.SignIn("manager-1", kPin);
        cashier_ = server_.SignIn("cashier-1", kPin);
        ASSERT_FALSE(manager_.empty());
        ASSERT_FALSE(cashier_.empty());
    }

    std::string Product(const std::string& name, int64_t price) {
        return kelvora::test::CreateProduct(server_, {{"name", name}, {"price", price}});
    }
    std::string OpenShift(const std::string& staff, int64_t opening) {
        return kelvora::test::OpenShift(server_, staff, opening);
    }
    // A till order of `quantity` units with the given payments; its reply.
    Reply Sale(const std::string& product, int quantity, const json& payments) {
        json body = kelvora::test::CounterOrder("cashier-1", cashierShift_, product, quantity);
        if (!payments.empty()) body["payments"] = payments;
        Reply r = server_.Post("/v1/orders", body);
        EXPECT_EQ(r.status, 201) << r.body.dump();
        return r;
    }
    json Cash(int64_t amount, int64_t tender) const {
        return {{"paymentMethod", "cash"}, {"amount", amount}, {"tenderAmount", tender}, {"shiftId", cashierShift_},
                {"takenByUserId", "cashier-1"}};
    }
    json Paid(const char* method, int64_t amount) const {
        return {{"paymentMethod", method}, {"amount", amount}, {"shiftId", cashierShift_}, {"takenByUserId", "cashier-1"}};
    }
    // The manager's return of one unit of the order's first line, booked on `shift`.
    Reply ManagerReturnsFirstLine(const json& order, const std::string& shift, const char* reason, const char* key) {
        return server_.Post("/v1/orders/" + order["id"].get<std::string>() + "/refunds",
                            {{"mode", "item_return"},
                             {"items", json::array({{{"orderItemId", order["items"][0]["id"]}, {"quantity", 1}}})},
                             {"shiftId", shift},
                             {"createdByUserId", "manager-1"},
                             {"reason", reason},
                             {"idempotencyKey", key}});
    }
    json Shift(const std::string& id) {
        Reply r = server_.Get("/v1/shifts/" + id);
        EXPECT_EQ(r.status, 200) << r.body.dump();
        return r.data();
    }

    kelvora::test::ApiServer server_;
    std::string manager_, cashier_;
    std::string cashierShift_;
};

TEST_F(CashDayE2E, EveryDrawerFigureEqualsTheCashCountedByHand) {
    const std::string tea = Product("Tea", 1200);
    const std::string cake = Product("Cake", 3000);

    server_.UseToken(manager_);
    const std::string managerShift = OpenShift("manager-1", 0);
    server_.UseToken(cashier_);
    cashierShift_ = OpenShift("cashier-1", 10000);
    int64_t drawer = 10000;  // the cash in the drawer, counted by hand as the day goes

    // Cash sales with change: the change leaves the drawer at once.
    json s1 = Sale(tea, 1, json::array({Cash(1200, 2000)})).data();
    EXPECT_EQ(s1["paymentStatus"], "paid");
    EXPECT_EQ(s1["changeAmount"], 800);
    drawer += 1200;
    json s2 = Sale(cake, 2, json::array({Cash(6000, 10000)})).data();
    drawer += 6000;

    // A part cash payment with change: 68.75 handed over for 50.00 of a 90.00 order; 18.75 goes
    // back at once, although the order is not settled yet.
    json s3 = Sale(cake, 3, json::array({Cash(5000, 6875)})).data();
    EXPECT_EQ(s3["paymentStatus"], "partially_paid");
    EXPECT_EQ(s3["balanceAmount"], 4000);
    drawer += 5000;
    EXPECT_EQ(Shift(cashierShift_)["expectedCash"], drawer);
    Reply settled = server_.Post("/v1/orders/" + s3["id"].get<std::string>() + "/payments", Paid("card", 4000));
    ASSERT_EQ(settled.status, 200) << settled.body.dump();
    EXPECT_EQ(settled.data()["paymentStatus"], "paid");
    EXPECT_EQ(Shift(cashierShift_)["expectedCash"], drawer);  // settling by card moves no cash

    json s4 = Sale(tea, 2, json::array({Paid("card", 2400)})).data();
    json s5 = Sale(tea, 1, json::array({Paid("wallet", 1200)})).data();
    EXPECT_EQ(s5["paymentStatus"], "paid");

    // The drawer's own movements and an expense paid from it.
    const std::string movements = "/v1/shifts/" + cashierShift_ + "/cash-movements";
    ASSERT_EQ(server_.Post(movements, {{"type", "CASH_IN"}, {"amount", 500}}).status, 201);
    drawer += 500;
    ASSERT_EQ(server_.Post(movements, {{"type", "CASH_OUT"}, {"amount", 300}}).status, 201);
    drawer -= 300;
    Reply expense = server_.Post("/v1/expenses", {{"shiftId", cashierShift_}, {"category", "supplies"},
                                                  {"description", "Milk"}, {"amount", 700}, {"paymentSource", "cash"},
                                                  {"paidBy", "cashier-1"}});
    ASSERT_EQ(expense.status, 201) << expense.body.dump();
    drawer -= 700;

    // The manager, on her own shift, refunds one cash sale and voids a cash and a card sale: the
    // cash comes out of the drawer it went into, the cashier's.
    server_.UseToken(manager_);
    Reply refund = ManagerReturnsFirstLine(s1, managerShift, "spilt", "day-r1");
    ASSERT_EQ(refund.status, 200) << refund.body.dump();
    EXPECT_EQ(refund.data()["refundedAmount"], 1200);
    drawer -= 1200;
    for (auto [order, key] : {std::pair{s2, "day-v1"}, std::pair{s4, "day-v2"}}) {
        Reply voided = server_.Post("/v1/orders/" + order["id"].get<std::string>() + "/void",
                                    {{"shiftId", managerShift},
                                     {"voidedByUserId", "manager-1"},
                                     {"reason", "wrong order"},
                                     {"idempotencyKey", key}});
        ASSERT_EQ(voided.status, 200) << voided.body.dump();
        EXPECT_EQ(voided.data()["status"], "voided");
    }
    drawer -= 6000;
    ASSERT_EQ(drawer, 14500);  // 100 + 12 + 60 + 50 + 5 - 3 - 7 - 12 - 60

    // The shift sheet: what the cashier kept (the part-paid order and the wallet sale), the
    // non-cash part of it, and the drawer.
    json sheet = Shift(cashierShift_);
    EXPECT_EQ(sheet["expectedCash"], drawer);
    EXPECT_EQ(sheet["totalSales"], 9000 + 1200);
    EXPECT_EQ(sheet["totalCardPayments"], 4000 + 1200);
    // The same figure by method: the card sale voided on the manager's shift leaves the card 4000.
    EXPECT_EQ(sheet["paymentTotals"], json::array({{{"paymentMethod", "card"}, {"netTotal", 4000}},
                                                   {{"paymentMethod", "wallet"}, {"netTotal", 1200}}}));
    EXPECT_EQ(sheet["totalCashIn"], 2000 + 10000 + 6875 + 500);  // tenders and the pay-in
    EXPECT_EQ(sheet["totalCashOut"], 800 + 4000 + 1875 + 300);   // change and the withdrawal
    EXPECT_EQ(sheet["totalRefunds"], 1200 + 6000 + 2400);
    EXPECT_EQ(sheet["totalExpenses"], 700);
    // Nothing went through the manager's drawer.
    json managers = Shift(managerShift);
    EXPECT_EQ(managers["expectedCash"], 0);
    EXPECT_EQ(managers["totalSales"], 0);
    EXPECT_EQ(managers["totalRefunds"], 0);

    // The close against the count: balanced.
    server_.UseToken(cashier_);
    Reply closed = server_.Post("/v1/shifts/" + cashierShift_ + "/close", {{"closingCash", drawer}});
    ASSERT_EQ(closed.status, 200) << closed.body.dump();
    EXPECT_EQ(closed.data()["expectedCash"], drawer);
    EXPECT_EQ(closed.data()["difference"], 0);

    // The cashier's shift report of the day: her shift's expected cash, and the drawer movements.
    Reply shiftReport = server_.Get("/v1/reports/shift");
    ASSERT_EQ(shiftReport.status, 200) << shiftReport.body.dump();
    json shifts = shiftReport.data();
    EXPECT_EQ(shifts["shiftCount"], 1);
    EXPECT_EQ(shifts["openingCash"], 10000);
    EXPECT_EQ(shifts["expectedCash"], drawer);
    json moved = shiftReport.data()["cashMovements"];
    EXPECT_EQ(10000 + moved["sales"].get<int64_t>() + moved["cashIn"].get<int64_t>() - moved["cashOut"].get<int64_t>() -
                  moved["refunds"].get<int64_t>() - moved["expenses"].get<int64_t>(),
              drawer);

    // The reconciliation report: the cash the sales kept, what went back, the staff's own pay-in,
    // withdrawal and expense; opening floats are not part of it.
    Reply recon = server_.Get("/v1/reports/reconciliation?startDate=2000-01-01T00:00:00Z&endDate=2100-01-01T00:00:00Z");
    ASSERT_EQ(recon.status, 200) << recon.body.dump();
    json r = recon.data();
    EXPECT_EQ(r["cashSales"], 1200 + 6000 + 5000);
    EXPECT_EQ(r["cashRefunds"], 1200 + 6000);
    EXPECT_EQ(r["cashIn"], 500);
    EXPECT_EQ(r["cashOut"], 300);
    EXPECT_EQ(r["cashExpenses"], 700);
    EXPECT_EQ(r["expectedCash"], drawer - 10000);

    // The daily sales report: cash taken less cash given back is what the drawer gained from sales.
    Reply daily = server_.Get("/v1/reports/daily");
    ASSERT_EQ(daily.status, 200) << daily.body.dump();
    std::map<std::string, json> byMethod;
    for (const json& e : daily.data()["paymentBreakdown"]) byMethod[e["paymentMethod"].get<std::string>()] = e;
    EXPECT_EQ(byMethod["cash"]["paymentsTotal"], 1200 + 6000 + 5000);
    EXPECT_EQ(byMethod["cash"]["refundsTotal"], 1200 + 6000);
    EXPECT_EQ(byMethod["cash"]["netTotal"], 5000);
    EXPECT_EQ(byMethod["card"]["netTotal"], 4000);
    EXPECT_EQ(byMethod["wallet"]["netTotal"], 1200);
    EXPECT_EQ(10000 + byMethod["cash"]["netTotal"].get<int64_t>() + 500 - 300 - 700, drawer);
    EXPECT_EQ(daily.data()["netSales"], 9000 + 1200);
}

// A reversal whose paying shift is closed goes through the drawer of the shift that asks for it.
// When that drawer pays back more than its float and takings, its expected cash falls below 0:
// the shift sheet and the close show it, and a count of what the drawer holds is not balanced.
TEST_F(CashDayE2E, AReversalOnTheRequestingShiftCanTakeItsDrawerBelowZero) {
    const std::string cake = Product("Cake", 3000);
    server_.UseToken(cashier_);
    cashierShift_ = OpenShift("cashier-1", 1000);
    json sale = Sale(cake, 1, json::array({Cash(3000, 5000)})).data();
    json cardSale = Sale(cake, 1, json::array({Paid("card", 3000)})).data();
    Reply closedFirst = server_.Post("/v1/shifts/" + cashierShift_ + "/close", {{"closingCash", 4000}});
    ASSERT_EQ(closedFirst.status, 200) << closedFirst.body.dump();
    EXPECT_EQ(closedFirst.data()["difference"], 0);

    server_.UseToken(manager_);
    const std::string managerShift = OpenShift("manager-1", 500);
    Reply refund = ManagerReturnsFirstLine(sale, managerShift, "stale", "late-r1");
    ASSERT_EQ(refund.status, 200) << refund.body.dump();
    // A card void moves no cash, wherever it is booked.
    Reply voided = server_.Post("/v1/orders/" + cardSale["id"].get<std::string>() + "/void",
                                {{"shiftId", managerShift},
                                 {"voidedByUserId", "manager-1"},
                                 {"reason", "wrong order"},
                                 {"idempotencyKey", "late-v1"}});
    ASSERT_EQ(voided.status, 200) << voided.body.dump();
    const int64_t expected = 500 - 3000;

    json sheet = Shift(managerShift);
    EXPECT_EQ(sheet["expectedCash"], expected);
    EXPECT_EQ(sheet["totalRefunds"], 3000 + 3000);
    // The closed shift keeps what it was closed with.
    json first = Shift(cashierShift_);
    EXPECT_EQ(first["expectedCash"], 4000);
    EXPECT_EQ(first["difference"], 0);

    // The drawer holds its float: 25.00 more than the records leave in it, not balanced.
    Reply closed = server_.Post("/v1/shifts/" + managerShift + "/close", {{"closingCash", 500}});
    ASSERT_EQ(closed.status, 200) << closed.body.dump();
    EXPECT_EQ(closed.data()["expectedCash"], expected);
    EXPECT_EQ(closed.data()["difference"], 500 - expected);
    EXPECT_EQ(Shift(managerShift)["expectedCash"], expected);
}

}  // namespace
