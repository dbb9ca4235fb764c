// The receipt encoder's byte output, checked against hand-computed byte tables.
#include <QImage>
#include <QTest>

#include "core/formats/escpos_encoder.h"

using namespace kelvora::app;

namespace {

// Bytes written as a table: hex pairs and "quoted text", e.g. bytes({"1B 61 01", "\"Hi\"", "0A"}).
QByteArray bytes(std::initializer_list<const char*> parts) {
    QByteArray out;
    for (const char* part : parts) {
        const QByteArray p(part);
        if (p.startsWith('"')) {
            out += p.mid(1, p.size() - 2);
        } else {
            out += QByteArray::fromHex(QByteArray(p).replace(' ', ""));
        }
    }
    return out;
}

EscPosEncoder encoderFor(PaperSize paper) {
    EncoderSetup setup;
    setup.paper = paper;
    return EscPosEncoder(setup);
}

}  // namespace

class EscPosEncoderTest : public QObject {
    Q_OBJECT

private slots:
    void paperSizesGiveWidthAndCharacters_data();
    void paperSizesGiveWidthAndCharacters();
    void styleBytesOnlyOnChange();
    void centredLines();
    void fourColumnRowWrapsTheNameInItsColumn();
    void code39BarcodeAndRefusedValues();
    void imageBandsAndScaling();
    void feedCutAndDrawerPulse();
    void textCannotCarryPrinterCommands();
    void latin1SubstitutionsAndUnknownCharacters();
    void codePageOnlyWhenAskedFor();
    void initStartsFromThePowerOnState();
    void windows1252Marks();
    void unbrokenFiguresNeverSplit_data();
    void unbrokenFiguresNeverSplit();
    void textTheTableLacksPrintsAsAPicture();
};

void EscPosEncoderTest::paperSizesGiveWidthAndCharacters_data() {
    QTest::addColumn<int>("paper");
    QTest::addColumn<int>("dots");
    QTest::addColumn<int>("characters");
    QTest::newRow("58mm") << int(PaperSize::Mm58) << 384 << 32;
    QTest::newRow("72mm") << int(PaperSize::Mm72) << 512 << 42;
    QTest::newRow("80mm") << int(PaperSize::Mm80) << 576 << 48;
}

void EscPosEncoderTest::paperSizesGiveWidthAndCharacters() {
    QFETCH(int, paper);
    QFETCH(int, dots);
    QFETCH(int, characters);
    EscPosEncoder encoder = encoderFor(PaperSize(paper));
    QCOMPARE(encoder.printableDots(), dots);
    QCOMPARE(encoder.charactersPerLine(), characters);
    // The rule is as long as a line holds characters.
    QCOMPARE(encoder.hr(), QByteArray(characters, '-') + '\n');
}

void EscPosEncoderTest::styleBytesOnlyOnChange() {
    EscPosEncoder e;
    QCOMPARE(e.text(QStringLiteral("A")), bytes({"\"A\"", "0A"}));
    PrintStyle bold;
    bold.bold = true;
    QCOMPARE(e.text(QStringLiteral("B"), bold), bytes({"1B 45 01", "\"B\"", "0A"}));
    QCOMPARE(e.text(QStringLiteral("C"), bold), bytes({"\"C\"", "0A"}));
    QCOMPARE(e.text(QStringLiteral("D")), bytes({"1B 45 00", "\"D\"", "0A"}));
    PrintStyle big;
    big.align = TextAlign::Center;
    big.underline = true;
    big.width = 2;
    big.height = 2;
    QCOMPARE(e.text(QStringLiteral("E"), big), bytes({"1B 61 01", "1B 2D 01", "1D 21 11", "\"E\"", "0A"}));
    // The rule goes back to the normal size but keeps the alignment.
    QCOMPARE(e.hr(), bytes({"1B 2D 00", "1D 21 00"}) + QByteArray(42, '-') + '\n');
    QCOMPARE(e.emptyLines(2), bytes({"0A 0A"}));
}

