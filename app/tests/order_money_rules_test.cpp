// The till's arithmetic: exact decimals and two-decimal rounding, amounts shown and read in minor
// units, line pricing with its tax split, merging, totals with discount and rounding, tax rows,
// the wallet figures and the notes of online orders.
#include <QtTest>

#include "core/formats/exact_decimal.h"
#include "core/records/online_order_checkout_details.h"
#include "core/records/order_calculation.h"
#include "core/records/wallet_checkout.h"
#include "utils/price.h"

using namespace kelvora::app;

namespace {

// The rate is a percentage, not a fraction: 15 means 15 %, which is how the 1150 = 1000 + 150
// split below comes out.
Tax tax(const char* id, const char* name, double rate) {
    Tax t;
    t.id = QString::fromLatin1(id);
    t.name = QString::fromLatin1(name);
    t.rate = rate;
    return t;
}

// The resolver holds its own copy of the list and ignores the tax group it is asked for, so every
// product priced with these rules gets the same taxes in the given order.
PricingRules rulesWith(bool inclusive, QList<Tax> taxes) {
    PricingRules r;
    r.inclusive = inclusive;
    r.resolveTaxes = [taxes](const std::optional<QString>&) { return taxes; };
    return r;
}

// Gives the product exactly one variant, marked as default, so pricing without a chosen variant
// has something to find. The barcode goes into the metadata, from where addingAndMerging expects
// it to reach the cart line.
POSProduct product(const char* id, double price, const char* variantId = "v1") {
    POSProduct p;
    p.id = QString::fromLatin1(id);
    p.name = QStringLiteral("Product ") + QString::fromLatin1(id);
    p.metadata.insert(QStringLiteral("barcode"), QStringLiteral("629000"));
    POSProductVariant v;
    v.id = QString::fromLatin1(variantId);
    v.name = QStringLiteral("Regular");
    v.sellingPrice = price;
    v.isDefault = true;
    p.productVariants << v;
    return p;
}

// Builds a line straight from its figures, without pricing, so the totals and tax rows are tested
// apart from the tax split. price and unitTax are per unit; the quantity is multiplied in later.
OrderItemModel line(double price, double unitTax, double quantity, QList<OrderItemTaxLine> taxLines = {}) {
    OrderItemModel l;
    l.price = price;
    l.unitTax = unitTax;
    l.quantity = quantity;
    l.taxLines = taxLines;
    return l;
}

// The amount is the tax on one unit, like unitTax. For a line with a quantity of 2, an amount of
// 50 adds 100 to its row.
OrderItemTaxLine taxLine(const char* name, double rate, double amount, int sortOrder = 0) {
    OrderItemTaxLine t;
    t.taxName = QString::fromLatin1(name);
    t.rate = rate;
    t.amount = amount;
    t.sortOrder = sortOrder;
    return t;
}

}  // namespace

// Qt Test finds the private slots and runs each as a test, so a new slot needs no registration. A
// slot ending in _data feeds the rows to the test of the same name. The class has no fields, so no
// test depends on what another leaves behind.
class OrderMoneyRulesTest : public QObject {
    Q_OBJECT

