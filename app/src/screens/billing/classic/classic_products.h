#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStyledItemDelegate>
#include <QWidget>
#include <functional>
#include <memory>

#include "core/records/product_model.h"
#include "core/async/task_scope.h"
#include "screens/billing/layout/product_grid.h"

class QLabel;
class QLineEdit;
class QListView;
class QStackedLayout;

namespace kelvora::app {

class AppCacheService;
class Box;
class ModalSheet;
class ProductImages;
class RemoteImageCache;

// A product as the classic lists read it: the lower-cased name and barcode, the default
// variant's price and the stock text are worked out once, when the products arrive.
struct ClassicProductEntry {
    POSProduct product;
    QString lowerName;
    QString barcode;       // the metadata "barcode" as text, "" when none
    QString lowerBarcode;
    double price = 0;      // the default variant's selling price, 0 when none
    QString stockText;     // the metadata "stock" as it stands, "0" when absent

    static ClassicProductEntry of(const POSProduct& product);
    // The entries of `products`, in their order. Safe to run on a worker: it only reads the list.
    static QList<ClassicProductEntry> allOf(const QList<POSProduct>& products);
};

// The shown products of a classic list, one row each.
using ClassicProductModel = ProductListModel<ClassicProductEntry>;

// Paints one row: `card` draws the Most Ordered card (image tile, name, green price, red
// "Stock: "), otherwise the picker row (name, barcode, the price on a dark green badge). The
// card's tile shows the product's picture from `images`: an image-not-supported mark when it
// cannot be loaded, a plain picture mark without an address or without `images`.
class ClassicProductDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    ClassicProductDelegate(const Box& configs, bool card, ProductImages* images = nullptr, QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    const Box& configs_;
    bool card_;
    ProductImages* images_;
};

// The classic product panel: "Most Ordered", the search box that opens the product picker, and
// the most-ordered products (read once when first shown), or "No frequent products yet".
class BillingProducts : public QWidget {
    Q_OBJECT
public:
    // The cards' pictures come from `images` (none: the picture marks only).
    BillingProducts(AppCacheService* cache, RemoteImageCache* images, const Box& configs,
                    std::function<void(const POSProduct&)> onAddProduct, QWidget* parent = nullptr);

    void setOnAddProduct(std::function<void(const POSProduct&)> onAddProduct) { onAddProduct_ = std::move(onAddProduct); }
    // What the load step sets (tests give their own list).
    void setProducts(const QList<POSProduct>& products);
    QList<POSProduct> shownProducts() const;
    QCoro::Task<void> loadMostUsed();

    void tapRow(int row);
    // Opens the picker as a tap on the search box does.
    ModalSheet* openSearch();

    QListView* list() const { return list_; }
    QLabel* emptyLabel() const { return empty_; }
    QWidget* searchBox() const { return searchBox_; }
    ProductImages* images() const { return images_; }

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    AppCacheService* cache_;
    const Box& configs_;
    std::function<void(const POSProduct&)> onAddProduct_;
    bool loaded_ = false;
    QList<ClassicProductEntry> entries_;
    ProductImages* images_;
    QWidget* searchBox_;
    QStackedLayout* body_;
    QListView* list_;
    ClassicProductModel* model_;
    QWidget* emptyPage_;
    QLabel* empty_;
    // The most-ordered list's load: it ends with the panel.
    TaskScope scope_;
};

// "Select Product": a search field (focused at once) over all products, filtered in memory on
// the lower-cased name or barcode as the text changes (a long list on the work pool). A tap hands the product to onSelect; the
// picker stays open until its owner closes it.
class SelectProduct : public QWidget {
    Q_OBJECT
public:
    SelectProduct(AppCacheService* cache, const Box& configs, std::function<void(const POSProduct&)> onSelect,
                  QWidget* parent = nullptr);
    // The entries it holds (a store's catalogue) are let go on a worker.
    ~SelectProduct() override;

    // The catalogue from the cache; its entries are made on a worker.
    QCoro::Task<void> loadProducts();
    // The same, as the picker's own work: it ends with the picker.
    void startLoading() { scope_.start([this] { return loadProducts(); }); }
    void setProducts(const QList<POSProduct>& products);
    // The products whose lower-cased name or barcode holds the trimmed, lower-cased query, in
    // list order; all of them for an empty query.
    static QList<const ClassicProductEntry*> filter(const QList<ClassicProductEntry>& all, const QString& query);
    // Whether the product's lower-cased name or barcode holds `query`, trimmed and lower-cased
    // already (any product for an empty one).
    static bool matches(const ClassicProductEntry& e, const QString& query);

    QList<POSProduct> filteredProducts() const;
    // True while the search of a long list is being worked out (the list still shows the last).
    bool isFiltering() const { return filter_.isPending(); }
    void pick(int row);
    QLineEdit* searchField() const { return search_; }
    QListView* list() const { return list_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void applyFilter();
    void setEntries(QList<ClassicProductEntry> entries);

    AppCacheService* cache_;
    std::function<void(const POSProduct&)> onSelect_;
    int entriesTicket_ = 0;  // one per setting of the entries; a load's entries made meanwhile are dropped
    std::shared_ptr<const QList<ClassicProductEntry>> all_;
    QList<const ClassicProductEntry*> allRows_;
    QString query_;
    QLineEdit* search_;
    QListView* list_;
    ClassicProductModel* model_;
    // A store's catalogue is searched on the work pool, the latest text winning.
    LatestProductFilter<ClassicProductEntry> filter_;
    // The catalogue's load: it ends with the picker.
    TaskScope scope_;
};

// Opens the picker in a 400-wide sheet over the window of `from`; onSelect gets the product and
// the picker's sheet (to close it when done). Returns at once; null without a window.
ModalSheet* searchProduct(QWidget* from, AppCacheService* cache, const Box& configs,
                          std::function<void(const POSProduct&, ModalSheet*)> onSelect);

}  // namespace kelvora::app
