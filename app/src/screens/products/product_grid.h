#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QStyledItemDelegate>
#include <QTableView>
#include <memory>
#include <optional>

#include "components/widgets/product_images.h"
#include "core/records/product_model.h"

namespace kelvora::app {

// Grid columns for an available width: one per 160 px, at least 2 and at most 8.
int productGridColumns(int availableWidth);
inline constexpr int kProductGridGap = 10;
inline constexpr int kProductCardHeight = 186;
inline constexpr int kProductGridBottomSpace = 24;

// The products whose lower-cased name holds the lower-cased search text (no trimming), newest
// first; all of them for an empty text.
QList<POSProduct> visibleProducts(const QList<POSProduct>& products, const QString& search);

// The catalogue as the grid searches it: sorted newest first and each name lower-cased once, when
// the products arrive, so that a keystroke only scans the names and copies no product.
class ProductSearchIndex {
public:
    enum class Order { NewestFirst, AsGiven };
    explicit ProductSearchIndex(QList<POSProduct> products, Order order = Order::NewestFirst);

    const QList<POSProduct>& products() const { return products_; }
    // Positions in products() of the visible products for a search text, in order.
    QList<int> matching(const QString& search) const;

private:
    QList<POSProduct> products_;
    QStringList lowerNames_;
};

// The price a card shows: the first default variant's selling price, else the first variant's,
// else 0.
qint64 cardPrice(const POSProduct& product);

// The first cell of the grid.
struct AddNewCard {
    bool allowed = true;
    QString title;                        // "Add New Product" or "Product creation locked"
    std::optional<QString> categoryName;  // the selected category, when found
};

// The grid as a table: cell 0 is the "Add New" card, then the visible products, rows filled up
// with empty cells, and a last short row of space.
class ProductGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Role { KindRole = Qt::UserRole + 1 };
    enum Kind { Empty = 0, AddNew = 1, Product = 2 };

    using QAbstractTableModel::QAbstractTableModel;
    // The catalogue it shows is let go on a worker (see releaseInBackground).
    ~ProductGridModel() override;

    void setColumns(int columns);
    // The given products, in their order.
    void setProducts(QList<POSProduct> products);
    // The products of an index at the given positions.
    void setMatches(std::shared_ptr<const ProductSearchIndex> index, QList<int> rows);
    void setAddNewCard(AddNewCard card);
    int columns() const { return columns_; }
    int cardRows() const;
    int productCount() const { return static_cast<int>(rows_.size()); }
    // The visible products, copied (for tests and small lists).
    QList<POSProduct> products() const;
    const AddNewCard& addNewCard() const { return addNew_; }
    // The product of a cell, or null.
    const POSProduct* productAt(const QModelIndex& index) const;
    Kind kindAt(const QModelIndex& index) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    int columns_ = 2;
    std::shared_ptr<const ProductSearchIndex> index_;
    QList<int> rows_;
    AddNewCard addNew_;
};

// Paints the cards; only the cells on screen are painted, so pictures load as they scroll in.
class ProductCardDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    struct Money {
        QString currency = QStringLiteral("AED");
        qint64 multiplier = 100;
    };
    ProductCardDelegate(ProductImages* images, Money money, bool hideStock, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The texts of a product card, for tests and painting alike.
    static std::optional<QString> stockLine(const POSProduct& product, bool* low = nullptr);
    QString priceText(const POSProduct& product) const;

private:
    void paintProduct(QPainter* p, const QRect& r, const POSProduct& product) const;
    void paintAddNew(QPainter* p, const QRect& r, const AddNewCard& card) const;

    ProductImages* images_;
    Money money_;
    bool hideStock_;
};

// The table view that lays the grid out from its width.
class ProductGridView : public QTableView {
    Q_OBJECT
public:
    explicit ProductGridView(QWidget* parent = nullptr);
    void setGridModel(ProductGridModel* model);
    // Lays the cells out again for the current width.
    void relayout();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    ProductGridModel* model_ = nullptr;
};

}  // namespace kelvora::app
