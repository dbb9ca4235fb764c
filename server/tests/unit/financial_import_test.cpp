// Companion bills and their corrections projected into orders, refunds, payments and drawer cash
// through the shared ledger apply; the cloud feed import and the bridge publisher against the
// devcloud.
#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <thread>

#include "financial_commits.h"
#include "order_fixture.h"
#include "repository/financial_import_repository.h"
#include "repository/financial_ledger_repository.h"
#include "repository/kitchen_repository.h"
#include "repository/staff_repository.h"
#include "service/backup_service.h"
#include "service/financial_apply.h"
#include "service/financial_bill_projection.h"
#include "service/financial_bridge_publisher.h"
#include "service/financial_feed_importer.h"
#include "service/financial_projection_checks.h"
#include "service/kitchen_ticket_sync.h"

namespace kelvora::test {
namespace {

using nlohmann::json;
using srv::model::FinancialCommit;

// Wires the real stores, the ledger apply and the bill projection over one database. Tests hand a
// payload to Bill or Correct, which wrap it as the next commit of the chain and apply it, and then
// read the resulting rows with Scalar and Count.
class FinancialImportTest : public OrderFixture {
  protected:
    // The base SetUp has to run first: the inserts and the stores built below use its database and
    // its order, payment, refund and shift stores.
    void SetUp() override {
        OrderFixture::SetUp();
        // The handheld's shift was opened on the handheld by a second cashier (one open shift per
        // cashier: s-1 holds the counter's); the bills are signed off by s-1 on it.
        db->exec(R"sql(
INSERT INTO staffs (id, license_id, name, password, role, status) VALUES ('s-2', 7, 'Ben', '', 'cashier', 'active');
INSERT INTO shifts (id, staff_id, license_id, device_id, opened_at, status) VALUES
  ('sh-dev', 's-2', 7, 'handheld-1', '2026-03-01 08:00:00+00:00', 'open');
INSERT INTO products (id, license_id, name, base_price, inventory_mode) VALUES ('p-bun', 7, 'Bun', 500, 'track');
INSERT INTO product_variants (id, license_id, product_id, name, selling_price, is_default) VALUES
  ('v-bun', 7, 'p-bun', 'Bun', 500, 1);
INSERT INTO product_addons (id, license_id, product_id, name, price) VALUES ('a-1', 7, 'p-bun', 'Cheese', 50);
INSERT INTO inventories (id, license_id, variant_id, stock) VALUES ('i-bun', 7, 'v-bun', 100);
INSERT INTO customers (id, license_id, name, balance) VALUES ('c-1', 7, 'Jane', 0);
)sql");
        staffStore = std::make_unique<srv::repository::SqlStaffRepository>(*db);
        ledger = std::make_unique<srv::repository::FinancialLedgerRepository>(*db);
        imports = std::make_unique<srv::repository::FinancialImportRepository>(*db);
        apply = std::make_unique<srv::service::FinancialLedgerApply>(*ledger, *shiftStore, *staffStore, *paymentStore);
        kitchenStore = std::make_unique<srv::repository::SqlKitchenRepository>(*db);
        // ExistingOnly lets an import change tickets that are already there without making new
        // ones; the item return test depends on this.
        importedTickets = std::make_unique<srv::service::KitchenTicketSync>(
            *orderStore, *refundStore, *kitchenStore, srv::service::TicketMaking::ExistingOnly);
        bills = std::make_unique<srv::service::FinancialBillProjection>(
            srv::service::BillProjectionStores{*db, *orderStore, *paymentStore, *refundStore, *shiftStore,
                                               *staffStore, *customerStore, *imports, *importedTickets});
        // The projector is passed as a plain pointer and stays owned by the fixture. It has to be
        // set before the first commit that carries a bill.
        apply->SetBillProjector(bills.get());
        // Has to agree with the device of shift sh-dev and with the originDeviceId in the
        // payloads.
        chain.deviceId = "handheld-1";
    }

