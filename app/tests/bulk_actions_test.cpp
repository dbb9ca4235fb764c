// Bulk Actions over the real local server (behind the recording proxy): the filter table, the
// search's debounce, the header tick box, inline edits and their refusals, stock tracking for
// many products, and a label sheet for which the server assigns the missing barcodes.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "await_task.h"
#include "barcode_generator_fixtures.h"
#include "components/common/glossy_button.h"
#include "components/common/toast.h"
#include "screens/products/barcode_generate_dialog.h"
#include "screens/products/bulk_actions_dialog.h"
#include "screens/products/inline_edit_cell.h"
#include "services/pos_products.h"
#include "support/catalogue_rig.h"
#include "support/fake_platform.h"

using namespace kelvora::app;
using kelvora::app::test::awaitTask;
using kelvora::app::test::CatalogueRig;

namespace {

// Drives the bulk dialog through its real widgets against a seeded local server and checks the
// table, the toasts and the requests the proxy recorded. init() starts and seeds the rig, then
// waits for the dialog's loaded signal, so a test begins with rows in place; cleanup() takes
// things down in reverse order. Products are found by name through rowOf(), since filters and
// reloads can move them, and -1 means the name is not visible. edit() works the cell editor like a
// user, while toast() and putCount() report what the user saw and what was sent.
int rowOf(const BulkActionsDialog& d, const QString& name) {
    for (int r = 0; r < d.visibleCount(); ++r)
        if (d.visibleEntry(r).product.name == name) return r;
    return -1;
}

// Reads the display role, so the result is the wording drawn in the cell, such as "No barcode",
// and not the product's stored value. An invalid index gives an empty string.
QString cell(BulkActionsDialog& d, int row, int column) {
    return d.table()->model()->index(row, column).data().toString();
}

// Text that is not a JSON object gives an empty object, so a check that a field is absent proves
// nothing until another field has been found in it.
QJsonObject parse(const std::string& body) { return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object(); }

}  // namespace

// Qt Test calls init() and cleanup() around each test slot, so the edits of one test are gone with
// its server before the next one starts.
class BulkActionsTest : public QObject {
    Q_OBJECT
  private slots:
    void init() {
        rig_ = std::make_unique<CatalogueRig>();
        std::string why;
        QVERIFY2(rig_->start({}, &why), why.c_str());
        // Seeded before the dialog opens, so that its first load already finds the five products.
        QVERIFY(rig_->real.exec(test::kBarcodeSeed));
        window_ = std::make_unique<QWidget>();
        window_->resize(1400, 900);
        window_->show();
        CatalogueDeps deps = rig_->deps();
        // The fake stands in for the system's file picker; the save prompt is answered from the
        // queue in dialogs_.answers, with no window to click.
        deps.fileDialogs = &dialogs_;
        dialog_ = new BulkActionsDialog(deps, window_.get());
        // The spy is attached before open() so that the signal cannot slip by. wait() needs an
        // emission that comes after it is called, so the load has to finish from the event loop.
        QSignalSpy loaded(dialog_, &BulkActionsDialog::loaded);
        dialog_->open();
        QVERIFY(loaded.wait(10000));
    }
    void cleanup() {
        // The dialog is a child of window_, so it has to go first: the window would otherwise
        // destroy it and leave this delete with a dead pointer. The rig goes last because the
        // dialog's dependencies came from it.
        delete dialog_;
        window_.reset();
        rig_.reset();
    }

