#pragma once

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "core/records/product_model.h"
#include "core/async/task_scope.h"
#include "screens/billing/layout/product_grid.h"

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedLayout;

namespace kelvora::app {

class AppCacheService;
class Box;
class ProductImages;
class RemoteImageCache;

// A product as the grid and the search read it: the lower-cased name, the price and the SKUs are
// worked out once, when the products arrive.
struct RetailProductEntry {
    POSProduct product;
    QString lowerName;
    double price = 0;       // the default variant's selling price
    QStringList lowerSkus;  // of its variants, trimmed, in lower case
};
RetailProductEntry retailProductEntry(const POSProduct& product);
// The entries of `products`, in their order. Safe to run on a worker: it only reads the list.
QList<RetailProductEntry> retailProductEntries(const QList<POSProduct>& products);

// The entries of a product list and the rows of them a grid shows unfiltered: all of them and,
// when asked for, those of each category (by its id), each in the list's order. Made once when
// the products arrive and then only read: by the grid and by the searches on the work pool.
struct RetailCatalogue {
    using Rows = QList<const RetailProductEntry*>;
    QList<RetailProductEntry> entries;
    Rows rows;
    QHash<QString, Rows> byCategory;

    // Safe to run on a worker: it only reads the list. A long list is read in slices on the work
    // pool.
    static std::shared_ptr<const RetailCatalogue> of(const QList<POSProduct>& products, bool byCategory = false);
};

// What the area shows once loaded: the chips ("Most Ordered", "All", then the active categories,
// each with its count) and the catalogues of all and of the most-ordered products. A store's
// catalogue makes a quarter of a million entries, so a load makes them on a worker.
struct RetailProductLists {
    QList<POSCategory> chips;
    std::shared_ptr<const RetailCatalogue> all;
    std::shared_ptr<const RetailCatalogue> most;

    static RetailProductLists of(const QList<POSCategory>& categories, std::shared_ptr<const RetailCatalogue> all,
                                 std::shared_ptr<const RetailCatalogue> most);
    static RetailProductLists of(const QList<POSCategory>& categories, const QList<POSProduct>& all,
                                 const QList<POSProduct>& mostOrdered);
};

// The visible products, one card each.
using RetailProductModel = ProductListModel<RetailProductEntry>;

// Paints a product card: the image tile, the variants badge, the red price badge and the name
// (28 characters at most, then "...", in two lines).
class RetailProductDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // `images` may be null: every card then shows the fallback tile.
    RetailProductDelegate(const Box& configs, ProductImages* images, QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setCellWidth(int width) { cellWidth_ = width; }

private:
    const Box& configs_;
    ProductImages* images_;
    int cellWidth_ = 100;
};

// The retail product column below the scan bar: search, category chips ("Most Ordered", "All",
// then the active categories) and the product grid, or "No items".
class RetailProductArea : public ProductGridPane<RetailProductEntry> {
    Q_OBJECT
public:
    static inline const QString kMostOrderedId = QStringLiteral("most_ordered");
    static inline const QString kAllProductsId = QStringLiteral("all_products");
    static constexpr int kCardWidth = 100;
    static constexpr int kGap = 6;

    // The cards' pictures come from `images` (none: the fallback tiles only).
    RetailProductArea(AppCacheService* cache, RemoteImageCache* images, const Box& configs,
                      std::function<void(const POSProduct&)> onAddProduct, QWidget* parent = nullptr);
    // The catalogue it holds is let go on a worker (see releaseInBackground).
    ~RetailProductArea() override;

    // floor(width / 100) within 2..8.
    static int columnsFor(int width);
    // The name as a card shows it: 28 characters, then "...".
    static QString cardName(const QString& name);

    // What the load step sets (tests give their own lists).
    void setLists(const QList<POSCategory>& categories, const QList<POSProduct>& all, const QList<POSProduct>& mostOrdered);
    // Shows lists made beforehand (the load makes them on a worker).
    void setLists(RetailProductLists lists);
    // True while a load is getting or making its lists.
    bool isLoading() const { return loading_; }
    void selectChip(const std::optional<QString>& chipId);
    void setSearchText(const QString& text);

    std::optional<QString> selectedChip() const { return selected_; }
    QStringList chipLabels() const;
    QList<QPushButton*> chips() const { return chipButtons_; }
    int visibleCount() const { return model_->rowCount(); }
    QLineEdit* searchField() const { return search_; }
    ProductImages* images() const { return images_; }

protected:
    void showEvent(QShowEvent* event) override;
    void placeCells() override;

private:
    QCoro::Task<void> load();
    void rebuildChips();
    void recompute();

    AppCacheService* cache_;
    const Box& configs_;
    bool loaded_ = false;
    bool loading_ = false;
    int listsTicket_ = 0;  // one per setting of the lists; a load's lists made meanwhile are dropped
    QList<POSCategory> chipList_;
    std::shared_ptr<const RetailCatalogue> all_;
    std::shared_ptr<const RetailCatalogue> most_;
    std::optional<QString> selected_ = kMostOrderedId;
    QString search_text_;

    QLineEdit* search_;
    QHBoxLayout* chipRow_;
    QList<QPushButton*> chipButtons_;
    ProductImages* images_;
    RetailProductDelegate* delegate_;
    // The catalogue's load: it ends with the area.
    TaskScope scope_;
};

}  // namespace kelvora::app