    // Applies a LAN commit in its own transaction; "" or the refusal's text.
    std::string Apply(const FinancialCommit& c) {
        try {
            // Declared inside the try block, so an exception destroys the transaction before
            // commit is reached and undoes whatever the apply had written.
            srv::db::Transaction tx(*db);
            apply->ApplyOriginCommitTx("lan", 77, 7, c);
            tx.commit();
            return "";
        } catch (const std::exception& e) {
            return e.what();
        }
    }
    // Works on a copy of the chain and keeps it only when the commit was accepted. A refused bill
    // thus uses up no position, and the next one follows the last accepted commit without a gap.
    std::string Bill(const json& payload, const std::string& date = "2026-03-01") {
        CommitChain probe = chain;
        std::string out = Apply(probe.Next("bill_completed", payload, date));
        if (out.empty()) chain = probe;
        return out;
    }
    // Like Bill, but for any commit type and with the default date of the chain.
    std::string Correct(const std::string& type, const json& payload) {
        CommitChain probe = chain;
        std::string out = Apply(probe.Next(type, payload));
        if (out.empty()) chain = probe;
        return out;
    }
    int64_t Count(const std::string& table) { return std::stoll(Scalar("SELECT COUNT(*) FROM " + table)); }
    // Gives the first value of a query as text so that tests can compare it directly. No row and
    // NULL both become an empty string, and a floating-point value gets the six decimals of
    // std::to_string, so 5.0 reads "5.000000".
    std::string Scalar(const std::string& sql) {
        auto v = db->scalar(sql);
        if (!v || std::holds_alternative<std::nullptr_t>(*v)) return "";
        if (auto* s = std::get_if<std::string>(&*v)) return *s;
        if (auto* d = std::get_if<double>(&*v)) return std::to_string(*d);
        return std::to_string(std::get<int64_t>(*v));
    }
    static json Location() {
        return {{"latitude", 25.2},      {"longitude", 55.3},         {"accuracyMeters", 5},
                {"capturedAt", "2026-03-01T11:00:00Z"}, {"permissionState", "granted"}, {"provider", "gps"}};
    }
    // A correction paid back by card against the bill's first payment.
    static json Correction(const std::string& id, const std::string& bill, const std::string& mode, int64_t amount,
                           json items = json::array(), json totals = json::object()) {
        // The payment names follow a pattern: the refund is the correction's id with "-r", and it
        // points at the bill's id with "-p1", which has to match the payment id in the bill
        // payload.
        json c = {{"correctionId", id},
                  {"originalBillId", bill},
                  {"licenseId", 7},
                  {"originDeviceId", "handheld-1"},
                  {"staffId", "s-1"},
                  {"shiftId", "sh-dev"},
                  {"mode", mode},
                  {"reason", "customer asked"},
                  {"refundAmount", amount},
                  {"subtotalAmount", amount},
                  {"taxAmount", 0},
                  {"discountAmount", 0},
                  {"roundingAmount", 0},
                  {"correctedAt", "2026-03-01T11:00:00Z"},
                  {"items", items},
                  {"payments",
                   {{{"paymentId", id + "-r"},
                     {"originalPaymentId", bill + "-p1"},
                     {"method", "card"},
                     {"status", "completed"},
                     {"kind", "refund"},
                     {"amount", amount}}}},
                  {"location", Location()}};
        // By default the whole amount counts as subtotal and the tax is 0. A correction that
        // includes tax passes its own split here, such as 1100 and 55 for a refund of 1155.
        for (auto it = totals.begin(); it != totals.end(); ++it) c[it.key()] = it.value();
        return c;
    }

