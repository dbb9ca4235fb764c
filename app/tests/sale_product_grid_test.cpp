// The sale screen's product grid over a catalogue long enough to be searched on the work pool,
// served by the real local server: "All" shows every product at once and a card far down, once
// scrolled to, adds its product; typing a search quickly ends showing the last key's products
// (the earlier keys' results are never shown) while the grid stays the one of the last result;
// Enter right after a typed name takes its one product once the search is worked out; the
// classic layout's picker searches so too.
#include <QAbstractItemModel>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

#include "components/widgets/product_images.h"
#include "components/widgets/remote_image.h"
#include "screens/billing/barcode_scanner.h"
#include "screens/billing/billing.h"
#include "screens/billing/cafeteria/cafeteria_product_area.h"
#include "screens/billing/classic/classic_products.h"
#include "screens/billing/retail/retail_product_area.h"
#include "services/pos_tables.h"
#include "services/pos_taxes.h"
#include "support/sale_till.h"
#include "support/seeded_catalogue.h"

using namespace kelvora::app;
using namespace kelvora::app::test;

namespace {

constexpr int kWaitMs = 60000;
// Above the length from which a search runs on the work pool.
constexpr int kProducts = 12000;
static_assert(kProducts >= LatestProductFilter<RetailProductEntry>::kOnWorkerFrom);

QStringList names(const QList<POSProduct>& products) {
    QStringList out;
    for (const POSProduct& p : products) out << p.name;
    return out;
}

// The products whose lower-cased name holds `typed`, trimmed and lower-cased, in list order.
QStringList namesHolding(const QList<POSProduct>& products, const QString& typed) {
    const QString query = typed.trimmed().toLower();
    QStringList out;
    for (const POSProduct& p : products) {
        if (p.name.toLower().contains(query)) out << p.name;
    }
    return out;
}

}  // namespace

class SaleProductGridTest : public QObject {
    Q_OBJECT

    RealPosServer real_;
    std::unique_ptr<SaleTill> till_;
    std::unique_ptr<PosTaxes> taxCatalogue_;
    std::unique_ptr<PosTables> tablesClient_;
    QTemporaryDir pictures_;
    std::unique_ptr<RemoteImageCache> images_;
    std::unique_ptr<QWidget> window_;
    QPointer<Billing> screen_;
    qint64 clock_ = 1000;  // the scanner's

    // The sale screen as the main window's Billing tab makes it, shown, its products loaded.
    Billing* showSale(const QString& layout) {
        delete screen_.data();
        till_->configs->put(QStringLiteral("layout_type"), layout);
        BillingDependencies deps{till_->caches->cache(), *taxCatalogue_,      *tablesClient_, *till_->customers,
                                 *till_->tables,         *till_->tableOrders, *till_->taxes,  *till_->configs,
                                 *till_->main,           *till_->printers,    till_->services(),
                                 []() -> QCoro::Task<void> { co_return; }};
        deps.images = images_.get();
        screen_ = new Billing(deps, {}, window_.get());
        screen_->setGeometry(window_->rect());
        screen_->show();
        screen_->scanner()->setClock([this] { return clock_; });
        if (!QTest::qWaitFor([this] { return screen_->products().size() == kProducts; }, kWaitMs)) return nullptr;
        return screen_;
    }
    // Every key of `text` typed into `field` without a turn of the event loop between them, so
    // that no search is worked out before the next key; a person's pace by the scanner's clock
    // (a burst of keys ended by Enter would be a scanned code).
    void typeQuickly(QLineEdit* field, const QString& text) {
        for (const QChar c : text) {
            clock_ += 300;
            QTest::keyClick(field, c.toLatin1(), c.isUpper() ? Qt::ShiftModifier : Qt::NoModifier);
        }
        clock_ += 300;
    }

  private slots:
    void initTestCase() {
        std::string why;
        QVERIFY2(real_.start(kSaleCatalog, kSaleRoleDefaults, {{"cashier-1", "Ana", "cashier", kSalePin}}, {}, &why), why.c_str());
        QVERIFY(real_.exec(seededCatalogueSql(kProducts)));
        till_ = std::make_unique<SaleTill>(real_.origin(), real_.origin(), std::chrono::milliseconds(kWaitMs));
        till_->signIn(QStringLiteral("cashier-1"));
        taxCatalogue_ = std::make_unique<PosTaxes>(*till_->server, *till_->taxes);
        tablesClient_ = std::make_unique<PosTables>(*till_->server);
        images_ = std::make_unique<RemoteImageCache>(pictures_.filePath(QStringLiteral("images")));
        window_ = std::make_unique<QWidget>();
        window_->resize(1400, 900);
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    }
    void cleanupTestCase() {
        delete screen_.data();
        till_->configs->remove(QStringLiteral("layout_type"));
    }

