// Shared widgets: the decimal input, the money display, the remote image with its cache, the
// submit button and the delivery confirmation.
#include <httplib.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <thread>

#include "components/widgets/action_dialog.h"
#include "components/widgets/currency.h"
#include "components/widgets/decimal_input.h"
#include "components/widgets/remote_image.h"
#include "components/widgets/submit_button.h"
#include "core/storage/box.h"
#include "support/image_host.h"

using namespace kelvora::app;
using kelvora::app::test::ImageHost;

// Drives the shared widgets through their public calls and simulated keys and clicks, then checks
// what they show and how often they act. The class has no fields: each test builds its own
// widgets, and those that need storage use a temporary directory, so nothing passes from one test
// to the next. The input and money tests take their cases from tables, the image tests run against
// a local host whose hits can be counted, and the button and dialog tests count callback runs in a
// local integer.
class SharedWidgetsTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with the one of the same name plus "_data": that one fills the table,
    // then the test runs once per row. Renaming one without the other breaks the pair, and QFETCH
    // finds no data.
    void decimalInputTable_data();
    void decimalInputTable();
    void decimalInputInAFieldKeepsThePreviousValue();
    void priceFormatterTakesTheCurrencysDecimals();
    void currencyShowsSignAndAmount_data();
    void currencyShowsSignAndAmount();
    void currencyFollowsTheConfiguration();
    void remoteImageSkipsBlankAndNonWebAddresses();
    void remoteImageLoadsOnceAndCachesByHash();
    void remoteImageFallsBackOnFailure();
    void submitButtonHasNoActionWhileLoadingOrDisabled();
    void actionDialogCancelConfirmAndOutsideClick();
};

// The rows set out one rule: ASCII digits with at most one point, and no more digits after the
// point than `decimals`. The digits on either side of the point may be missing, so half-typed
// values pass.
void SharedWidgetsTest::decimalInputTable_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("12.34") << "12.34" << 2 << true;
    QTest::newRow("12.345") << "12.345" << 2 << false;
    QTest::newRow("1..2") << "1..2" << 2 << false;
    QTest::newRow("1.2.3") << "1.2.3" << 2 << false;
    QTest::newRow("-1") << "-1" << 2 << false;
    QTest::newRow("1e3") << "1e3" << 2 << false;
    QTest::newRow("+1") << "+1" << 2 << false;
    QTest::newRow("blank inside") << "1 2" << 2 << false;
    // QChar::isDigit() is true for this character, so a check built on it would let the row
    // through; the rule needs a plain '0' to '9' range.
    QTest::newRow("Arabic-Indic digit") << QString::fromUtf8("\xd9\xa1") << 2 << false;
    QTest::newRow("empty") << "" << 2 << true;
    QTest::newRow("lone point") << "." << 2 << true;
    QTest::newRow("leading point") << ".5" << 2 << true;
    QTest::newRow("trailing point") << "12." << 2 << true;
    // 24 digits are more than a 64-bit integer holds, so acceptance must not depend on converting
    // the text to a number.
    QTest::newRow("long whole part") << "123456789012345678901234" << 2 << true;
    QTest::newRow("three decimals at 3") << "12.345" << 3 << true;
    QTest::newRow("four decimals at 3") << "12.3456" << 3 << false;
}

void SharedWidgetsTest::decimalInputTable() {
    QFETCH(QString, text);
    QFETCH(int, decimals);
    QFETCH(bool, accepted);
    QCOMPARE(DecimalInputValidator::accepts(text, decimals), accepted);
    DecimalInputValidator validator(decimals);
    int pos = 0;
    // Anything but Acceptable counts as a refusal here, so "12." and "." must be Acceptable and
    // not merely Intermediate, and the static check and the validator must agree on every row.
    QCOMPARE(validator.validate(text, pos) == QValidator::Acceptable, accepted);
}