  private slots:
    void displayAndReading_data() {
        QTest::addColumn<QString>("amount");
        QTest::addColumn<qint64>("multiplier");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("onScreen");  // how screens show it: every decimal of the multiplier
        QTest::newRow("whole major units") << "150000" << qint64(100) << "1500" << "1500.00";
        QTest::newRow("cents") << "1505" << qint64(100) << "15.05" << "15.05";
        QTest::newRow("a trailing zero") << "120" << qint64(100) << "1.2" << "1.20";
        // The comma is dropped before the amount is read, not taken as a decimal point: 1234 / 100
        // is 12.34.
        QTest::newRow("thousands comma") << "1,234" << qint64(100) << "12.34" << "12.34";
        QTest::newRow("three decimals") << "1234" << qint64(1000) << "1.234" << "1.234";
        QTest::newRow("three decimals, whole") << "6000" << qint64(1000) << "6" << "6.000";
        // The multiplier is a real divisor, not just a count of decimals: 125 / 50 is 2.5. The
        // screen form still pads this to two decimals.
        QTest::newRow("not a power of ten") << "125" << qint64(50) << "2.5" << "2.50";
        QTest::newRow("no decimals") << "7" << qint64(1) << "7" << "7";
        // A multiplier of zero or below counts as 100, which also keeps a zero from becoming a
        // divisor.
        QTest::newRow("zero as 100") << "1505" << qint64(0) << "15.05" << "15.05";
        QTest::newRow("negative as 100") << "1505" << qint64(-5) << "15.05" << "15.05";
    }
    void displayAndReading() {
        QFETCH(QString, amount);
        QFETCH(qint64, multiplier);
        QFETCH(QString, shown);
        QFETCH(QString, onScreen);
        QCOMPARE(toDisplayPrice(amount, multiplier), shown);
        QCOMPARE(displayAmount(amount, multiplier), onScreen);
        // Checks the overload that takes a number against the same text. The comma has to go
        // first, as toLongLong gives 0 for "1,234". remove changes amount itself, so this check
        // stays last.
        QCOMPARE(displayAmount(amount.remove(QLatin1Char(',')).toLongLong(), multiplier), onScreen);
    }

    void readingAndRound2() {
        // -12.345 × 100 is -1234.5, a tie that goes away from zero to -1235. Working on the
        // decimal text keeps the tie exact.
        QCOMPARE(parseDisplayAmountToMinorUnits(QStringLiteral("-12.345"), 100), qint64(-1235));
        QCOMPARE(parseDisplayAmountToMinorUnits(QStringLiteral("1,200.5"), 100), qint64(120050));
        // Unreadable text gives 0, so the result alone does not tell it from a typed zero.
        QCOMPARE(parseDisplayAmountToMinorUnits(QStringLiteral("abc"), 100), qint64(0));
        QCOMPARE(parseDisplayAmountToMinorUnits(QStringLiteral("12.345"), -5), qint64(1235));

        QCOMPARE(round2(0.125), 0.13);   // an exact tie goes away from zero (printf gives 0.12)
        QCOMPARE(round2(-0.125), -0.13);
        QCOMPARE(round2(2.675), 2.67);   // stored as 2.67499999…, below the tie
        QCOMPARE(round2(130.4347), 130.43);
        QCOMPARE(round2(1.005), 1.0);    // 1.00499999… as stored
        QCOMPARE(round2(-0.001), 0.0);

        // The exact helper itself.
        QCOMPARE(ExactDecimal::fromExactDouble(2.675)->toFixed(20), QStringLiteral("2.67499999999999982236"));
        QCOMPARE(ExactDecimal::fromShortestDouble(0.1)->toFixed(1), QStringLiteral("0.1"));
        QCOMPARE(exactProduct(0.1, 3), 0.3);
        QCOMPARE(exactProduct(130.43, 3), 391.29);
        const ExactDecimal a = *ExactDecimal::parse(QStringLiteral("-12.5"));
        // -12.5 / 10 is -1.25, and Floor goes down to -2 where cutting off the decimals would give
        // -1.
        QCOMPARE(a.dividedBy(10, 0, ExactDecimal::Rounding::Floor).toInt64(), qint64(-2));
        QCOMPARE((a + *ExactDecimal::parse(QStringLiteral("12.5"))).isZero(), true);
        QCOMPARE((a * a).toFixed(2), QStringLiteral("156.25"));
    }