void EscPosEncoderTest::centredLines() {
    // 58 mm: the text column runs from dot 32 to 384, 347 usable dots; "Hi" is 24 dots wide.
    EscPosEncoder narrow = encoderFor(PaperSize::Mm58);
    QCOMPARE(narrow.centerText(QStringLiteral("Hi")), bytes({"1B 24 C1 00", "\"Hi\"", "0A"}));

    // 72 mm: from dot 43 (round 42.67) to 512, 464 usable; "DINE-IN" is 84 dots: 43 + 190 = 233.
    // A centred text line before it leaves the printer centred, so the row first goes left.
    EscPosEncoder e;
    PrintStyle centred;
    centred.align = TextAlign::Center;
    QCOMPARE(e.text(QStringLiteral("x"), centred), bytes({"1B 61 01", "\"x\"", "0A"}));
    QCOMPARE(e.centerText(QStringLiteral("DINE-IN"), true, true),
             bytes({"1B 61 00", "1B 45 01", "1B 2D 01", "1B 24 E9 00", "\"DINE-IN\"", "0A"}));
    // Double width halves what fits and doubles the text's dots: 168 → 43 + 148 = 191.
    QCOMPARE(e.centerText(QStringLiteral("DINE-IN"), true, true, 2, 2),
             bytes({"1D 21 11", "1B 24 BF 00", "\"DINE-IN\"", "0A"}));
}

void EscPosEncoderTest::fourColumnRowWrapsTheNameInItsColumn() {
    // 72 mm, units 7|2|1|2: columns start at dots 0, 299, 384, 427 and hold 24, 6, 3, 6
    // characters. The 35-character name wraps after "Plate"; the total is right-aligned
    // (427 + 80 − 24 = 483).
    EscPosEncoder e;
    const QByteArray out = e.row({{QStringLiteral("Chicken Shawarma Plate Extra Garlic"), 7},
                                  {QStringLiteral("12.5"), 2},
                                  {QStringLiteral("2"), 1},
                                  {QStringLiteral("25"), 2, TextAlign::Right}});
    QCOMPARE(out, bytes({"1B 24 00 00", "\"Chicken Shawarma Plate\"", "1B 24 2B 01", "\"12.5\"", "1B 24 80 01", "\"2\"",
                         "1B 24 E3 01", "\"25\"", "0A",  //
                         "1B 24 00 00", "\"Extra Garlic\"", "0A"}));

    // A word longer than its column is cut inside the column.
    EscPosEncoder narrow = encoderFor(PaperSize::Mm58);  // 6-unit columns: 192 dots, 15 characters
    QCOMPARE(narrow.row({{QStringLiteral("ABCDEFGHIJKLMNOPQR"), 6}, {QStringLiteral("ok"), 6, TextAlign::Right}}),
             bytes({"1B 24 00 00", "\"ABCDEFGHIJKLMNO\"", "1B 24 63 01", "\"ok\"", "0A",  //
                    "1B 24 00 00", "\"PQR\"", "0A"}));

    QVERIFY_THROWS_EXCEPTION(EncoderError, e.row({{QStringLiteral("a"), 8}, {QStringLiteral("b"), 5}}));
    QVERIFY_THROWS_EXCEPTION(EncoderError, e.row({{QStringLiteral("a"), 0}}));
}

void EscPosEncoderTest::code39BarcodeAndRefusedValues() {
    EscPosEncoder e;
    QCOMPARE(e.barcode39(QStringLiteral("ORD 7/B")), bytes({"1B 61 01", "1D 48 02", "1D 6B 04", "\"ORD 7/B\"", "00"}));
    // Already centred: no alignment byte again.
    QCOMPARE(e.barcode39(QStringLiteral("INV-12")), bytes({"1D 48 02", "1D 6B 04", "\"INV-12\"", "00"}));
    for (const char* refused : {"A#1", "inv-12", "", "A_B"}) {
        QVERIFY_THROWS_EXCEPTION(EncoderError, e.barcode39(QString::fromLatin1(refused)));
    }
}

