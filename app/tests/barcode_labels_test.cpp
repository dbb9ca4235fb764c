// Label layouts remembered in bMain, the label options dialog, and the label sheet PDF read back
// with pdfinfo, pdftoppm and zbarimg.
#include <QCheckBox>
#include <QDir>
#include <QToolButton>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "core/storage/box.h"
#include "core/errors/user_facing_error.h"
#include "screens/products/barcode_generate_dialog.h"
#include "screens/products/barcode_layout.h"
#include "screens/products/barcode_sheet_pdf.h"
#include "screens/products/label_sheet_export.h"

using namespace kelvora::app;

namespace {

// Runs a tool and answers its standard output; empty when it could not run.
QByteArray run(const QString& program, const QStringList& args) {
    // An empty answer covers both a tool that did not start and one still running after 60
    // seconds. The exit code and standard error are not looked at, so a tool that fails half way
    // still answers what it had printed. Leaving the function destroys the process object, which
    // kills a tool that is still running.
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000)) return {};
    return p.readAllStandardOutput();
}

// "164.409 x 93.5433 pts" as the size in points, rounded to hundredths.
QString sizeOf(const QString& line) {
    // The parts of the example are "164.409", "x", "93.5433" and "pts", so the sizes sit at 0 and
    // 2 and give "164.41 x 93.54". Anything after them, such as "(A4)", is ignored. A line with
    // fewer than three parts comes back unchanged, so a failed comparison shows what the tool
    // really printed.
    const QStringList parts = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() < 3) return line;
    return QString::number(parts[0].toDouble(), 'f', 2) + QStringLiteral(" x ") + QString::number(parts[2].toDouble(), 'f', 2);
}

// The key has to start the line and be followed directly by a colon, and the first such line wins.
// "Page size" therefore does not match a per-page line such as "Page    1 size:". A key that is
// not found gives an empty string.
QString pdfinfoLine(const QByteArray& info, const QString& key) {
    for (const QByteArray& line : info.split('\n'))
        if (line.startsWith(key.toLatin1() + ':')) return QString::fromUtf8(line.mid(key.size() + 1)).trimmed();
    return {};
}

// Builds a request from the default layout of the paper, not from a stored one. Items are numbered
// from "Product 1" with barcode "KLV-1000", so item n carries KLV-(999 + n), and a count of 0
// gives a request without items.
BarcodeSheetRequest requestOf(int count, BarcodePaperSize paper, const QString& storeName = QStringLiteral("Corner Shop")) {
    BarcodeSheetRequest r;
    const LabelSheetAssets assets = loadLabelSheetAssets();
    r.logoPng = assets.logoPng;
    r.regularFont = assets.regularFont;
    r.fallbackFont = assets.fallbackFont;
    r.storeName = storeName;
    r.layout = BarcodeSheetLayout::defaultsFor(paper);
    for (int i = 0; i < count; ++i)
        r.items.append({QStringLiteral("Product %1").arg(i + 1), QStringLiteral("KLV-%1").arg(1000 + i)});
    return r;
}

}  // namespace

