// The report service over real stores: sales summaries against the fixture builder's own tally,
// calendar days whatever the opening hours and instants, VAT, reconciliation, profit and loss, the dashboard, stock, product
// sales and product statistics, and reads that never wait for the writer.
#include <cstdlib>
#include <ctime>
#include <functional>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "report_fixture.h"
#include "repository/payment_repository.h"
#include "util/error.h"

namespace kelvora::test {
namespace {

// Sets the process's time zone for one test.
class ScopedTimeZone {
  public:
    // The old value is copied into a string because the pointer from getenv() need not survive the
    // setenv() that follows. Create the object before calling At() or Sale(), since times are
    // turned into text in the zone in force at that moment.
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    // Puts back the earlier zone, or removes TZ if there was none, so the next test is not
    // affected.
    ~ScopedTimeZone() {
        if (old_) setenv("TZ", old_->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

  private:
    std::optional<std::string> old_;
};

// A method missing from the tally counts as 0, which lets a payment method without refunds be
// compared like the others.
int64_t Sum(const std::map<std::string, int64_t>& m, const std::string& key) {
    auto it = m.find(key);
    return it == m.end() ? 0 : it->second;
}

// The builder keeps its own tally while it writes orders, so the expected figures do not come from
// the queries under test. Each day is compared with its tally, and the days are then added up to
// check the month.
TEST_F(ReportFixture, DailyAndMonthlyReportsMatchWhatTheFixtureWrote) {
    StoreFixtureOptions options;
    options.days = 3;
    options.ordersPerDay = 40;
    auto fixture = BuildStoreFixture(*db, options);
    int64_t monthNet = 0, monthOrders = 0;
    for (const auto& [date, tally] : fixture.days) {
        // Parsing gives an optional date and the report accepts one, so the check of businessDate
        // below also shows that the text was really parsed and used.
        auto report = service->GetDailySalesReport(rp::ParseDateText(date), std::nullopt);
        EXPECT_EQ(report.businessDate, date);
        EXPECT_EQ(report.totals.orderCount, tally.orderCount) << date;
        EXPECT_EQ(report.totals.grossSales, tally.grossSales) << date;
        EXPECT_EQ(report.totals.netSales, tally.netSales) << date;
        EXPECT_EQ(report.totals.taxAmount, tally.taxAmount) << date;
        EXPECT_EQ(report.totals.discountAmount, tally.discountAmount) << date;
        EXPECT_EQ(report.totals.refundAmount, tally.refundAmount) << date;
        for (const auto& entry : report.paymentBreakdown) {
            EXPECT_EQ(entry.paymentsTotal, Sum(tally.paidByMethod, entry.paymentMethod)) << date;
            EXPECT_EQ(entry.refundsTotal, Sum(tally.refundedByMethod, entry.paymentMethod)) << date;
            EXPECT_EQ(entry.netTotal, entry.paymentsTotal - entry.refundsTotal);
        }
        // The loop above looks only at methods the report lists; the equal count catches a method
        // that was paid with but left out.
        EXPECT_EQ(report.paymentBreakdown.size(), tally.paidByMethod.size());
        monthNet += tally.netSales;
        monthOrders += tally.orderCount;
    }
    auto month = service->GetMonthlySalesReport(std::chrono::year(2026) / std::chrono::month(3), std::nullopt);
    EXPECT_EQ(month.month, "2026-03");
    EXPECT_EQ(month.totals.netSales, monthNet);
    // The weeks of a month are counted in sevens from the 1st, not from Monday: 1 to 7, 8 to 14,
    // 15 to 21, 22 to 28, then the rest. February 2026 has 28 days and so exactly four.
    ASSERT_EQ(month.weeklySales.size(), 5u);  // March: the fifth week holds the 29th to the 31st
    EXPECT_EQ(month.weeklySales[4].startDate, "2026-03-29");
    EXPECT_EQ(month.weeklySales[4].endDate, "2026-03-31");
    int64_t bucketNet = 0, bucketOrders = 0;
    for (const auto& b : month.weeklySales) {
        bucketNet += b.salesTotal;
        bucketOrders += b.orderCount;
    }
    // The weeks must cover the month without gap or overlap, so their sums give back the month's
    // net sales and number of orders.
    EXPECT_EQ(bucketNet, month.totals.netSales);
    EXPECT_EQ(bucketOrders, monthOrders);
    auto february = service->GetMonthlySalesReport(std::chrono::year(2026) / std::chrono::month(2), std::nullopt);
    EXPECT_EQ(february.weeklySales.size(), 4u);

    // A cashier's own figures are part of the store's.
    auto own = service->GetDailySalesReport(D(2026, 3, 2), fixture.staffIds[1]);
    auto all = service->GetDailySalesReport(D(2026, 3, 2), std::nullopt);
    // More than none and fewer than the whole store: a staff filter that was ignored would fail
    // the second check, and one that matched nothing would fail the first.
    EXPECT_GT(own.totals.orderCount, 0);
    EXPECT_LT(own.totals.orderCount, all.totals.orderCount);
    EXPECT_EQ(own.staffId, fixture.staffIds[1]);
}

TEST_F(ReportFixture, AnEmptyDayHasZerosAndNoPaymentMethods) {
    // A sale on the day before shows that the zeros come from the date limits and not from an
    // empty database.
    Sale(At(D(2026, 3, 10), 12), 1, 500);
    auto report = service->GetDailySalesReport(D(2026, 3, 11), std::nullopt);
    EXPECT_EQ(report.totals.orderCount, 0);
    EXPECT_EQ(report.totals.netSales, 0);
    EXPECT_EQ(report.totals.grossSales, 0);
    EXPECT_TRUE(report.paymentBreakdown.empty());
    auto json = srv::model::ToJson(report);
    // With nothing to list the JSON still holds an array, and staffId is left out altogether when
    // the report is not for one member.
    EXPECT_TRUE(json["paymentBreakdown"].is_array());
    EXPECT_FALSE(json.contains("staffId"));
}

TEST_F(ReportFixture, EveryReportCountsCalendarDaysWhateverTheOpeningHours) {
    // A branch that closes after midnight: its opening and closing times play no part.
    db->exec("INSERT INTO configs (key, value) VALUES ('branch_opening_time', '18:00'), "
             "('branch_closing_time', '03:00')");
    Sale(At(D(2026, 2, 28), 23, 30), 1, 100);              // the last evening of February
    Sale(At(D(2026, 3, 1), 1, 30), 1, 10000, 500);         // after midnight: March
    Sale(At(D(2026, 3, 11), 1, 30), 1, 700);               // 01:30 on the 11th
    Sale(At(D(2026, 3, 11), 2, 30), 1, 300);               // 02:30 on the 11th
    Sale(At(D(2026, 3, 31), 23, 30), 1, 2000, 100);        // the last evening of March
    Sale(At(D(2026, 4, 1), 0, 30), 1, 4000, 200);          // after midnight: April
    // If days began at the 18:00 opening time, both sales of the early 11th would count for the
    // 10th; they must leave it at 0 and give the 11th 700 + 300.
    EXPECT_EQ(service->GetDailySalesReport(D(2026, 3, 10), std::nullopt).totals.netSales, 0);
    EXPECT_EQ(service->GetDailySalesReport(D(2026, 3, 11), std::nullopt).totals.netSales, 1000);
    // 11 March is a Wednesday, so its week starts on Monday the 9th and holds just the two sales
    // of the 11th.
    const auto week = service->GetWeeklyCurrentUserReport(D(2026, 3, 11), "s-1");
    EXPECT_EQ(week.startDate, "2026-03-09");
    EXPECT_EQ(week.totals.netSales, 1000);

    // One month's VAT report and monthly report cover the same orders.
    const auto march = std::chrono::year(2026) / std::chrono::month(3);
    const auto monthly = service->GetMonthlySalesReport(march, std::nullopt);
    const auto vat = service->GetVATReport(rp::MonthBounds(march, {}));
    // The four orders are those of 10000, 700, 300 and 2000. The ones of 28 February and 1 April
    // lie an hour or less outside the month, so a bound that was off by an hour would bring one
    // in. The tax is 500 + 100 = 600.
    EXPECT_EQ(monthly.totals.orderCount, 4);
    EXPECT_EQ(vat.salesAmount, 10000 + 700 + 300 + 2000);
    EXPECT_EQ(vat.salesVAT, 600);
    EXPECT_EQ(monthly.totals.taxAmount, vat.salesVAT);
    // A third path to the same month: the dashboard takes two dates instead of a month, and must
    // agree on orders and tax.
    const auto dashboard = service->GetSalesDashboard(D(2026, 3, 1), D(2026, 3, 31));
    EXPECT_EQ(dashboard.current.orders, monthly.totals.orderCount);
    EXPECT_EQ(dashboard.current.tax, vat.salesVAT);
}

TEST_F(ReportFixture, StoredTimesAndBoundsAreComparedAsInstants) {
    // Set before the times are written, so At() below gives Dubai times.
    ScopedTimeZone zone("Asia/Dubai");  // +04:00
    // 02:00 on the 10th in Dubai, stored in UTC: its text reads the 9th.
    Sale("2026-03-09T22:00:00Z", 1, 900);
    Sale(At(D(2026, 3, 10), 23, 30), 1, 100);
    // Both sales fall on the 10th in Dubai, 900 + 100. Comparing the stored texts would put the
    // first on the 9th, which must stay empty.
    EXPECT_EQ(service->GetDailySalesReport(D(2026, 3, 10), std::nullopt).totals.netSales, 1000);
    EXPECT_EQ(service->GetDailySalesReport(D(2026, 3, 9), std::nullopt).totals.netSales, 0);

    // The same period written with two offsets: midnight at +04:00 is 20:00 UTC on the day before.
    // Both reports must find the same two orders.
    auto local = service->GetReconciliationReport(*rp::ParseZonedTime("2026-03-10T00:00:00+04:00"),
                                                  *rp::ParseZonedTime("2026-03-10T23:59:59+04:00"));
    auto utc = service->GetReconciliationReport(*rp::ParseZonedTime("2026-03-09T20:00:00Z"),
                                                *rp::ParseZonedTime("2026-03-10T19:59:59Z"));
    EXPECT_EQ(local.orderCount, 2);
    EXPECT_EQ(utc.orderCount, local.orderCount);
    EXPECT_EQ(utc.netSales, local.netSales);
    EXPECT_EQ(utc.cashSales, local.cashSales);
    // The figures depend on the instants alone, but the report gives its bounds back in the offset
    // they were asked in.
    EXPECT_EQ(local.startDate, "2026-03-10T00:00:00+04:00");
    EXPECT_EQ(utc.startDate, "2026-03-09T20:00:00Z");
}

TEST_F(ReportFixture, VatTakesTheTaxOutOfPaidSalesAndRefunds) {
    auto o = Sale(At(D(2026, 3, 10), 12), 1, 10000, 1500);
    auto month = rp::MonthBounds(std::chrono::year(2026) / std::chrono::month(3), {});
    auto vat = service->GetVATReport(month);
    // The amount is the sale without its tax: 10000 and 1500 make a total of 11500. With no refund
    // in the month the net VAT is the whole 1500.
    EXPECT_EQ(vat.salesAmount, 10000);
    EXPECT_EQ(vat.salesVAT, 1500);
    EXPECT_EQ(vat.salesTotal, 11500);
    EXPECT_EQ(vat.netVAT, 1500);
    // An unpaid order does not count; nor does anything outside the period.
    db->exec("UPDATE orders SET payment_status = 'unpaid' WHERE id = '" + o.id + "'");
    EXPECT_EQ(service->GetVATReport(month).salesTotal, 0);
}

TEST_F(ReportFixture, ExpectedCashIsCashTakenLessCashGivenBack) {
    const rp::Date day = D(2026, 3, 10);
    auto sale = Sale(At(day, 10), 1, 5000, 0, "cash");
    Sale(At(day, 11), 1, 7000, 0, "card");
    // A refund is a payment row of its own with kind "refund" and a positive amount; the kind, not
    // the sign, makes it count as money given back.
    srv::model::Payment back;
    back.orderId = sale.id;
    back.amount = 1000;
    back.paymentMethod = "cash";
    back.status = "completed";
    back.kind = "refund";
    back.paidAt = At(day, 12);
    back.licenseId = kShop;
    back.shiftId = "sh-1";
    srv::repository::SqlPaymentRepository(*db).Create(back);
    srv::model::Shift shift;
    shift.staffId = "s-1";
    shift.licenseId = kShop;
    shift.openedAt = At(day, 8);
    shift.status = "open";
    // The drawer movements the sale and the refund make, beside the staff's own.
    for (auto [type, amount] : {std::pair{"sale", 5000}, {"refund", 1000}, {"cash_in", 2000}, {"expense", 500},
                                {"cash_out", 300}}) {
        srv::model::CashMovement m;
        m.licenseId = kShop;
        m.type = type;
        m.amount = amount;
        m.createdById = "s-1";
        m.createdAt = At(day, 13);
        shift.cashMovements.push_back(m);
    }
    srv::repository::SqlShiftRepository(*db).Create(shift);
    // The period is exactly one day, from its start to its last nanosecond, and takes in the
    // shift's movements at 13:00.
    auto r = service->GetReconciliationReport({rp::DayStart(day, {}), 0}, {rp::DayBounds(day, {}).end, 0});
    EXPECT_EQ(r.cashSales, 5000);
    EXPECT_EQ(r.cashRefunds, 1000);
    EXPECT_EQ(r.cashIn, 2000);
    EXPECT_EQ(r.cashExpenses, 500);
    EXPECT_EQ(r.cashOut, 300);
    // 5000 taken less 1000 refunded, plus 2000 put in, less 500 of expenses and 300 taken out,
    // makes 5200. The card sale of 7000 has no part in it.
    EXPECT_EQ(r.expectedCash, 5200);
    EXPECT_EQ(r.paymentBreakdown.size(), 2u);  // card listed, not in the cash
}

TEST_F(ReportFixture, CostOfGoodsUsesTheRecordedCostOfTheUnitsKept) {
    const rp::Date day = D(2026, 3, 10);
    // The recorded unit cost of 250 differs from the variant's 400 on purpose: using today's cost
    // for the two units kept would give 800 instead of 500.
    auto o = Sale(At(day, 10), 3, 1000, 0, "cash", 250);
    srv::model::OrderRefund refund;
    refund.orderId = o.id;
    refund.licenseId = kShop;
    refund.shiftId = "sh-1";
    refund.createdByUserId = "s-1";
    refund.mode = "item_return";
    refund.status = "completed";
    refund.reason = "return";
    refund.idempotencyKey = "r-1";
    refund.subtotalAmount = 1000;
    refund.totalAmount = 1000;
    refund.createdAt = At(day, 11);
    srv::model::OrderRefundLine line;
    // The refund line names the sold line it takes back from, which ties the returned unit to the
    // cost recorded on that line.
    line.orderItemId = o.items.front().id;
    line.licenseId = kShop;
    line.quantity = 1;
    line.totalAmount = 1000;
    refund.lines.push_back(line);
    srv::repository::SqlOrderRefundRepository(*db).Create(refund);

    auto pl = service->GetProfitLoss(day, day);
    // Three units sold and one returned leave two at 250, so the cost is 500. Revenue is 3000 less
    // the 1000 refunded; the profit of 1500 is 75 percent of 2000.
    EXPECT_EQ(pl.costOfGoods, 500);
    EXPECT_EQ(pl.estimatedCostLines, 0);
    EXPECT_EQ(pl.missingCostLines, 0);
    EXPECT_EQ(pl.revenue, 3000 - 1000);
    EXPECT_EQ(pl.grossProfit, 1500);
    EXPECT_DOUBLE_EQ(pl.grossMargin, 75.0);

    // A line without a recorded cost is costed at the variant's price today (400).
    Sale(At(day, 12), 2, 1000);
    // The second sale adds 2 units at 400 to the cost, 800 in all. The estimate count goes up by
    // one because it counts lines, not units.
    pl = service->GetProfitLoss(day, day);
    EXPECT_EQ(pl.costOfGoods, 500 + 800);
    EXPECT_EQ(pl.estimatedCostLines, 1);
}

TEST_F(ReportFixture, OneDayDashboardIsHourly) {
    const rp::Date day = D(2026, 3, 10);
    Sale(At(day, 9, 15), 1, 1000);
    Sale(At(day, 9, 45), 1, 500);
    Sale(At(day, 20), 1, 1);
    // For a one-day range the previous period is the day before, so this sale must show up in
    // `previous` and in none of the hourly points.
    Sale(At(D(2026, 3, 9), 12), 1, 800);  // the previous period
    auto d = service->GetSalesDashboard(day, day);
    EXPECT_TRUE(d.hourly);
    // There is one point for each hour, also for hours without sales, so the index is the hour:
    // 09:15 and 09:45 both land in point 9.
    ASSERT_EQ(d.series.size(), 24u);
    EXPECT_EQ(d.series[9].netSales, 1500);
    EXPECT_EQ(d.series[9].orders, 2);
    EXPECT_EQ(d.series[20].orders, 1);
    EXPECT_EQ(d.current.orders, 3);
    // The average is a whole number with the remainder dropped: 1501 over 3 orders gives 500.
    EXPECT_EQ(d.current.averageSale, 1501 / 3);
    EXPECT_EQ(d.previous.netSales, 800);
    ASSERT_EQ(d.byPayment.size(), 1u);
    EXPECT_EQ(d.byPayment[0].label, "Cash");
    // The fixture's product has no category, so its sales are gathered in the group without one.
    ASSERT_EQ(d.topCategories.size(), 1u);
    EXPECT_EQ(d.topCategories[0].label, "Uncategorized");
    // From two days on there is one point per day instead of one per hour.
    auto twoDays = service->GetSalesDashboard(D(2026, 3, 9), day);
    EXPECT_FALSE(twoDays.hourly);
    EXPECT_EQ(twoDays.series.size(), 2u);
}

// The best products and categories add up the lines in the database: amount, units and orders per
// group, the greatest label seen, a deleted product still in its category, a line without a product
// row of the store under "Uncategorized".
TEST_F(ReportFixture, DashboardTopProductsAndCategoriesGroupTheSoldLines) {
    // p-2 is deleted but keeps its category. p-9 belongs to store 8 and points at c-1, which must
    // not lend its category to a line sold in store 7.
    db->exec("INSERT INTO categories (id, license_id, name) VALUES ('c-1', 7, 'Drinks'), ('c-2', 7, 'Food');"
             "UPDATE products SET category_id = 'c-1' WHERE id = 'p-1';"
             "INSERT INTO products (id, license_id, name, base_price, category_id, deleted_at) VALUES "
             "('p-2', 7, 'Cake', 0, 'c-2', '2026-03-01 00:00:00+00:00'), ('p-9', 8, 'Elsewhere', 0, 'c-1', NULL)");
    const rp::Date day = D(2026, 3, 10);
    Sale(At(day, 9), 2, 300);
    // Sale() writes its line for p-1 with the name Tea; this rewrites product and name afterwards
    // and leaves the amounts alone.
    auto relabel = [&](const srv::model::Order& o, const char* product, const char* name) {
        db->execute("UPDATE order_items SET product_id = ?, product_name = ? WHERE order_id = ?",
                    {std::string(product), std::string(name), o.id});
    };
    // The two cake orders carry different names for one product. They make a single group of 500 +
    // 300 = 800 with 4 units, under "Cake old", which sorts after "Cake".
    relabel(Sale(At(day, 10), 1, 500), "p-2", "Cake old");
    relabel(Sale(At(day, 11), 3, 100), "p-2", "Cake");
    relabel(Sale(At(day, 12), 1, 50), "p-9", "Gone");  // a product row of another store
    auto d = service->GetSalesDashboard(day, day);
    struct Want {
        const char* key;
        const char* label;
        int64_t amount, count, quantity;
    };
    auto check = [](const std::vector<srv::model::DashboardBucket>& got, const std::vector<Want>& want) {
        // A failed ASSERT leaves this lambda only, which is enough to keep the loop from indexing
        // past the end of a shorter list.
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[i].key, want[i].key) << i;
            EXPECT_EQ(got[i].label, want[i].label) << i;
            EXPECT_EQ(got[i].amount, want[i].amount) << i;
            EXPECT_EQ(got[i].count, want[i].count) << i;
            EXPECT_EQ(got[i].quantity, want[i].quantity) << i;
        }
    };
    // Groups come in order of amount, largest first. The line of p-9 keeps its own product group,
    // but by category it falls under the empty key.
    check(d.topProducts, {{"p-2", "Cake old", 800, 2, 4}, {"p-1", "Tea", 600, 1, 2}, {"p-9", "Gone", 50, 1, 1}});
    check(d.topCategories,
          {{"c-2", "Food", 800, 2, 4}, {"c-1", "Drinks", 600, 1, 2}, {"", "Uncategorized", 50, 1, 1}});
}

// A store's dashboard over three days, every figure of it: orders of two staff members with
// several lines, a product sold twice in one order, two products of one category in one order, a
// refunded order, voided, cancelled and deleted orders, a deleted product, lines whose product is
// another store's or has no row at all, refund and voided payments, a tie at the cut of the best
// twelve products, and orders before, after and outside the store.
TEST_F(ReportFixture, DashboardAddsUpEveryFigureOfTheStoredSales) {
    // With UTC as the local zone, the bounds and points in the expected JSON end in Z wherever the
    // test runs.
    ScopedTimeZone zone("UTC");
    db->exec("INSERT INTO categories (id, license_id, name) VALUES ('c-1', 7, 'Drinks'), ('c-2', 7, 'Food'), "
             "('c-3', 7, 'Snacks'), ('c-4', 7, 'Bulk');"
             "UPDATE products SET category_id = 'c-1' WHERE id = 'p-1';"
             "INSERT INTO products (id, license_id, name, base_price, category_id, deleted_at) VALUES "
             "('p-2', 7, 'Cake', 0, 'c-2', NULL), ('p-3', 7, 'Juice', 0, 'c-1', NULL), "
             "('p-4', 7, 'Crisps', 0, 'c-3', '2026-03-01 00:00:00+00:00'), ('p-9', 8, 'Elsewhere', 0, 'c-2', NULL)");
    // Twelve more products of one category, p-10 to p-21, all sold later in the single order o-8,
    // so that the product list has more candidates than places.
    for (int i = 10; i < 22; ++i) {
        db->execute("INSERT INTO products (id, license_id, name, base_price, category_id) VALUES (?, 7, ?, 0, 'c-4')",
                    {"p-" + std::to_string(i), "Bulk " + std::to_string(i)});
    }
    struct Line {
        std::string product, name;
        int64_t quantity, total, discount;
    };
    int64_t number = 100;
    // Writes the rows directly because Sale() cannot set a status, discount, refund or other
    // store. The subtotal is added up from the lines and the grand total follows from it, but the
    // net amount is given by the caller and may differ from both: o-8 stores 1400 although its
    // lines less the discount make 1281.
    auto order = [&](const std::string& id, const std::string& when, const char* status, const char* opener,
                     int64_t net, int64_t discount, int64_t refunded, int64_t tax, const std::vector<Line>& lines,
                     int64_t store = kShop, bool deleted = false) {
        int64_t subtotal = 0;
        for (const auto& l : lines) subtotal += l.total;
        ++number;
        db->execute(
            "INSERT INTO orders (id, license_id, order_number, token_number, token_id, business_date, order_type, "
            "order_channel, order_context, status, payment_status, subtotal_amount, grand_total, tax_amount, "
            "discount_amount, net_total_amount, refunded_amount, start_time, shift_id, opened_by_user_id, created_at, "
            "updated_at, deleted_at) VALUES (?, ?, ?, ?, ?, '2026-03-10', 'pickup', 'pos', 'counter', ?, 'paid', ?, "
            "?, ?, ?, ?, ?, ?, 'sh-1', ?, ?, ?, ?)",
            {id, store, number, number, "t-" + id, std::string(status), subtotal, subtotal - discount + tax, tax,
             discount, net, refunded, when, std::string(opener), when, when,
             deleted ? srv::db::Value(when) : srv::db::Value(nullptr)});
        int k = 0;
        for (const auto& l : lines) {
            db->execute("INSERT INTO order_items (id, order_id, product_id, quantity, price, sale_price, total, "
                        "discount_amount, product_name, license_id, created_at) VALUES (?, ?, ?, ?, 1, 1, ?, ?, ?, ?, ?)",
                        {id + "-" + std::to_string(++k), id, l.product, l.quantity, l.total, l.discount, l.name, store,
                         when});
        }
    };
    // The id is made of order, kind and method, so one order can have a payment and a refund by
    // the same method, but not two payments by it.
    auto payment = [&](const std::string& order, const std::string& when, const char* method, int64_t amount,
                       const char* kind = "payment", const char* status = "completed") {
        db->execute("INSERT INTO payments (id, order_id, amount, payment_method, status, kind, paid_at, license_id, "
                    "shift_id, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, 7, 'sh-1', ?, ?)",
                    {"pay-" + order + "-" + kind + "-" + method, order, amount, std::string(method),
                     std::string(status), std::string(kind), when, when, when});
    };
    const rp::Date first = D(2026, 3, 9), second = D(2026, 3, 10), third = D(2026, 3, 11);
    order("o-1", At(first, 10), "completed", "s-1", 800, 50, 0, 40,
          {{"p-1", "Tea", 2, 600, 0}, {"p-3", "Juice", 1, 250, 50}});
    payment("o-1", At(first, 10), "cash", 840);
    order("o-2", At(first, 15, 30), "completed", "s-2", 1100, 0, 0, 0,
          {{"p-1", "Tea (large)", 1, 300, 0}, {"p-1", "Tea", 1, 300, 0}, {"p-2", "Cake", 1, 500, 0}});
    payment("o-2", At(first, 15, 30), "card", 1100);
    // The stored net amount is 0 here, yet the report is expected to show 600 for this day: the
    // subtotal of 1000 less the 400 refunded.
    order("o-3", At(second, 9), "completed", "s-1", 0, 0, 400, 0, {{"p-2", "Cake", 2, 1000, 0}});
    payment("o-3", At(second, 9), "card", 1000);
    payment("o-3", At(second, 9, 20), "card", 400, "refund");
    // The next three orders are voided, cancelled and deleted. None of them may add to orders, net
    // sales, products or staff figures.
    order("o-4", At(second, 11), "voided", "s-1", 1500, 0, 0, 0, {{"p-1", "Tea", 5, 1500, 0}});
    payment("o-4", At(second, 11), "cash", 1500, "payment", "voided");
    order("o-5", At(second, 12), "cancelled", "s-2", 300, 0, 0, 0, {{"p-1", "Tea", 1, 300, 0}});
    order("o-6", At(second, 13), "completed", "s-2", 300, 0, 0, 0, {{"p-1", "Tea", 1, 300, 0}}, kShop, true);
    // o-7 sells a product that has no row at all, which the foreign key check would refuse. SQLite
    // ignores this switch inside a transaction, so it is made outside one, and the check is turned
    // on again right after the insert.
    db->exec("PRAGMA foreign_keys = OFF");
    order("o-7", At(third, 18), "completed", "s-1", 1050, 0, 0, 0,
          {{"p-missing", "Open item", 1, 700, 0}, {"p-4", "Crisps", 4, 200, 0}, {"p-9", "Gone", 1, 200, 50},
           {"p-9", "Gone", 1, 50, 0}});
    db->exec("PRAGMA foreign_keys = ON");
    payment("o-7", At(third, 18), "cash", 1050);
    payment("o-7", At(third, 18, 5), "wallet", 10, "payment", "refunded");
    std::vector<Line> bulk;
    // The first seven lines are worth 110 to 116 and the last five 118 each, 1381 together. The
    // five equal amounts compete for the last places in the product list.
    for (int i = 10; i < 22; ++i) bulk.push_back({"p-" + std::to_string(i), "Bulk", 1, i < 17 ? 100 + i : 118, 0});
    order("o-8", At(third, 23, 59), "completed", "s-2", 1400, 100, 0, 70, bulk);
    payment("o-8", At(third, 23, 59), "cash", 1370);
    // Three days from 9 to 11 March have 6 to 8 March as their previous period. o-9 counts there
    // and the voided o-10 does not.
    order("o-9", At(D(2026, 3, 7), 12), "completed", "s-1", 800, 20, 0, 8, {{"p-1", "Tea", 1, 800, 0}});
    order("o-10", At(D(2026, 3, 8), 12), "voided", "s-1", 500, 0, 0, 0, {{"p-1", "Tea", 1, 500, 0}});
    // Half an hour after the range ends, as o-8 at 23:59 is a minute before it: together they test
    // the upper bound from both sides.
    order("o-11", At(D(2026, 3, 12), 0, 30), "completed", "s-1", 900, 0, 0, 0, {{"p-1", "Tea", 3, 900, 0}});
    payment("o-11", At(D(2026, 3, 12), 0, 30), "cash", 900);
    order("o-12", At(second, 14), "completed", "s-1", 600, 0, 0, 0, {{"p-1", "Tea", 2, 600, 0}}, 8);

    // Comparing the whole JSON also catches a field that is renamed, added or missing. Gross sales
    // are subtotals plus tax, 5481 + 110 = 5591, and the average is 4950 over 5 orders. Cash is
    // 840 + 1050 + 1370 less the voided 1500, so 1760 from 3 payments; the refunded wallet payment
    // likewise counts as -10 and adds no payment. Product amounts are line totals less line
    // discounts, ties go by key, and the list ends at ten, so p-21 drops out.
    const auto got = srv::model::ToJson(service->GetSalesDashboard(first, third));
    const auto want = nlohmann::json::parse(R"json(
        {
         "from": "2026-03-09T00:00:00Z",
         "to": "2026-03-11T23:59:59.999999999Z",
         "hourly": false,
         "current": {"averageSale": 990, "discounts": 150, "grossSales": 5591, "netSales": 4950, "orders": 5, "refunds": 400, "tax": 110},
         "previous": {"averageSale": 800, "discounts": 20, "grossSales": 808, "netSales": 800, "orders": 1, "refunds": 0, "tax": 8},
         "series": [
          {"netSales": 1900, "orders": 2, "start": "2026-03-09T00:00:00Z"},
          {"netSales": 600, "orders": 1, "start": "2026-03-10T00:00:00Z"},
          {"netSales": 2450, "orders": 2, "start": "2026-03-11T00:00:00Z"}
         ],
         "byPayment": [
          {"amount": 1760, "count": 3, "key": "cash", "label": "Cash"},
          {"amount": 1700, "count": 2, "key": "card", "label": "Card"},
          {"amount": -10, "count": 0, "key": "wallet", "label": "Wallet"}
         ],
         "topProducts": [
          {"amount": 1500, "count": 2, "key": "p-2", "label": "Cake", "quantity": 3},
          {"amount": 1200, "count": 2, "key": "p-1", "label": "Tea (large)", "quantity": 4},
          {"amount": 700, "count": 1, "key": "p-missing", "label": "Open item", "quantity": 1},
          {"amount": 200, "count": 1, "key": "p-3", "label": "Juice", "quantity": 1},
          {"amount": 200, "count": 1, "key": "p-4", "label": "Crisps", "quantity": 4},
          {"amount": 200, "count": 1, "key": "p-9", "label": "Gone", "quantity": 2},
          {"amount": 118, "count": 1, "key": "p-17", "label": "Bulk", "quantity": 1},
          {"amount": 118, "count": 1, "key": "p-18", "label": "Bulk", "quantity": 1},
          {"amount": 118, "count": 1, "key": "p-19", "label": "Bulk", "quantity": 1},
          {"amount": 118, "count": 1, "key": "p-20", "label": "Bulk", "quantity": 1}
         ],
         "topCategories": [
          {"amount": 1500, "count": 2, "key": "c-2", "label": "Food", "quantity": 3},
          {"amount": 1400, "count": 2, "key": "c-1", "label": "Drinks", "quantity": 5},
          {"amount": 1381, "count": 1, "key": "c-4", "label": "Bulk", "quantity": 12},
          {"amount": 900, "count": 1, "key": "", "label": "Uncategorized", "quantity": 3},
          {"amount": 200, "count": 1, "key": "c-3", "label": "Snacks", "quantity": 4}
         ],
         "byStaff": [
          {"discounts": 100, "name": "Ben", "netSales": 2500, "orders": 2, "refunds": 0, "staffId": "s-2"},
          {"discounts": 50, "name": "Ana", "netSales": 2450, "orders": 3, "refunds": 400, "staffId": "s-1"}
         ]
        }
    )json");
    EXPECT_EQ(got, want) << got.dump(1);
}

TEST_F(ReportFixture, StockReportSuggestsWhatCoversTheNextDays) {
    db->exec("INSERT INTO inventories (id, license_id, variant_id, stock, min_stock_alert) "
             "VALUES ('i-1', 7, 'v-1', 20, 5)");
    // The same instant dates the sales and is handed to the report, so the period cannot shift
    // while the test runs.
    const auto now = srv::timetext::Clock::now();
    Sale(srv::timetext::ToStorage(now - std::chrono::hours(24)), 60, 100);
    // Forty days back is outside the 30-day period. If it counted, the average would be 150 / 30 =
    // 5 a day instead of 2.
    Sale(srv::timetext::ToStorage(now - std::chrono::hours(24 * 40)), 90, 100);  // before the period
    auto report = service->GetStockReport(30, 14, now);
    ASSERT_EQ(report.items.size(), 1u);
    const auto& item = report.items[0];
    EXPECT_EQ(item.soldInPeriod, 60);
    // 60 units in 30 days are 2 a day, so a stock of 20 lasts 10 days.
    EXPECT_DOUBLE_EQ(item.dailyAverage, 2.0);
    ASSERT_TRUE(item.daysLeft.has_value());
    EXPECT_DOUBLE_EQ(*item.daysLeft, 10.0);
    EXPECT_EQ(item.status, "ok");
    // Covering 14 days at 2 a day takes 28, and the alert level of 5 is kept on top: 33 wanted, 20
    // there, 13 to order.
    EXPECT_EQ(item.suggestedReorder, 33 - 20);
    EXPECT_EQ(report.summary.stockValue, 20 * 400);
}

TEST(StockReorderRule, StatusAndSuggestion) {
    // Tests the rule without a database. Stock equal to the alert level is already "low", and
    // stock of zero or less is "out", which suggests at least 1 unit even with no sales and no
    // alert level. Without sales there is no daily rate, hence no days left.
    struct Case {
        int64_t stock, alert, sold, onOrder;
        const char* status;
        int64_t suggestion;
        bool hasDaysLeft;
    } cases[] = {
        {0, 0, 0, 0, "out", 1, false},  {0, 4, 0, 0, "out", 4, false}, {5, 5, 0, 0, "low", 0, false},
        {6, 5, 0, 0, "ok", 0, false},   {-3, 0, 30, 0, "out", 14, true}, {20, 5, 60, 10, "ok", 3, true},
    };
    for (const auto& c : cases) {
        srv::model::StockReportItem item;
        item.stock = c.stock;
        item.minStockAlert = c.alert;
        item.soldInPeriod = c.sold;
        item.onOrder = c.onOrder;
        // Thirty days of sales and 14 days to cover. A stock of -3 counts as 0, so 30 sold suggest
        // 14 and not 17. Units on order are taken off as well: 28 + 5 - 20 - 10 = 3.
        srv::service::FillReorder(item, 30, 14);
        EXPECT_EQ(item.status, c.status) << c.stock << "/" << c.alert;
        EXPECT_EQ(item.suggestedReorder, c.suggestion) << c.stock << "/" << c.alert;
        EXPECT_EQ(item.daysLeft.has_value(), c.hasDaysLeft);
    }
    // The items start in the wrong order on purpose. "out" comes before "low", and among equal
    // statuses an item with known days left comes before one that has no sales rate.
    std::vector<srv::model::StockReportItem> items(3);
    items[0].name = "no rate";
    items[0].status = "low";
    items[1].name = "soon";
    items[1].status = "low";
    items[1].daysLeft = 2.0;
    items[2].name = "gone";
    items[2].status = "out";
    srv::service::SortStockItems(items);
    EXPECT_EQ(items[0].name, "gone");
    EXPECT_EQ(items[1].name, "soon");
    EXPECT_EQ(items[2].name, "no rate");
}

TEST_F(ReportFixture, ProductSalesRebuildsOpeningAndClosingStock) {
    // Stock 12 today; -5 during March, +3 after it: 14 at the start, 9 at the end of March.
    db->exec("INSERT INTO inventories (id, license_id, variant_id, stock, min_stock_alert, created_at) "
             "VALUES ('i-1', 7, 'v-1', 12, 9, '2026-01-01 00:00:00Z')");
    // Movement quantities are signed. Working back from today's 12, taking off the 3 bought in
    // April gives 9 at the end of March, and undoing the 5 sold in March gives 14 at its start.
    db->exec("INSERT INTO inventory_movements (id, inventory_id, license_id, type, quantity, created_at, stock_after) "
             "VALUES ('m-1', 'i-1', 7, 'SALE', -5, '" + At(D(2026, 3, 15), 12) + "', 10), "
             "('m-2', 'i-1', 7, 'PURCHASE', 3, '" + At(D(2026, 4, 2), 12) + "', 12)");
    Sale(At(D(2026, 3, 15), 12), 5, 300);
    // Midnight on 1 April is the first instant past March, so these 2 units must not join the 5.
    Sale(At(D(2026, 4, 1), 0), 2, 300);  // the next month
    auto report = service->GetProductSalesReport(std::chrono::year(2026) / std::chrono::month(3));
    ASSERT_EQ(report.items.size(), 1u);
    EXPECT_EQ(report.items[0].totalQuantity, 5);
    EXPECT_EQ(report.items[0].salesTotal, 1500);
    EXPECT_EQ(report.items[0].openingStock, 14);
    EXPECT_EQ(report.items[0].closingStock, 9);
    // Judged by the closing stock of 9, which has reached the alert level of 9; today's stock of
    // 12 would not be low.
    EXPECT_TRUE(report.items[0].lowStock);
    EXPECT_EQ(report.totalProducts, 1);
}

TEST_F(ReportFixture, ProductStatisticsShareTheOrdersNetSale) {
    const rp::Date day = D(2026, 3, 10);
    Sale(At(day, 12), 2, 500, 50);  // tax on top: net sale 1000
    const auto to = rp::DayStart(D(2026, 3, 11), {});
    auto stats = service->GetProductStats("p-1", rp::DayStart(day, {}), to);
    EXPECT_EQ(stats.totals.unitsSold, 2);
    // The customer paid 1050, but the 50 of tax is no part of the net sale.
    EXPECT_EQ(stats.totals.netSales, 1000);
    EXPECT_EQ(stats.totals.orderCount, 1);
    // This counts units, unlike the profit and loss report, which counts lines: one line of 2
    // units gives 2 here. At 400 each they cost 800.
    EXPECT_EQ(stats.totals.estimatedCostUnits, 2);  // costed at the variant's 400
    EXPECT_EQ(stats.totals.costOfGoods, 800);
    EXPECT_EQ(stats.trendInterval, "daily");
    ASSERT_EQ(stats.trend.size(), 1u);
    EXPECT_EQ(stats.variants.size(), 1u);
    // An unknown product is an error and not a report of zeros; the route turns it into a 404.
    EXPECT_THROW(service->GetProductStats("nope", std::nullopt, to), srv::NotFoundError);
}

// Rows past today's bounds (kept from before them, or written by hand) can add up past 64 bits: the
// reports then fail with a clear error instead of showing a wrapped-around figure.
TEST_F(ReportFixture, SumsPastSixtyFourBitsFailInsteadOfWrapping) {
    const rp::Date day = D(2026, 3, 10);
    // Two to the power of 62 fits in 64 signed bits, but two of them make 2^63, one more than the
    // largest value. A quantity of 1 and no tax keep each single order within range, so only the
    // sum across orders overflows.
    const int64_t huge = int64_t{1} << 62;
    Sale(At(day, 10), 1, huge, 0, "cash", 1);
    Sale(At(day, 11), 1, huge, 0, "cash", 1);
    const auto from = rp::DayStart(day, {}), to = rp::DayStart(D(2026, 3, 11), {});
    // Returns the text of the exception, or "no failure", which matches none of the expectations,
    // so a report that succeeds fails the test.
    auto failure = [](const std::function<void()>& read) -> std::string {
        try {
            read();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "no failure";
    };
    // The sums made in the report itself.
    EXPECT_EQ(failure([&] { service->GetProductStats("p-1", from, to); }), "report amount is out of range");
    EXPECT_EQ(failure([&] { service->GetProductSalesReport(std::chrono::year(2026) / 3); }),
              "report amount is out of range");
    // Sums the database makes refuse to overflow as well.
    for (const auto& [name, read] : std::vector<std::pair<std::string, std::function<void()>>>{
             {"profit and loss", [&] { service->GetProfitLoss(day, day); }},
         }) {
        SCOPED_TRACE(name);
        EXPECT_NE(failure(read).find("integer overflow"), std::string::npos);
    }
}

TEST_F(ReportFixture, ReportsReadWhileTheWriterIsHeld) {
    Sale(At(D(2026, 3, 10), 12), 1, 500);
    // Another thread holds the writer in an open transaction with an uncommitted order.
    std::promise<void> holding, release;
    std::thread writer([&] {
        srv::db::Transaction tx(*db);
        db->exec("UPDATE orders SET grand_total = 999999");
        holding.set_value();
        release.get_future().wait();
    });
    holding.get_future().wait();
    // Runs on its own thread so that a report that blocks can be noticed; the wait of 20 seconds
    // turns a hang into a failed test.
    auto report = std::async(std::launch::async,
                             [&] { return service->GetDailySalesReport(D(2026, 3, 10), std::nullopt); });
    const bool done = report.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // The writer is released and joined before the ASSERT. Leaving the test with the thread still
    // joinable would end the process, and the future of std::async would wait in its destructor
    // for a report that is still blocked.
    release.set_value();
    writer.join();
    ASSERT_TRUE(done) << "the report waited for the writer";
    // The report had finished while the change to 999999 was still uncommitted, so it must show
    // the 500 that Sale() stored.
    EXPECT_EQ(report.get().totals.grossSales, 500);  // the committed snapshot
}

TEST_F(ReportFixture, NoStoreAccountFailsEveryReport) {
    // A second service over the same pool whose callback gives no store id: the reports must throw
    // instead of answering with zeros or with another store's rows.
    srv::service::ReportService none(*pool, [] { return std::optional<int64_t>(); });
    EXPECT_THROW(none.GetDailySalesReport(std::nullopt, std::nullopt), srv::InvalidError);
    EXPECT_THROW(none.GetStockReport(30, 14, srv::timetext::Clock::now()), srv::InvalidError);
}

}  // namespace
}  // namespace kelvora::test