    // Checks the unfiltered rows first, then runs pairs of drop-down choices through the same
    // dialog, and resets both boxes before the closing checks.
    void filterTableShowsTheCatalogue() {
        BulkActionsDialog& d = *dialog_;
        QCOMPARE(d.width(), 1260);
        QCOMPARE(d.height(), 792);
        // Soap is the one that cannot be selected, because its barcode is invalid. Chips and
        // Candle have no barcode at all and still count, which gives four.
        QCOMPARE(d.countLine()->text(), QStringLiteral("5 products · 4 selectable"));
        struct Row {
            QString name, category, barcode, stock, qty;
        };
        // Coffee with 1 left reads as low while Soap with 5 does not. Untracked products show a
        // dash instead of a number.
        const QList<Row> rows{{"Tea", "Drinks", "TEA-001", "In stock", "10"},
                              {"Coffee", "Drinks", "COF-002", "Low stock", "1"},
                              {"Chips", "Uncategorized", "No barcode", "Untracked", "—"},
                              {"Soap", "Home", "Invalid barcode", "In stock", "5"},
                              {"Candle", "Home", "No barcode", "Untracked", "—"}};
        for (const Row& r : rows) {
            const int at = rowOf(d, r.name);
            QVERIFY2(at >= 0, qPrintable(r.name));
            QCOMPARE(cell(d, at, BulkActionsDialog::CategoryColumn), r.category);
            QCOMPARE(cell(d, at, BulkActionsDialog::BarcodeColumn), r.barcode);
            QCOMPARE(cell(d, at, BulkActionsDialog::StockColumn), r.stock);
            QCOMPARE(cell(d, at, BulkActionsDialog::QtyColumn), r.qty);
        }
        struct Filter {
            int category;  // index in the drop-down
            // Also an index: the cases below use 0 for no restriction, 1 for in stock, 2 for low
            // stock and 4 for untracked. Index 3 matches nothing in this seed.
            int stock;
            QStringList visible;
        };
        // Coffee is missing from the in-stock case, so low stock is a group of its own and not a
        // part of "in stock". The empty case is there to bring up the empty label.
        const QList<Filter> filters{{0, 1, {"Tea", "Soap"}},  {0, 2, {"Coffee"}},          {0, 3, {}},
                                    {0, 4, {"Chips", "Candle"}}, {2, 0, {"Soap", "Candle"}}, {1, 2, {"Coffee"}}};
        for (const Filter& f : filters) {
            d.categoryBox()->setCurrentIndex(f.category);
            d.stockBox()->setCurrentIndex(f.stock);
            QStringList names;
            for (int r = 0; r < d.visibleCount(); ++r) names << d.visibleEntry(r).product.name;
            // Whole lists are compared, so the order of the rows is checked along with their
            // names. There is no wait here: the drop-downs filter at once, unlike the search
            // field.
            QCOMPARE(names, f.visible);
            // isHidden() reports the label's own setting, so the result does not depend on whether
            // its parents are on screen.
            QCOMPARE(!d.emptyLabel()->isHidden(), f.visible.isEmpty());
        }
        d.categoryBox()->setCurrentIndex(0);
        d.stockBox()->setCurrentIndex(0);
        QVERIFY(d.emptyLabel()->isHidden());
        // Without the bulk edit switch nothing is editable, and generating needs a selection.
        QVERIFY(!(d.table()->model()->flags(d.table()->model()->index(0, 1)) & Qt::ItemIsEditable));
        QVERIFY(!d.generateButton()->isEnabled());
    }

    void searchFiltersTwoHundredTwentyMsAfterTheLastKey() {
        BulkActionsDialog& d = *dialog_;
        QTest::keyClicks(d.searchField(), QStringLiteral("t"));
        // 150 ms is shorter than the 220 ms wait, so the "t" must not have filtered anything yet.
        QTest::qWait(150);
        QCOMPARE(d.visibleCount(), 5);
        QTest::keyClicks(d.searchField(), QStringLiteral("e"));
        // About 300 ms have now passed since the "t". A timer that ran from the first key would
        // have filtered by this point.
        QTest::qWait(150);
        QCOMPARE(d.visibleCount(), 5);  // the second key restarted the wait
        QTRY_COMPARE_WITH_TIMEOUT(d.visibleCount(), 1, 1000);
        QCOMPARE(d.visibleEntry(0).product.name, QStringLiteral("Tea"));
        d.searchField()->setText(QStringLiteral("  COF-0 "));  // barcodes too, any case, trimmed
        // The row still shows Tea until the wait has run out, so the comparison is retried.
        QTRY_COMPARE(d.visibleEntry(0).product.name, QStringLiteral("Coffee"));
        QCOMPARE(d.visibleCount(), 1);
    }