    std::unique_ptr<srv::repository::SqlStaffRepository> staffStore;
    std::unique_ptr<srv::repository::FinancialLedgerRepository> ledger;
    std::unique_ptr<srv::repository::FinancialImportRepository> imports;
    std::unique_ptr<srv::service::FinancialLedgerApply> apply;
    std::unique_ptr<srv::service::FinancialBillProjection> bills;
    std::unique_ptr<srv::repository::SqlKitchenRepository> kitchenStore;
    std::unique_ptr<srv::service::KitchenTicketSync> importedTickets;
    CommitChain chain;
};

// Accepted and refused bills run through the same database. The refused ones must leave stock and
// chain alone, or the later bills and the stock count near the end would fail.
TEST_F(FinancialImportTest, BillExamplesTaxKeysAndPaymentMethods) {
    struct Case {
        const char* name;
        std::function<void(json&)> edit;
        // Empty means the bill is accepted; grand and method are read only in that case.
        std::string error;
        int64_t grand;
        std::string method;
    };
    // The base bill is 1100 with a tax of 55: added on top this gives 1155, included it stays
    // 1100. The rate is matched as text, so "5.0" on the bill does not meet the "5" of its line.
    // Blanks around the tax method and the customer name are ignored, while letter case in the
    // name counts.
    const std::vector<Case> cases = {
        {"exclusive", [](json&) {}, "", 1155, "cash"},
        {"inclusive with blanks", [](json& b) { b["taxMethod"] = " Inclusive "; }, "", 1100, "cash"},
        {"rate 5.0 on the bill", [](json& b) { b["taxLines"][0]["rate"] = "5.0"; }, "bill aggregate total mismatch", 0, ""},
        {"line total with its tax", [](json& b) { b["items"][0]["lineTotal"] = 1155; }, "bill item total mismatch", 0, ""},
        {"line without itemId", [](json& b) { b["items"][0].erase("itemId"); }, "bill identity or dependencies are invalid", 0, ""},
        {"payment without paymentId", [](json& b) { b["payments"][0].erase("paymentId"); }, "bill identity or dependencies are invalid", 0, ""},
        {"movement without movementId", [](json& b) { b["cashMovement"].erase("movementId"); }, "bill identity or dependencies are invalid", 0, ""},
        {"movement by another cashier", [](json& b) { b["cashMovement"]["createdById"] = "s-9"; }, "bill cash movement mismatch", 0, ""},
        {"unknown line member", [](json& b) { b["items"][0]["colour"] = "red"; }, "payload has an unknown member \"items[0].colour\"", 0, ""},
        {"customer with blanks", [](json& b) { b["customerId"] = "c-1"; b["customerName"] = " Jane "; }, "", 1155, "cash"},
        {"customer in lower case", [](json& b) { b["customerId"] = "c-1"; b["customerName"] = "jane"; }, "imported customer snapshot mismatch", 0, ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BillSpec spec;
        // The number also advances for refused cases, so no two cases share an order id.
        spec.billId = "b" + std::to_string(++n);
        json bill = BillPayload(spec);
        // An inclusive bill needs other amounts and not just another label, so it is built anew
        // from a spec instead of being edited. The std::string makes this a comparison of text and
        // not of pointers.
        if (c.name == std::string("inclusive with blanks")) bill = BillPayload({spec.billId, "sh-dev", "s-1", "handheld-1", 7, " Inclusive "});
        else c.edit(bill);
        EXPECT_EQ(Bill(bill), c.error);
        if (c.error.empty()) {
            EXPECT_EQ(Scalar("SELECT grand_total FROM orders WHERE id = '" + spec.billId + "'"), std::to_string(c.grand));
            EXPECT_EQ(Scalar("SELECT payment_method FROM payments WHERE order_id = '" + spec.billId + "'"), c.method);
        }
    }
    // These methods are stored under a different name from the one in the payload.
    for (auto [method, stored] : {std::pair{"bank_transfer", "bank"}, {"wallet", "third_party"}}) {
        BillSpec spec;
        spec.billId = std::string("m-") + method;
        spec.method = method;
        ASSERT_EQ(Bill(BillPayload(spec)), "");
        EXPECT_EQ(Scalar("SELECT payment_method FROM payments WHERE order_id = '" + spec.billId + "'"), stored);
    }
    // Item tax lines of 30 and 25 under one key add up to the bill's 55.
    BillSpec split;
    // The bill's own tax line stays at 55. The check has to add up the lines that share a key
    // before comparing, as neither 30 nor 25 matches alone.
    split.billId = "split";
    json bill = BillPayload(split);
    bill["items"][0]["taxLines"] = {{{"taxId", "t-5"}, {"name", "VAT"}, {"rate", "5"}, {"amount", 30}},
                                    {{"taxId", "t-5"}, {"name", "VAT"}, {"rate", "5"}, {"amount", 25}}};
    EXPECT_EQ(Bill(bill), "");
    // The lines are summed for the check only; both are stored as they came.
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM order_item_taxes WHERE order_item_id = 'split-i1'"), "2");
    // Six bills of 2 units each were accepted: three from the table, two for the payment methods,
    // and this one. That leaves 100 - 12 = 88, and a refused bill that had taken stock would make
    // it less.
    EXPECT_EQ(Scalar("SELECT stock FROM inventories WHERE id = 'i-bun'"), std::to_string(100 - 2 * 6));
    EXPECT_EQ(Scalar("SELECT order_channel || ' ' || status || ' ' || payment_status FROM orders WHERE id = 'split'"),
              "companion completed paid");
}

TEST_F(FinancialImportTest, ImportedBillsAndACounterOrderShareTheNumberSequences) {
    // Bill dates its commits 2026-03-01 unless told otherwise. Dated today, the imported bills
    // share a business date with the order that the counter creates now.
    const std::string today = srv::model::BusinessDateOf(std::chrono::system_clock::now());
    ASSERT_EQ(Bill(BillPayload({"b-1"}), today), "");
    srv::model::Order counter;
    counter.orderType = "pickup";
    counter.orderChannel = "pos";
    counter.orderContext = "counter";
    counter.openedByUserId = "s-1";
    counter.shiftId = "sh-open";
    counter.licenseId = 7;
    srv::model::OrderItem item;
    item.productId = "p-coffee";
    item.quantity = 1;
    counter.items.push_back(item);
    orders->Create(counter);
    ASSERT_EQ(Bill(BillPayload({"b-2"}), today), "");
    // The inner query sorts before group_concat joins the rows, and the text shows order number
    // and token side by side. The counter order takes 2 between the imported 1 and 3.
    EXPECT_EQ(Scalar("SELECT group_concat(order_number || ':' || token_number, ',') FROM "
                     "(SELECT order_number, token_number FROM orders ORDER BY order_number)"),
              "1:1,2:2,3:3");
    // Create fills in the id of the order passed to it, which is how the test can tell whose
    // number 2 is.
    EXPECT_EQ(Scalar("SELECT id FROM orders WHERE order_number = 2"), counter.id);
}

TEST_F(FinancialImportTest, ARefusedBillLeavesNothingBehind) {
    // Covers the ledger as well as the projected tables, because the commit itself must vanish
    // together with its bill. Counting order_counters shows that the refused bill did not start a
    // number sequence.
    const std::vector<std::string> tables = {"orders", "order_items", "payments", "order_counters",
                                             "inventory_movements", "cash_movements", "financial_origin_ledgers"};
    std::vector<int64_t> before;
    for (const auto& t : tables) before.push_back(Count(t));
    json bill = BillPayload({"bad-rate"});
    // The odd tax is added to the line and to the bill with amount 0, so all sums still agree and
    // the unreadable rate is the only thing left to refuse.
    bill["items"][0]["taxLines"].push_back({{"taxId", "t-x"}, {"name", "Odd"}, {"rate", "abc"}, {"amount", 0}});
    bill["taxLines"].push_back({{"taxId", "t-x"}, {"name", "Odd"}, {"rate", "abc"}, {"amount", 0}});
    EXPECT_EQ(Bill(bill), "invalid tax rate \"abc\": parsing \"abc\": invalid syntax");
    for (size_t i = 0; i < tables.size(); ++i) EXPECT_EQ(Count(tables[i]), before[i]) << tables[i];

    BillSpec counterShift;
    counterShift.billId = "on-counter-shift";
    counterShift.shiftId = "sh-open";
    // sh-open is an open shift, but it is the counter's and not the handheld's, and a bill from
    // the handheld gets the same answer as for a shift that is not open.
    EXPECT_EQ(Bill(BillPayload(counterShift)), srv::service::kFinancialShiftNotOpen);
}

TEST_F(FinancialImportTest, ItemReturnsOneAtATimeGiveTheRemaindersToTheLastUnit) {
    // The share is the rounded-down part for all units returned so far, and a return gets the
    // difference to the share before it. For 1000 over 3 units that is 333, then 666 - 333 = 333,
    // then 1000 - 666 = 334, so the parts always add up to the whole.
    EXPECT_EQ(srv::service::ProportionalShare(1000, 3, 1), 333);
    EXPECT_EQ(srv::service::ProportionalShare(1000, 3, 2), 666);
    EXPECT_EQ(srv::service::ProportionalShare(1000, 3, 3), 1000);

    // A card bill of one line of 3 units, total 1000 and tax 100 added on top.
    json bill = BillPayload({"r-1", "sh-dev", "s-1", "handheld-1", 7, "", "card"});
    // 3 x 334 = 1002, less a discount of 2, gives the 1000 that does not divide evenly by 3; the
    // tax of 100 on top makes 1100.
    bill["items"][0].update({{"quantity", 3}, {"unitPrice", 334}, {"addonTotal", 0}, {"lineSubtotal", 1002},
                             {"discountAmount", 2}, {"lineTotal", 1000}, {"taxAmount", 100}, {"addons", json::array()}});
    // The tax stands in four places, as amount and as tax line on both the item and the bill, and
    // they have to agree for the bill to be accepted.
    bill["items"][0]["taxLines"][0]["amount"] = 100;
    bill["taxLines"][0]["amount"] = 100;
    bill.update({{"subtotalAmount", 1002}, {"discountAmount", 2}, {"taxAmount", 100}, {"grandTotalAmount", 1100},
                 {"paidAmount", 1100}});
    bill["payments"][0]["amount"] = 1100;
    ASSERT_EQ(Bill(bill), "");
    // The stored line as the sales engine would have it: total 1000, no line discount.
    db->exec("UPDATE order_items SET total = 1000, discount_amount = 0 WHERE id = 'r-1-i1';"
             "UPDATE orders SET subtotal_amount = 1000, discount_amount = 0 WHERE id = 'r-1';");
    // The grill makes buns; the imported order has no ticket until the counter would give it one.
    db->exec("INSERT INTO kitchen_stations (id, license_id, name) VALUES ('ks', 7, 'Grill')");
    // With this rule buns belong to a station, so a missing ticket after the first return cannot
    // be put down to missing routing.
    db->exec("INSERT INTO kitchen_routing_rules (id, license_id, station_id, product_id) VALUES ('kr', 7, 'ks', 'p-bun')");
    // Expected ticket after each return. The first finds none; one with 2 units is then inserted
    // by hand, drops to 1 with the second return, and is cancelled by the third with its quantity
    // left at 1.
    const char* ticketAfter[] = {"none", "new 1", "cancelled 1"};

    // The three returns come to 366, 366 and 368, which is the full 1100 of the bill.
    const int64_t expectSub[] = {333, 333, 334}, expectTax[] = {33, 33, 34};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const int64_t total = expectSub[i] + expectTax[i];
        json line = {{"originalItemId", "r-1-i1"}, {"productName", "Bun"},          {"quantity", 1},
                     {"subtotalAmount", expectSub[i]}, {"taxAmount", expectTax[i]}, {"discountAmount", 0},
                     {"totalAmount", total}};
        json c = Correction("ret-" + std::to_string(i), "r-1", "item_return", total, json::array({line}),
                            {{"subtotalAmount", expectSub[i]}, {"taxAmount", expectTax[i]}});
        // Claiming the even split instead is refused.
        if (i < 2) {
            // Skipped for the last unit, where 334 is the right share. The refused claim leaves
            // the chain and the correction id unused, so the correct claim can follow with the
            // same id.
            json wrong = c;
            wrong["items"][0]["subtotalAmount"] = 334;
            EXPECT_EQ(Correct("bill_refunded", wrong), srv::service::kReturnedItemAmounts);
        }
        ASSERT_EQ(Correct("bill_refunded", c), "");
        // No ticket is made for what is left; one that exists follows the remaining quantity.
        EXPECT_EQ(Scalar("SELECT IFNULL((SELECT status || ' ' || quantity FROM kitchen_tickets), 'none')"),
                  ticketAfter[i]);
        // The quantity of 2 is what remains after the first return, as if the counter had made the
        // ticket at this point.
        if (i == 0) {
            db->exec("INSERT INTO kitchen_tickets (id, license_id, station_id, order_id, order_item_id, status, "
                     "quantity, product_id, product_name) VALUES ('kt-1', 7, 'ks', 'r-1', 'r-1-i1', 'new', 2, "
                     "'p-bun', 'Bun')");
        }
    }
    // The rowid settles the order of lines whose created_at is equal.
    EXPECT_EQ(Scalar("SELECT group_concat(subtotal_amount || '/' || tax_amount, ',') FROM "
                     "(SELECT subtotal_amount, tax_amount FROM order_refund_lines ORDER BY created_at, rowid)"),
              "333/33,333/33,334/34");
    EXPECT_EQ(Scalar("SELECT status FROM kitchen_tickets WHERE id = 'kt-1'"), "cancelled");
    // Still the one inserted by hand, so no return made a ticket of its own.
    EXPECT_EQ(Count("kitchen_tickets"), 1);
    // The bill took 3 units, and the three returns have put them back one by one.
    EXPECT_EQ(Scalar("SELECT stock FROM inventories WHERE id = 'i-bun'"), "100");
    // Nothing is left of the bill by now, yet a void is still refused with the message for a
    // partial refund: earlier refunds of any size rule it out.
    EXPECT_EQ(Correct("bill_voided", Correction("void-1", "r-1", "order_void", 1100)),
              srv::service::kPartiallyRefundedVoid);
}

TEST_F(FinancialImportTest, AnAmountOnlyRefundKeepsTheBillTotalsAndMakesNoTicket) {
    // A discounted card bill: the branch's own pricing would compute another grand total.
    json bill = BillPayload({"a-1", "sh-dev", "s-1", "handheld-1", 7, "", "card"});
    // 1100 - 100 = 1000, plus the tax of 55 gives 1055. The tax was not reduced with the discount:
    // 5 percent of 1000 would be 50, which is how another pricing would end at 1050.
    bill["items"][0].update({{"discountAmount", 100}, {"lineTotal", 1000}});
    bill.update({{"discountAmount", 100}, {"grandTotalAmount", 1055}, {"paidAmount", 1055}});
    bill["payments"][0]["amount"] = 1055;
    ASSERT_EQ(Bill(bill), "");
    ASSERT_EQ(Correct("bill_refunded", Correction("amt-1", "a-1", "amount_only", 300)), "");
    // The figures of the bill stay as imported. The refund shows only in refunded_amount and in
    // the net total of 1055 - 300 = 755, and the order keeps its payment status of paid beside a
    // refund status of partial.
    EXPECT_EQ(Scalar("SELECT subtotal_amount || ' ' || tax_amount || ' ' || discount_amount || ' ' || grand_total || ' ' "
                     "|| refunded_amount || ' ' || net_total_amount || ' ' || refund_status || ' ' || payment_status "
                     "FROM orders WHERE id = 'a-1'"),
              "1100 55 100 1055 300 755 partial paid");
    EXPECT_EQ(Count("kitchen_tickets"), 0);
    // 755 is left after the first refund, so 800 is too much, although it is below the bill's
    // original total.
    EXPECT_EQ(Correct("bill_refunded", Correction("amt-2", "a-1", "amount_only", 800)),
              srv::service::kCorrectionExceedsBalance);
    // An amount-only refund belongs to no line, so afterwards the bill accepts no item return. The
    // line here carries no amounts of its own, and the answer still names the earlier refund.
    json mixed = Correction("ret-x", "a-1", "item_return", 10, json::array({{{"originalItemId", "a-1-i1"}, {"productName", "Bun"}, {"quantity", 1}}}));
    EXPECT_EQ(Correct("bill_refunded", mixed), srv::service::kItemReturnAfterAmountOnly);
    EXPECT_EQ(Correct("bill_voided", Correction("void-a", "a-1", "order_void", 1055)),
              srv::service::kPartiallyRefundedVoid);
}

TEST_F(FinancialImportTest, AVoidRefundsTheWholeBillAndReturnsItsStock) {
    ASSERT_EQ(Bill(BillPayload({"v-1"})), "");
    // A void has to cover the whole bill, with 1100 and 55 split as on the bill itself.
    json v = Correction("void-1", "v-1", "order_void", 1155, json::array(),
                        {{"subtotalAmount", 1100}, {"taxAmount", 55}});
    v["payments"][0]["method"] = "cash";
    // The money goes back in cash, so the correction also carries a drawer movement. Its reference
    // has to be the correction's id: with the bill's id it is refused, and the same void passes
    // once the reference is changed.
    v["cashMovement"] = {{"movementId", "void-1-m"}, {"shiftId", "sh-dev"}, {"type", "refund"},
                         {"amount", 1155},          {"referenceId", "v-1"},  {"createdById", "s-1"}};
    EXPECT_EQ(Correct("bill_voided", v), srv::service::kRefundCashMovementMismatch);
    v["cashMovement"]["referenceId"] = "void-1";
    ASSERT_EQ(Correct("bill_voided", v), "");
    // Voiding changes the statuses but keeps the grand total, so the order still shows what was
    // sold.
    EXPECT_EQ(Scalar("SELECT status || ' ' || payment_status || ' ' || grand_total FROM orders WHERE id = 'v-1'"),
              "voided refunded 1155");
    EXPECT_EQ(Scalar("SELECT stock FROM inventories WHERE id = 'i-bun'"), "100");
    // The refund is booked on the handheld's shift that the movement names.
    EXPECT_EQ(Scalar("SELECT total_refunds FROM shifts WHERE id = 'sh-dev'"), "1155");
    EXPECT_EQ(Correct("bill_refunded", Correction("late", "v-1", "amount_only", 10)), srv::service::kVoidedBillCorrected);
}

// The feed and the bridge against the devcloud.
class FinancialFeedTest : public FinancialImportTest {
  protected:
    void SetUp() override {
        FinancialImportTest::SetUp();
        // The tests below bill 450 times 2 buns, far more than the 100 in stock from the base
        // fixture.
        db->exec("UPDATE inventories SET stock = 100000 WHERE id = 'i-bun'");
        // The device, its secret and the licence have to be the same here and in the login and
        // session below, as the devcloud knows no other device.
        json fixture = {{"routes", json::object()},
                        {"backup", {{"devices", {{{"deviceId", "term-A"}, {"secret", "secret-A"}, {"licenseId", 7}}}}}}};
        // Starts the devcloud and receives the port it listens on, which the base URL and the
        // helpers need; hence the check before going on.
        cloud = StartDevCloud(dir, fixture.dump(), port);
        ASSERT_GT(port, 0);
        srv::service::BackupServiceOptions o;
        o.baseURL = "http://127.0.0.1:" + std::to_string(port);
        o.deviceSecret = "secret-A";
        // The token comes from a real login against the devcloud, so the session below is one that
        // the cloud itself issued.
        const std::string token = srv::service::BackupService(*db, o).Login({}, o.baseURL, "secret-A", "term-A", 7);
        session = std::make_unique<srv::service::FinancialSyncSession>(
            srv::service::FinancialSyncSession{*db, o.baseURL, "secret-A", 7, "term-A", token, {}, {}});
        importer = std::make_unique<srv::service::FinancialFeedImporter>(*db, *apply, *ledger, *imports);
        bridge = std::make_unique<srv::service::FinancialBridgePublisher>(*ledger);
    }
    json Cloud(const std::string& path) {
        httplib::Client c("127.0.0.1", port);
        auto res = c.Get(path);
        // Without a response this gives a null value, which then fails the caller's comparison of
        // size or content.
        return res ? json::parse(res->body) : json();
    }
    void Load(const json& commits) {
        httplib::Client c("127.0.0.1", port);
        // Hundreds of commits go over in a single request, so the answer may take longer than the
        // client's usual wait.
        c.set_read_timeout(std::chrono::seconds(60));
        // A fatal assertion needs a function returning void, and it leaves only this helper: the
        // test records the failure and carries on.
        ASSERT_TRUE(c.Post("/__backup/financial/feed", commits.dump(), "application/json"));
    }
    // True runs the import from the feed, false the publishing to the cloud. As with Apply, the
    // result is empty on success and otherwise the text of the exception.
    std::string Run(bool feed) {
        try {
            if (feed) importer->Run(*session);
            else bridge->Run(*session);
            return "";
        } catch (const std::exception& e) {
            return e.what();
        }
    }