    void inclusiveSplitOverTwoTaxes() {
        const PricingRules rules = rulesWith(true, {tax("t5", "VAT", 5), tax("t10", "City", 10)});
        // The rates are added first: 1000 × 15 / 115 is 130.43 after rounding, and the net price
        // is the remainder, 869.57. The first line gets 43.48 and the last 130.43 - 43.48 = 86.95.
        // Rounding 1000 × 10 / 115 by itself would give 86.96, and the lines would exceed the unit
        // tax by 0.01.
        const auto pricing = resolveOrderItemPricing(product("p1", 1000), rules);
        QCOMPARE(pricing.unitPrice, 869.57);
        QCOMPARE(pricing.unitTax, 130.43);
        QCOMPARE(pricing.taxLines.size(), 2);
        QCOMPARE(pricing.taxLines[0].amount, 43.48);
        QCOMPARE(pricing.taxLines[1].amount, 86.95);  // the last takes what the first leaves
        QCOMPARE(pricing.taxLines[0].taxName, QStringLiteral("VAT"));
        // Exclusive: the tax comes on top of the catalogue price.
        const auto exclusive = resolveOrderItemPricing(product("p1", 1000), rulesWith(false, {tax("t5", "", 5)}));
        QCOMPARE(exclusive.unitPrice, 1000.0);
        QCOMPARE(exclusive.unitTax, 50.0);
        QCOMPARE(exclusive.taxLines[0].taxName, QStringLiteral("Tax"));
        // Rates adding up to 0: no tax at all.
        const auto zero = resolveOrderItemPricing(product("p1", 1000), rulesWith(true, {tax("a", "A", 0)}));
        QCOMPARE(zero.unitTax, 0.0);
        QVERIFY(zero.taxLines.isEmpty());
        // Without variants a product is priced 0 through its "Default".
        POSProduct bare;
        bare.id = QStringLiteral("p0");
        const auto none = resolveOrderItemPricing(bare, rules);
        QCOMPARE(none.variant.name, QStringLiteral("Default"));
        // The missing id tells this variant apart from one that came with the product.
        QVERIFY(!none.variant.id);
        QCOMPARE(none.unitPrice, 0.0);
    }

    void addingAndMerging() {
        const PricingRules rules = rulesWith(true, {tax("t15", "VAT", 15)});
        const POSProduct tea = product("tea", 1150);
        QList<OrderItemModel> cart = calculateOrder({}, tea, std::nullopt, rules);
        QCOMPARE(cart.size(), 1);
        QCOMPARE(cart[0].price, 1000.0);
        QCOMPARE(cart[0].unitTax, 150.0);
        QCOMPARE(cart[0].barcode, QStringLiteral("629000"));
        QCOMPARE(cart[0].unit, QStringLiteral("unit"));
        // Kept as the one-unit cart from which the later cases start.
        const QList<OrderItemModel> before = cart;
        cart = calculateOrder(cart, tea, std::nullopt, rules);
        QCOMPARE(cart.size(), 1);
        QCOMPARE(cart[0].quantity, 2.0);
        QCOMPARE(before[0].quantity, 1.0);  // the given list is not changed

        // A manual price: 1150 at 15 % inclusive is 1000 + 150, and adding the product again keeps it.
        QList<OrderItemModel> manual = before;
        // Sets up the line as a manual price would leave it, all from the same 1150. The unit tax
        // has to be set before the price, which is worked out from it: 1150 - 150 = 1000.
        manual[0].manualPriceOverride = 1150;
        manual[0].taxLines = buildOrderItemTaxLines(rules, tea.taxGroupId, 1150);
        manual[0].unitTax = round2(rules.taxFor(tea.taxGroupId, 1150));
        manual[0].price = round2(1150 - manual[0].unitTax);
        // Same product and variant ids, but a catalogue price of 2300, which would split into 2000
        // + 300. Staying at 1000 + 150 shows that the override, not the catalogue, prices the
        // merged line.
        const QList<OrderItemModel> cheaper = calculateOrder(manual, product("tea", 2300), std::nullopt, rules);
        QCOMPARE(cheaper[0].quantity, 2.0);
        QCOMPARE(cheaper[0].price, 1000.0);
        QCOMPARE(cheaper[0].unitTax, 150.0);
        QCOMPARE(cheaper[0].taxLines[0].amount, 150.0);

        // A line with add-ons never merges; another variant is another line.
        QList<OrderItemModel> withAddon = before;
        withAddon[0].kotOptions.insert(QStringLiteral("milk"), 200);
        QCOMPARE(calculateOrder(withAddon, tea, std::nullopt, rules).size(), 2);
        // Only the id differs from the line in the cart; the price and name are the same. So the
        // variant id alone is enough to keep two lines apart.
        POSProductVariant large = tea.productVariants[0];
        large.id = QStringLiteral("v2");
        QCOMPARE(calculateOrder(before, tea, large, rules).size(), 2);
    }

