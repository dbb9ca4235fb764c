// The app's records of server orders: the tolerant readers, the tax-method rule for server
// lines, the payment-method mapping, the computed totals and the members that fail a read.
#include <QtTest>

#include "core/formats/json_reader.h"
#include "core/formats/json_value.h"
#include "core/records/order_model.h"

using namespace kelvora::app;

namespace {

// The decoded value is dereferenced unchecked, so the text must be valid JSON. A top-level value
// that is not an object gives an empty one, which the readers then see as an order or line with
// every member absent.
QJsonObject parse(const char* text) { return decodeJsonValue(QByteArray(text))->toObject(); }

// The flag says whether the server's prices already contain their tax. Reads that name neither
// constant get the reader's default options.
const OrderReadOptions kInclusive{true};
const OrderReadOptions kExclusive{false};

}  // namespace

class OrderRecordsTest : public QObject {
    Q_OBJECT

  private slots:
    // Server tax amounts are for the whole line, so both the line's 100 and the tax row's 100 are
    // divided by the quantity 2 to give 50 per unit. With inclusive prices that 50 comes off the
    // price, 1050 - 50 = 1000; with exclusive prices 1050 stays. The rate is accepted as text, and
    // a tax row without a name is called "Tax".
    void serverLinesHoldTheirPriceWithoutTax() {
        const QJsonObject line = parse(R"({"orderId":"o1","price":1050,"quantity":2,"taxAmount":100,
                                           "taxLines":[{"taxId":"t1","amount":100,"rate":"5"}]})");
        const OrderItemModel in = OrderItemModel::fromMap(line, kInclusive);
        QCOMPARE(in.unitTax, 50.0);
        QCOMPARE(in.price, 1000.0);
        QCOMPARE(in.taxLines.size(), 1);
        QCOMPARE(in.taxLines.first().amount, 50.0);
        QCOMPARE(in.taxLines.first().rate, 5.0);
        QCOMPARE(in.taxLines.first().taxName, QStringLiteral("Tax"));
        const OrderItemModel ex = OrderItemModel::fromMap(line, kExclusive);
        QCOMPARE(ex.price, 1050.0);
        QCOMPARE(ex.unitTax, 50.0);
        QCOMPARE(ex.taxLines.first().amount, 50.0);

