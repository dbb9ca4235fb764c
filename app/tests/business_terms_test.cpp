// Business words, the business day, stock movement labels, the order texts, and the display and
// reading of amounts.
#include <QTemporaryDir>
#include <QTest>

#include "core/storage/box.h"
#include "utils/business_terms.h"
#include "utils/price.h"
#include "utils/text_cut.h"

using namespace kelvora::app;

// Checks the helpers that turn shop settings, stock movements, orders and amounts into words and
// numbers, and that read amounts back. The larger groups are table driven: a _data slot lists
// named rows, and Qt Test runs the slot of the same name once for each. init() and cleanup()
// surround each of those runs, so a row starts with an empty configuration box in a temporary
// directory of its own. A key that a row leaves out is therefore really absent, which is how the
// defaults get tested.
class BusinessTermsTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void orderTypeLabelsFollowTheShopKind_data();
    void orderTypeLabelsFollowTheShopKind();
    void workingTimeAssignsMomentsToBusinessDays_data();
    void workingTimeAssignsMomentsToBusinessDays();
    void storeHoursReadTheConfigurationWithDefaults();
    void manualPriceChangeNeedsExactTrue();
    void stockMovementLabels_data();
    void stockMovementLabels();
    void stockAdjustReasons();
    void orderTexts();
    void displayPrice_data();
    void displayPrice();
    void parseDisplayAmount_data();
    void parseDisplayAmount();
    void subStringCutsLongTexts();

private:
    // Declared before configs_, so the directory outlives the box that was opened in it, even
    // without cleanup().
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<Box> configs_;
};

void BusinessTermsTest::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    // A directory that could not be created stops the run here, before a box is opened in it.
    QVERIFY(dir_->isValid());
    configs_ = Box::open(dir_->path(), QStringLiteral("bConfigs"));
}

void BusinessTermsTest::cleanup() {
    // The box goes before its directory, so that nothing is still using the files when they are
    // removed.
    configs_.reset();
    dir_.reset();
}

// The words depend on an exact match: "restaurant" and "cafe" get the eatery words, and the other
// rows, a capital R included, get the shop words.
void BusinessTermsTest::orderTypeLabelsFollowTheShopKind_data() {
    QTest::addColumn<QVariant>("shopType");  // invalid: not set
    QTest::addColumn<QStringList>("labels");  // dine in, takeaway, delivery, table word
    QTest::addColumn<bool>("eatery");
    QTest::newRow("restaurant") << QVariant(QStringLiteral("restaurant"))
                                << QStringList{"Dine In", "Takeaway", "Delivery", "Table"} << true;
    QTest::newRow("cafe") << QVariant(QStringLiteral("cafe")) << QStringList{"Dine In", "Takeaway", "Delivery", "Table"} << true;
    QTest::newRow("retail") << QVariant(QStringLiteral("retail")) << QStringList{"In-Shop", "Pickup", "Delivery", "Area"} << false;
    QTest::newRow("unset") << QVariant() << QStringList{"In-Shop", "Pickup", "Delivery", "Area"} << false;
    QTest::newRow("Restaurant is not restaurant") << QVariant(QStringLiteral("Restaurant"))
                                                  << QStringList{"In-Shop", "Pickup", "Delivery", "Area"} << false;
}

void BusinessTermsTest::orderTypeLabelsFollowTheShopKind() {
    QFETCH(QVariant, shopType);
    QFETCH(QStringList, labels);
    QFETCH(bool, eatery);
    // The unset row must leave the key out altogether. Storing an empty text would test a
    // different case.
    if (shopType.isValid()) configs_->put(QStringLiteral("shop_type"), shopType.toString());
    QCOMPARE(BusinessTerms::orderTypeLabel(OrderType::DineIn, *configs_), labels[0]);
    QCOMPARE(BusinessTerms::orderTypeLabel(OrderType::Takeaway, *configs_), labels[1]);
    QCOMPARE(BusinessTerms::orderTypeLabel(OrderType::Delivery, *configs_), labels[2]);
    QCOMPARE(BusinessTerms::tableFor(*configs_), labels[3]);
    // The same setting decides the eatery flag, so it is checked next to the words to keep the two
    // in step.
    QCOMPARE(isEatery(*configs_), eatery);
}

