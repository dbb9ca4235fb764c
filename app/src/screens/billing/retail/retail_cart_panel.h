#pragma once

#include <QList>
#include <QWidget>

#include "screens/billing/layout/billing_layout.h"

class QGridLayout;
class QLabel;
class QListView;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class QStackedLayout;

namespace kelvora::app {

class ModalSheet;
class RetailCartLineModel;

// The retail cart: the lines as a table with a quantity stepper each, the empty state, then the
// totals and the action row (customer, order type, drawer, clear, "Checkout"). It shows the scope
// it was given and changes the cart only through its actions.
class RetailCartPanel : public QWidget {
    Q_OBJECT
public:
    RetailCartPanel(const BillingLayoutEnvironment& env, QWidget* parent = nullptr);
    void setScope(const BillingLayoutScope& scope);

    // "3" for a whole quantity, "2.5" otherwise.
    static QString quantityText(double quantity);

    // What a line shows and does, by its row (from 0).
    int lineCount() const;
    QString cell(int row, const QString& column) const;  // "No", "Item", "Barcode", "Qty", "Price", "Tax", "Total"
    void increase(int row);
    void decrease(int row);
    void remove(int row);
    // Opens the update-quantity dialog for the line; its result sets the line's quantity.
    ModalSheet* editQuantity(int row);
    // Total rows by label ("Subtotal", "Tax", "Discount", "Total") to their amount texts.
    QString totalRow(const QString& label) const;
    bool hasTotalRow(const QString& label) const;

    QLabel* emptyLabel() const { return emptyText_; }
    QToolButton* customerButton() const { return customer_; }
    QToolButton* orderTypeButton() const { return orderType_; }
    QToolButton* drawerButton() const { return drawer_; }
    QToolButton* clearButton() const { return clear_; }
    QPushButton* checkoutButton() const { return checkout_; }
    // The order-type menu's entries, in order.
    QStringList orderTypeLabels() const;
    void chooseOrderType(int entry);

private:
    void rebuildLines();
    void rebuildTotals();

    BillingLayoutEnvironment env_;
    BillingLayoutScope scope_;
    QGridLayout* headerGrid_;
    QStackedLayout* body_;
    RetailCartLineModel* lines_;
    QListView* linesView_;
    QWidget* emptyPage_;
    QLabel* emptyText_;
    QVBoxLayout* totals_;
    struct TotalLine {
        QString label;
        QWidget* holder = nullptr;
        QLabel* value = nullptr;
    };
    QList<TotalLine> totalLines_;  // Subtotal, Tax, Discount, Total
    QList<std::pair<QString, QString>> totalRows_;
    QToolButton* customer_;
    QToolButton* orderType_;
    QToolButton* drawer_;
    QToolButton* clear_;
    QPushButton* checkout_;
};

}  // namespace kelvora::app