        // A line the app built itself keeps its price.
        QCOMPARE(OrderItemModel::fromMap(parse(R"({"unitTax":50,"price":1050})"), kInclusive).price, 1050.0);
    }

    void lineReaderEdges() {
        // Unreadable text as a quantity counts as one unit, while a real 0 below is kept. The
        // per-unit tax of that line must then be 0 and not the result of dividing 100 by 0.
        QCOMPARE(OrderItemModel::fromMap(parse(R"({"quantity":"abc"})")).quantity, 1.0);
        const OrderItemModel zero = OrderItemModel::fromMap(parse(R"({"quantity":0,"taxAmount":100,"taxLines":[{"amount":100}]})"));
        QCOMPARE(zero.unitTax, 0.0);
        QCOMPARE(zero.taxLines.first().amount, 0.0);
        QCOMPARE(OrderItemModel::fromMap(parse(R"({"price":-5})")).price, 0.0);
        // What the line lacks comes from its nested product and variant: the null price gives way
        // to the selling price "300", read from text. Both add-ons carry the id a1, under either
        // key name, and the later one wins with 70 and "Oat milk"; the bare "x" is skipped. The
        // subtotal is 300 + 70 for one unit.
        const OrderItemModel nested = OrderItemModel::fromMap(
            parse(R"({"product":{"id":"p1","name":"Tea"},"variant":{"id":"v1","name":"Large","sellingPrice":"300","unit":"cup"},
                     "price":null,"addons":[{"addonId":"a1","price":50,"addonName":"Milk"},{"id":"a1","price":70,"name":"Oat milk"},"x"]})"),
            kExclusive);
        QCOMPARE(nested.name, QStringLiteral("Tea"));
        QCOMPARE(nested.productId, QStringLiteral("p1"));
        QCOMPARE(*nested.variantName, QStringLiteral("Large"));
        QCOMPARE(nested.price, 300.0);
        QCOMPARE(nested.unit, QStringLiteral("cup"));
        QCOMPARE(nested.kotOptions.value(QStringLiteral("a1")), 70.0);
        QCOMPARE(nested.kotOptionNames.value(QStringLiteral("a1")), QStringLiteral("Oat milk"));
        QCOMPARE(nested.subtotal(), 370.0);
        // Add-ons are the same only if their prices match as well as their ids, so a1 at 50
        // differs from a1 at 70.
        QVERIFY(nested.hasSameAddons({{QStringLiteral("a1"), 70.0}}));
        QVERIFY(!nested.hasSameAddons({{QStringLiteral("a1"), 50.0}}));
    }

    // The enum travels as an int, which QTest can store and print without a registered metatype.
    void paymentMethods_data() {
        QTest::addColumn<QString>("order");
        QTest::addColumn<int>("method");
        // Three methods compete here: the order's own "cash", the first payment's "bank" and the
        // second's "card". Only the first payment counts, and "bank" maps to Online.
        QTest::newRow("first payment wins") << R"({"paymentMethod":"cash","payments":[{"paymentMethod":"bank"},{"paymentMethod":"card"}]})"
                                            << int(PaymentMethod::Online);
        QTest::newRow("no payments") << R"({"paymentMethod":"cash","payments":[]})" << int(PaymentMethod::Cash);
        QTest::newRow("voucher") << R"({"paymentMethod":"voucher"})" << int(PaymentMethod::Cash);
        QTest::newRow("wallet") << R"({"paymentMethod":"wallet"})" << int(PaymentMethod::Online);
        QTest::newRow("gift card") << R"({"paymentMethod":"gift_card"})" << int(PaymentMethod::Other);
        QTest::newRow("credit") << R"({"paymentMethod":"credit"})" << int(PaymentMethod::Credit);
        // Names are matched with their case: "Card" gives Cash and not Card.
        QTest::newRow("Card is not card") << R"({"paymentMethod":"Card"})" << int(PaymentMethod::Cash);
    }
    void paymentMethods() {
        QFETCH(QString, order);
        QFETCH(int, method);
        QCOMPARE(int(OrderModel::fromMap(decodeJsonValue(order.toUtf8())->toObject()).paymentMethod), method);
    }

    void orderNumbers_data() {
        QTest::addColumn<QString>("order");
        QTest::addColumn<qint64>("number");  // -1: none
        // A fractional number is cut, not rounded, so 17.9 gives 17. Text must be a number as a
        // whole: "17a" gives none instead of its leading 17.
        QTest::newRow("real") << R"({"orderNumber":17.9})" << qint64(17);
        QTest::newRow("text") << R"({"orderNumber":"17"})" << qint64(17);
        QTest::newRow("not a number") << R"({"orderNumber":"17a"})" << qint64(-1);
        QTest::newRow("absent") << R"({})" << qint64(-1);
    }
    void orderNumbers() {
        QFETCH(QString, order);
        QFETCH(qint64, number);
        const OrderModel o = OrderModel::fromMap(decodeJsonValue(order.toUtf8())->toObject());
        QCOMPARE(o.orderNumber.value_or(-1), number);
    }

    // Each row spoils one member, and the error must name that innermost member: "lines" or
    // "quantity", not the "refunds" around it. Refund lines are stricter than order lines, whose
    // quantity may be text.
    void listsOfTheWrongKindFailTheRead_data() {
        QTest::addColumn<QString>("order");
        QTest::addColumn<QString>("field");
        QTest::newRow("items map") << R"({"items":{"a":{"price":1}}})" << "items";
        QTest::newRow("payments text") << R"({"payments":"none"})" << "payments";
        QTest::newRow("refunds map") << R"({"refunds":{}})" << "refunds";
        QTest::newRow("refund lines text") << R"({"refunds":[{"lines":"all"}]})" << "lines";
        QTest::newRow("refund line quantity text") << R"({"refunds":[{"lines":[{"quantity":"2"}]}]})" << "quantity";
    }
    void listsOfTheWrongKindFailTheRead() {
        QFETCH(QString, order);
        QFETCH(QString, field);
        // QFAIL is reached only if the read returns. Just JsonReadError is caught, so a failure of
        // another kind does not pass for the expected one.
        try {
            OrderModel::fromMap(decodeJsonValue(order.toUtf8())->toObject());
            QFAIL("read");
        } catch (const JsonReadError& e) {
            QCOMPARE(e.field(), field);
            QVERIFY(e.message().contains(u'"' + field + u'"'));
        }
    }

    // Most members here come by a second route: the customer from its nested object, the cashier
    // from openedByUser because openedByUserId is null, the creation time from startTime. Table
    // number and user name lose their outer blanks.
    void aServerOrder() {
        const OrderModel o = OrderModel::fromMap(parse(R"({
            "id":"o1","orderNumber":12,"tableId":"tb1","table":{"tableNumber":" 4 "},
            "customer":{"id":"c1","fullName":"Rita"},"orderType":"takeaway","status":"Paid","refundStatus":"none",
            "items":["text",{"orderId":"o1","price":500,"quantity":1}],"startTime":"2024-05-01T09:30:00Z",
            "openedByUserId":null,"openedByUser":{"id":"s1","username":"  Ana "},"orderNotes":"no ice",
            "subtotalAmount":"1000","grandTotal":0,"taxAmount":50,"discountAmount":100,"roundingAmount":-5,"deliveryFee":200,
            "payments":[{"id":"p1","amount":1000,"status":"completed","kind":"payment","paymentMethod":"card"},
                        {"amount":300,"status":"COMPLETED","kind":"refund"},{"amount":500,"status":"pending","kind":"payment"},
                        {"amount":800,"status":"completed","kind":"void"}]})"));
        // The text entry among the items is dropped without failing the read; only a wrong kind
        // for the whole list does that.
        QCOMPARE(o.items.size(), 1);
        QCOMPARE(*o.tableId, QStringLiteral("tb1"));
        QCOMPARE(*o.tableLabel(), QStringLiteral("4"));
        QCOMPARE(*o.customerId, QStringLiteral("c1"));
        QCOMPARE(*o.customerName, QStringLiteral("Rita"));
        QCOMPARE(o.deliveryType, DeliveryType::Pickup);
        QVERIFY(o.isFinalized);
        QCOMPARE(o.createdAt.toUTC(), QDateTime(QDate(2024, 5, 1), QTime(9, 30), Qt::UTC));
        QCOMPARE(*o.cashierId, QStringLiteral("s1"));
        QCOMPARE(*o.cashierName(), QStringLiteral("Ana"));
        QCOMPARE(o.notes, QStringLiteral("no ice"));
        QCOMPARE(o.orderLabel(), QStringLiteral("12"));
        // One line discount of 20 on top of the order's 100.
        OrderModel discounted = o;
        // The sent grand total is 0, so it is worked out from the parts: 1000 - 100 - 20 + 50 - 5
        // + 200 = 1125.
        discounted.items.first().discount = 20;
        QCOMPARE(discounted.grandTotal(), 1125.0);
        // Only completed payments count, whatever the case of their status. Were the pending 500
        // included, 400 would be left to refund.
        QCOMPARE(o.refundableAmount(), 0.0);  // 1000 - 300 - 800 is raised to 0
        QCOMPARE(o.paymentMethod, PaymentMethod::Card);
    }

    void totalsAndStates() {
        // A net total of 0 that was sent is kept, as after a full refund; only an absent one falls
        // back to the grand total, as in the next read.
        OrderModel o = OrderModel::fromMap(parse(R"({"grandTotal":1125,"netTotalAmount":0,"refundedAmount":1125})"));
        QCOMPARE(o.netTotal(), 0.0);
        QVERIFY(o.hasRefunds());
        o = OrderModel::fromMap(parse(R"({"grandTotal":1125})"));
        QCOMPARE(o.netTotal(), 1125.0);
        QCOMPARE(o.balanceDue(), 1125.0);
        QVERIFY(!o.isFinalized);
        QVERIFY(OrderModel::fromMap(parse(R"({"refundStatus":"partial"})")).isFinalized);
        // The flag must be a real boolean: the text "true" does not finalize an order.
        QVERIFY(!OrderModel::fromMap(parse(R"({"isFinalized":"true"})")).isFinalized);
        QVERIFY(OrderModel::fromMap(parse(R"({"isFinalized":true})")).isFinalized);
        // The server's own status of a settled order.
        QVERIFY(OrderModel::fromMap(parse(R"({"status":"completed"})")).isFinalized);
        QVERIFY(OrderModel::fromMap(parse(R"({"status":"VOIDED"})")).isVoided());
        // An empty bill number counts as absent, so the label falls through to the id.
        QCOMPARE(OrderModel::fromMap(parse(R"({"id":"abc","billNo":""})")).orderLabel(), QStringLiteral("abc"));
        QCOMPARE(*OrderModel::fromMap(parse(R"({"tableId":"gone"})")).tableLabel(), QStringLiteral("Deleted table"));
        // A date that cannot be read becomes the current time. The bound is taken a second early
        // so that a time set during the read cannot fall before it.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        QVERIFY(OrderModel::fromMap(parse(R"({"createdAt":"yesterday"})")).createdAt >= before);
    }
};

// Runs the cases with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(OrderRecordsTest)
#include "order_records_test.moc"
