#pragma once

#include <QAbstractListModel>
#include <QEvent>
#include <QList>
#include <QListView>
#include <QScopedValueRollback>
#include <QStackedLayout>
#include <QString>
#include <QStyledItemDelegate>
#include <QVariant>
#include <QWidget>
#include <functional>

#include "components/widgets/product_images.h"
#include "core/records/product_model.h"

class QFontMetrics;
class QLabel;
class QPainter;

namespace kelvora::app {

// The shown products of a sale screen's product list, one row each. The entries (a product with
// its lower-cased search keys) are kept by the list's owner; the model only points at them.
template <typename Entry>
class ProductListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(entries_.size()); }

    QVariant data(const QModelIndex& index, int role) const override {
        const Entry* e = entry(index.row());
        if (!e) return {};
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return e->product.name;
        return {};
    }

    void setEntries(QList<const Entry*> entries) {
        beginResetModel();
        entries_ = std::move(entries);
        endResetModel();
    }

    const Entry* entry(int row) const { return row >= 0 && row < entries_.size() ? entries_.at(row) : nullptr; }

private:
    QList<const Entry*> entries_;
};

// The card grid the retail and cafeteria product areas share: icon mode, fixed cells, no
// selection or focus, scrolled by pixel and only vertically.
QListView* makeProductGrid(QWidget* parent, const QString& objectName);

// The page a product list shows when it has nothing: the category mark over `text`, grey, in a
// demi-bold font of `pixelSize`. The label comes back in `label` for later changes of the text.
QWidget* makeEmptyListPage(QWidget* parent, const QString& text, int pixelSize, QLabel** label);

// A card's variants badge when the product has several: the count after a mark of two stacked
// squares, white on a rounded `fill`, its top-left corner at `at`, in the painter's font
// (`metrics`). Nothing for one variant or none.
void paintVariantsBadge(QPainter* p, const QPointF& at, const QFontMetrics& metrics, const QColor& fill, int variants);

// What the retail product area and the cafeteria category section share: the card grid over a
// stack with the empty page, a tap on a card adding its product, and the grid laid out again
// whenever its width changes. How wide the cells are is each list's own (`placeCells`).
template <typename Entry>
class ProductGridPane : public QWidget {
public:
    ProductGridPane(int columns, std::function<void(const POSProduct&)> onAddProduct, QWidget* parent)
        : QWidget(parent), onAddProduct_(std::move(onAddProduct)), columns_(columns) {}

    void setOnAddProduct(std::function<void(const POSProduct&)> onAddProduct) { onAddProduct_ = std::move(onAddProduct); }
    QList<POSProduct> visibleProducts() const {
        QList<POSProduct> out;
        for (int i = 0; i < model_->rowCount(); ++i) out << model_->entry(i)->product;
        return out;
    }
    int columns() const { return columns_; }
    QListView* grid() const { return grid_; }
    QLabel* emptyLabel() const { return empty_; }

    void tapRow(int row) {
        const Entry* e = model_->entry(row);
        if (!e || !onAddProduct_) return;
        const POSProduct product = e->product;  // the lists may change while the action runs
        onAddProduct_(product);
    }

protected:
    // The stack in `holder` and the grid in it, with its model; the caller gives the delegate.
    void makeGrid(QWidget* holder, const QString& objectName) {
        body_ = new QStackedLayout(holder);
        grid_ = makeProductGrid(holder, objectName);
        model_ = new ProductListModel<Entry>(grid_);
    }
    // Paints the cards with `delegate`, again whenever a picture of `images` (if any) arrives.
    void paintCardsWith(QStyledItemDelegate* delegate, ProductImages* images) {
        grid_->setModel(model_);
        grid_->setItemDelegate(delegate);
        if (images) {
            QObject::connect(images, &ProductImages::imageReady, grid_->viewport(), qOverload<>(&QWidget::update));
            QObject::connect(images, &ProductImages::spinnerTick, grid_->viewport(), qOverload<>(&QWidget::update));
        }
        grid_->viewport()->installEventFilter(this);
        QObject::connect(grid_, &QListView::clicked, this, [this](const QModelIndex& index) { tapRow(index.row()); });
    }
    // The grid and then `emptyPage` (whose text is `empty`) in the stack.
    void addPages(QWidget* emptyPage, QLabel* empty) {
        emptyPage_ = emptyPage;
        empty_ = empty;
        body_->addWidget(grid_);
        body_->addWidget(emptyPage_);
    }
    // Shows `visible` (the empty page when there are none) and lays the grid out again.
    void showEntries(QList<const Entry*> visible) {
        model_->setEntries(std::move(visible));
        body_->setCurrentWidget(model_->rowCount() ? static_cast<QWidget*>(grid_) : emptyPage_);
        layoutGrid();
    }
    bool showsEmptyPage() const { return body_->currentWidget() == emptyPage_; }

    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        layoutGrid();
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The grid's own width decides the columns; it changes after the list's.
        if (watched == grid_->viewport() && event->type() == QEvent::Resize) layoutGrid();
        return QWidget::eventFilter(watched, event);
    }
    void layoutGrid() {
        if (layingOut_) return;
        const QScopedValueRollback<bool> guard(layingOut_, true);
        placeCells();
        grid_->doItemsLayout();
    }
    // Sets the columns, the delegate's cell width and the grid's cell size for the grid's width.
    virtual void placeCells() = 0;

    std::function<void(const POSProduct&)> onAddProduct_;
    int columns_;
    QStackedLayout* body_ = nullptr;
    QListView* grid_ = nullptr;
    ProductListModel<Entry>* model_ = nullptr;
    QWidget* emptyPage_ = nullptr;
    QLabel* empty_ = nullptr;

private:
    bool layingOut_ = false;
};

}  // namespace kelvora::app
