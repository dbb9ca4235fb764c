// One shop day against the real server binary, once in a store whose prices are before tax and once
// in one whose prices hold it (VAT 15 %), and every figure of the daily, monthly, VAT, profit and
// loss, product sales, product statistics, reconciliation and shift reports beside the figures
// worked out by hand. The day: sales, a part refund, a full return, a void, a voided payment, an
// order discount, a free order handed cash, cash in and out and an expense, all recorded by a
// manager who steps in at the cashier's till without a shift of his own; then, as a manager would
// who opened a shift of his own with no float at that till, a withdrawal that still comes out of
// the till's drawer. A cashier without the right is told that a manager must do it.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "api_session.h"
#include "store_seed.h"

using nlohmann::json;

namespace {

const std::vector<std::string> kManagerKeys = {
    "orders.read",          "orders.write",          "orders.refund",        "orders.void",
    "products.write",       "shifts.read",           "shifts.open.self",     "shifts.close.self",
    "cash_movement.manage", "cash_movement.read",    "expenses.manage",      "expenses.read",
    "reports.daily.read",   "reports.monthly.read",  "reports.profit.read",  "reports.vat.read",
    "reports.audit.read",   "reports.reconciliation.read"};
const std::string kCatalog = kelvora::test::PermissionCatalog(kManagerKeys);
const std::string kRoleDefaults = kelvora::test::RoleAllows(
    {{"cashier", {"orders.read", "orders.write", "shifts.read", "shifts.open.self", "shifts.close.self",
                  "cash_movement.read", "reports.daily.read"}},
     {"manager", kManagerKeys}});
constexpr const char* kPin = "314159";
constexpr const char* kTill = "till-1";

using Reply = kelvora::test::ApiReply;

// The day's figures worked by hand for one tax method (VAT 15 %; Tea 10.00, Cake 20.00, Water free).
//   A  2 Tea, cash with a tender of 30.00; 1 Tea returned later.
//   B  1 Cake by card, returned in full.
//   C  1 Cake in cash, voided.
//   D  1 Tea in cash with a tender of 20.00; that payment voided, then paid by card.
//   E  2 Tea less an order discount of 3.00, by card.
//   F  1 Water (total 0), handed 1.00 in cash and completed.
//   The manager: cash in 5.00, an expense of 7.00 from the drawer, and a withdrawal of 3.00.
struct Day {
    const char* method;
    int64_t grandA, grandB, grandD, grandE;  // C's grand total is B's
    // Daily and monthly.
    int64_t gross, net, tax, refunds;
    int64_t cashPaid, cashReversed, cardPaid, cardReversed;
    // VAT.
    int64_t vatBase, vatTax, vatTotal;
    // Profit and loss.
    int64_t revenue;
    // Product statistics: Tea's and Cake's net sales before their returns.
    int64_t teaNetSales;
    // Drawer: reconciliation and the cashier's shift.
    int64_t cashSales, cashRefunds;
    int64_t shiftSales, shiftCard, shiftCashIn, shiftCashOut, shiftRefunds;
    int64_t drawer;  // float 100.00 plus what the day left in it
};

const Day kDays[] = {
    // Exclusive: Tea 10.00 + 1.50, Cake 20.00 + 3.00.
    //   gross 23 + 23 + 11.5 + 20 + 0; net 11.5 + 0 + 11.5 + 20 + 0; tax 3 + 3 + 1.5 + 3 + 0;
    //   refunds 11.5 + 23; cash paid 23 + 23 + 11.5 + 1, back 11.5 + 23 + 11.5; card 23 + 11.5 + 20,
    //   back 23; VAT (A, B, C, D, E less A's, B's and C's refunds) base 87 - 50, tax 13.5 - 7.5,
    //   total 100.5 - 57.5; revenue 20 + 20 + 10 + 17 - 10 - 20; Tea's net sales 10 + 10 + 17;
    //   cash sales kept 23 + 23, back 11.5 + 23; the shift: sales 58.5 - 34.5 - 11.5 + 31.5, card
    //   54.5 - 23, cash in 74 tendered + 5 + 8.5 change of the voided payment, cash out 7 + 8.5 + 1
    //   change + 20 voided tender + 3, refunds 34.5 cash + 23 card; drawer 100 + 11.5 + 5 - 7 - 3.
    {"exclusive", 2300, 2300, 1150, 2000, 7750, 4300, 1050, 3450, 5850, 4600, 5450, 2300, 3700, 600, 4300, 3700,
     3700, 4600, 3450, 4400, 3150, 8750, 3950, 5750, 10650},
    // Inclusive: Tea 10.00 holds 1.30, 2 Tea 20.00 hold 2.61, Cake 20.00 holds 2.61; a returned Tea
    //   of A gives back 10.00 of which 1.30 tax.
    //   gross 20 + 20 + 10 + 17 + 0; net 10 + 0 + 10 + 17 + 0; tax 2.61 + 2.61 + 1.30 + 2.61;
    //   refunds 10 + 20; cash paid 20 + 20 + 10 + 1, back 10 + 20 + 10; card 20 + 10 + 17, back 20;
    //   VAT base 17.39 x 3 + 8.70 + 14.39 - (8.70 + 17.39 + 17.39), tax 10.44 + 1.30 - 6.52, total
    //   87 - 50; revenue 17.39 + 17.39 + 8.70 + 14.39 - 8.70 - 17.39; Tea's net sales 8.69 + 8.70 +
    //   14.39; cash kept 20 + 20, back 10 + 20; the shift: sales 51 - 30 - 10 + 27, card 47 - 20,
    //   cash in 71 tendered + 5 + 10 change, cash out 10 + 10 + 1 + 20 + 3, refunds 30 + 20; drawer
    //   100 + 10 + 5 - 7 - 3.
    {"inclusive", 2000, 2000, 1000, 1700, 6700, 3700, 913, 3000, 5100, 4000, 4700, 2000, 3178, 522, 3700, 3178,
     3178, 4000, 3000, 3800, 2700, 8600, 4400, 5000, 10500},
};

class ReportDayE2E : public ::testing::TestWithParam<Day> {
  protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(server_.Start({kCatalog,
                                   kRoleDefaults,
                                   {kelvora::test::PinStaff("cashier-1", "Ana", "cashier", kPin),
                                    kelvora::test::PinStaff("manager-1", "Mo", "manager", kPin)},
                                   {{"enable_tax", "true"},
                                    {"tax_rate", "15"},
                                    {"tax_name", "VAT"},
                                    {"tax_method", GetParam().method}}},
                                  &why))
            << why;
        cashier_ = SignInAtTill("cashier-1");
        manager_ = SignInAtTill("manager-1");
    }