void SharedWidgetsTest::decimalInputInAFieldKeepsThePreviousValue() {
    QLineEdit field;
    field.setValidator(priceFormatter(100, &field));
    QTest::keyClicks(&field, QStringLiteral("12.34"));
    QCOMPARE(field.text(), QStringLiteral("12.34"));
    // Each key is refused for its own reason: "5" would be a third decimal, "." a second point,
    // and "-" and "e" are not digits. QLineEdit drops a key whose result is Invalid, so the text
    // stays as it was.
    QTest::keyClicks(&field, QStringLiteral("5.-e"));
    QCOMPARE(field.text(), QStringLiteral("12.34"));
    field.selectAll();
    // Clearing the field works because the validator accepts empty text.
    QTest::keyClick(&field, Qt::Key_Backspace);
    QCOMPARE(field.text(), QString());
}

void SharedWidgetsTest::priceFormatterTakesTheCurrencysDecimals() {
    // The multiplier is the number of minor units in one major unit, so its power of ten gives the
    // decimals: 1000 gives 3 and 1 gives 0. A multiplier of 0 falls back to 2. With no field
    // passed, the unique_ptrs own the validators.
    std::unique_ptr<DecimalInputValidator> two(priceFormatter(100));
    std::unique_ptr<DecimalInputValidator> three(priceFormatter(1000));
    std::unique_ptr<DecimalInputValidator> none(priceFormatter(1));
    std::unique_ptr<DecimalInputValidator> fallback(priceFormatter(0));
    QCOMPARE(two->decimals(), 2);
    QCOMPARE(three->decimals(), 3);
    QCOMPARE(none->decimals(), 0);
    QCOMPARE(fallback->decimals(), 2);
    // A three-decimal currency can type a full price.
    QLineEdit field;
    field.setValidator(priceFormatter(1000, &field));
    QTest::keyClicks(&field, QStringLiteral("1.2345"));
    QCOMPARE(field.text(), QStringLiteral("1.234"));
}

// Amounts are in minor units and may arrive as integer, double or text: 1250 / 100 shows "12.50",
// 12345 / 1000 shows "12.345" and the text "99" shows "0.99". An invalid variant or empty text
// gives an empty amount, not "0.00".
void SharedWidgetsTest::currencyShowsSignAndAmount_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QVariant>("amount");
    QTest::addColumn<qint64>("multiplier");
    QTest::addColumn<bool>("glyph");
    QTest::addColumn<int>("spaceAfter");
    QTest::addColumn<QString>("text");
    QTest::newRow("AED") << "AED" << QVariant(qint64(1250)) << qint64(100) << true << 3 << "12.50";
    QTest::newRow("OMR three decimals") << "OMR" << QVariant(qint64(12345)) << qint64(1000) << true << 15 << "12.345";
    QTest::newRow("SAR") << "SAR" << QVariant(1200.0) << qint64(100) << true << 0 << "12.00";
    QTest::newRow("USD as letters") << "USD" << QVariant(QStringLiteral("99")) << qint64(100) << false << 0 << "0.99";
    QTest::newRow("none") << "AED" << QVariant() << qint64(100) << true << 3 << "";
    QTest::newRow("empty text") << "USD" << QVariant(QString()) << qint64(100) << false << 0 << "";
}

void SharedWidgetsTest::currencyShowsSignAndAmount() {
    QFETCH(QString, code);
    QFETCH(QVariant, amount);
    QFETCH(qint64, multiplier);
    QFETCH(bool, glyph);
    QFETCH(int, spaceAfter);
    QFETCH(QString, text);
    Currency money;
    money.setCurrencyCode(code);
    money.setMultiplier(multiplier);
    money.setAmount(amount);
    money.setSignSize(10);
    money.setFontSize(15);
    // The sign is a child widget, so isVisible() can be true only once its parent is shown. It
    // must be visible even on the rows without an amount.
    money.show();
    QCOMPARE(money.sign()->isGlyph(), glyph);
    QCOMPARE(money.sign()->spaceAfter(), spaceAfter);
    QCOMPARE(money.amountText(), text);
    QVERIFY(money.sign()->isVisible());
    if (!glyph) {
        // The code's letters at the sign size.
        QVERIFY(money.sign()->sizeHint().width() > money.sign()->sizeHint().height());
    }
}