    void totals() {
        const OrderRounding off;
        // The add-on counts per unit and carries no tax of its own: (1000 + 200) × 2 is 2400,
        // while the tax stays 50 × 2 = 100.
        OrderItemModel l = line(1000, 50, 2);
        l.kotOptions.insert(QStringLiteral("a1"), 200);
        OrderTotals t = calculateTotals({l}, 0, off);
        QCOMPARE(t.subtotal, 2400.0);
        QCOMPARE(t.tax, 100.0);
        QCOMPARE(t.total, 2500.0);
        QCOMPARE(t.rounding, 0.0);

        const OrderRounding on{true, 100};
        // Rounding goes down to a whole major unit, 12345 to 12300, and is reported as the signed
        // change to the total, -45. An amount that is already whole reports 0.
        t = calculateTotals({line(12345, 0, 1)}, 0, on);
        QCOMPARE(t.total, 12300.0);
        QCOMPARE(t.rounding, -45.0);
        QCOMPARE(calculateTotals({line(12300, 0, 1)}, 0, on).rounding, 0.0);
        QCOMPARE(calculateTotals({line(1000, 0, 1)}, 5000, off).total, 0.0);   // above the gross: 0
        QCOMPARE(calculateTotals({line(1000, 0, 1)}, -500, off).total, 1000.0);  // negative: as 0
        QCOMPARE(calculateTotals({line(1000, 0, 1)}, 250, off).total, 750.0);
        // Tax products are exact: 3 × 130.43 is 391.29, not 391.28999999999996.
        QCOMPARE(calculateTotals({line(869.57, 130.43, 3)}, 0, off).tax, 391.29);
        // Down means towards minus infinity, so -50 becomes -100 and not 0.
        QCOMPARE(roundDownToWholeMinorUnits(-50, 100), -100.0);
        QCOMPARE(roundDownToWholeMinorUnits(1999, 1000), 1000.0);
    }

    void taxRows() {
        const QList<OrderItemModel> lines{line(1000, 50, 2, {taxLine("VAT", 5, 50)}),
                                          line(500, 25, 1, {taxLine("VAT", 5, 25)})};
        QList<AggregatedTaxRow> rows = aggregateOrderTaxLines(lines, false);
        QCOMPARE(rows.size(), 1);
        // Rows are grouped by name and rate together, and a whole rate is written with one decimal
        // in the key. The amount is each line's tax times its quantity: 50 × 2 + 25 × 1 = 125.
        QCOMPARE(rows[0].key, QStringLiteral("VAT|5.0"));
        QCOMPARE(rows[0].amount, 125.0);
        // A line with tax but no tax lines: no rows at all, whatever the others carry.
        QVERIFY(aggregateOrderTaxLines(lines + QList<OrderItemModel>{line(100, 5, 1)}, false).isEmpty());
        // A line with neither tax nor tax lines is simply passed over, and the VAT row remains.
        QCOMPARE(aggregateOrderTaxLines(lines + QList<OrderItemModel>{line(100, 0, 1)}, false).size(), 1);
        // Sorted by sort order; equal ones keep their first-seen order.
        rows = aggregateOrderTaxLines(
            {line(1000, 105, 1, {taxLine("B", 2, 20, 1), taxLine("A", 7.5, 75, 0), taxLine("C", 1, 10, 1)})}, false);
        QCOMPARE(rows[0].key, QStringLiteral("A|7.5"));
        QCOMPARE(rows[1].taxName, QStringLiteral("B"));
        QCOMPARE(rows[2].taxName, QStringLiteral("C"));
    }