    std::unique_ptr<Process> cloud;
    int port = 0;
    std::unique_ptr<srv::service::FinancialSyncSession> session;
    std::unique_ptr<srv::service::FinancialFeedImporter> importer;
    std::unique_ptr<srv::service::FinancialBridgePublisher> bridge;
};

TEST_F(FinancialFeedTest, TheFeedIsImportedPageByPageWithOneAckPerPage) {
    json commits = json::array();
    for (int i = 1; i <= 450; ++i) {
        // Calls the chain directly, without the copy that Bill makes, because the commits are only
        // collected here and applied later by the importer.
        commits.push_back(FeedCommitJson(chain.Next("bill_completed", BillPayload({"f-" + std::to_string(i)}))));
    }
    Load(commits);
    EXPECT_EQ(Run(true), "");
    EXPECT_EQ(Scalar("SELECT last_server_sequence FROM financial_import_states"), "450");
    EXPECT_EQ(Count("orders"), 450);
    json acks = Cloud("/__backup/financial/acks");
    // 450 commits arrive in pages of 200, 200 and 50. Each ack names the last sequence of its
    // page, so they end at 200, 400 and 450.
    ASSERT_EQ(acks.size(), 3u);
    EXPECT_EQ(acks[0]["lastServerSequence"], 200);
    EXPECT_EQ(acks[2]["lastServerSequence"], 450);
    // A commit that skips a position is refused with nothing of it stored.
    json gap = FeedCommitJson(chain.Next("bill_completed", BillPayload({"gap"})), 452);
    // The commit is the 451st of its chain, as its id shows, but it is offered with server
    // sequence 452. The position in the feed is therefore what is wrong and not the chain.
    Load(json::array({gap}));
    EXPECT_EQ(Run(true), "apply financial commit handheld-1-c451 at server sequence 452: "
                         "financial server sequence gap: expected 451, got 452");
    // The error is kept in the import state although nothing of the commit is, so it has to be
    // stored apart from the writes that are undone.
    EXPECT_EQ(Scalar("SELECT last_error FROM financial_import_states"),
              "apply financial commit handheld-1-c451 at server sequence 452: "
              "financial server sequence gap: expected 451, got 452");
    EXPECT_EQ(Count("orders"), 450);
}

TEST_F(FinancialFeedTest, TheBridgePublishesLANCommitsInBatchesAndTheFeedDoesNotProjectThemAgain) {
    // Applied as LAN commits first, so orders and origin ledger rows exist before the cloud has
    // heard of them.
    for (int i = 1; i <= 450; ++i) ASSERT_EQ(Bill(BillPayload({"l-" + std::to_string(i)})), "");
    EXPECT_EQ(Run(false), "");
    EXPECT_EQ(Cloud("/__backup/financial/bridge").size(), 450u);
    // One attempt for every row shows that no batch was sent twice, and a sequence above 0 that
    // the cloud's receipt was stored with it.
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM financial_origin_ledgers WHERE cloud_published_at IS NOT NULL "
                     "AND cloud_server_sequence > 0 AND cloud_publish_attempts = 1"),
              "450");
    // The bridged commits come back through the feed: recorded, not projected again.
    EXPECT_EQ(Run(true), "");
    // The import ledger gains its 450 rows while the orders stay at 450, so commits already
    // applied over the LAN are recognised when they return.
    EXPECT_EQ(Count("financial_import_ledgers"), 450);
    EXPECT_EQ(Count("orders"), 450);

    // A receipt without a server sequence leaves the row pending with its attempt counted.
    ASSERT_EQ(Bill(BillPayload({"l-zero"})), "");
    httplib::Client c("127.0.0.1", port);
    // Makes the devcloud answer the next publish with server sequence 0, which does not count as a
    // valid receipt.
    ASSERT_TRUE(c.Put("/__backup/financial/faults", R"({"bridgeServerSequenceZero": true})", "application/json"));
    EXPECT_EQ(Run(false), "publish LAN financial commit handheld-1-c451: cloud returned a conflicting financial receipt");
    // The row holds the bare reason, while the exception puts the commit id in front of it. With
    // cloud_published_at still NULL the commit remains to be published, and the failed try counts
    // as its first attempt.
    EXPECT_EQ(Scalar("SELECT cloud_publish_attempts || ' ' || IFNULL(cloud_published_at, 'pending') || ' ' || "
                     "cloud_publish_last_error FROM financial_origin_ledgers WHERE commit_id = 'handheld-1-c451'"),
              "1 pending cloud returned a conflicting financial receipt");
}

}  // namespace
}  // namespace kelvora::test