// Each test runs between init and cleanup with its own temporary folder and its own box, so a
// layout saved by one test is not there for the next. The PDF tests write their files and page
// images into the same folder.
class BarcodeLabelsTest : public QObject {
    Q_OBJECT
  private slots:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        main_ = Box::open(dir_->path(), QStringLiteral("bMain"));
    }
    // The box goes first, because its file lies in the folder that the second reset deletes.
    void cleanup() {
        main_.reset();
        dir_.reset();
    }

    // Checks that one bad stored value costs only that value and leaves the good ones beside it in
    // force. The expected layouts list paper, page width, label width, height and gap, in
    // millimetres.
    void storedLayoutsFallBackValueByValue() {
        struct Case {
            BarcodePaperSize paper;
            QJsonObject stored;
            BarcodeSheetLayout expected;
        };
        // In the first case 150 is wider than the 80 mm roll, so the width falls back to 80 while
        // the height of 40 is kept. In the second a page of 30 falls back to 50, and the width is
        // accepted although it was stored as text.
        const QList<Case> cases{
            {BarcodePaperSize::roll80, {{"width", 150}, {"height", 40}}, {BarcodePaperSize::roll80, 80, 80, 40, 3}},
            {BarcodePaperSize::custom, {{"page", 30}, {"width", "45.5"}}, {BarcodePaperSize::custom, 50, 45.5, 30, 3}},
            // The label width's bound follows the custom page width read first.
            {BarcodePaperSize::custom, {{"page", 100}, {"width", 90}}, {BarcodePaperSize::custom, 100, 90, 30, 3}},
            {BarcodePaperSize::a4, {{"width", "x"}, {"gap", 21}, {"height", 19}}, BarcodeSheetLayout::defaultsFor(BarcodePaperSize::a4)},
            {BarcodePaperSize::a4, {{"width", 186}, {"gap", 0}}, {BarcodePaperSize::a4, 50, 186, 33, 0}},
        };
        for (const Case& c : cases) QCOMPARE(BarcodeSheetLayout::fromJson(c.paper, c.stored), c.expected);
    }

    void saveThenLayoutForRoundTripsInMainBox() {
        BarcodeLayoutDB db(*main_);
        QCOMPARE(db.lastPaper(), BarcodePaperSize::a4);
        const BarcodeSheetLayout custom{BarcodePaperSize::custom, 70, 60.5, 25, 1.5};
        const BarcodeSheetLayout a4{BarcodePaperSize::a4, 50, 50, 25, 4};
        // The order of the two saves matters: both layouts are kept side by side, but the paper
        // saved last is the one lastPaper answers, here custom.
        db.save(a4);
        db.save(custom);
        // Read back through a new box on the same file.
        main_.reset();
        main_ = Box::open(dir_->path(), QStringLiteral("bMain"));
        BarcodeLayoutDB again(*main_);
        QCOMPARE(again.layoutFor(BarcodePaperSize::custom), custom);
        QCOMPARE(again.layoutFor(BarcodePaperSize::a4), a4);
        QCOMPARE(again.layoutFor(BarcodePaperSize::roll58), BarcodeSheetLayout::defaultsFor(BarcodePaperSize::roll58));
        QCOMPARE(again.lastPaper(), BarcodePaperSize::custom);
        // The stored shape is checked by its key names too, since layouts already saved on a till
        // are found again only under these keys.
        const QJsonObject stored = main_->value(QStringLiteral("barcodeLabelLayout")).toObject();
        QCOMPARE(stored.value("paper").toString(), QStringLiteral("custom"));
        QCOMPARE(stored.value("layouts").toObject().value("custom").toObject().value("width").toDouble(), 60.5);

        // The same BarcodeLayoutDB object is asked again after the value is replaced, so this also
        // shows that it reads the box at each call and holds no copy. A value that is not a map
        // counts as nothing stored.
        main_->put(QStringLiteral("barcodeLabelLayout"), QStringLiteral("not a map"));
        QCOMPARE(again.layoutFor(BarcodePaperSize::custom), BarcodeSheetLayout::defaultsFor(BarcodePaperSize::custom));
        QCOMPARE(again.lastPaper(), BarcodePaperSize::a4);
    }

    void gridGeometryCountsLabelsPerPage() {
        struct Case {
            double width, height, gap;
            int rows, cols;
        };
        // Gaps lie only between labels. Three labels of 60 mm with two gaps of 2 mm take 184 mm,
        // and a fourth would need 246 mm, more than the 210 mm of A4. Downwards, seven of 33 mm
        // with six gaps take 243 mm; an eighth would need 278 mm, which fits the bare 297 mm sheet
        // but not the area left for labels.
        const QList<Case> cases{{60, 33, 2, 7, 3}, {186, 33, 2, 7, 1}, {60, 100, 0, 2, 3}, {40, 20, 0, 13, 4}};
        for (const Case& c : cases) {
            const auto g = BarcodeSheetGeometry::of({BarcodePaperSize::a4, 50, c.width, c.height, c.gap});
            QCOMPARE(g.rows, c.rows);
            QCOMPARE(g.cols, c.cols);
        }
        QCOMPARE(BarcodeSheetGeometry::of(BarcodeSheetLayout::defaultsFor(BarcodePaperSize::a4)).labelsPerPage(), 21);
        // A 58 mm roll with 40 mm labels: 9 mm at each side.
        const auto roll = BarcodeSheetGeometry::of({BarcodePaperSize::roll58, 58, 40, 30, 3});
        // The margin is turned into thousandths of a millimetre and rounded, (58 - 40) / 2 * 1000
        // = 9000, so that the comparison does not hang on the last digits of a floating-point
        // conversion through points.
        QCOMPARE(qRound((roll.pageWidthPt - roll.labelWidthPt) / 2 / kPointsPerMm * 1000), 9000);
    }

    void dialogCountsIncludedProductsAndChecksFields() {
        {
            // The first number is the count of products and the second how many of them have a
            // barcode already. With 3 and 0 nothing can be printed until the switch brings in the
            // products without one.
            BarcodeGenerateDialog dialog(3, 0, *main_);
            QCOMPARE(dialog.includedLine()->text(), QStringLiteral("0 of 3 products included"));
            QVERIFY(!dialog.generateButton()->isEnabled());
            QVERIFY(dialog.generateMissingSwitch());
            dialog.generateMissingSwitch()->setChecked(true);
            QCOMPARE(dialog.includedLine()->text(), QStringLiteral("3 of 3 products included"));
            QVERIFY(dialog.generateButton()->isEnabled());
        }
        {
            BarcodeGenerateDialog dialog(2, 2, *main_);
            // With no barcode missing there is nothing to switch, and the accessor answers null
            // instead of a disabled switch.
            QVERIFY(!dialog.generateMissingSwitch());
            dialog.choosePaper(BarcodePaperSize::custom);
            QCOMPARE(dialog.pageWidthField()->text(), QStringLiteral("50"));
            QVERIFY(dialog.generateButton()->isEnabled());
            // A page narrower than the label: the Width field is invalid, also while collapsed.
            dialog.pageWidthField()->setText(QStringLiteral("45"));
            QVERIFY(!dialog.stickerSizeToggle()->isChecked());
            QVERIFY(!dialog.errorOf(dialog.widthField())->isHidden() || !dialog.errorOf(dialog.widthField())->text().isEmpty());
            // The upper bound is the page width just typed, 45, and no longer 50, so changing one
            // field has to check the others again. The untouched label width is now too wide and
            // blocks the button.
            QCOMPARE(dialog.errorOf(dialog.widthField())->text(), QStringLiteral("40–45"));
            QVERIFY(!dialog.generateButton()->isEnabled());
            dialog.widthField()->setText(QStringLiteral("44.5"));
            QVERIFY(dialog.generateButton()->isEnabled());
            // A cleared field is an error and is not read as 0, although 0 is a valid gap.
            dialog.gapField()->clear();
            QCOMPARE(dialog.errorOf(dialog.gapField())->text(), QStringLiteral("0–20"));
            QVERIFY(!dialog.generateButton()->isEnabled());
            dialog.gapField()->setText(QStringLiteral("1"));
            // Submitting fills options and also stores the layout in the box, which is how the
            // dialog opened below knows it. The height of 30 in the result was never typed; it is
            // the default for custom paper.
            dialog.submit();
            QVERIFY(dialog.options().has_value());
            QCOMPARE(dialog.options()->layout, (BarcodeSheetLayout{BarcodePaperSize::custom, 45, 44.5, 30, 1}));
        }
        // The next dialog opens on the paper and layout just used.
        BarcodeGenerateDialog next(1, 1, *main_);
        QCOMPARE(next.paper(), BarcodePaperSize::custom);
        QCOMPARE(next.widthField()->text(), QStringLiteral("44.5"));
        // No A4 layout was saved in this test's box, so switching brings the default width of 60,
        // checked against A4 and not against the 45 mm custom page.
        next.choosePaper(BarcodePaperSize::a4);
        QCOMPARE(next.widthField()->text(), QStringLiteral("60"));
        QCOMPARE(next.errorOf(next.widthField())->text(), QString());
    }

    void a4SheetHasTwoPagesAndDecodableBarcodes() {
        if (QStandardPaths::findExecutable("pdfinfo").isEmpty() || QStandardPaths::findExecutable("zbarimg").isEmpty() ||
            QStandardPaths::findExecutable("pdftoppm").isEmpty())
            QSKIP("poppler-utils and zbar-tools are needed (scripts/setup.sh)");
        // One more item than the 21 labels that fit on a default A4 page, so that the last one has
        // to start a second page.
        const QByteArray pdf = buildBarcodeSheetPdf(requestOf(22, BarcodePaperSize::a4));
        const QString path = dir_->filePath("a4.pdf");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(pdf);
        f.close();
        const QByteArray info = run("pdfinfo", {path});
        QCOMPARE(pdfinfoLine(info, "Pages"), QStringLiteral("2"));
        QCOMPARE(pdfinfoLine(info, "Title"), QStringLiteral("Product barcodes"));
        // A4 is 210 by 297 mm, and a point is 1/72 inch: 210 / 25.4 * 72 = 595.28 and 297 / 25.4 *
        // 72 = 841.89.
        QCOMPARE(sizeOf(pdfinfoLine(info, "Page size")), QStringLiteral("595.28 x 841.89"));
        QVERIFY(pdfinfoLine(info, "Page size").endsWith("(A4)"));
        // Setting KEEP_LABEL_PDF to a file path keeps the sheet for looking at, as the temporary
        // folder is deleted after the test. QFile::copy does not overwrite, so an existing file at
        // that path stays as it was.
        if (qEnvironmentVariableIsSet("KEEP_LABEL_PDF")) QFile::copy(path, qEnvironmentVariable("KEEP_LABEL_PDF"));
        // Only the first page is drawn. The tool adds the page number to the given name itself, so
        // the image is looked up by pattern instead of by a fixed name.
        run("pdftoppm", {"-r", "300", "-f", "1", "-l", "1", "-png", path, dir_->filePath("page")});
        QStringList pngs = QDir(dir_->path()).entryList({"page*.png"});
        QCOMPARE(pngs.size(), 1);
        const QByteArray codes = run("zbarimg", {"-q", dir_->filePath(pngs.first())});
        const QList<QByteArray> lines = codes.trimmed().split('\n');
        QCOMPARE(lines.size(), 21);
        // The set drops duplicates, so 21 lines together with 21 distinct values show that no
        // label was printed twice in place of another.
        QSet<QByteArray> seen;
        for (const QByteArray& l : lines) {
            QVERIFY2(l.startsWith("CODE-128:KLV-"), l.constData());
            seen.insert(l);
        }
        QCOMPARE(seen.size(), 21);
        // Page one holds items 1 to 21, which are KLV-1000 to KLV-1020; KLV-1021 is on the second
        // page, whose text is read next.
        QVERIFY(seen.contains("CODE-128:KLV-1000") && seen.contains("CODE-128:KLV-1020"));
        const QByteArray text = run("pdftotext", {"-f", "2", "-l", "2", path, "-"});
        QVERIFY(text.contains("Product 22"));
        QVERIFY(text.contains("Corner Shop"));
    }

    // The label names extract as written: "Muffin" and "coffee" keep their "ff", an Arabic name
    // comes back as its letters.
    void labelNamesExtractAsWritten() {
        // The request is built as usual and only the names are replaced. The two Arabic words are
        // looked for one at a time, so the test does not depend on how the text tool orders or
        // spaces them.
        BarcodeSheetRequest request = requestOf(3, BarcodePaperSize::a4);
        request.items[0].name = QStringLiteral("Blueberry Muffin");
        request.items[1].name = QStringLiteral("Iced coffee");
        request.items[2].name = QStringLiteral("قهوة عربية");
        const QString path = dir_->filePath("names.pdf");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(buildBarcodeSheetPdf(request));
        f.close();
        const QString text = QString::fromUtf8(run("pdftotext", {path, "-"}));
        for (const QString& word : {QStringLiteral("Blueberry Muffin"), QStringLiteral("Iced coffee"), QStringLiteral("قهوة"),
                                    QStringLiteral("عربية"), QStringLiteral("Corner Shop")})
            QVERIFY2(text.contains(word), qPrintable(word + QStringLiteral(" missing from:\n") + text));
        QCOMPARE(pdfinfoLine(run("pdfinfo", {path}), "Pages"), QStringLiteral("1"));
    }

    void rollSheetHasOnePagePerItemOfExactSize() {
        if (QStandardPaths::findExecutable("pdfinfo").isEmpty()) QSKIP("poppler-utils is needed (scripts/setup.sh)");
        const QByteArray pdf = buildBarcodeSheetPdf(requestOf(3, BarcodePaperSize::roll58, QStringLiteral("  ")));
        const QString path = dir_->filePath("roll.pdf");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(pdf);
        f.close();
        // Given a page range, pdfinfo prints one size line per page with the page number padded,
        // as in "Page    1 size:". The blanks in the key below must match that padding.
        const QByteArray info = run("pdfinfo", {"-f", "1", "-l", "3", path});
        // One page per label: the roll is 58 mm wide, 58 / 25.4 * 72 = 164.41 points, and the
        // 93.54 points of height are 33 mm.
        QCOMPARE(pdfinfoLine(info, "Pages"), QStringLiteral("3"));
        for (int page = 1; page <= 3; ++page)
            QCOMPARE(sizeOf(pdfinfoLine(info, QStringLiteral("Page    %1 size").arg(page))), QStringLiteral("164.41 x 93.54"));
        const QByteArray text = run("pdftotext", {path, "-"});
        QVERIFY(text.contains("Product 3"));
        QVERIFY(!text.contains("Shop"));  // rolls have no footer
    }

    void a4FooterSaysShopWithoutAStoreNameAndRefusalsFailTheSheet() {
        if (QStandardPaths::findExecutable("pdftotext").isEmpty()) QSKIP("poppler-utils is needed (scripts/setup.sh)");
        const QString path = dir_->filePath("shop.pdf");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // A store name of nothing but blanks counts as no name, so the footer falls back to the
        // word "Shop".
        f.write(buildBarcodeSheetPdf(requestOf(1, BarcodePaperSize::a4, QStringLiteral("   "))));
        f.close();
        QVERIFY(run("pdftotext", {path, "-"}).contains("Shop"));

        BarcodeSheetRequest none = requestOf(0, BarcodePaperSize::a4);
        // QFAIL returns from the test, so the catch block is reached only when the sheet was
        // really refused. An exception of another type is not caught here and fails the test as
        // well.
        try {
            buildBarcodeSheetPdf(none);
            QFAIL("no items must fail");
        } catch (const UserFacingError& e) {
            QCOMPARE(e.message(), QStringLiteral("Select at least one product"));
        }
        // Valid by the 1-to-1000 ASCII test, but longer than the encoder takes: the encoder's
        // message fails the sheet instead of an empty label.
        BarcodeSheetRequest tooLong = requestOf(1, BarcodePaperSize::a4);
        tooLong.items.first().barcode = QString(400, QLatin1Char('7'));
        try {
            buildBarcodeSheetPdf(tooLong);
            QFAIL("an over-long barcode must fail");
        } catch (const UserFacingError& e) {
            QVERIFY2(e.message().contains("maximum"), qPrintable(e.message()));
        }
    }

  private:
    // Members are destroyed in reverse order, so the box would still go before its folder if
    // cleanup had not run.
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<Box> main_;
};

// The macro supplies main with a QApplication, which the dialog tests need. The moc file is
// included below because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_MAIN(BarcodeLabelsTest)
#include "barcode_labels_test.moc"