void SharedWidgetsTest::currencyFollowsTheConfiguration() {
    QTemporaryDir dir;
    auto configs = Box::open(dir.path(), QStringLiteral("bConfigs"));
    // The box is declared before the widget that is given its raw pointer, so it is destroyed
    // after it. While the box is empty the widget shows AED with two decimals.
    Currency money(configs.get());
    money.setAmount(qint64(1250));
    QCOMPARE(money.sign()->code(), QStringLiteral("AED"));
    QCOMPARE(money.amountText(), QStringLiteral("12.50"));
    configs->put(QStringLiteral("branch_currency"), QStringLiteral("OMR"));
    configs->put(QStringLiteral("currency_multiplier"), QStringLiteral("1000"));
    // The new values are read on this call. The multiplier is stored as text and still has to
    // count as a number: 1250 / 1000 gives "1.250".
    money.refresh();
    QCOMPARE(money.sign()->code(), QStringLiteral("OMR"));
    QCOMPARE(money.amountText(), QStringLiteral("1.250"));
}

void SharedWidgetsTest::remoteImageSkipsBlankAndNonWebAddresses() {
    QTemporaryDir dir;
    RemoteImageCache cache(dir.path());
    for (const char* address : {"   ", "", "file:///etc/passwd", "ftp://127.0.0.1/a.png", "../../secret.png",
                                "javascript:alert(1)", "http:///nohost.png"}) {
        auto* fallback = new QLabel(QStringLiteral("No image"));
        CachedRemoteImage image(&cache, QLatin1String(address), CachedRemoteImage::Fit::cover, fallback, 8.0, QSize(64, 64));
        image.show();
        // There is no wait before these checks: an unusable address must be turned down at once,
        // without entering the loading state. The last address has a web scheme but no host.
        QVERIFY2(image.showsFallback(), address);
        QVERIFY2(!image.isLoading(), address);
    }
    QCOMPARE(cache.networkRequests(), 0);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 0);
}

void SharedWidgetsTest::remoteImageLoadsOnceAndCachesByHash() {
    ImageHost host;
    QTemporaryDir dir;
    // The query holds "../" steps, so a file name taken from the address itself could point
    // outside the cache directory.
    const QString address = host.url("/logo.png") + QStringLiteral("?v=../../x");
    {
        // The inner block destroys this cache and its images before `later` opens the same
        // directory, so nothing held in memory can serve the last part of the test.
        RemoteImageCache cache(dir.path());
        // The spaces around the address must be trimmed before it is hashed, since the expected
        // file name below comes from the bare address.
        CachedRemoteImage image(&cache, QStringLiteral("  ") + address + QStringLiteral(" "), CachedRemoteImage::Fit::contain,
                                new QLabel(QStringLiteral("No image")), std::nullopt, QSize(80, 60));
        QSignalSpy done(&image, &CachedRemoteImage::finished);
        image.show();
        QVERIFY(image.isLoading());
        QVERIFY(done.wait(10000));
        QVERIFY(image.hasImage());
        QVERIFY(!image.showsFallback());
        QCOMPARE(cache.networkRequests(), 1);
        // The disk copy is named by the SHA-256 of the address, inside the cache directory.
        const QString expected = QString::fromLatin1(QCryptographicHash::hash(QUrl(address).toEncoded(), QCryptographicHash::Sha256).toHex());
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{expected + QStringLiteral(".img")});

        // The cache goes by address alone: another fit and size still make no second request. This
        // image is not shown either, so loading does not depend on show().
        CachedRemoteImage again(&cache, address, CachedRemoteImage::Fit::fill, new QLabel, std::nullopt, QSize(40, 40));
        QTRY_VERIFY(again.hasImage());
        QCOMPARE(cache.networkRequests(), 1);
    }
    // A new run reads the disk copy.
    RemoteImageCache later(dir.path());
    CachedRemoteImage fromDisk(&later, address, CachedRemoteImage::Fit::cover, new QLabel, 6.0, QSize(40, 40));
    QTRY_VERIFY(fromDisk.hasImage());
    QCOMPARE(later.networkRequests(), 0);
    // The host's own count backs up networkRequests(), which starts at zero in each new cache.
    QCOMPARE(host.hits.load(), 1);
}