    void headerTickActsOnVisibleSelectableRowsOnly() {
        BulkActionsDialog& d = *dialog_;
        d.categoryBox()->setCurrentIndex(1);  // Drinks
        QCOMPARE(d.headerTick()->checkState(), Qt::Unchecked);
        d.headerTick()->click();
        QCOMPARE(d.selectedCount(), 2);
        // Both visible drinks are ticked, which is enough for a full tick although other products
        // are not selected.
        QCOMPARE(d.headerTick()->checkState(), Qt::Checked);
        d.categoryBox()->setCurrentIndex(2);  // Home: Soap (invalid barcode) and Candle
        // Candle can still be selected, so the box stays usable even though Soap cannot be.
        QVERIFY(d.headerTick()->isEnabled());
        // Two drinks are selected at this moment, but they are filtered out, and the box describes
        // the visible rows.
        QCOMPARE(d.headerTick()->checkState(), Qt::Unchecked);
        const int soap = rowOf(d, "Soap");
        QVERIFY(!(d.table()->model()->flags(d.table()->model()->index(soap, 0)) & Qt::ItemIsUserCheckable));
        // Writes to the model directly, past the missing checkable flag: the model itself has to
        // refuse the tick, and the count below stays at 2.
        d.table()->model()->setData(d.table()->model()->index(soap, 0), Qt::Checked, Qt::CheckStateRole);
        QCOMPARE(d.selectedCount(), 2);
        d.headerTick()->click();
        QCOMPARE(d.selectedCount(), 3);  // Candle joins; the hidden drinks stay
        QCOMPARE(d.selectedLine()->text(), QStringLiteral("3 selected"));
        // The visible selectable rows are all ticked now, so this click clears them. Candle leaves
        // and the count goes from 3 back to 2, with the hidden drinks untouched.
        d.headerTick()->click();
        QCOMPARE(d.selectedCount(), 2);
        d.categoryBox()->setCurrentIndex(0);
        // With the filter gone, two of the four selectable rows are ticked, hence the partial
        // state.
        QCOMPARE(d.headerTick()->checkState(), Qt::PartiallyChecked);
        QVERIFY(d.generateButton()->isEnabled());
        QVERIFY(!d.clearSelectionButton()->isHidden());
        d.clearSelectionButton()->click();
        QCOMPARE(d.selectedCount(), 0);
    }