void EscPosEncoderTest::imageBandsAndScaling() {
    // 512 × 26: two bands. Only the top-left pixel and the last row's first pixel are dark.
    QImage picture(512, 26, QImage::Format_RGB32);
    picture.fill(Qt::white);
    picture.setPixel(0, 0, qRgb(0, 0, 0));
    picture.setPixel(0, 25, qRgb(40, 40, 40));
    EscPosEncoder e;
    const QByteArray out = e.image(picture);
    const QByteArray header = bytes({"1B 2A 21 00 02"});
    QByteArray firstBand(512 * 3, '\0');
    firstBand[0] = char(0x80);
    QByteArray secondBand(512 * 3, '\0');
    secondBand[0] = char(0x40);  // row 25 is the second row of the band
    QCOMPARE(out, bytes({"1B 61 01", "1B 33 00"}) + header + firstBand + '\n' + header + secondBand + '\n' +
                      bytes({"1B 32"}));

    // Wider than the paper: scaled down to the 384 dots of 58 mm (0x0180).
    QImage wide(600, 24, QImage::Format_ARGB32);
    wide.fill(Qt::black);
    EscPosEncoder narrow = encoderFor(PaperSize::Mm58);
    const QByteArray scaled = narrow.image(wide);
    QVERIFY(scaled.startsWith(bytes({"1B 61 01", "1B 33 00", "1B 2A 21 80 01"})));
    QCOMPARE(scaled.size(), 3 + 3 + 5 + 384 * 3 + 1 + 2);

    // Transparent pixels print blank.
    QImage clear(8, 8, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    EscPosEncoder fresh;
    const QByteArray blank = fresh.image(clear);
    QCOMPARE(blank.mid(11, 24), QByteArray(24, '\0'));
}

void EscPosEncoderTest::feedCutAndDrawerPulse() {
    for (PaperSize paper : {PaperSize::Mm58, PaperSize::Mm72, PaperSize::Mm80}) {
        EscPosEncoder e = encoderFor(paper);
        QCOMPARE(e.feed(3), bytes({"1B 64 03"}));
        QCOMPARE(e.cut(), bytes({"0A 0A 0A 0A 0A", "1D 56 30"}));
        QCOMPARE(e.drawerPulse(), bytes({"1B 70 30 33 30"}));
    }
}

void EscPosEncoderTest::textCannotCarryPrinterCommands() {
    EscPosEncoder e;
    const QString name = QStringLiteral("Tea") + QChar(0x1B) + QStringLiteral("p030") + QChar(0x7F) +
                         QChar(0x07) + QStringLiteral("\nLatte\tHot\r");
    const QByteArray line = e.text(name);
    QCOMPARE(line, bytes({"\"Teap030 Latte Hot \"", "0A"}));
    const QByteArray row = e.row({{name, 12}});
    QVERIFY(!row.contains(bytes({"1B 70"})));
    QVERIFY(!row.contains('\x7f'));
    QCOMPARE(row.count('\n'), 1);
}

void EscPosEncoderTest::latin1SubstitutionsAndUnknownCharacters() {
    QCOMPARE(EscPosEncoder::printableText(QStringLiteral("Tea • ’s شاي")), QByteArray("Tea . 's ???"));
    QCOMPARE(EscPosEncoder::printableText(QStringLiteral("a´b»c") + QChar(0x00A0) + QStringLiteral("d")),
             QByteArray("a'b\"c d"));
    // Latin-1 letters stay single bytes; a character outside the BMP is one "?".
    QCOMPARE(EscPosEncoder::printableText(QStringLiteral("Café Ø ") + QString::fromUcs4(U"\U0001F600")),
             QByteArray("Caf\xE9 \xD8 ?"));
}

void EscPosEncoderTest::codePageOnlyWhenAskedFor() {
    EscPosEncoder plain;
    QVERIFY(!plain.text(QStringLiteral("x")).contains(bytes({"1B 74"})));
    EncoderSetup setup;
    setup.codePage = 16;
    EscPosEncoder withPage(setup);
    QCOMPARE(withPage.text(QStringLiteral("x")), bytes({"1B 74 10", "\"x\"", "0A"}));
    QCOMPARE(withPage.text(QStringLiteral("y")), bytes({"\"y\"", "0A"}));
}

void EscPosEncoderTest::initStartsFromThePowerOnState() {
    EncoderSetup setup;
    setup.codePage = kCodePageWpc1252;
    EscPosEncoder e(setup);
    QCOMPARE(e.init(), bytes({"1B 40", "1B 74 10"}));
    // After init the printer is left aligned and plain: nothing is sent for those.
    QCOMPARE(e.text(QStringLiteral("x")), bytes({"\"x\"", "0A"}));
    PrintStyle centred;
    centred.align = TextAlign::Center;
    e.text(QStringLiteral("y"), centred);
    // A second job on the same encoder starts over: the alignment is sent again.
    QByteArray again = e.init();
    again += e.text(QStringLiteral("z"), centred);
    QCOMPARE(again, bytes({"1B 40", "1B 74 10", "1B 61 01", "\"z\"", "0A"}));
    EscPosEncoder plain;
    QCOMPARE(plain.init(), bytes({"1B 40"}));
}

void EscPosEncoderTest::windows1252Marks() {
    QCOMPARE(EscPosEncoder::printableText(QStringLiteral("5\u20ac \u2014 \u201cok\u201d \u2026")),
             bytes({"35 80 20 97 20 93", "\"ok\"", "94 20 85"}));
    // C1 control codes never reach the printer.
    QCOMPARE(EscPosEncoder::printableText(QStringLiteral("a") + QChar(0x9B) + QStringLiteral("b")), QByteArray("ab"));
    QVERIFY(EscPosEncoder::carries(QStringLiteral("Zo\u00eb Bront\u00eb \u2014 Caf\u00e9")));
    QVERIFY(!EscPosEncoder::carries(QStringLiteral("Tea \u0634\u0627\u064a")));
}

void EscPosEncoderTest::unbrokenFiguresNeverSplit_data() {
    QTest::addColumn<int>("paper");
    QTest::addColumn<QString>("amount");
    QTest::addColumn<bool>("oneLine");
    // A 5-unit column holds 12 characters at 58 mm, 17 at 72 mm, 19 at 80 mm.
    QTest::newRow("58mm fits") << int(PaperSize::Mm58) << "1234.50 AED" << true;
    QTest::newRow("58mm too long") << int(PaperSize::Mm58) << "123456.50 AED" << false;
    QTest::newRow("72mm fits") << int(PaperSize::Mm72) << "123456.50 AED" << true;
    QTest::newRow("80mm too long") << int(PaperSize::Mm80) << "12345678901234.50 AED" << false;
}

void EscPosEncoderTest::unbrokenFiguresNeverSplit() {
    QFETCH(int, paper);
    QFETCH(QString, amount);
    QFETCH(bool, oneLine);
    EscPosEncoder e = encoderFor(PaperSize(paper));
    const QList<RowColumn> columns = {RowColumn{QStringLiteral("Total Sales"), 7},
                                      RowColumn{amount, 5, TextAlign::Right, false, false, 1, 1, true}};
    QCOMPARE(e.fits(columns), oneLine);
    const QByteArray out = e.row(columns);
    QVERIFY(out.contains(amount.toLatin1()));  // whole, on one line
    QCOMPARE(out.count('\n'), oneLine ? 1 : 2);
    if (!oneLine) {
        // Under its label, ending at the right edge.
        const int dots = e.printableDots() - 5 - int(amount.size()) * 12;
        QVERIFY(out.contains(QByteArray("\x1b$", 2) + char(dots & 0xFF) + char(dots >> 8) + amount.toLatin1() + '\n'));
    }
}

void EscPosEncoderTest::textTheTableLacksPrintsAsAPicture() {
    EscPosEncoder e = encoderFor(PaperSize::Mm58);
    const QByteArray line = e.text(QStringLiteral("Customer: \u0644\u064a\u0644\u0649"));
    QVERIFY(line.startsWith(bytes({"1B 61 01", "1B 33 00", "1B 2A 21 80 01"})));  // one band as wide as the paper
    QVERIFY(!line.contains('?'));
    int dark = 0;
    for (char c : line.mid(11, 384 * 3)) dark += c != 0;
    QVERIFY(dark > 20);
    // The next text line sends its alignment again, after the picture's centring.
    QVERIFY(e.text(QStringLiteral("x")).startsWith(bytes({"1B 61 00"})));
    const QByteArray row = e.row({RowColumn{QStringLiteral("\u0634\u0627\u064a"), 8}, RowColumn{QStringLiteral("12.5"), 4, TextAlign::Right}});
    QVERIFY(row.contains(bytes({"1B 2A 21 80 01"})));
    QVERIFY(!row.contains("12.5"));  // the whole row is the picture
}

QTEST_MAIN(EscPosEncoderTest)
#include "escpos_encoder_test.moc"