// The rows fit one rule. When the opening hour is greater than the closing hour, the business day
// runs past midnight, and a moment before closing time belongs to the day before; otherwise a
// moment keeps its calendar day.
void BusinessTermsTest::workingTimeAssignsMomentsToBusinessDays_data() {
    QTest::addColumn<QString>("opening");
    QTest::addColumn<QString>("closing");
    QTest::addColumn<QDateTime>("moment");
    QTest::addColumn<QDate>("businessDate");
    const auto at = [](int y, int m, int d, int h, int min) { return QDateTime(QDate(y, m, d), QTime(h, min)); };
    // Opening hour 9 is below closing hour 21, so half past midnight keeps its own date although
    // the shop is closed then.
    QTest::newRow("defaults keep the calendar day") << "09:00" << "21:00" << at(2024, 3, 1, 0, 30) << QDate(2024, 3, 1);
    // 18 is greater than 2, so the day runs over midnight. 02:29 is before 02:30 and goes back one
    // day, which in 2024 is 29 February.
    QTest::newRow("after midnight: 02:29 on 1 Mar is 29 Feb (leap)") << "18:00" << "02:30" << at(2024, 3, 1, 2, 29) << QDate(2024, 2, 29);
    QTest::newRow("after midnight: 02:29 on 1 Mar is 28 Feb") << "18:00" << "02:30" << at(2023, 3, 1, 2, 29) << QDate(2023, 2, 28);
    // Closing time itself is already the new day: 02:30 is not before 02:30.
    QTest::newRow("after midnight: 02:30 on 1 Mar is 1 Mar") << "18:00" << "02:30" << at(2024, 3, 1, 2, 30) << QDate(2024, 3, 1);
    QTest::newRow("after midnight: 01:15 on the 8th is the 7th") << "18:00" << "02:30" << at(2024, 5, 8, 1, 15) << QDate(2024, 5, 7);
    QTest::newRow("after midnight: evening stays") << "18:00" << "02:30" << at(2024, 5, 8, 23, 59) << QDate(2024, 5, 8);
    // Going back one day has to carry through the month and the year, so this must be date
    // arithmetic and not a smaller day number.
    QTest::newRow("1 Jan goes back a year") << "18:00" << "02:30" << at(2025, 1, 1, 0, 0) << QDate(2024, 12, 31);
    // Just the hours are compared, and 22 is not greater than 22. If the minutes counted, the day
    // would run past midnight and 21:00 would fall on 7 May.
    QTest::newRow("equal hours: own day") << "22:30" << "22:00" << at(2024, 5, 8, 21, 0) << QDate(2024, 5, 8);
    // The same rule with small hours: 2 against 2 is not an overnight day, so 01:00 stays on the
    // 8th.
    QTest::newRow("opening minute unused") << "02:59" << "02:30" << at(2024, 5, 8, 1, 0) << QDate(2024, 5, 8);
    // A malformed time reads as its default: a closing time without minutes is "21:00".
    QTest::newRow("closing without minutes") << "18:00" << "02" << at(2024, 5, 8, 1, 0) << QDate(2024, 5, 8);
    // The bad opening time becomes 09:00, and 9 is still greater than 2, so 01:00 belongs to the
    // 7th.
    QTest::newRow("opening malformed, 09:00 used") << "late" << "02:30" << at(2024, 5, 8, 1, 0) << QDate(2024, 5, 7);
    // 25:00 is replaced by 21:00. 18 is not greater than 21, so the day no longer runs past
    // midnight.
    QTest::newRow("hour out of range") << "18:00" << "25:00" << at(2024, 5, 8, 1, 0) << QDate(2024, 5, 8);
    QTest::newRow("empty texts") << "" << "" << at(2024, 5, 8, 1, 0) << QDate(2024, 5, 8);
}