    void inlineEditsValidateSaveAndKeepTheServersStock() {
        BulkActionsDialog& d = *dialog_;
        QVERIFY(d.mayEdit());
        d.bulkEditSwitch()->click();
        QVERIFY(d.bulkEdit());
        QVERIFY(!d.stockTrackingButton()->isHidden());

        // Two units of Tea are sold elsewhere after the dialog loaded.
        QVERIFY(rig_->real.exec("UPDATE inventories SET stock = 8 WHERE id = 'i-tea';"));
        // Marks a place in the proxy's log. putCount(before) then counts just the requests made
        // from here on.
        const size_t before = rig_->proxy->seen().size();
        QCOMPARE(edit(d, "Tea", BulkActionsDialog::NameColumn, "  Tea "), true);  // unchanged: nothing sent
        QCOMPARE(putCount(before), 0);
        QCOMPARE(edit(d, "Tea", BulkActionsDialog::NameColumn, "   "), false);
        QCOMPARE(toast(), QStringLiteral("Product name cannot be empty"));
        QCOMPARE(edit(d, "Tea", BulkActionsDialog::NameColumn, "Green Tea"), true);
        QCOMPARE(toast(), QStringLiteral("Name updated · Green Tea"));
        // The space after the id ends the path in the request line, so a longer id that starts
        // with "p-tea" cannot match.
        const QJsonObject body = parse(rig_->lastBody("PUT /v1/products/p-tea "));
        // This check comes first because it shows that a real body was found, which gives the next
        // one its meaning.
        QCOMPARE(body.value("name").toString(), QStringLiteral("Green Tea"));
        // The dialog loaded Tea with 10 in stock and the server now holds 8. Sending the loaded
        // figure along with the name would undo the two sales.
        QVERIFY(!body.contains("stock"));
        PosProducts client(*rig_->server);
        // Reads the product back from the server, so the name and the stock are not taken from the
        // dialog's own copy.
        const auto fresh = awaitTask(client.getProduct(QStringLiteral("p-tea")));
        QVERIFY(fresh.has_value());
        QCOMPARE(fresh->name, QStringLiteral("Green Tea"));
        QCOMPARE(fresh->resolvedStockQuantity(), 8);

        // Barcodes: a duplicate is refused before sending; a case-only difference is accepted.
        const int puts = putCount(before);
        QCOMPARE(edit(d, "Coffee", BulkActionsDialog::BarcodeColumn, "TEA-001"), false);
        // The message uses the new name, so the duplicate check works on the rows as they stand
        // after the rename.
        QCOMPARE(toast(), QStringLiteral("Barcode already used by Green Tea"));
        QCOMPARE(edit(d, "Coffee", BulkActionsDialog::BarcodeColumn, "CAFÉ"), false);
        QCOMPARE(toast(), QStringLiteral("Barcode contains unsupported characters"));
        // Both refusals were decided in the dialog: the number of PUT requests has not moved.
        QCOMPARE(putCount(before), puts);
        QCOMPARE(edit(d, "Coffee", BulkActionsDialog::BarcodeColumn, "tea-001"), true);
        QCOMPARE(toast(), QStringLiteral("Barcode updated · Coffee"));

        // An invalid barcode cannot be ticked until it is fixed inline.
        const int soap = rowOf(d, "Soap");
        // In bulk edit mode the cell shows the stored text so that it can be corrected. Outside
        // it, the same cell reads "Invalid barcode".
        QCOMPARE(cell(d, soap, BulkActionsDialog::BarcodeColumn), QStringLiteral("SÄPE-9"));
        QCOMPARE(d.table()->model()->index(soap, 3).data(Qt::ForegroundRole).value<QColor>(), QColor(0xD3, 0x2F, 0x2F));
        d.setSelected(soap, true);
        QCOMPARE(d.selectedCount(), 0);
        QCOMPARE(edit(d, "Soap", BulkActionsDialog::BarcodeColumn, "SOAP-9"), true);
        // The row is looked up again because the save may have replaced or moved the entry.
        d.setSelected(rowOf(d, "Soap"), true);
        QCOMPARE(d.selectedCount(), 1);
        // The corrected barcode makes Soap selectable, so 4 becomes 5.
        QCOMPARE(d.countLine()->text(), QStringLiteral("5 products · 5 selectable"));

        // The server refuses a second "Green Tea" in the same category: the old text comes back.
        QCOMPARE(edit(d, "Coffee", BulkActionsDialog::NameColumn, "Green Tea"), false);
        QCOMPARE(toast(), QStringLiteral("Could not save Coffee"));
        QCOMPARE(cell(d, rowOf(d, "Coffee"), BulkActionsDialog::NameColumn), QStringLiteral("Coffee"));
    }

    void stockTrackingForManyProducts() {
        BulkActionsDialog& d = *dialog_;
        d.bulkEditSwitch()->click();
        d.setSelected(rowOf(d, "Tea"), true);
        d.setSelected(rowOf(d, "Coffee"), true);
        const size_t before = rig_->proxy->seen().size();
        // Tea and Coffee are both tracked in the seed, so there is nothing to change. The equal
        // log size below proves that no request went out.
        awaitTask(d.setStockTracking(QStringLiteral("track")));
        QCOMPARE(toast(), QStringLiteral("Selected products already use this setting"));
        QCOMPARE(rig_->proxy->seen().size(), before);
        awaitTask(d.setStockTracking(QStringLiteral("ignore")));
        QCOMPARE(toast(), QStringLiteral("Stock tracking updated for 2 products"));
        const QJsonObject body = parse(rig_->lastBody("POST /v1/products/bulk/inventory-mode "));
        QCOMPARE(body.value("inventoryMode").toString(), QStringLiteral("ignore"));
        // One request carries both ids, in the order of the table's rows.
        QCOMPARE(body.value("productIds").toArray(), (QJsonArray{"p-tea", "p-coffee"}));
        QCOMPARE(cell(d, rowOf(d, "Tea"), BulkActionsDialog::StockColumn), QStringLiteral("Untracked"));
        QCOMPARE(d.selectedCount(), 2);  // the replaced products stay selected
    }