    void wallet() {
        // A balance of 500 against 800 to pay. The shortfall of 300 is reported as new credit even
        // while credit is not allowed; only canPay depends on the flag.
        WalletCheckout w{500, 800, false};
        QVERIFY(!w.canPay());
        QCOMPARE(w.newCredit(), 300.0);
        QCOMPARE(w.balanceAfter(), -300.0);
        w.allowCredit = true;
        QVERIFY(w.canPay());
        // With a balance already below zero, only this order's 800 is new credit. The 200 owed
        // before is not counted again.
        QCOMPARE((WalletCheckout{-200, 800, true}.newCredit()), 800.0);
        QVERIFY((WalletCheckout{0, 0, false}.canPay()));
        QCOMPARE((WalletCheckout{0, 0, false}.newCredit()), 0.0);
        QVERIFY(!(WalletCheckout{1000, -1, true}.canPay()));
        // Every ordered comparison with NaN is false, so a plain "below zero" test would not catch
        // it; it needs a refusal of its own.
        QVERIFY(!(WalletCheckout{1000, std::nan(""), true}.canPay()));
    }

    void onlineOrderNotes() {
        const QString dot = QStringLiteral(" \u00B7 ");
        // The parts are read by position: title, customer, then a part starting with "Deliver to"
        // opens the address. With more parts after it, the next one still belongs to the address
        // and the rest form the note, joined again with the same dot.
        auto d = OnlineOrderCheckoutDetails::parse(QStringList{QStringLiteral("Online order #42"), QStringLiteral("Mona"),
                                                               QStringLiteral("Deliver to Villa 3"), QStringLiteral("Palm St"),
                                                               QStringLiteral("No onions"), QStringLiteral("Ring twice")}
                                                       .join(dot));
        QVERIFY(d);
        QCOMPARE(d->title, QStringLiteral("Online order #42"));
        QCOMPARE(d->customerName, QStringLiteral("Mona"));
        QCOMPARE(d->deliveryAddress, QStringLiteral("Deliver to Villa 3") + dot + QStringLiteral("Palm St"));
        QCOMPARE(d->note, QStringLiteral("No onions") + dot + QStringLiteral("Ring twice"));

        d = OnlineOrderCheckoutDetails::parse(QStringLiteral("Online order #7") + dot + QStringLiteral("Sam") + dot +
                                              QStringLiteral("Deliver to Gate 2"));
        QCOMPARE(d->deliveryAddress, QStringLiteral("Deliver to Gate 2"));
        QCOMPARE(d->note, QString());
        // The third part does not start with "Deliver to", so there is no address and everything
        // after the customer is the note.
        d = OnlineOrderCheckoutDetails::parse(QStringLiteral("Online order #7") + dot + QStringLiteral("Sam") + dot +
                                              QStringLiteral("Extra spicy") + dot + QStringLiteral("Fast"));
        QCOMPARE(d->deliveryAddress, QString());
        QCOMPARE(d->note, QStringLiteral("Extra spicy") + dot + QStringLiteral("Fast"));

        // The second form has one labelled field per line. Labels are stripped here, whereas the
        // dotted form keeps "Deliver to" in the address. The note runs on over the following
        // lines, line break included.
        d = OnlineOrderCheckoutDetails::parse(QStringLiteral(
            "Online order #9\nCustomer: Lina\nDelivery: Tower B, 12\nNote: Leave at door\nsecond line"));
        QCOMPARE(d->title, QStringLiteral("Online order #9"));
        QCOMPARE(d->customerName, QStringLiteral("Lina"));
        QCOMPARE(d->deliveryAddress, QStringLiteral("Tower B, 12"));
        QCOMPARE(d->note, QStringLiteral("Leave at door\nsecond line"));

        // The title needs a digit right after the "#"; without one nothing is returned, not even a
        // partly filled result. Absent notes give the same empty result.
        QVERIFY(!OnlineOrderCheckoutDetails::parse(QStringLiteral("Online order #")));
        QVERIFY(!OnlineOrderCheckoutDetails::parse(QStringLiteral("Online order #x1")));
        QVERIFY(!OnlineOrderCheckoutDetails::parse(std::nullopt));
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The .moc include below is
// required because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(OrderMoneyRulesTest)
#include "order_money_rules_test.moc"
