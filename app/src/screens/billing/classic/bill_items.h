#pragma once

#include <QList>
#include <QWidget>
#include <functional>

#include "screens/billing/layout/billing_layout.h"

class QLabel;
class QStackedLayout;
class QTableWidget;

namespace kelvora::app {

class BillingSummarySection;
class ModalSheet;

// The classic cart: the bill table ("Sl.", "Barcode", "Name", "Qty", "Price", "VAT", "Total")
// with a quantity stepper on every line, or "No items added yet", and the summary panel below.
class BillItems : public QWidget {
    Q_OBJECT
public:
    BillItems(const BillingLayoutEnvironment& env, QWidget* parent = nullptr);
    void setCart(const QList<OrderItemModel>& items, std::function<void(const QString&, double)> onUpdateQuantity,
                 std::function<void(const QString&)> onRemoveItem, std::function<void()> onClearOrder);

    int lineCount() const { return int(items_.size()); }
    // A cell's text by its heading; "Qty" gives the stepper's quantity text ("2.0").
    QString cell(int row, const QString& heading) const;
    void increase(int row);
    void decrease(int row);
    // Opens the update-quantity dialog for the line, as a tap on its quantity does.
    ModalSheet* editQuantity(int row);

    QLabel* emptyLabel() const { return empty_; }
    QTableWidget* table() const { return table_; }
    BillingSummarySection* summarySection() const { return section_; }

private:
    void rebuild();

    BillingLayoutEnvironment env_;
    QList<OrderItemModel> items_;
    std::function<void(const QString&, double)> onUpdateQuantity_;
    std::function<void(const QString&)> onRemoveItem_;
    QStackedLayout* body_;
    QTableWidget* table_;
    QWidget* emptyPage_;
    QLabel* empty_;
    BillingSummarySection* section_;
};

}  // namespace kelvora::app