    // "All" lays out the whole catalogue at once; a card at the very end, scrolled to, is painted
    // (its picture asked for, none of the cards between) and a click on it adds its product.
    void allShowsEveryProductAndAFarCardAddsIt() {
        Billing* sale = showSale(QStringLiteral("retail"));
        QVERIFY(sale);
        auto* area = sale->findChild<RetailProductArea*>();
        QVERIFY(area);
        QTRY_VERIFY_WITH_TIMEOUT(!area->isLoading() && area->chips().size() >= 2, kWaitMs);
        QCOMPARE(area->selectedChip(), std::optional<QString>(RetailProductArea::kMostOrderedId));
        QPushButton* all = area->chips().at(1);
        QCOMPARE(all->text(), QStringLiteral("All  %1").arg(kProducts));

        QTest::mouseClick(all, Qt::LeftButton);
        QVERIFY(!area->isFiltering());
        QCOMPARE(area->visibleCount(), kProducts);
        QCOMPARE(names(area->visibleProducts()), names(sale->products()));

        ProductCardGrid* grid = area->grid();
        grid->viewport()->repaint();
        const int firstScreen = area->images()->requested();
        QVERIFY(firstScreen > 0);
        grid->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
        grid->viewport()->repaint();
        const int last = kProducts - 1;
        const QRect card = grid->visualRect(last);
        QVERIFY(grid->viewport()->rect().contains(card));
        QCOMPARE(grid->rowAt(card.center()), last);
        // Two screens of cards, never the thousands scrolled past.
        QVERIFY2(area->images()->requested() <= 2 * firstScreen, qPrintable(QString::number(area->images()->requested())));

        QTest::mouseMove(grid->viewport(), card.center());
        QTRY_COMPARE(grid->hoveredRow(), last);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, card.center());
        QCOMPARE(sale->items().size(), 1);
        QCOMPARE(sale->items().first().productId, sale->products().last().id.value_or(QString()));
        QCOMPARE(sale->items().first().name, QStringLiteral("Product %1").arg(last));
        // Below the last line of cards there is none.
        QCOMPARE(grid->rowAt(QPoint(card.center().x(), card.bottom() + grid->gridSize().height())), -1);
    }

    // Keys typed with no pause each start a search of the whole catalogue; only the last one's
    // products are ever shown, in the catalogue's order, as the filter of a short list gives them.
    void typingQuicklyEndsShowingTheLastKeysProducts_data() {
        QTest::addColumn<QString>("layout");
        QTest::newRow("retail") << QStringLiteral("retail");
        QTest::newRow("cafeteria") << QStringLiteral("cafeteria");
    }
    void typingQuicklyEndsShowingTheLastKeysProducts() {
        QFETCH(QString, layout);
        Billing* sale = showSale(layout);
        QVERIFY(sale);
        QLineEdit* field = nullptr;
        ProductGridPane<RetailProductEntry>* pane = nullptr;
        if (auto* area = sale->findChild<RetailProductArea*>()) {
            QTRY_VERIFY_WITH_TIMEOUT(!area->isLoading() && area->chips().size() >= 2, kWaitMs);
            QTest::mouseClick(area->chips().at(1), Qt::LeftButton);  // "All"
            field = area->searchField();
            pane = area;
        } else {
            auto* cafeteria = sale->findChild<CafeteriaProductArea*>();
            QVERIFY(cafeteria);
            QTRY_VERIFY_WITH_TIMEOUT(cafeteria->chips().size() >= 2, kWaitMs);
            QTest::mouseClick(cafeteria->chips().at(1), Qt::LeftButton);  // "All Products"
            QTRY_COMPARE_WITH_TIMEOUT(cafeteria->section() ? cafeteria->section()->productCount() : 0, kProducts, kWaitMs);
            field = cafeteria->section()->searchField();
            pane = cafeteria->section();
        }
        QCOMPARE(pane->visibleProducts().size(), kProducts);
        QStringList shown;  // each list the grid was given, by its size
        QObject watching;
        connect(pane->grid()->model(), &QAbstractItemModel::modelReset, &watching,
                [&shown, pane] { shown << QString::number(pane->grid()->model()->rowCount()); });

        field->setFocus();
        typeQuickly(field, QStringLiteral("Product 11"));
        QVERIFY(pane->isFiltering());  // worked out off the UI thread: the grid still shows all
        QCOMPARE(pane->visibleProducts().size(), kProducts);
        QTRY_VERIFY_WITH_TIMEOUT(!pane->isFiltering(), kWaitMs);
        const QStringList expected = namesHolding(sale->products(), QStringLiteral("Product 11"));
        QVERIFY(expected.size() > 1000 && expected.size() < kProducts);
        QCOMPARE(names(pane->visibleProducts()), expected);
        QCOMPARE(shown, QStringList{QString::number(expected.size())});

        // Nothing left: the empty page, once the search is worked out.
        typeQuickly(field, QStringLiteral("zz"));
        QTRY_VERIFY_WITH_TIMEOUT(!pane->isFiltering(), kWaitMs);
        QVERIFY(pane->visibleProducts().isEmpty());
        QVERIFY(pane->emptyLabel()->isVisible());
        // Emptied, the field shows every product again at once.
        field->clear();
        QVERIFY(!pane->isFiltering());
        QCOMPARE(pane->visibleProducts().size(), kProducts);
    }

    // Enter right after a typed name waits for the search and then adds the one
    // product it leaves; Enter while more than one is shown adds nothing.
    void enterAfterQuickTypingTakesTheSingleMatch() {
        Billing* sale = showSale(QStringLiteral("cafeteria"));
        QVERIFY(sale);
        auto* area = sale->findChild<CafeteriaProductArea*>();
        QVERIFY(area);
        QTRY_VERIFY_WITH_TIMEOUT(area->chips().size() >= 2, kWaitMs);
        QTest::mouseClick(area->chips().at(1), Qt::LeftButton);  // "All Products"
        QTRY_COMPARE_WITH_TIMEOUT(area->section() ? area->section()->productCount() : 0, kProducts, kWaitMs);
        QLineEdit* field = area->section()->searchField();
        field->setFocus();

        typeQuickly(field, QStringLiteral("Product 1199"));  // 1199, 11990-11999
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!area->section()->isFiltering(), kWaitMs);
        QCOMPARE(area->section()->visibleProducts().size(), 11);
        QCOMPARE(sale->items().size(), 0);

        typeQuickly(field, QStringLiteral("7"));
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(area->section()->isFiltering());
        QCOMPARE(sale->items().size(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(sale->items().size(), 1, kWaitMs);
        QCOMPARE(sale->items().first().name, QStringLiteral("Product 11997"));
        QCOMPARE(field->selectedText(), QStringLiteral("Product 11997"));
    }
    // The classic layout's product picker over the catalogue: a name or barcode typed quickly
    // ends showing the last key's products; a tap on one of them adds it.
    void thePickerSearchEndsOnTheLastKey() {
        Billing* sale = showSale(QStringLiteral("classic"));
        QVERIFY(sale);
        auto* panel = sale->findChild<BillingProducts*>();
        QVERIFY(panel);
        QTest::mouseClick(panel->searchBox(), Qt::LeftButton);
        auto* picker = window_->findChild<SelectProduct*>();
        QVERIFY(picker);
        QTRY_COMPARE_WITH_TIMEOUT(picker->filteredProducts().size(), kProducts, kWaitMs);
        typeQuickly(picker->searchField(), QStringLiteral("20000000119"));  // the barcodes of 1190-1199
        QVERIFY(picker->isFiltering());
        QTRY_VERIFY_WITH_TIMEOUT(!picker->isFiltering(), kWaitMs);
        QStringList expected;
        for (int i = 1190; i <= 1199; ++i) expected << QStringLiteral("Product %1").arg(i);
        QCOMPARE(names(picker->filteredProducts()), expected);
        typeQuickly(picker->searchField(), QStringLiteral("7"));
        QTRY_VERIFY_WITH_TIMEOUT(!picker->isFiltering(), kWaitMs);
        QCOMPARE(names(picker->filteredProducts()), QStringList{QStringLiteral("Product 1197")});
        const QRect row = picker->list()->visualRect(picker->list()->model()->index(0, 0));
        QTest::mouseClick(picker->list()->viewport(), Qt::LeftButton, {}, row.center());
        QTRY_COMPARE(sale->items().size(), 1);
        QCOMPARE(sale->items().first().name, QStringLiteral("Product 1197"));
    }
};

QTEST_MAIN(SaleProductGridTest)
#include "sale_product_grid_test.moc"
