// The checkout's controls and discount dialogs on their own: the discount each dialog works
// out, the tax rows, the keypad on the amount received, the wallet figures and the completion
// buttons.
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "components/common/glossy_button.h"
#include "components/common/modal_sheet.h"
#include "components/common/numeric_keypad.h"
#include "core/storage/box.h"
#include "screens/billing/checkout/checkout_controls.h"
#include "screens/billing/checkout/checkout_rules.h"
#include "screens/billing/discount/discount_dialogs.h"
#include "utils/price.h"

using namespace kelvora::app;

// Drives the checkout's widgets and rule functions without a server or a checkout dialog around
// them. Widgets get their state through setInputs or a dialog's opening arguments, are then
// clicked or typed into, and report back through callbacks that write into a local of the test.
// What is checked is that local, or the text and enabled state the widget shows. Amounts are in
// minor units with a multiplier of 100 unless a test passes another, so 10500 reads 105.00. init
// clears the shared configuration box and builds a new window for each test.
class CheckoutControlsTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // Declared after dir_ and so destroyed before it: the box is closed by the time its directory
    // is removed.
    std::unique_ptr<Box> configs_;
    std::unique_ptr<QWidget> window_;

  private slots:
    void init() {
        configs_ = Box::open(dir_.path(), QStringLiteral("bConfigs"));
        configs_->clear();
        // init has just emptied the box, so the multiplier is put back for each test; the dialogs
        // and summaries are handed this box and the expected texts below assume two decimals.
        configs_->put(QStringLiteral("currency_multiplier"), 100);
        window_ = std::make_unique<QWidget>();
        window_->resize(1200, 800);
        window_->show();
    }
    void cleanup() { window_.reset(); }

    // The checkout's dialog on a gross of 105.00: the text "Apply" writes, and the discount the
    // checkout takes from it (capped at the gross).
    void checkoutDiscount_data() {
        QTest::addColumn<bool>("percentage");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<qint64>("discount");
        QTest::newRow("10 %") << true << "10" << qint64(1050);
        // 150 % of 10500 is 15750, which the cap brings down to 10500.
        QTest::newRow("150 %") << true << "150" << qint64(10500);
        // 3.3 % of 10500 is 346.5, and the half goes up to 347.
        QTest::newRow("3.3 % rounds half away") << true << "3.3" << qint64(347);
        QTest::newRow("amount, no number") << false << "abc" << qint64(0);
        QTest::newRow("amount above the gross") << false << "200" << qint64(10500);
        QTest::newRow("amount") << false << "12.5" << qint64(1250);
    }
    void checkoutDiscount() {
        QFETCH(bool, percentage);
        QFETCH(QString, typed);
        QFETCH(qint64, discount);
        // A marker no dialog writes, so a callback that never ran can be told from one that handed
        // over an empty text.
        QString written = QStringLiteral("<none>");
        ModalSheet* sheet = showCheckoutDiscountDialog(window_.get(), *configs_, 10500, QString(), [&](QString t) { written = t; });
        auto* dialog = sheet->findChild<CheckoutDiscountDialog*>();
        QVERIFY(dialog);
        QVERIFY(!dialog->isPercentage());  // every opening starts on the amount
        if (percentage) dialog->percentageTile()->click();
        QCOMPARE(dialog->fieldLabel(), percentage ? QStringLiteral("Percentage (%)") : QStringLiteral("Amount"));
        dialog->field()->setText(typed);
        dialog->applyButton()->click();
        QVERIFY(written != QStringLiteral("<none>"));
        // Goes the way the checkout does: the written text is parsed back to minor units, then
        // capped. For "12.5" that is 1250; for "200" it is 20000, cut to 10500.
        QCOMPARE(qint64(cappedDiscount(double(parseDisplayAmountToMinorUnits(written, 100)), 10500)), discount);
    }

    void amountModeWritesTheMultipliersDecimals() {
        // The multiplier sets both the decimals and the rounding: at 100, 1.5 becomes "1.50"; at
        // 1000, 1.2345 is 1234.5 minor units and becomes "1.235"; at 1 there are no decimals and
        // 1.5 becomes "2".
        QCOMPARE(checkoutDiscountText(false, QStringLiteral("1.5"), 10500, 100), QStringLiteral("1.50"));
        QCOMPARE(checkoutDiscountText(false, QStringLiteral("1.2345"), 10500, 1000), QStringLiteral("1.235"));
        QCOMPARE(checkoutDiscountText(false, QStringLiteral("1.5"), 10500, 1), QStringLiteral("2"));
    }

    void noDiscountFieldTakesAMinus() {
        ModalSheet* sheet = showCheckoutDiscountDialog(window_.get(), *configs_, 10500, QStringLiteral("12"), {});
        auto* dialog = sheet->findChild<CheckoutDiscountDialog*>();
        QCOMPARE(dialog->field()->text(), QStringLiteral("12"));
        dialog->field()->clear();
        // Sent as key events because QLineEdit::setText does not go through a field's validator;
        // the minus has to be dropped on the way a cashier would type it.
        QTest::keyClicks(dialog->field(), QStringLiteral("-5"));
        QCOMPARE(dialog->field()->text(), QStringLiteral("5"));
        dialog->cancelButton()->click();

        ModalSheet* billing = showDiscountDialog(window_.get(), *configs_, {}, 0, 10500);
        auto* b = billing->findChild<BillingDiscountDialog*>();
        QTest::keyClicks(b->field(), QStringLiteral("-7"));
        QCOMPARE(b->field()->text(), QStringLiteral("7"));
        // The parser refuses a signed number by itself, so a minus that arrives other than by
        // typing gives no value at all.
        QVERIFY(plainDecimal(QStringLiteral("-7")) == std::nullopt);
    }

    // The billing dialog with its keypad, a maximum of 105.00.
    void billingDiscount_data() {
        QTest::addColumn<bool>("percentage");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<double>("handed");
        // Handed over in minor units: 3.3 % of 10500 is 346.5, rounded to 347 as in the checkout's
        // dialog.
        QTest::newRow("3.3 %") << true << QStringList{"3", ".", "3"} << 347.0;
        QTest::newRow("150 %") << true << QStringList{"1", "5", "0"} << 10500.0;
        // Applying with no key pressed still calls back, with 0.
        QTest::newRow("empty") << false << QStringList{} << 0.0;
        QTest::newRow("fixed 12.5") << false << QStringList{"1", "2", ".", "5"} << 1250.0;
        // The second point is ignored, which leaves 1.5 and not an unreadable text.
        QTest::newRow("one point only") << false << QStringList{"1", ".", ".", "5"} << 150.0;
        QTest::newRow("fixed above the maximum") << false << QStringList{"9", "9", "9"} << 10500.0;
    }
    void billingDiscount() {
        QFETCH(bool, percentage);
        QFETCH(QStringList, keys);
        QFETCH(double, handed);
        // Empty until the callback runs, so the "empty" row's 0 is told apart from no call.
        std::optional<double> got;
        ModalSheet* sheet = showDiscountDialog(window_.get(), *configs_, [&](double d) { got = d; }, 0, 10500);
        auto* dialog = sheet->findChild<BillingDiscountDialog*>();
        QCOMPARE(dialog->displayText(), QStringLiteral("0"));
        if (percentage) dialog->setPercentage(true);
        for (const QString& k : keys) dialog->keypad()->press(k);
        dialog->applyButton()->click();
        QVERIFY(got);
        QCOMPARE(*got, handed);
    }

    void billingShowsTheBranchCurrencyAndRemoves() {
        configs_->put(QStringLiteral("branch_currency"), QStringLiteral("OMR"));
        std::optional<double> got;
        // Opened with a discount of 1200 already given: it shows as 12 in the currency, without
        // trailing zeros.
        ModalSheet* sheet = showDiscountDialog(window_.get(), *configs_, [&](double d) { got = d; }, 1200, 10500);
        auto* dialog = sheet->findChild<BillingDiscountDialog*>();
        QCOMPARE(dialog->displayText(), QStringLiteral("12"));
        QCOMPARE(dialog->unitText(), QStringLiteral("OMR"));
        dialog->setPercentage(true);
        QCOMPARE(dialog->unitText(), QStringLiteral("%"));
        // Pressed while the dialog is in percentage mode: removing hands over 0 whatever the mode
        // or the text.
        dialog->removeButton()->click();
        QCOMPARE(got, std::optional<double>(0));
    }

    void taxRowsAndChips() {
        CheckoutSummary summary(*configs_, {});
        CheckoutSummary::Inputs in;
        in.subtotal = 10000;
        in.tax = 750;
        // Each line is name, rate and amount. A whole rate prints bare (5%), a broken one with two
        // decimals (2.50%), and the Levy gets no row because its amount is 0. The other two, 500
        // and 250, make up the tax of 750.
        in.taxLines = {{QStringLiteral("VAT"), 5, 500}, {QStringLiteral("Service"), 2.5, 250}, {QStringLiteral("Levy"), 1, 0}};
        in.total = 10750;
        summary.setInputs(in);
        QCOMPARE(summary.rowLabels(), (QStringList{"Subtotal", "VAT (5%)", "Service (2.50%)"}));
        QVERIFY(summary.discountChip());
        QCOMPARE(summary.roundingChip()->text(), QStringLiteral("Apply Rounding"));

        // The same summary is given new inputs, so rows and chips from the first call must go as
        // well as new ones appear.
        in.taxLines.clear();
        in.tax = 0;
        in.discount = 500;
        in.roundingAmount = -40;
        in.rounding = true;
        in.change = 0;
        summary.setInputs(in);
        // No tax row for a tax of 0, no change row for a change of 0.
        QCOMPARE(summary.rowLabels(), (QStringList{"Subtotal", "Discount", "Rounding"}));
        // The discount goes in as a positive 500 and is shown with a minus; the rounding comes in
        // already signed.
        QCOMPARE(summary.rowAmount("Discount"), QStringLiteral("-5.00"));
        QCOMPARE(summary.rowAmount("Rounding"), QStringLiteral("-0.40"));
        // The chip that offers a discount is there only while none is given; the row takes its
        // place.
        QVERIFY(!summary.discountChip());
        QCOMPARE(summary.roundingChip()->text(), QStringLiteral("Rounding On"));
    }

    void keypadOnTheFilledTotal() {
        QString text = QStringLiteral("42.5");
        CheckoutKeypad keypad([&](QString t) { text = t; });
        // Hands the keypad its current text and the filled total before each press, as an owner
        // does after each change; the keypad's decision rests on comparing the two.
        const auto press = [&](const char* key) {
            keypad.setInputs(text, QStringLiteral("42.5"));
            keypad.press(QString::fromLatin1(key));
            return text;
        };
        // The text still equals the filled total, so the first digit replaces it. After that the
        // text is "5", no longer the total, and the next digit is appended to give "50".
        QCOMPARE(press("5"), QStringLiteral("5"));
        QCOMPARE(press("0"), QStringLiteral("50"));
        QCOMPARE(press("."), QStringLiteral("50."));
        QCOMPARE(press("."), QStringLiteral("50."));
        QCOMPARE(press("backspace"), QStringLiteral("50"));
        // Backspace on an empty text must leave it empty.
        text.clear();
        QCOMPARE(press("backspace"), QString());
    }

    void quickAmountReplacesTheText() {
        QString text;
        AmountReceivedInput input(*configs_, [&](QString t) { text = t; }, {});
        input.setInputs(QStringLiteral("42.5"), false);
        // The field holds the filled 42.5; the quick amount takes its place and is not added to
        // it.
        input.quickAmount(QStringLiteral("20"))->click();
        QCOMPARE(text, QStringLiteral("20"));
    }

    void walletFigures() {
        WalletPaymentSummary summary(*configs_);
        POSCustomer mona;
        mona.id = QStringLiteral("c-1");
        mona.fullName = QStringLiteral("Mona <b>");
        mona.creditBalance = 2000;
        // A balance of 2000 against 5000 to pay: the wallet gives all of its 20.00 and the missing
        // 30.00 becomes credit, which is also what is owed afterwards. The angle brackets in the
        // name must come out as typed, not as markup.
        summary.setInputs(mona, WalletCheckout{2000, 5000, true}, true);
        QCOMPARE(summary.lines().first(), QStringLiteral("Mona <b>\u2019s wallet"));
        QCOMPARE(summary.figure("Wallet balance"), QStringLiteral("20.00"));
        QCOMPARE(summary.figure("From wallet"), QStringLiteral("20.00"));
        QCOMPARE(summary.figure("New credit"), QStringLiteral("30.00"));
        QCOMPARE(summary.figure("Credit owed after checkout"), QStringLiteral("30.00"));

        // A negative balance is a debt: the label changes to "Credit owed" and the figure loses
        // its sign. The last argument is now false, which brings the hint about the paid amount.
        mona.creditBalance = -1500;
        summary.setInputs(mona, WalletCheckout{-1500, 1000, true}, false);
        QCOMPARE(summary.figure("Credit owed"), QStringLiteral("15.00"));
        QCOMPARE(summary.lines().last(), QStringLiteral("Enter a paid amount below the total"));

        // Without a customer the hint is the only line, even though the last argument is true and
        // there is an amount to pay.
        summary.setInputs(std::nullopt, WalletCheckout{0, 1000, true}, true);
        QCOMPARE(summary.lines(), QStringList{QStringLiteral("Select a customer to use their wallet")});
    }

    void actionButtons() {
        int prints = 0;
        CheckoutActionButtons buttons([&] { ++prints; }, [] {}, [] {});
        // As the checks below show, the arguments are whether the sale can be completed, whether
        // it is paid from the wallet, and whether a completion is running.
        buttons.setInputs(true, true, false);
        QCOMPARE(buttons.printButton()->label(), QStringLiteral("Pay with wallet & print"));
        QCOMPARE(buttons.saveButton()->text(), QStringLiteral("Pay with wallet"));
        QVERIFY(buttons.printButton()->isActionable());
        // A sale that cannot be completed blocks both completion buttons but leaves the way out
        // open.
        buttons.setInputs(false, true, false);
        QVERIFY(!buttons.printButton()->isActionable());
        QVERIFY(!buttons.saveButton()->isEnabled());
        QVERIFY(buttons.cancelButton()->isEnabled());
        // While a completion runs, cancel is blocked too, although the sale itself is complete
        // enough.
        buttons.setInputs(true, false, true);
        QCOMPARE(buttons.printButton()->label(), QStringLiteral("Mark Complete & Print"));
        QVERIFY(!buttons.printButton()->isActionable());
        QVERIFY(!buttons.saveButton()->isEnabled());
        QVERIFY(!buttons.cancelButton()->isEnabled());
    }

    void receiptPaymentLabels() {
        QCOMPARE(receiptPaymentLabel(PaymentMethod::Card, kStatusPaid, {}), QStringLiteral("Card"));
        // The status outranks the method: an unpaid sale is labelled so although cash was chosen.
        QCOMPARE(receiptPaymentLabel(PaymentMethod::Cash, kStatusUnpaid, {}), QStringLiteral("Unpaid"));
        // A wallet of 10000 covers the 7000 left over, so no credit is named; with 5000 in the
        // next case, 2000 is taken on credit and the label says so.
        QCOMPARE(receiptPaymentLabel(PaymentMethod::Cash, kStatusPartial, WalletCheckout{10000, 7000, true}),
                 QStringLiteral("Cash + Wallet"));
        QCOMPARE(receiptPaymentLabel(PaymentMethod::Cash, kStatusPartial, WalletCheckout{5000, 7000, true}),
                 QStringLiteral("Cash + Wallet + Credit"));
        QCOMPARE(receiptPaymentLabel(PaymentMethod::Credit, kStatusPaid, WalletCheckout{0, 7000, true}), QStringLiteral("Credit"));
    }

    // The payable total the server will also reach: exclusive tax rounded per line, inclusive
    // gross rounded per line.
    void sumsInWholeMinorUnits() {
        OrderItemModel line;
        line.price = 999;
        line.unitTax = 49.95;
        line.quantity = 1;
        // Exclusive: the tax of 49.95 is rounded to 50 before it is added to 999, giving 1049.
        CheckoutSums ex = checkoutSums({line}, false);
        QCOMPARE(ex.gross(), 1049.0);
        line.price = 952.38;
        line.unitTax = 47.62;
        // Inclusive: price and tax are summed first, 952.38 + 47.62 = 1000 for each line, so two
        // lines give 2000 and no fraction of either part is lost.
        CheckoutSums in = checkoutSums({line, line}, true);
        QCOMPARE(in.gross(), 2000.0);
    }
};

QTEST_MAIN(CheckoutControlsTest)
#include "checkout_controls_test.moc"