void SharedWidgetsTest::remoteImageFallsBackOnFailure() {
    ImageHost host;
    QTemporaryDir dir;
    RemoteImageCache cache(dir.path());
    for (const char* path : {"/broken.png", "/missing.png", "/to-file"}) {
        CachedRemoteImage image(&cache, host.url(path), CachedRemoteImage::Fit::cover, new QLabel(QStringLiteral("No image")),
                                std::nullopt, QSize(40, 40));
        image.show();
        QTRY_VERIFY_WITH_TIMEOUT(!image.isLoading(), 10000);
        QVERIFY2(image.showsFallback(), path);
        QVERIFY2(!image.hasImage(), path);
    }
    // A failed load must leave no file behind, or a later run could read it as a good copy. The
    // check comes before the redirected load, which succeeds and may store one.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 0);
    // A redirect to another http address is followed.
    CachedRemoteImage redirected(&cache, host.url("/to-logo"), CachedRemoteImage::Fit::cover, new QLabel, std::nullopt, QSize(40, 40));
    QTRY_VERIFY_WITH_TIMEOUT(redirected.hasImage(), 10000);
}

void SharedWidgetsTest::submitButtonHasNoActionWhileLoadingOrDisabled() {
    int submits = 0;
    SubmitButton submit(QStringLiteral("Save"), [&] { ++submits; });
    submit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&submit));
    QCOMPARE(submit.buttonHeight(), 50);
    QCOMPARE(submit.cornerRadius(), 10.0);
    QCOMPARE(submit.horizontalInset(), 48);
    QTest::mouseClick(&submit, Qt::LeftButton);
    QCOMPARE(submits, 1);
    // Both states block the click, but they look different: while submitting, the button keeps its
    // normal look, and only the disabled form changes it.
    submit.setSubmitting(true);
    QVERIFY(!submit.isActionable());
    QVERIFY(!submit.showsDisabledLook());
    QTest::mouseClick(&submit, Qt::LeftButton);
    QCOMPARE(submits, 1);
    submit.setSubmitting(false);
    submit.setFormDisabled(true);
    QVERIFY(submit.showsDisabledLook());
    QTest::mouseClick(&submit, Qt::LeftButton);
    QCOMPARE(submits, 1);
    submit.setFormDisabled(false);
    submit.setFullWidth(true);
    QVERIFY(submit.expands());
    QCOMPARE(submit.horizontalInset(), 16);
    QTest::mouseClick(&submit, Qt::LeftButton);
    QCOMPARE(submits, 2);
}

void SharedWidgetsTest::actionDialogCancelConfirmAndOutsideClick() {
    QMainWindow window;
    window.resize(1000, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    int confirms = 0;
    // The QPointer turns null when the dialog is deleted, so !dialog shows that it is really gone
    // and not just hidden. QTRY_VERIFY runs the event loop while it waits for that.
    QPointer<ActionDialog> dialog = showActionDialog(new QLabel(QStringLiteral("Order #12 to Ann")), [&](ActionDialog*) { ++confirms; }, &window);
    QVERIFY(dialog);
    QCOMPARE(dialog->card()->width(), ActionDialog::kWidth);
    QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    QTRY_VERIFY(!dialog);
    QCOMPARE(confirms, 0);

    dialog = showActionDialog(new QLabel(QStringLiteral("Order #13")), [&](ActionDialog* d) {
        ++confirms;
        // Confirming does not close the dialog by itself; the callback gets the dialog so that it
        // can. The next callback leaves this out, and its dialog stays open.
        d->dismiss();
    }, &window);
    QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
    QCOMPARE(confirms, 1);
    QTRY_VERIFY(!dialog);

    dialog = showActionDialog(new QLabel(QStringLiteral("Order #14")), [&](ActionDialog*) { ++confirms; }, &window);
    QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
    QCOMPARE(confirms, 2);
    QVERIFY(dialog && dialog->isVisible());  // the action decides when it closes
    // The click goes to the dialog widget, which reaches beyond its card. A press near its corner
    // closes it and, like Cancel, leaves the confirm count alone.
    QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(10, 10));
    QTRY_VERIFY(!dialog);
    QCOMPARE(confirms, 2);
}

// Widgets need a QApplication, which this macro creates before running the slots. The moc include
// has to follow the class, as Q_OBJECT is used in a .cpp file.
QTEST_MAIN(SharedWidgetsTest)
#include "shared_widgets_test.moc"
