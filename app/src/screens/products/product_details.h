#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

#include "core/records/product_model.h"
#include "screens/products/catalogue_deps.h"

class QLabel;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QTableWidget;

namespace kelvora::app {

class EditProduct;
class SidePanel;
class StockHistoryTab;

// A group of label-over-value fields, in `columns` columns when at least 520 wide, else one.
class DetailFields : public QWidget {
    Q_OBJECT
public:
    DetailFields(int columns, QWidget* parent = nullptr);
    // Columns chosen by the available width, with the given gap between them.
    DetailFields(std::function<int(int width)> columnsFor, int gap, QWidget* parent = nullptr);
    void add(const QString& label, QWidget* value);
    void addField(QWidget* field);  // a ready field column
    void add(const QString& label, const QString& value);
    int columnsInUse() const { return inUse_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void relayout();
    std::function<int(int)> columnsFor_;
    int gap_ = 20;
    int inUse_ = 0;
    QList<QWidget*> fields_;
};

// The read-only details of a product: the main card, its variants table and its add-ons.
class ProductDetailView : public QWidget {
    Q_OBJECT
public:
    ProductDetailView(const CatalogueDeps& deps, const QList<POSCategory>& categories, const POSProduct& product,
                      QWidget* parent = nullptr);

    // The value text of the main card's field with this label (empty when there is none).
    QString fieldText(const QString& label) const;
    QWidget* fieldValue(const QString& label) const;
    QTableWidget* variantsTable() const { return variants_; }  // null with no variants
    QStringList variantColumns() const;
    // The text of a variant cell (amount cells give their amount text or "Not set").
    QString variantCell(int row, const QString& column) const;
    // Per add-on: name and price text.
    QList<std::pair<QString, QString>> addonTexts() const { return addons_; }

    // The image address as the card shows it: cut after 30 characters with "…".
    static QString shortAddress(const QString& address);

private:
    QWidget* amount(const QVariant& minorUnits, QWidget* parent) const;

    CatalogueDeps deps_;
    QHash<QString, QWidget*> values_;
    QTableWidget* variants_ = nullptr;
    QList<std::pair<QString, QString>> addons_;
};

// The product sidebar: the tabs "Details", "Stats & Reports" and "Stock history" with an Edit
// button that switches to the editor for staff who may change products.
class ProductDetails : public QWidget {
    Q_OBJECT
public:
    ProductDetails(CatalogueDeps deps, QList<POSCategory> categories, POSProduct product,
                   std::function<void(const POSProduct&)> onChanged, std::function<void()> onDeleted,
                   QWidget* parent = nullptr);

    const POSProduct& product() const { return product_; }
    bool isEditing() const { return editing_; }
    QTabBar* tabBar() const { return tabs_; }
    QPushButton* editButton() const { return edit_; }
    QLabel* noRightLine() const { return noRight_; }
    ProductDetailView* detailView() const { return detail_; }
    StockHistoryTab* stockHistory() const { return history_; }
    EditProduct* editor() const { return editor_; }

    void startEditing();

private:
    void rebuild();
    void rebuildTabs();
    void takeProduct(const POSProduct& product);

    CatalogueDeps deps_;
    QList<POSCategory> categories_;
    POSProduct product_;
    std::function<void(const POSProduct&)> onChanged_;
    std::function<void()> onDeleted_;
    bool editing_ = false;

    QWidget* bar_;
    QTabBar* tabs_;
    QPushButton* edit_;
    QLabel* noRight_;
    QStackedWidget* body_;
    QWidget* detailPage_;
    ProductDetailView* detail_ = nullptr;
    StockHistoryTab* history_ = nullptr;
    EditProduct* editor_ = nullptr;
};

// Opens the product's details in a sidebar titled "Product Details", 70 % of the window wide.
ProductDetails* viewProduct(QWidget* window, CatalogueDeps deps, QList<POSCategory> categories,
                            std::function<void(const POSProduct&)> onChanged, std::function<void()> onDeleted,
                            const POSProduct& product);

}  // namespace kelvora::app
