#pragma once

#include <QCoroTask>
#include <QDialog>
#include <QHash>
#include <QList>
#include <QSet>
#include <optional>

#include "core/records/product_model.h"
#include "core/records/stock_adjust.h"
#include "screens/products/catalogue_deps.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTableView;
class QTimer;
class QToolButton;

namespace kelvora::app {

class BulkProductsModel;
class GlossyButton;

enum class StockFilter { all, inStock, lowStock, outOfStock, untracked };

// The whole catalogue in one table: filters, selection for a barcode label sheet, and, with the
// right to update products, inline edits of name, category, barcode and stock count and a
// stock tracking mode for all selected products. Retail shops only (showBulkActionsDialog).
class BulkActionsDialog : public QDialog {
    Q_OBJECT
  public:
    static constexpr int kSearchDelayMs = 220;

    // Column order of the table.
    enum Column { TickColumn, NameColumn, CategoryColumn, BarcodeColumn, StockColumn, QtyColumn, ColumnCount };

    explicit BulkActionsDialog(CatalogueDeps deps, QWidget* parent = nullptr);
    ~BulkActionsDialog() override;

    // One product of the table; `key` names it while it stays unedited (an edited product
    // gets a new key, and the sets follow it).
    struct Entry {
        int key = 0;
        POSProduct product;
    };

    // One inline change; exactly one of the members is given.
    struct Edit {
        std::optional<QString> name;
        std::optional<QString> categoryId;
        std::optional<QString> barcode;
        std::optional<qint64> stock;
        std::optional<StockAdjustmentResult> adjustment;
    };

    QCoro::Task<void> loadProducts();
    QCoro::Task<bool> saveProduct(QString productId, Edit edit);
    QCoro::Task<void> setStockTracking(QString mode);
    QCoro::Task<void> adjustStock(int row);
    QCoro::Task<void> exportPdf();

    // State, for the table and for tests.
    bool isLoading() const { return loading_; }
    bool isExporting() const { return exporting_; }
    bool isUpdatingTracking() const { return updatingTracking_; }
    bool mayEdit() const { return mayEdit_; }
    bool bulkEdit() const { return bulkEdit_; }
    void setBulkEdit(bool on);
    const QList<Entry>& allProducts() const { return all_; }
    QList<int> visibleRows() const { return visible_; }  // indexes into allProducts
    const Entry& visibleEntry(int row) const { return all_[visible_[row]]; }
    int visibleCount() const { return int(visible_.size()); }
    int selectableCount() const { return int(selectable_.size()); }
    int selectedCount() const { return int(selected_.size()); }
    bool isSelectable(int key) const { return selectable_.contains(key); }
    bool isSelected(int key) const { return selected_.contains(key); }
    void setSelected(int visibleRow, bool on);
    void toggleHeaderTick();
    void clearSelection();
    QList<POSProduct> selectedProducts() const;  // in catalogue order
    const QList<POSCategory>& categories() const { return categories_; }
    QString categoryName(const POSProduct& product) const;
    bool tracksStock(const POSProduct& product) const;
    QString stockLabel(const POSProduct& product) const;
    // The edit controls apply to this product (bulk edit on, the right, an id).
    bool editable(const POSProduct& product) const;

    // Controls.
    QLineEdit* searchField() const { return search_; }
    QComboBox* categoryBox() const { return categoryBox_; }
    QComboBox* stockBox() const { return stockBox_; }
    QLabel* countLine() const { return count_; }
    QCheckBox* bulkEditSwitch() const { return bulkSwitch_; }  // null without the right
    QToolButton* closeButton() const { return close_; }
    QTableView* table() const { return table_; }
    QCheckBox* headerTick() const { return headerTick_; }
    QLabel* selectedLine() const { return selectedLine_; }
    QPushButton* clearSelectionButton() const { return clear_; }
    QToolButton* stockTrackingButton() const { return tracking_; }
    GlossyButton* generateButton() const { return generate_; }
    QLabel* errorLabel() const { return error_; }
    QPushButton* retryButton() const { return retry_; }
    QLabel* emptyLabel() const { return empty_; }

    void applyFilters();

  signals:
    void loaded();
    void stateChanged();

  protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void rebuildSelectable();
    void replaceProducts(const QList<std::pair<int, POSProduct>>& pairs);
    int addEntry(POSProduct product);
    void refreshControls();
    void placeHeaderTick();
    void layoutColumns();
    std::optional<QString> validateEdit(const POSProduct& product, const Edit& edit) const;
    int indexOfId(const QString& id) const;

    CatalogueDeps deps_;
    bool mayEdit_ = false;
    QList<Entry> all_;
    QList<int> visible_;
    QList<POSCategory> categories_;
    QHash<QString, QString> categoryNames_;
    QSet<int> selectable_;
    QSet<int> selected_;
    int nextKey_ = 1;
    QString searchText_;
    QString categoryFilter_;
    StockFilter stockFilter_ = StockFilter::all;
    bool loading_ = true;
    bool exporting_ = false;
    bool updatingTracking_ = false;
    bool bulkEdit_ = false;
    std::shared_ptr<bool> alive_;

    QTimer* searchTimer_;
    QLineEdit* search_;
    QComboBox* categoryBox_;
    QComboBox* stockBox_;
    QLabel* count_;
    QCheckBox* bulkSwitch_ = nullptr;
    QToolButton* close_;
    QStackedWidget* body_;
    QLabel* error_;
    QPushButton* retry_;
    QTableView* table_;
    BulkProductsModel* model_;
    QCheckBox* headerTick_;
    QLabel* empty_;
    QLabel* selectedLine_;
    QPushButton* clear_;
    QToolButton* tracking_;
    GlossyButton* generate_;

    friend class BulkProductsModel;
};

// Opens the dialog over `parent` (90% × 88% of its window) and completes when it closes; does
// nothing outside retail shops.
QCoro::Task<void> showBulkActionsDialog(QWidget* parent, CatalogueDeps deps);

}  // namespace kelvora::app
