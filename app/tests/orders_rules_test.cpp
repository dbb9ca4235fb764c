// The rules of the order screens on records built by hand: the list rows' labels, colours and
// Edit rule, the details actions, the refund figures and allocation, and the request bodies.
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include "core/records/order_model.h"
#include "screens/orders/order_rules.h"
#include "screens/orders/orders_table.h"

using namespace kelvora::app;
using namespace kelvora::app::order_rules;

namespace {

// Turns JSON literals into orders with `orderOf` and checks what the order rules and the table
// model make of them, with no server and no window. The list cases load orders into an
// `OrdersTableModel` and read the cells back as text through `cell`; the others hand an order
// straight to a rule function and compare the figure, flag or request body it returns. Money
// stands in hundredths throughout, so 500 is 5.00. No case leaves anything behind for another, so
// they can run alone or in another order.
OrderModel orderOf(const char* json) {
    return OrderModel::fromMap(QJsonDocument::fromJson(QByteArray(json)).object());
}

// Asks for the default display role, so a comparison sees the text a view would draw, line breaks
// included.
QString cell(const OrdersTableModel& m, int row, int column) { return m.data(m.index(row, column)).toString(); }

}  // namespace

class OrdersRulesTest : public QObject {
    Q_OBJECT
  private slots:
    void listRows() {
        // Each order leaves out something the row must make up for. The first has blank statuses
        // and nothing paid, the second a blank payment status with 900 of 900 paid, the third a
        // customer name of blanks only and neither a bill nor an order number.
        const QList<OrderModel> orders = {
            orderOf(R"({"id":"a","billNo":"A1","status":"","paymentStatus":"","paidAmount":0,"grandTotal":500,
                        "orderType":"pickup","openedByUser":{"id":"s","name":"  Ana "}})"),
            orderOf(R"({"id":"b","orderNumber":7,"status":"closed","paymentStatus":" ","paidAmount":900,"grandTotal":900,
                        "orderType":"delivery"})"),
            orderOf(R"({"id":"c","status":"open","paymentStatus":"partial","refundStatus":"partial","orderType":"in_shop",
                        "customerName":"  ","table":{"tableNumber":" 4 "},"tableId":"t4"})"),
        };
        // The 100 is the number of small units in one of the currency, which is how 500 becomes
        // "AED 5.00". The last argument decides whether open orders may offer Edit; the second
        // model below passes false.
        OrdersTableModel all(QStringLiteral("grocery"), 100, QStringLiteral("AED"), true);
        all.setOrders(orders);
        QCOMPARE(cell(all, 0, OrdersTableModel::StatusCol), QStringLiteral("OPEN"));
        // The label turns a blank status into OPEN, but the colour is asked for with the raw,
        // still blank status, which gives the neutral blue grey.
        QCOMPARE(statusChipColor(orders[0].status), kBlueGrey);
        QCOMPARE(cell(all, 0, OrdersTableModel::PaymentCol), QStringLiteral("UNPAID"));
        // The colour takes the raw payment status and the label worked out from the amounts. Here
        // the raw one is blank, so the label UNPAID decides.
        QCOMPARE(paymentStatusColor(orders[0].paymentStatus, listPaymentLabel(orders[0])), kRed);
        QCOMPARE(cell(all, 1, OrdersTableModel::PaymentCol), QStringLiteral("PAID"));
        QCOMPARE(paymentStatusColor(orders[1].paymentStatus, derivedPaymentLabel(900, 900)), kGreen);
        QCOMPARE(cell(all, 0, OrdersTableModel::TypeCol), QStringLiteral("PICKUP"));
        // The staff column goes by the order type. The pickup names who opened it, trimmed; with
        // no name to show, the delivery lacks a driver and the shop order a cashier.
        QCOMPARE(cell(all, 0, OrdersTableModel::StaffCol), QStringLiteral("Ana"));
        QCOMPARE(cell(all, 1, OrdersTableModel::StaffCol), QStringLiteral("Unassigned driver"));
        QCOMPARE(cell(all, 2, OrdersTableModel::StaffCol), QStringLiteral("No cashier"));
        QCOMPARE(cell(all, 2, OrdersTableModel::CustomerCol), QStringLiteral("Walk-in customer"));
        // Without a bill or order number the id stands in, and the table goes on a second line
        // with its number trimmed from " 4 ".
        QCOMPARE(cell(all, 2, OrdersTableModel::OrderCol), QStringLiteral("#c\nTable 4"));
        QCOMPARE(cell(all, 1, OrdersTableModel::OrderCol), QStringLiteral("#7"));
        QCOMPARE(cell(all, 0, OrdersTableModel::TotalCol), QStringLiteral("AED 5.00"));
        // Edit: open orders only; a partial refund finalizes; the Paid list never offers it.
        QCOMPARE(cell(all, 0, OrdersTableModel::ActionsCol), QStringLiteral("View\nEdit"));
        // The second order is closed. The third is open, but its partial refund rules out Edit
        // just the same.
        QCOMPARE(cell(all, 1, OrdersTableModel::ActionsCol), QStringLiteral("View"));
        QCOMPARE(cell(all, 2, OrdersTableModel::ActionsCol), QStringLiteral("View"));
        OrdersTableModel paid(QStringLiteral("cafe"), 100, QStringLiteral("AED"), false);
        paid.setOrders(orders);
        QCOMPARE(cell(paid, 0, OrdersTableModel::ActionsCol), QStringLiteral("View"));
        // The same two order types read differently by shop: the pickup that was PICKUP for the
        // grocery is TAKEAWAY in the cafe.
        QCOMPARE(cell(paid, 0, OrdersTableModel::TypeCol), QStringLiteral("TAKEAWAY"));
        QCOMPARE(cell(paid, 2, OrdersTableModel::TypeCol), QStringLiteral("DINE IN"));

        QCOMPARE(orderCountText(0), QStringLiteral("0 orders"));
        QCOMPARE(orderCountText(1), QStringLiteral("1 order"));
        QCOMPARE(orderCountText(12), QStringLiteral("12 orders"));
        // The label is empty, so the orange can only come from the raw status, matched in spite of
        // its capitals and blanks.
        QCOMPARE(paymentStatusColor(QStringLiteral(" Partially_Paid "), {}), kOrange);
        // The status colour ignores capitals but not blanks: "Voided" is red, while " closed"
        // below gets the same blue grey as a blank status.
        QCOMPARE(statusChipColor(QStringLiteral("Voided")), kRed);
        QCOMPARE(statusChipColor(QStringLiteral(" closed")), kBlueGrey);  // untrimmed
        QCOMPARE(orderContextLabel(orders[1]), QStringLiteral("Delivery order"));
        QCOMPARE(orderContextLabel(orders[2]), QStringLiteral("Table 4"));
        // The details say "voided" once, not as the status and again as the payment status.
        QVERIFY(!showsPaymentChip(orderOf(R"({"id":"v","status":"voided","paymentStatus":"Voided"})")));
        // Two different words are worth two chips. The next check shows that a blank payment
        // status does not hide its chip either.
        QVERIFY(showsPaymentChip(orderOf(R"({"id":"w","status":"closed","paymentStatus":"paid"})")));
        QVERIFY(showsPaymentChip(orders[1]));
    }

    // Rows added a slice at a time read as one list: each row is its own order in arrival order,
    // the joined list follows every addition, and a new list replaces them all.
    void rowsAddedInSlices() {
        // Orders with nothing but an id, made of the prefix and a counter, so that a row in the
        // wrong place shows up by name.
        const auto ordersNamed = [](const QString& prefix, int count) {
            QList<OrderModel> out;
            for (int i = 0; i < count; ++i) {
                OrderModel o;
                o.id = prefix + QString::number(i);
                out << o;
            }
            return out;
        };
        OrdersTableModel model(QStringLiteral("grocery"), 100, QStringLiteral("AED"), true);
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(model.orders().isEmpty());
        QStringList expected;
        // The row at which the next insertion must begin. The slot below checks it and moves it
        // past the last new row, so a gap, an overlap or a wrong range in an announcement fails
        // the case.
        int inserted = 0;
        connect(&model, &QAbstractItemModel::rowsInserted, this, [&](const QModelIndex&, int first, int last) {
            QCOMPARE(first, inserted);
            inserted = last + 1;
        });
        model.setOrders(ordersNamed(QStringLiteral("a"), 1));
        // Set by hand, so the count is right whichever way `setOrders` announces its one row.
        inserted = 1;
        expected << QStringLiteral("a0");
        // Uneven slices, one of them a single row: the total goes 1, 4, 5, 55, 57. The size is
        // part of the id prefix, so the sizes must differ from each other or ids would repeat.
        for (const int size : {3, 1, 50, 2}) {
            const QString prefix = QStringLiteral("s%1-").arg(size);
            model.appendOrders(ordersNamed(prefix, size));
            for (int i = 0; i < size; ++i) expected << prefix + QString::number(i);
            QCOMPARE(model.rowCount(), expected.size());
            QCOMPARE(inserted, expected.size());
            QStringList joined;
            // Read after every addition and not just at the end, so a joined list kept from before
            // the last slice would be caught.
            for (const OrderModel& o : model.orders()) joined << o.id;
            QCOMPARE(joined, expected);
        }
        // An empty slice is allowed and leaves the rows as they were.
        model.appendOrders({});
        QCOMPARE(model.rowCount(), expected.size());
        // Walks over the borders between slices: row 0 is a0, row 1 is s3-0, row 4 is s1-0, row 5
        // is s50-0 and row 55 is s2-0.
        for (int row = 0; row < expected.size(); ++row) {
            QCOMPARE(model.orderAt(row).id, expected[row]);
            QCOMPARE(cell(model, row, OrdersTableModel::OrderCol), QStringLiteral("#") + expected[row]);
        }
        // A new list must not leave rows of the 57 before it, neither in the count nor in the
        // lookup by row.
        model.setOrders(ordersNamed(QStringLiteral("b"), 2));
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.orders().size(), qsizetype(2));
        QCOMPARE(model.orderAt(1).id, QStringLiteral("b1"));
        model.setOrders({});
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(model.orders().isEmpty());
    }

    // Which details actions an order offers: Refund, Void Order, and Void Payment for its one payment.
    void detailsActions_data() {
        // The first three columns are the input, the last three the expected answers. The rights
        // to refund and void are granted in every row, so a refusal comes from the order, the
        // sign-in or the shift.
        QTest::addColumn<QString>("order");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("shiftOpen");
        QTest::addColumn<bool>("refund");
        QTest::addColumn<bool>("voidOrder");
        QTest::addColumn<bool>("voidPayment");
        const QString paid = QStringLiteral(
            R"({"id":"o","status":"closed","paymentStatus":"paid","payments":[{"id":"p1","kind":"payment","status":"completed","amount":1000}]})");
        QTest::newRow("paid, shift open") << paid << true << true << true << true << true;
        // The same paid order with one condition taken away at a time; either one alone withdraws
        // all three actions.
        QTest::newRow("no shift") << paid << true << false << false << false << false;
        QTest::newRow("nobody signed in") << paid << false << true << false << false << false;
        // Refund goes by the payment status, so "unpaid" rules it out although a completed payment
        // of 1000 is on record. The two voids go by the record and stay.
        QTest::newRow("unpaid with completed records") << QStringLiteral(
            R"({"id":"o","status":"open","paymentStatus":"unpaid","payments":[{"id":"p1","kind":"payment","status":"completed","amount":1000}]})")
            << true << true << false << true << true;
        // 1000 paid less 1000 returned leaves nothing to refund, and the refund names p1 as
        // reversed, so that payment cannot be voided again.
        QTest::newRow("refunds equal payments") << QStringLiteral(
            R"({"id":"o","status":"closed","paymentStatus":"refunded","refundStatus":"full","payments":[
                {"id":"p1","kind":"payment","status":"completed","amount":1000},
                {"id":"r1","kind":"refund","status":"completed","amount":1000,"reversedPaymentId":"p1"}]})")
            << true << true << false << false << false;
        // The refund of 100 names no payment, so p1 is still voidable and 900 can still be
        // refunded. Void Order is gone after a refund of whatever size.
        QTest::newRow("partial refund: payments still voidable") << QStringLiteral(
            R"({"id":"o","status":"closed","paymentStatus":"paid","refundStatus":"partial","payments":[
                {"id":"p1","kind":"payment","status":"completed","amount":1000}],
                "refunds":[{"mode":"amount_only","totalAmount":100}]})")
            << true << true << true << false << true;
        // Cancelling ends both order actions but leaves the payment voidable, whereas the voided
        // order in the next row loses that too. Its status is in capitals to show that case does
        // not matter.
        QTest::newRow("cancelled") << QStringLiteral(
            R"({"id":"o","status":"cancelled","paymentStatus":"paid","payments":[{"id":"p1","kind":"payment","status":"completed","amount":1000}]})")
            << true << true << false << false << true;
        QTest::newRow("voided") << QStringLiteral(
            R"({"id":"o","status":"VOIDED","paymentStatus":"paid","payments":[{"id":"p1","kind":"payment","status":"completed","amount":1000}]})")
            << true << true << false << false << false;
    }
    void detailsActions() {
        QFETCH(QString, order);
        QFETCH(bool, signedIn);
        QFETCH(bool, shiftOpen);
        const OrderModel o = orderOf(order.toUtf8().constData());
        ActionContext c;
        c.signedIn = signedIn;
        c.mayRefund = c.mayVoid = true;
        c.shiftOpen = shiftOpen;
        // `QTEST` compares with the column of that name in the current row, so the names must
        // match those added in `detailsActions_data`.
        QTEST(canRefundAction(o, c), "refund");
        QTEST(canVoidOrderAction(o, c), "voidOrder");
        // Takes the first payment unasked, so each row of the table needs at least one; it is p1
        // in all of them.
        QTEST(canVoidPayment(o, o.payments.first(), c), "voidPayment");
        c.refreshing = true;  // a running re-read holds both actions back
        QVERIFY(!canRefundAction(o, c) && !canVoidOrderAction(o, c));
    }

    // A refund is spread over the payments from the newest back. Cash was paid at 11:00 and card
    // at 10:00, so 2500 takes the whole 2000 of cash and then 500 from the card.
    void allocation() {
        OrderModel o = orderOf(R"({"id":"o","payments":[
            {"id":"card","kind":"payment","status":"completed","amount":3000,"paymentMethod":"card","paidAt":"2026-03-01T10:00:00"},
            {"id":"cash","kind":"payment","status":"completed","amount":2000,"paymentMethod":"cash","paidAt":"2026-03-01T11:00:00"}]})");
        auto shares = [](const QList<PaymentAllocationPreview>& list) {
            QStringList out;
            for (const auto& s : list) out << s.methodLabel + QStringLiteral(" ") + QString::number(s.amount);
            return out;
        };
        QCOMPARE(shares(computeRefundAllocations(o, 2500)), (QStringList{"Cash 2000", "Card 500"}));
        // More than was paid is cut to what the payments hold: 2000 + 3000, not 9000.
        QCOMPARE(shares(computeRefundAllocations(o, 9000)), (QStringList{"Cash 2000", "Card 3000"}));
        QVERIFY(computeRefundAllocations(o, 0).isEmpty());
        o = orderOf(R"({"id":"o","payments":[
            {"id":"card","kind":"payment","status":"completed","amount":3000,"paymentMethod":"card","paidAt":"2026-03-01T10:00:00"},
            {"id":"cash","kind":"payment","status":"completed","amount":2000,"paymentMethod":"cash","paidAt":"2026-03-01T11:00:00"},
            {"id":"back","kind":"refund","status":"completed","amount":500,"paymentMethod":"cash","reversedPaymentId":"cash",
             "paidAt":"2026-03-01T12:00:00"},
            {"id":"failed","kind":"refund","status":"failed","amount":700,"paymentMethod":"card","reversedPaymentId":"card",
             "paidAt":"2026-03-01T12:30:00"}]})");
        // The 500 already returned in cash leaves 2000 - 500 = 1500 there, so the card has to give
        // the other 1000.
        QCOMPARE(shares(computeRefundAllocations(o, 2500)), (QStringList{"Cash 1500", "Card 1000"}));
    }

    void refundFigures() {
        const OrderModel o = orderOf(R"({"id":"o","items":[
            {"id":"half","name":"Tea","quantity":2.5,"lineTotal":500},
            {"id":"tiny","name":"Salt","quantity":0.4,"lineTotal":40},
            {"id":"four","name":"Cake","quantity":4,"lineTotal":1000},
            {"id":"plain","name":"Bun","quantity":2,"price":300,"discount":100,"unitTax":50,"lineTotal":0},
            {"id":"three","name":"Jam","quantity":3,"lineTotal":900}],
            "refunds":[{"lines":[{"orderItemId":"three","quantity":1}]},{"lines":[{"orderItemId":"three","quantity":2}]}]})");
        // Refunds count whole units, with fractions rounded to the nearest: 2.5 leaves 3 to return
        // and 0.4 leaves none.
        QCOMPARE(remainingQuantity(o, o.items[0]), 3);
        QCOMPARE(remainingQuantity(o, o.items[1]), 0);
        QCOMPARE(remainingQuantity(o, o.items[4]), 0);
        // Adds up the lines of separate refunds, 1 + 2, which is why nothing of the three remains
        // above.
        QCOMPARE(refundedQuantityForItem(o, QStringLiteral("three")), 3);
        // One of four units gives back a quarter of the line total: 1000 / 4.
        QCOMPARE(selectedItemsAmount(o, {{QStringLiteral("four"), 1}}), 250.0);
        // A line without a total: (price x quantity - discount + tax x quantity) per unit.
        QCOMPARE(selectedItemsAmount(o, {{QStringLiteral("plain"), 1}}), (600.0 - 100 + 100) / 2);

        // As the server books a return: a line gives back its total and, under exclusive tax, its
        // tax (1.80 + 0.36, not 1.80); the return of everything left gives back the rest of the
        // grand total, less the order's discount.
        const OrderModel taxed = orderOf(R"({"id":"o","subtotalAmount":380,"taxAmount":76,"discountAmount":46,
            "grandTotal":410,"items":[
            {"id":"tea","orderId":"o","quantity":1,"price":180,"total":180,"taxAmount":36,"taxLines":[{"rate":20,"amount":36}]},
            {"id":"cake","orderId":"o","quantity":2,"price":100,"total":200,"taxAmount":40,"taxLines":[{"rate":20,"amount":40}]}]})");
        // The JSON has no flag for this, so it follows from the figures: 380 + 76 - 46 = 410 is
        // the grand total only if tax comes on top.
        QCOMPARE(taxed.pricedInclusive, std::optional<bool>(false));
        QCOMPARE(selectedItemsAmount(taxed, {{QStringLiteral("tea"), 1}}), 216.0);
        // One of two units takes half of the line with its tax: (200 + 40) / 2.
        QCOMPARE(selectedItemsAmount(taxed, {{QStringLiteral("cake"), 1}}), 120.0);
        // The lines alone come to 216 + 240 = 456; returning everything takes off the discount of
        // 46 as well.
        QCOMPARE(selectedItemsAmount(taxed, {{QStringLiteral("tea"), 1}, {QStringLiteral("cake"), 2}}), 410.0);
        // Under inclusive tax the line total holds its tax already.
        const OrderModel inclusive = orderOf(R"({"id":"o","subtotalAmount":380,"taxAmount":63,"grandTotal":380,"items":[
            {"id":"tea","orderId":"o","quantity":1,"price":180,"total":180,"taxAmount":30,"taxLines":[{"rate":20,"amount":30}]},
            {"id":"cake","orderId":"o","quantity":2,"price":100,"total":200,"taxAmount":33,"taxLines":[{"rate":20,"amount":33}]}]})");
        // The grand total equals the subtotal of 380 although there is tax of 63, so the prices
        // must already contain it.
        QCOMPARE(inclusive.pricedInclusive, std::optional<bool>(true));
        QCOMPARE(selectedItemsAmount(inclusive, {{QStringLiteral("tea"), 1}}), 180.0);
    }

    // The bodies are compared byte for byte, so the order of the members and an explicit null are
    // part of what is checked.
    void bodies() {
        // The reason is trimmed, and a note of blanks only is sent as null, not as an empty
        // string.
        QCOMPARE(voidBody(QStringLiteral("sh"), QStringLiteral("u"), QStringLiteral(" wrong "), QStringLiteral("   "), QStringLiteral("K")),
                 QByteArray(R"({"shiftId":"sh","voidedByUserId":"u","reason":"wrong","note":null,"idempotencyKey":"K"})"));
        RefundRequest items;
        items.shiftId = QStringLiteral("sh");
        items.createdByUserId = QStringLiteral("u");
        items.reason = QStringLiteral("dent");
        items.note = QStringLiteral(" box ");
        items.items = {{QStringLiteral("l1"), 1}, {QStringLiteral("l2"), 2}};
        items.amount = 999;  // ignored for item returns
        QCOMPARE(refundBody(items, QStringLiteral("K")),
                 QByteArray(R"({"mode":"item_return","shiftId":"sh","createdByUserId":"u","reason":"dent","note":"box",)"
                            R"("idempotencyKey":"K","items":[{"orderItemId":"l1","quantity":1},{"orderItemId":"l2","quantity":2}]})"));
        // Keeps the items of the copied request, to show that an amount refund leaves them out
        // just as the item return leaves out the amount.
        RefundRequest amount = items;
        amount.itemReturn = false;
        amount.amount = 1250;
        QCOMPARE(refundBody(amount, QStringLiteral("K")),
                 QByteArray(R"({"mode":"amount_only","shiftId":"sh","createdByUserId":"u","reason":"dent","note":"box",)"
                            R"("idempotencyKey":"K","amount":1250})"));
    }
};

// Supplies `main` and runs the private slots. The moc include after it is needed because the
// `Q_OBJECT` class is defined in this source file.
QTEST_MAIN(OrdersRulesTest)
#include "orders_rules_test.moc"