void BusinessTermsTest::workingTimeAssignsMomentsToBusinessDays() {
    QFETCH(QString, opening);
    QFETCH(QString, closing);
    QFETCH(QDateTime, moment);
    QFETCH(QDate, businessDate);
    const QDateTime result = StoreHours::workingTime(moment, opening, closing);
    // The result is midnight at the start of the business date; the time of the moment is dropped.
    QCOMPARE(result, QDateTime(businessDate, QTime(0, 0)));
    configs_->put(QStringLiteral("branch_opening_time"), opening);
    configs_->put(QStringLiteral("branch_closing_time"), closing);
    // The overload that reads the configuration must agree with the one that is given the texts,
    // malformed ones included.
    QCOMPARE(StoreHours::workingTime(*configs_, moment), result);
}

void BusinessTermsTest::storeHoursReadTheConfigurationWithDefaults() {
    QCOMPARE(StoreHours::openingTime(*configs_), QStringLiteral("09:00"));
    QCOMPARE(StoreHours::closingTime(*configs_), QStringLiteral("21:00"));
    configs_->put(QStringLiteral("branch_opening_time"), QStringLiteral("18:00"));
    // An hour with one digit is accepted, and the text comes back as stored, without a leading
    // zero.
    configs_->put(QStringLiteral("branch_closing_time"), QStringLiteral("2:30"));
    QCOMPARE(StoreHours::openingTime(*configs_), QStringLiteral("18:00"));
    QCOMPARE(StoreHours::closingTime(*configs_), QStringLiteral("2:30"));
    // An hour without minutes is not a time, so the default comes back and not "9" or "9:00".
    configs_->put(QStringLiteral("branch_opening_time"), QStringLiteral("9"));
    // Stored as a number and not as text. The value is not converted, and the default is used.
    configs_->put(QStringLiteral("branch_closing_time"), 2130);
    QCOMPARE(StoreHours::openingTime(*configs_), QStringLiteral("09:00"));
    QCOMPARE(StoreHours::closingTime(*configs_), QStringLiteral("21:00"));
}

void BusinessTermsTest::manualPriceChangeNeedsExactTrue() {
    // With no value stored, the change is not allowed.
    QVERIFY(!PriceDiscountConfigs::allowManualPriceChange(*configs_));
    // Near misses that a lenient reader would accept. The last one shows that the text is not
    // trimmed before it is compared.
    for (const char* value : {"TRUE", "1", "yes", " true"}) {
        configs_->put(QStringLiteral("allow_manual_price_change"), QLatin1String(value));
        QVERIFY2(!PriceDiscountConfigs::allowManualPriceChange(*configs_), value);
    }
    configs_->put(QStringLiteral("allow_manual_price_change"), QStringLiteral("true"));
    QVERIFY(PriceDiscountConfigs::allowManualPriceChange(*configs_));
}

// The label is looked for in a fixed order: a reason with a label of its own, then the movement
// type, then the reference, and "Adjustment" when nothing fits.
void BusinessTermsTest::stockMovementLabels_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("reference");
    QTest::addColumn<QString>("label");
    QTest::newRow("reason wins over type") << "SALE" << "damaged" << "" << "Damaged";
    QTest::newRow("lost") << "ADJUSTMENT" << "lost" << "" << "Lost / theft";
    QTest::newRow("sale") << "SALE" << "" << "" << "Sale";
    // "other" has no label of its own, so the type decides.
    QTest::newRow("return") << "RETURN" << "other" << "" << "Return";
    QTest::newRow("purchase") << "PURCHASE" << "" << "" << "Purchase";
    QTest::newRow("transfer in") << "TRANSFER_IN" << "" << "" << "Transfer in";
    QTest::newRow("transfer out") << "TRANSFER_OUT" << "" << "" << "Transfer out";
    // The type is unknown and there is no reason, so the "product-create:" start of the reference
    // gives the label.
    QTest::newRow("opening stock") << "WHATEVER" << "" << "product-create:p1" << "Opening stock";
    // "Damaged" with a capital is not a known reason, so the row falls through to the ordinary
    // adjustment.
    QTest::newRow("case matters for reasons") << "ADJUSTMENT" << "Damaged" << "" << "Adjustment";
    QTest::newRow("otherwise adjustment") << "ADJUSTMENT" << "" << "manual" << "Adjustment";
}

