#pragma once

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

#include "core/records/product_model.h"
#include "screens/products/catalogue_deps.h"
#include "screens/products/product_grid.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QStackedWidget;
class QTimer;

namespace kelvora::app {

class CategoryForm;
class ImportProductsDialog;
class ProductDetails;

// The Products tab: a rail of categories with their counts, and a searchable grid of product
// cards led by the "Add New" card. It reads through the app caches and writes nothing itself;
// the dialogs it opens report back and it reloads.
class Products : public QWidget {
    Q_OBJECT
public:
    explicit Products(CatalogueDeps deps, QWidget* parent = nullptr);
    ~Products() override;

    // "Product"/"Products", or "Dish"/"Dishes" in an eatery.
    QString itemWord() const;
    QString itemsWord() const;

    // The loaded products, newest first.
    const QList<POSProduct>& products() const { return catalogue_->products(); }
    const QList<POSCategory>& categories() const { return categories_; }
    std::optional<QString> selectedCategory() const { return selected_; }
    bool isLoading() const { return loading_; }
    QString titleText() const;
    QString countBadgeText() const;

    void selectCategory(std::optional<QString> id);
    void setSearchText(const QString& text);

    QLineEdit* searchField() const { return search_; }
    QPushButton* importButton() const { return import_; }
    QPushButton* bulkActionsButton() const { return bulk_; }  // null outside retail shops
    QPushButton* addCategoryButton() const { return addCategory_; }
    QListWidget* rail() const { return rail_; }
    ProductGridView* grid() const { return grid_; }
    ProductGridModel* gridModel() const { return model_; }
    ProductImages* images() const { return images_; }

    // What a tap or long press on the rail opens.
    CategoryForm* openAddCategory();
    CategoryForm* openEditCategory(const QString& categoryId);
    ImportProductsDialog* openImport();
    // What a tap on a product card opens: its details in a sidebar.
    ProductDetails* openProductDetails(const POSProduct& product);

    // Reloads, as the dialogs' callbacks do.
    QCoro::Task<void> loadProducts(bool forceRefresh = false);
    QCoro::Task<void> loadCategories(bool forceRefresh = false);

signals:
    void productsLoaded();
    void categoriesLoaded();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuildRail();
    void refreshGrid();
    void refreshHeader();
    void refreshAddNew();
    void onGridTap(const QModelIndex& index);
    QCoro::Task<void> reloadAfterProductChange();
    void afterCategoryDeleted(const QString& deletedId);
    const POSCategory* findCategory(const QString& id) const;
    bool hideStock() const;

    CatalogueDeps deps_;
    std::shared_ptr<const ProductSearchIndex> catalogue_ = std::make_shared<const ProductSearchIndex>(QList<POSProduct>{});
    QList<POSCategory> categories_;
    std::optional<QString> selected_;
    QString searchText_;
    bool loading_ = false;
    int productLoad_ = 0;
    int categoryLoad_ = 0;

    QListWidget* rail_;
    QPushButton* addCategory_;
    QLabel* title_;
    QLabel* badge_;
    QLineEdit* search_;
    QPushButton* bulk_ = nullptr;
    QPushButton* import_;
    QStackedWidget* stack_;
    ProductGridView* grid_;
    ProductGridModel* model_;
    ProductImages* images_;
    ProductCardDelegate* delegate_;
    QTimer* longPress_;
    int pressedRow_ = -1;
};

}  // namespace kelvora::app
