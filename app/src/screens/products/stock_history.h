#pragma once

#include <QCoroTask>
#include <QDialog>
#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/records/product_model.h"
#include "core/records/stock_adjust.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStackedWidget;

namespace kelvora::app {

class PosProducts;

// The texts of one ledger row.
struct StockMovementRow {
    QString quantity;   // "+5", "0", "-3"
    bool negative = false;
    QString label;      // stockMovementLabel
    QString subtitle;   // moment · staff (or "System") · variant (not "Default")
    std::optional<QString> note;  // only with a reason
    QString stockAfter;

    static StockMovementRow of(const StockMovement& movement);
};

// The product's stock ledger, newest first, a hundred movements a page.
class StockHistoryTab : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPageSize = 100;
    using PageLoader = std::function<QCoro::Task<QList<StockMovement>>(QString productId, int limit, int offset)>;

    StockHistoryTab(PageLoader loader, const POSProduct& product, QWidget* parent = nullptr);
    // A tab over the products client.
    static PageLoader loaderOf(std::function<PosProducts()> client);

    void setProduct(const POSProduct& product);
    QCoro::Task<void> loadMore();

    const QList<StockMovement>& movements() const { return movements_; }
    bool isLoading() const { return loading_; }
    bool hasMore() const { return hasMore_; }
    std::optional<QString> error() const { return error_; }
    // "Load more", "Try again", or empty when there is no footer (or it shows the spinner).
    QString footerText() const;
    QString emptyText() const;  // what the middle shows with nothing held
    QListWidget* list() const { return list_; }

signals:
    void pageLoaded();

private:
    void refresh();

    PageLoader loader_;
    std::optional<QString> productId_;
    QList<StockMovement> movements_;
    bool loading_ = false;
    bool hasMore_ = true;
    std::optional<QString> error_;
    int generation_ = 0;

    QStackedWidget* stack_;
    QLabel* emptyLabel_;
    QPushButton* emptyRetry_;
    QListWidget* list_;
};

// "Adjust stock": the new count, a reason and a note.
class StockAdjustDialog : public QDialog {
    Q_OBJECT
public:
    StockAdjustDialog(qint64 currentStock, const QString& productName, std::optional<qint64> initialCount,
                      QWidget* parent = nullptr);

    QLineEdit* countField() const { return count_; }
    QComboBox* reasonBox() const { return reason_; }
    QLineEdit* noteField() const { return note_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* cancelButton() const { return cancel_; }
    QString changeText() const;  // "+2", "-3", or empty when hidden
    std::optional<StockAdjustmentResult> adjustment() const { return result_; }

    void submit();

private:
    std::optional<qint64> typedCount() const;
    void refresh();

    qint64 current_;
    QLineEdit* count_;
    QLabel* change_;
    QComboBox* reason_;
    QLineEdit* note_;
    QPushButton* save_;
    QPushButton* cancel_;
    std::optional<StockAdjustmentResult> result_;
};

// Shows the dialog and completes with its result, or none when cancelled or dismissed.
QCoro::Task<std::optional<StockAdjustmentResult>> showStockAdjustDialog(QWidget* parent, qint64 currentStock,
                                                                       QString productName,
                                                                       std::optional<qint64> initialCount = std::nullopt);

}  // namespace kelvora::app