void BusinessTermsTest::stockMovementLabels() {
    QFETCH(QString, type);
    QFETCH(QString, reason);
    QFETCH(QString, reference);
    QFETCH(QString, label);
    QCOMPARE(stockMovementLabel(type, reason, reference), label);
}

void BusinessTermsTest::stockAdjustReasons() {
    QCOMPARE(stockAdjustReasonFromValue(QStringLiteral("received")), std::optional(StockAdjustReason::received));
    // Values are matched exactly, and an unknown or empty one gives no reason instead of a
    // default.
    QCOMPARE(stockAdjustReasonFromValue(QStringLiteral("RECOUNT")), std::nullopt);
    QCOMPARE(stockAdjustReasonFromValue(QString()), std::nullopt);
    QCOMPARE(enumText(StockAdjustReason::correction), QStringLiteral("StockAdjustReason.correction"));
    QCOMPARE(enumText(OrderType::DineIn), QStringLiteral("OrderType.dineIn"));
    // The wire name takes no configuration: a dine-in order is sent as "in_shop" whatever word the
    // shop shows for it.
    QCOMPARE(orderTypeWireName(OrderType::DineIn), QStringLiteral("in_shop"));
    QCOMPARE(orderTypeWireName(OrderType::Takeaway), QStringLiteral("pickup"));
}

void BusinessTermsTest::orderTexts() {
    // The table's name is trimmed, and it wins over the id in the second argument.
    QCOMPARE(orderTableLabel(QStringLiteral("  T4 "), QStringLiteral("t4")), std::optional<QString>(QStringLiteral("T4")));
    // An id without a name means that the order had a table whose name can no longer be found.
    QCOMPARE(orderTableLabel(std::nullopt, QStringLiteral("t4")), std::optional<QString>(QStringLiteral("Deleted table")));
    QCOMPARE(orderTableLabel(QStringLiteral("  "), QString()), std::nullopt);
    QCOMPARE(orderActorName(QStringLiteral(" Ann ")), std::optional<QString>(QStringLiteral("Ann")));
    QCOMPARE(orderActorName(QStringLiteral("   ")), std::nullopt);
    // With a first argument of 0 the balance is worked out as 120 - 150 = -30, so an overpaid
    // order comes out negative. The next line shows that a nonzero first argument is returned as
    // it is.
    QCOMPARE(orderBalanceDue(0, 120, 150), -30.0);
    QCOMPARE(orderBalanceDue(40, 120, 150), 40.0);
}