    std::string SignInAtTill(const std::string& staff) {
        Reply login = server_.Post("/v1/auth/login", {{"staffId", staff}, {"pin", kPin}, {"deviceId", kTill}});
        EXPECT_EQ(login.status, 200) << login.body.dump();
        return login.status == 200 ? login.data()["accessToken"].get<std::string>() : std::string();
    }
    std::string OpenShiftAtTill(const std::string& staff, int64_t opening) {
        Reply r = server_.Post("/v1/shifts/open", {{"staffId", staff}, {"openingCash", opening}, {"deviceId", kTill}});
        EXPECT_EQ(r.status, 201) << r.body.dump();
        return r.status == 201 ? r.data()["id"].get<std::string>() : std::string();
    }
    json Sale(const std::string& product, int quantity, const json& payments, int64_t discount = 0) {
        json body = kelvora::test::CounterOrder("cashier-1", shift_, product, quantity);
        if (!payments.empty()) body["payments"] = payments;
        if (discount > 0) body["discountAmount"] = discount;
        Reply r = server_.Post("/v1/orders", body);
        EXPECT_EQ(r.status, 201) << r.body.dump();
        return r.data();
    }
    json Cash(int64_t amount, int64_t tender = 0) const {
        json p = {{"paymentMethod", "cash"}, {"amount", amount}, {"shiftId", shift_}, {"takenByUserId", "cashier-1"}};
        if (tender > 0) p["tenderAmount"] = tender;
        return p;
    }
    json Card(int64_t amount) const {
        return {{"paymentMethod", "card"}, {"amount", amount}, {"shiftId", shift_}, {"takenByUserId", "cashier-1"}};
    }
    static std::string Id(const json& order) { return order["id"].get<std::string>(); }
    Reply Return(const json& order, int quantity, const std::string& shift, const char* key) {
        return server_.Post("/v1/orders/" + Id(order) + "/refunds",
                            {{"mode", "item_return"},
                             {"items", json::array({{{"orderItemId", order["items"][0]["id"]}, {"quantity", quantity}}})},
                             {"shiftId", shift},
                             {"createdByUserId", "manager-1"},
                             {"reason", "returned"},
                             {"idempotencyKey", key}});
    }
    json Report(const std::string& path) {
        Reply r = server_.Get(path);
        EXPECT_EQ(r.status, 200) << path << " " << r.body.dump();
        return r.data();
    }

