#pragma once

#include <QAbstractButton>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStyledItemDelegate>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/records/product_model.h"
#include "core/async/task_scope.h"
#include "screens/billing/layout/billing_layout.h"
#include "screens/billing/retail/retail_product_area.h"

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListView;
class QStackedLayout;
class QVBoxLayout;

namespace kelvora::app {

class CafeteriaActionBar;
class ProductImages;

// One chip of the category rail: a 40 × 40 picture (the category's own from `images` when it
// has one and it loads, else the category icon), the name in bold and "<count> Items".
class CategoryChip : public QAbstractButton {
    Q_OBJECT
public:
    CategoryChip(const POSCategory& category, bool selected, ProductImages* images, QWidget* parent = nullptr);
    const POSCategory& category() const { return category_; }
    bool isSelected() const { return selected_; }
    QString countText() const;  // "<productsCount> Items"
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    POSCategory category_;
    bool selected_;
    ProductImages* images_;
};

// Paints a cafeteria product card: the 95-high picture area (the product's picture filling it, a
// broken-picture mark when it fails, an inventory mark without one), the name (30 characters,
// then "..."), the variants badge when there are several and the red price badge. It stands beside
// RetailProductDelegate on purpose: the two cards differ in picture, sizes, colours and name
// lines, and this one's cells are fractional; only the variants badge is shared.
class CafeteriaProductDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kPictureHeight = 95;
    static constexpr int kCardHeight = kPictureHeight + 52;

    CafeteriaProductDelegate(const Box& configs, ProductImages* images, QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setCellWidth(double width) { cellWidth_ = width; }

private:
    const Box& configs_;
    ProductImages* images_;
    double cellWidth_ = 132;
};

// One category's products: its name as the title, a search field (name, barcode or SKU; Enter
// adds the single match, once the search is worked out) and the grid, or "No items match your
// search". Made afresh for every chosen category (products and search start empty).
class CafeteriaCategorySection : public ProductGridPane<RetailProductEntry> {
    Q_OBJECT
public:
    static constexpr int kGap = 10;

    // The cards' pictures come from `images` (none: the marks only).
    CafeteriaCategorySection(const POSCategory& category, const Box& configs, ProductImages* images,
                             std::function<void(const POSProduct&)> onAddProduct, QWidget* parent = nullptr);
    // The entries it holds (a store's catalogue under "All Products") are let go on a worker.
    ~CafeteriaCategorySection() override;

    // floor(width / 140) within 3..8; (width − (columns − 1) × 10) / columns.
    static int columnsFor(double width);
    static double cellWidthFor(double width);
    // The name as a card shows it: 30 characters, then "...".
    static QString cardName(const QString& name);

    QString categoryId() const { return category_.id.value_or(QString()); }
    // Loads the category's products from the cache ("all_products", "most_ordered" or the id).
    QCoro::Task<void> loadProducts(AppCacheService& cache);
    // The same, as the section's own work: it ends with the section.
    void startLoading(AppCacheService& cache);
    void setProducts(const QList<POSProduct>& products);
    void setSearchText(const QString& text);

    int productCount() const { return int(catalogue_->entries.size()); }
    int filterRuns() const { return filterRuns_; }
    double cellWidth() const { return cellWidth_; }
    int gridWidth() const;
    QLabel* title() const { return title_; }
    QLineEdit* searchField() const { return search_; }
    bool showsEmpty() const { return showsEmptyPage(); }

protected:
    void placeCells() override;

private:
    void setCatalogue(std::shared_ptr<const RetailCatalogue> catalogue);
    void refilter();
    // Enter's action: the one product the search leaves is added.
    void takeSingleMatch();

    POSCategory category_;
    std::shared_ptr<const RetailCatalogue> catalogue_;
    QString searchText_;
    bool enterPending_ = false;  // Enter came while the search was still being worked out
    int filterRuns_ = 0;
    double cellWidth_ = 0;

    QLabel* title_;
    QLineEdit* search_;
    CafeteriaProductDelegate* delegate_;
    TaskScope scope_;
};

// The left side of the cafeteria layout: the category rail ("Most Ordered", "All Products",
// then the shop's active categories), the chosen category's section and the action bar. The rail
// is loaded once when first shown, up to three attempts apart by the environment's retry wait.
class CafeteriaProductArea : public QWidget {
    Q_OBJECT
public:
    static inline const QString kMostOrderedId = QStringLiteral("most_ordered");
    static inline const QString kAllProductsId = QStringLiteral("all_products");
    static constexpr int kRailHeight = 80;

    CafeteriaProductArea(const BillingLayoutEnvironment& env, std::function<void(const POSProduct&)> onAddProduct,
                         QWidget* parent = nullptr);

    QCoro::Task<void> loadData(int retries = 3);
    // What a successful load sets (the made-up categories first).
    void setRail(const QList<POSCategory>& categories, int allCount, int mostOrderedCount);
    void selectCategory(const std::optional<QString>& id);
    void setOnAddProduct(std::function<void(const POSProduct&)> onAddProduct);

    const QList<POSCategory>& categories() const { return categories_; }
    const std::optional<QString>& selectedCategoryId() const { return selectedId_; }
    const std::optional<POSCategory>& selectedCategory() const { return selected_; }
    QList<CategoryChip*> chips() const { return chips_; }
    CafeteriaCategorySection* section() const { return section_; }
    CafeteriaActionBar* actionBar() const { return bar_; }
    ProductImages* images() const { return images_; }
    int loadAttempts() const { return attempts_; }
    bool isLoading() const { return loading_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuildChips();
    void showSection();

    AppCacheService* cache_;
    const Box& configs_;
    ProductImages* images_;  // the chips' and the cards' pictures, kept across sections
    std::function<QCoro::Task<void>()> retryWait_;
    std::function<void(const POSProduct&)> onAddProduct_;
    bool started_ = false;
    bool loading_ = false;
    int attempts_ = 0;
    QList<POSCategory> categories_;
    std::optional<QString> selectedId_;
    std::optional<POSCategory> selected_;

    QHBoxLayout* chipRow_;
    QList<CategoryChip*> chips_;
    QVBoxLayout* sectionHolder_;
    QWidget* sectionGround_;
    CafeteriaCategorySection* section_ = nullptr;
    CafeteriaActionBar* bar_;
    // The rail's load and its retries: they end with the area.
    TaskScope scope_;
};

}  // namespace kelvora::app