// The amount is divided by the multiplier. Powers of ten set the number of decimals, so 1000 gives
// three, while the rows for 50 and 3 use two.
void BusinessTermsTest::displayPrice_data() {
    QTest::addColumn<QString>("amount");
    QTest::addColumn<qint64>("multiplier");
    QTest::addColumn<bool>("trim");
    QTest::addColumn<QString>("text");
    QTest::newRow("1250 at 100") << "1250" << qint64(100) << true << "12.5";
    QTest::newRow("1200 at 100") << "1200" << qint64(100) << true << "12";
    // The two zeros stay because trimming is off; the row above gives "12" for the same amount.
    QTest::newRow("untrimmed") << "1200" << qint64(100) << false << "12.00";
    QTest::newRow("three decimals") << "12345" << qint64(1000) << true << "12.345";
    QTest::newRow("one decimal") << "125" << qint64(10) << true << "12.5";
    QTest::newRow("whole units") << "125" << qint64(1) << true << "125";
    // 125 / 50 = 2.5, written with two decimals.
    QTest::newRow("not a power of ten") << "125" << qint64(50) << false << "2.50";
    QTest::newRow("zero multiplier is 100") << "1250" << qint64(0) << true << "12.5";
    // 130.5 / 100 = 1.305, and the half goes up to 1.31. The negative row mirrors it, so rounding
    // is away from zero and not towards the larger number.
    QTest::newRow("fraction of a minor unit rounds half away") << "130.5" << qint64(100) << false << "1.31";
    QTest::newRow("negative half away") << "-130.5" << qint64(100) << false << "-1.31";
    QTest::newRow("separators") << "1,234,500" << qint64(100) << true << "12345";
    QTest::newRow("not a number") << "abc" << qint64(100) << false << "0.00";
    // Too large for a 64-bit integer and too long for a double, so the digits come out right only
    // if the division is done on decimals.
    QTest::newRow("beyond 64 bits") << "123456789012345678901234567890" << qint64(100) << true << "1234567890123456789012345678.9";
    // -0.001 rounds to zero, and the minus sign has to go with it.
    QTest::newRow("tiny negative is zero") << "-0.1" << qint64(100) << false << "0.00";
    QTest::newRow("division by 3 rounds") << "100" << qint64(3) << false << "33.33";
}

void BusinessTermsTest::displayPrice() {
    QFETCH(QString, amount);
    QFETCH(qint64, multiplier);
    QFETCH(bool, trim);
    QFETCH(QString, text);
    QCOMPARE(toDisplayPrice(amount, multiplier, trim), text);
}

// The way back: the typed amount is multiplied by the multiplier and rounded to whole minor units.
void BusinessTermsTest::parseDisplayAmount_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("multiplier");
    QTest::addColumn<qint64>("minorUnits");
    QTest::newRow("12.5 at 100") << "12.5" << qint64(100) << qint64(1250);
    QTest::newRow("12.345 at 1000") << "12.345" << qint64(1000) << qint64(12345);
    // 0.125 × 100 = 12.5, which becomes 13; the negative row becomes -13.
    QTest::newRow("half away from zero") << "0.125" << qint64(100) << qint64(13);
    QTest::newRow("negative half away") << "-0.125" << qint64(100) << qint64(-13);
    QTest::newRow("blank") << "  " << qint64(100) << qint64(0);
    QTest::newRow("separators") << " 1,234.50 " << qint64(100) << qint64(123450);
    // An amount beyond the 64-bit range stops at the limit instead of wrapping round to a wrong
    // number.
    QTest::newRow("saturates") << "1e30" << qint64(100) << std::numeric_limits<qint64>::max();
    QTest::newRow("saturates low") << "-1e30" << qint64(100) << std::numeric_limits<qint64>::min();
    // The text is refused as a whole. The 12 at its start is not used.
    QTest::newRow("garbage") << "12abc" << qint64(100) << qint64(0);
}

void BusinessTermsTest::parseDisplayAmount() {
    QFETCH(QString, text);
    QFETCH(qint64, multiplier);
    QFETCH(qint64, minorUnits);
    QCOMPARE(parseDisplayAmountToMinorUnits(text, multiplier), minorUnits);
}

void BusinessTermsTest::subStringCutsLongTexts() {
    // The limit counts the kept characters and not the dots, so a limit of 4 gives a text of 7.
    QCOMPARE(subString(QStringLiteral("abcdefghij"), 4), QStringLiteral("abcd..."));
    QCOMPARE(subString(QStringLiteral("abc"), 4), QStringLiteral("abc"));
    // A text exactly at the limit stays whole.
    QCOMPARE(subString(QStringLiteral("abcd"), 4), QStringLiteral("abcd"));
}

// Runs with a core application and no GUI, so the code under test must not need widgets or a
// display.
QTEST_GUILESS_MAIN(BusinessTermsTest)
#include "business_terms_test.moc"