    void labelSheetWithServerAssignedBarcodes() {
        BulkActionsDialog& d = *dialog_;
        // Tea alone has a barcode among these three, which is why the options dialog first says 1
        // of 3. Chips and Candle need one from the server.
        for (const char* name : {"Tea", "Chips", "Candle"}) d.setSelected(rowOf(d, name), true);
        QTemporaryDir out;
        // Queued before the click, since the prompt takes its answer during the export. The name
        // has no extension, and the file is expected as labels.pdf further down.
        dialogs_.answers.push_back(out.filePath("labels"));
        QSignalSpy loaded(&d, &BulkActionsDialog::loaded);
        d.generateButton()->click();
        BarcodeGenerateDialog* options = nullptr;
        QTRY_VERIFY((options = d.findChild<BarcodeGenerateDialog*>()));
        QCOMPARE(options->includedLine()->text(), QStringLiteral("1 of 3 products included"));
        // The export counts as running while its options are still being chosen.
        QVERIFY(d.isExporting());
        options->generateMissingSwitch()->setChecked(true);
        options->generateButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(toast(), QStringLiteral("Barcode PDF saved · 2 new barcodes"), 20000);
        // dialogs_ is not cleared between tests, so the last request is the one that belongs to
        // this export.
        QCOMPARE(dialogs_.requests.last().title, QStringLiteral("Save barcode labels"));
        QVERIFY(dialogs_.requests.last().suggestedName.startsWith(QStringLiteral("barcodes_a4_")));
        QVERIFY(QFile::exists(out.filePath("labels.pdf")));
        QTRY_COMPARE(loaded.count(), 1);  // loaded again: the new barcodes show, the selection is empty
        QCOMPARE(d.selectedCount(), 0);
        // The assigned code is not known in advance, so the check is that the placeholder wording
        // has gone.
        QVERIFY(!cell(d, rowOf(d, "Chips"), BulkActionsDialog::BarcodeColumn).startsWith(QStringLiteral("No barcode")));
        QVERIFY(!d.isExporting());
    }

  private:
    QString toast() const { return ToastHost::of(dialog_->window())->currentMessage(); }

    // Counts product updates from the given log position on. A position at the end of the log
    // gives 0.
    int putCount(size_t from) const {
        int n = 0;
        // Works on a copy of the log, so requests that arrive meanwhile cannot disturb the loop.
        const auto seen = rig_->proxy->seen();
        for (size_t i = from; i < seen.size(); ++i)
            if (seen[i].requestLine.rfind("PUT /v1/products/", 0) == 0) ++n;
        return n;
    }

    // Opens the cell's editor, types the text, presses Enter and waits for the commit; true when
    // the cell kept its text (a success, or an unchanged value).
    bool edit(BulkActionsDialog& d, const char* product, int column, const QString& text) {
        // A product that is filtered out gives false, the same result as a refused edit, so the
        // caller has to make the row visible first.
        const int row = rowOf(d, QString::fromUtf8(product));
        if (row < 0) return false;
        const QModelIndex index = d.table()->model()->index(row, column);
        d.table()->edit(index);
        InlineEditCell* editor = nullptr;
        // Closed editors can remain as children for a while, so the visible one is taken.
        for (InlineEditCell* c : d.table()->findChildren<InlineEditCell*>())
            if (c->isVisible()) editor = c;
        if (!editor) return false;
        // Attached before Enter is pressed, because a commit that sends nothing may be reported
        // during the key press itself.
        QSignalSpy committed(editor, &InlineEditCell::committed);
        editor->field()->setText(text);
        QTest::keyClick(editor->field(), Qt::Key_Return);
        // The list is looked at first: wait() reacts to new emissions and would time out on one
        // that has already happened.
        if (committed.isEmpty() && !committed.wait(10000)) return false;
        const bool ok = committed.first().first().toBool();
        QTest::qWait(10);  // the cell closes; the row shows the product as it stands
        return ok;
    }

    std::unique_ptr<CatalogueRig> rig_;
    std::unique_ptr<QWidget> window_;
    // Owned by window_ as its child and deleted by hand in cleanup().
    BulkActionsDialog* dialog_ = nullptr;
    // Lives as long as the test object, so the pointer given to the dialog stays valid; its
    // answers and requests carry over from test to test.
    kelvora::app::testing::FakeFileDialogs dialogs_;
};

QTEST_MAIN(BulkActionsTest)
#include "bulk_actions_test.moc"