    kelvora::test::ApiServer server_;
    std::string cashier_, manager_, shift_;
};

TEST_P(ReportDayE2E, EveryReportFigureEqualsTheFiguresWorkedByHand) {
    const Day& d = GetParam();
    server_.UseToken(manager_);
    const std::string tea = kelvora::test::CreateProduct(server_, {{"name", "Tea"}, {"price", 1000}});
    const std::string cake = kelvora::test::CreateProduct(server_, {{"name", "Cake"}, {"price", 2000}});
    const std::string water = kelvora::test::CreateProduct(server_, {{"name", "Water"}, {"price", 0}});
    ASSERT_FALSE(tea.empty() || cake.empty() || water.empty());

    server_.UseToken(cashier_);
    shift_ = OpenShiftAtTill("cashier-1", 10000);
    json a = Sale(tea, 2, json::array({Cash(d.grandA, 3000)}));
    ASSERT_EQ(a["grandTotal"], d.grandA);
    EXPECT_EQ(a["changeAmount"], 3000 - d.grandA);
    json b = Sale(cake, 1, json::array({Card(d.grandB)}));
    json c = Sale(cake, 1, json::array({Cash(d.grandB)}));
    json dd = Sale(tea, 1, json::array({Cash(d.grandD, 2000)}));
    json e = Sale(tea, 2, json::array({Card(d.grandE)}), 300);
    ASSERT_EQ(e["grandTotal"], d.grandE);
    json f = Sale(water, 1, json::array({Cash(100)}));
    EXPECT_EQ(f["grandTotal"], 0);
    EXPECT_EQ(f["changeAmount"], 100);  // a free order gives back all it was handed
    ASSERT_EQ(kelvora::test::ToApiReply(server_.Client()->Patch("/v1/orders/" + Id(f) + "/status",
                                                                R"({"status":"completed"})", "application/json"))
                  .status,
              200);

    // The cashier may not book the drawer's own movements, and is told who may.
    const std::string movements = "/v1/shifts/" + shift_ + "/cash-movements";
    Reply refused = server_.Post(movements, {{"type", "cash_in"}, {"amount", 500}});
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.message(), "A manager must record cash in or out of the drawer");
    Reply refusedExpense = server_.Post("/v1/expenses", {{"shiftId", shift_}, {"category", "supplies"},
                                                         {"description", "Milk"}, {"amount", 700}});
    EXPECT_EQ(refusedExpense.status, 403);
    EXPECT_EQ(refusedExpense.message(), "A manager must record expenses");

    // The manager steps in at the till, without a shift of his own.
    server_.UseToken(manager_);
    ASSERT_EQ(server_.Post(movements, {{"type", "cash_in"}, {"amount", 500}}).status, 201);
    Reply expense = server_.Post("/v1/expenses", {{"shiftId", shift_}, {"category", "supplies"}, {"description", "Milk"},
                                                  {"amount", 700}, {"paymentSource", "cash"}, {"paidBy", "manager-1"}});
    ASSERT_EQ(expense.status, 201) << expense.body.dump();
    EXPECT_EQ(expense.data()["shiftId"], shift_);
    ASSERT_EQ(Return(a, 1, shift_, "r-a").status, 200);
    Reply full = Return(b, 1, shift_, "r-b");
    ASSERT_EQ(full.status, 200) << full.body.dump();
    EXPECT_EQ(full.data()["paymentStatus"], "refunded");
    Reply voided = server_.Post("/v1/orders/" + Id(c) + "/void", {{"shiftId", shift_},
                                                                 {"voidedByUserId", "manager-1"},
                                                                 {"reason", "wrong order"},
                                                                 {"idempotencyKey", "v-c"}});
    ASSERT_EQ(voided.status, 200) << voided.body.dump();
    Reply paymentVoid =
        server_.Post("/v1/orders/" + Id(dd) + "/payments/" + dd["payments"][0]["id"].get<std::string>() + "/void",
                     {{"shiftId", shift_}, {"voidedByUserId", "manager-1"}, {"reason", "wrong tender"},
                      {"idempotencyKey", "pv-d"}});
    ASSERT_EQ(paymentVoid.status, 200) << paymentVoid.body.dump();
    EXPECT_EQ(paymentVoid.data()["paymentStatus"], "unpaid");
    ASSERT_EQ(server_.Post("/v1/orders/" + Id(dd) + "/payments", Card(d.grandD)).status, 200);

    // As on the day the demo store ran: the manager opens a shift of his own at the till with no
    // float and books a withdrawal on it; it comes out of the till's drawer, the cashier's.
    const std::string managerShift = OpenShiftAtTill("manager-1", 0);
    ASSERT_EQ(server_.Post("/v1/shifts/" + managerShift + "/cash-movements", {{"type", "cash_out"}, {"amount", 300}})
                  .status,
              201);
    EXPECT_EQ(server_.Scalar("SELECT COUNT(*) FROM cash_movements WHERE shift_id = '" + managerShift + "'"), "0");
    EXPECT_EQ(server_.Scalar("SELECT COUNT(*) FROM cash_movements WHERE created_by_id = 'manager-1' AND shift_id = '" +
                             shift_ + "' AND type IN ('cash_in', 'cash_out', 'expense') AND purpose IN "
                             "('general', 'drawer_withdrawal', 'expense')"),
              "3");
    Reply managerClosed = server_.Post("/v1/shifts/" + managerShift + "/close", {{"closingCash", 0}});
    ASSERT_EQ(managerClosed.status, 200) << managerClosed.body.dump();
    EXPECT_EQ(managerClosed.data()["expectedCash"], 0);
    EXPECT_EQ(managerClosed.data()["difference"], 0);

    // The cashier's shift sheet and its close against the drawer counted by hand.
    json sheet = Report("/v1/shifts/" + shift_);
    EXPECT_EQ(sheet["totalSales"], d.shiftSales);
    EXPECT_EQ(sheet["totalCardPayments"], d.shiftCard);
    EXPECT_EQ(sheet["totalCashIn"], d.shiftCashIn);
    EXPECT_EQ(sheet["totalCashOut"], d.shiftCashOut);
    EXPECT_EQ(sheet["totalRefunds"], d.shiftRefunds);
    EXPECT_EQ(sheet["totalExpenses"], 700);
    EXPECT_EQ(sheet["expectedCash"], d.drawer);
    server_.UseToken(cashier_);
    Reply closed = server_.Post("/v1/shifts/" + shift_ + "/close", {{"closingCash", d.drawer}});
    ASSERT_EQ(closed.status, 200) << closed.body.dump();
    EXPECT_EQ(closed.data()["difference"], 0);
    server_.UseToken(manager_);

    // Daily, monthly and shift reports: the sales orders are A, B, D, E and F (C is voided).
    auto totals = [&](const json& r, const char* name) {
        SCOPED_TRACE(name);
        EXPECT_EQ(r["orderCount"], 5);
        EXPECT_EQ(r["grossSales"], d.gross);
        EXPECT_EQ(r["netSales"], d.net);
        EXPECT_EQ(r["taxAmount"], d.tax);
        EXPECT_EQ(r["discountAmount"], 300);
        EXPECT_EQ(r["roundingAmount"], 0);
        EXPECT_EQ(r["refundAmount"], d.refunds);
        std::map<std::string, json> byMethod;
        for (const json& p : r["paymentBreakdown"]) byMethod[p["paymentMethod"].get<std::string>()] = p;
        ASSERT_EQ(byMethod.size(), 2u);
        EXPECT_EQ(byMethod["cash"]["paymentsTotal"], d.cashPaid);
        EXPECT_EQ(byMethod["cash"]["refundsTotal"], d.cashReversed);
        EXPECT_EQ(byMethod["cash"]["netTotal"], d.cashPaid - d.cashReversed);
        EXPECT_EQ(byMethod["card"]["paymentsTotal"], d.cardPaid);
        EXPECT_EQ(byMethod["card"]["refundsTotal"], d.cardReversed);
        EXPECT_EQ(byMethod["card"]["netTotal"], d.cardPaid - d.cardReversed);
    };
    totals(Report("/v1/reports/daily"), "daily");
    json monthly = Report("/v1/reports/monthly");
    totals(monthly, "monthly");
    int64_t bucketOrders = 0, bucketSales = 0;
    for (const json& w : monthly["weeklySales"]) {
        bucketOrders += w["orderCount"].get<int64_t>();
        bucketSales += w["salesTotal"].get<int64_t>();
    }
    EXPECT_EQ(bucketOrders, 5);
    EXPECT_EQ(bucketSales, d.net);
    json shifts = Report("/v1/reports/shift");
    totals(shifts, "shift");
    EXPECT_EQ(shifts["shiftCount"], 2);
    EXPECT_EQ(shifts["openingCash"], 10000);
    EXPECT_EQ(shifts["expectedCash"], d.drawer);  // the manager's shift holds nothing
    const json& moved = shifts["cashMovements"];
    // Sales are the tenders (30.00 for A, 20.00 for D) and amounts (C, and 1.00 for F); cash in is the
    // pay-in and the change of the voided payment coming back.
    EXPECT_EQ(moved["sales"], 3000 + d.grandB + 2000 + 100);
    EXPECT_EQ(moved["cashIn"], 500 + 2000 - d.grandD);
    EXPECT_EQ(moved["cashOut"], d.shiftCashOut);
    EXPECT_EQ(moved["refunds"], d.cashRefunds);
    EXPECT_EQ(moved["expenses"], 700);
    EXPECT_EQ(10000 + moved["sales"].get<int64_t>() + moved["cashIn"].get<int64_t>() - moved["cashOut"].get<int64_t>() -
                  moved["refunds"].get<int64_t>() - moved["expenses"].get<int64_t>(),
              d.drawer);
    EXPECT_EQ(shifts["expenseSummary"]["totalAmount"], 700);
    EXPECT_EQ(shifts["expenseSummary"]["cashAmount"], 700);

    // Reconciliation: the cash the sales kept, what went back, the manager's pay-in, withdrawal and
    // expense; the drawer less its float.
    json recon = Report("/v1/reports/reconciliation?startDate=2000-01-01T00:00:00Z&endDate=2100-01-01T00:00:00Z");
    EXPECT_EQ(recon["orderCount"], 5);
    EXPECT_EQ(recon["grossSales"], d.gross);
    EXPECT_EQ(recon["netSales"], d.net);
    EXPECT_EQ(recon["refundAmount"], d.refunds);
    EXPECT_EQ(recon["expensesTotal"], 700);
    EXPECT_EQ(recon["purchasesTotal"], 0);
    EXPECT_EQ(recon["cashSales"], d.cashSales);
    EXPECT_EQ(recon["cashRefunds"], d.cashRefunds);
    EXPECT_EQ(recon["cashIn"], 500);
    EXPECT_EQ(recon["cashOut"], 300);
    EXPECT_EQ(recon["cashExpenses"], 700);
    EXPECT_EQ(recon["expectedCash"], d.drawer - 10000);

    // VAT: what was kept of A, B, C, D and E, net of tax (F was never paid for).
    json vat = Report("/v1/reports/vat?startDate=2000-01-01T00:00:00Z&endDate=2100-01-01T00:00:00Z");
    EXPECT_EQ(vat["salesAmount"], d.vatBase);
    EXPECT_EQ(vat["salesVAT"], d.vatTax);
    EXPECT_EQ(vat["salesTotal"], d.vatTotal);
    EXPECT_EQ(vat["purchasesAmount"], 0);
    EXPECT_EQ(vat["purchasesVAT"], 0);
    EXPECT_EQ(vat["purchasesTotal"], 0);
    EXPECT_EQ(vat["netSalesAmount"], d.vatBase);
    EXPECT_EQ(vat["netVAT"], d.vatTax);
    EXPECT_EQ(vat["netTotal"], d.vatTotal);

    // Profit and loss: the void neither adds nor takes off; no line has a cost.
    const std::string today = server_.Scalar("SELECT date('now', 'localtime')");
    json pl = Report("/v1/reports/profit-loss?from=" + today + "&to=" + today);
    EXPECT_EQ(pl["revenue"], d.revenue);
    EXPECT_EQ(pl["costOfGoods"], 0);
    EXPECT_EQ(pl["grossProfit"], d.revenue);
    EXPECT_DOUBLE_EQ(pl["grossMargin"].get<double>(), 100.0);
    EXPECT_EQ(pl["expenses"], 700);
    ASSERT_EQ(pl["expensesByCategory"].size(), 1u);
    EXPECT_EQ(pl["expensesByCategory"][0]["category"], "supplies");
    EXPECT_EQ(pl["netProfit"], d.revenue - 700);
    EXPECT_EQ(pl["estimatedCostLines"], 0);
    EXPECT_EQ(pl["missingCostLines"], 5);

    // Product sales of the month: completed orders A, B, D, E, F, each net of its returns; the
    // returned Cake sold nothing.
    json products = Report("/v1/reports/products");
    EXPECT_EQ(products["totalProducts"], 3);
    EXPECT_EQ(products["totalQuantity"], 5);
    EXPECT_EQ(products["totalSales"], 4000);
    std::map<std::string, json> byProduct;
    for (const json& p : products["items"]) byProduct[p["productName"].get<std::string>()] = p;
    EXPECT_EQ(byProduct["Tea"]["totalQuantity"], 4);
    EXPECT_EQ(byProduct["Tea"]["salesTotal"], 4000);
    EXPECT_EQ(byProduct["Cake"]["totalQuantity"], 0);
    EXPECT_EQ(byProduct["Cake"]["salesTotal"], 0);
    EXPECT_EQ(byProduct["Water"]["totalQuantity"], 1);
    EXPECT_EQ(byProduct["Water"]["salesTotal"], 0);
    for (const auto& [name, p] : byProduct) {
        SCOPED_TRACE(name);
        EXPECT_EQ(p["openingStock"], 0);
        EXPECT_EQ(p["closingStock"], 0);
        EXPECT_FALSE(p.contains("lowStock"));
    }

    // Product statistics agree on the units: Tea sold 5 of which 1 came back, Cake's one sale came
    // back whole; the net sales are the orders' net of tax, discount and returns.
    json teaStats = Report("/v1/reports/products/" + tea + "/stats")["totals"];
    EXPECT_EQ(teaStats["unitsSold"], 5);
    EXPECT_EQ(teaStats["returnedUnits"], 1);
    EXPECT_EQ(teaStats["netUnits"], byProduct["Tea"]["totalQuantity"]);
    EXPECT_EQ(teaStats["orderCount"], 3);
    EXPECT_EQ(teaStats["netSales"], d.teaNetSales);
    EXPECT_EQ(teaStats["missingCostUnits"], 4);
    EXPECT_TRUE(teaStats["costOfGoods"].is_null());
    json cakeStats = Report("/v1/reports/products/" + cake + "/stats")["totals"];
    EXPECT_EQ(cakeStats["unitsSold"], 1);
    EXPECT_EQ(cakeStats["returnedUnits"], 1);
    EXPECT_EQ(cakeStats["netUnits"], byProduct["Cake"]["totalQuantity"]);
    EXPECT_EQ(cakeStats["netSales"], 0);
    // What the products kept, net of tax, is the revenue.
    EXPECT_EQ(d.teaNetSales, d.revenue);
}

INSTANTIATE_TEST_SUITE_P(TaxMethods, ReportDayE2E, ::testing::ValuesIn(kDays),
                         [](const ::testing::TestParamInfo<Day>& info) { return std::string(info.param.method); });

}  // namespace
