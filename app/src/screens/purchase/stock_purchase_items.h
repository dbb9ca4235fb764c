#pragma once

#include <QCoroTask>
#include <QLineEdit>
#include <QList>
#include <QWidget>
#include <functional>

#include "core/records/product_model.h"
#include "core/records/purchase_model.h"
#include "screens/purchase/purchase_deps.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;

namespace kelvora::app {

class Currency;

// The compact numeric input of a line's cells. It keeps its own text while it has the focus;
// without the focus it shows the canonical text of the line's value whenever that differs.
class PurchaseNumberField : public QLineEdit {
    Q_OBJECT
  public:
    enum class Kind { WholeNumber, Decimal };
    PurchaseNumberField(Kind kind, const QString& canonical, QWidget* parent = nullptr);
    void setCanonical(const QString& text);
    QString canonical() const { return canonical_; }

  protected:
    void focusOutEvent(QFocusEvent* event) override;

  private:
    QString canonical_;
};

// The lines of a stock purchase: product, quantity, unit cost, tax rate, line total and remove,
// with a last row that picks a stock product (or makes one). It owns no purchase: every change
// goes out as the complete new list. The stock products load when it is first shown.
class StockPurchaseItems : public QWidget {
    Q_OBJECT
  public:
    StockPurchaseItems(PurchaseDeps deps, QList<PurchaseItem> lines, std::function<void(QList<PurchaseItem>)> onChanged,
                       double defaultTaxRate, QWidget* parent = nullptr);

    // New lines from outside (the editor's own changes); rows are updated in place.
    void setLines(QList<PurchaseItem> lines);
    const QList<PurchaseItem>& lines() const { return lines_; }
    void setDefaultTaxRate(double rate) { defaultTaxRate_ = rate; }

    QCoro::Task<void> load();
    QCoro::Task<void> pickProduct();
    // Adds a picked product as a line (or one more unit of its line); a product that tracks no
    // stock is refused with an orange toast.
    void addProduct(const POSProduct& product);

    bool isLoading() const { return loading_; }
    bool loadFailed() const { return loadFailed_; }
    const QList<POSProduct>& stockProducts() const { return products_; }
    // The row of a product: its "qty", "cost" and "tax" fields, its total and remove button.
    QWidget* row(const QString& productId) const;
    PurchaseNumberField* field(const QString& productId, const QString& name) const;
    QString totalText(const QString& productId) const;
    QWidget* addRow() const { return addRow_; }
    QString addRowText() const;
    QString noteText() const;

    // What a typed cell sets; none when the text is not accepted.
    static std::optional<qint64> acceptedQuantity(const QString& text);
    static std::optional<qint64> acceptedUnitPrice(const QString& text, qint64 multiplier);
    static std::optional<double> acceptedTaxRate(const QString& text);

  protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    struct Row {
        QString productId;
        QWidget* name = nullptr;
        PurchaseNumberField* qty = nullptr;
        PurchaseNumberField* cost = nullptr;
        PurchaseNumberField* tax = nullptr;
        Currency* total = nullptr;
        QToolButton* remove = nullptr;
        QWidget* line = nullptr;
    };

    void rebuildRows();
    void fitHeight();
    void refreshValues();
    void refreshAddRow();
    void update(int index, PurchaseItem line);
    void edited(const QString& productId, const QString& cell, const QString& text);
    void removeLine(const QString& productId);
    int indexOf(const QString& productId) const;
    qint64 multiplier() const;

    PurchaseDeps deps_;
    QList<PurchaseItem> lines_;
    std::function<void(QList<PurchaseItem>)> onChanged_;
    double defaultTaxRate_;
    QList<POSProduct> products_;
    bool loading_ = true;
    bool loadFailed_ = false;
    bool loadedOnce_ = false;
    QScrollArea* scroll_;
    QWidget* table_;
    QList<Row> rows_;
    QWidget* addRow_;
    QPushButton* addBox_;
    QLabel* failedText_;
    QPushButton* retry_;
    QLabel* note_;
};

}  // namespace kelvora::app
