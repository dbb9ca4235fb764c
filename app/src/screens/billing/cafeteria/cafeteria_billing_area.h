#pragma once

#include <QAbstractButton>
#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "screens/billing/layout/billing_layout.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedLayout;
class QToolButton;
class QVBoxLayout;

namespace kelvora::app {

class Currency;
class ModalSheet;
class NumericKeypad;

// One order-type card of the cart header: an icon above the shop's word for the type.
class OrderTypeCard : public QAbstractButton {
    Q_OBJECT
public:
    OrderTypeCard(OrderType type, const QString& label, QWidget* parent = nullptr);
    OrderType type() const { return type_; }
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    OrderType type_;
    bool selected_ = false;
};

// The three cards side by side: dine-in (DINE-IN / IN-SHOP), takeaway (TAKEAWAY / PICKUP) and
// delivery (DELIVERY). Tapping any of them, the selected one too, reports its type.
class BillingHeader : public QWidget {
    Q_OBJECT
public:
    BillingHeader(const Box& configs, QWidget* parent = nullptr);
    void setOrderType(OrderType type);
    void setOnOrderTypeChanged(std::function<void(OrderType)> f) { onChanged_ = std::move(f); }
    QList<OrderTypeCard*> cards() const { return cards_; }
    QStringList labels() const;

private:
    QList<OrderTypeCard*> cards_;
    std::function<void(OrderType)> onChanged_;
};

// A clickable row of widgets (the price line).
class TapRow : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
signals:
    void tapped();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// One cart line: the indicator (the add-on button when the product has add-ons, else the line's
// number), the name, the add-on names, the price line and the quantity stepper.
class BillingListItem : public QWidget {
    Q_OBJECT
public:
    BillingListItem(const BillingLayoutEnvironment& env, const OrderItemModel& line, const std::optional<POSProduct>& product,
                    int index, const BillingLayoutActions& actions, QWidget* parent = nullptr);

    // (price + add-ons) per unit, with the unit tax when the method is "inclusive"; and times
    // the quantity.
    static double unitAmount(const OrderItemModel& line, bool inclusive);
    static double lineAmount(const OrderItemModel& line, bool inclusive);

    const OrderItemModel& line() const { return line_; }
    bool hasAddonButton() const { return addonButton_ != nullptr; }
    bool showsAddonsChosen() const { return !line_.kotOptions.isEmpty(); }
    QToolButton* addonButton() const { return addonButton_; }
    QLabel* numberLabel() const { return number_; }
    QLabel* nameLabel() const { return name_; }
    QLabel* addonsLabel() const { return addons_; }  // null without add-ons
    QString unitText() const;
    QString timesText() const;   // " x <quantity> = "
    QString amountText() const;  // the line amount
    TapRow* priceRow() const { return priceRow_; }
    QToolButton* minusButton() const { return minus_; }
    QToolButton* plusButton() const { return plus_; }
    QPushButton* quantityButton() const { return quantity_; }

    void tapPrice();
    void openAddons();

private:
    BillingLayoutEnvironment env_;
    OrderItemModel line_;
    std::optional<POSProduct> product_;
    BillingLayoutActions actions_;
    QToolButton* addonButton_ = nullptr;
    QLabel* number_ = nullptr;
    QLabel* name_;
    QLabel* addons_ = nullptr;
    QLabel* unit_;
    QLabel* times_;
    Currency* amount_;
    TapRow* priceRow_;
    QToolButton* minus_;
    QToolButton* plus_;
    QPushButton* quantity_;
};

// The upper part of the cafeteria cart panel: the order-type header and the cart lines, or the
// empty message "No items selected". Rebuilt from every scope.
class CafeteriaBillingArea : public QWidget {
    Q_OBJECT
public:
    CafeteriaBillingArea(const BillingLayoutEnvironment& env, QWidget* parent = nullptr);
    void setScope(const BillingLayoutScope& scope);

    // The first product of the list with the line's product id.
    static std::optional<POSProduct> findProduct(const QList<POSProduct>& products, const QString& productId);

    BillingHeader* header() const { return header_; }
    QList<BillingListItem*> lines() const { return items_; }
    QLabel* emptyLabel() const { return emptyText_; }
    bool showsEmpty() const;

private:
    BillingLayoutEnvironment env_;
    BillingHeader* header_;
    QStackedLayout* body_;
    QScrollArea* scroll_;
    QVBoxLayout* list_;
    QWidget* emptyPage_;
    QLabel* emptyText_;
    QList<BillingListItem*> items_;
};

// "Update Quantity": a read-only "Quantity" field with the keypad, "Cancel" and "Update". A number
// above 0 is handed on and closes the dialog; anything else does nothing.
class UpdateQuantityDialog : public QWidget {
    Q_OBJECT
public:
    UpdateQuantityDialog(double quantity, std::function<void(double)> onUpdate, QWidget* parent = nullptr);
    void setSheet(ModalSheet* sheet) { sheet_ = sheet; }
    QLineEdit* field() const { return field_; }
    NumericKeypad* keypad() const { return keypad_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* updateButton() const { return update_; }
    void submit();

private:
    std::function<void(double)> onUpdate_;
    ModalSheet* sheet_ = nullptr;
    QLineEdit* field_;
    NumericKeypad* keypad_;
    QPushButton* cancel_;
    QPushButton* update_;
};

// "Update Price": a read-only "New Price" field after the currency sign, the keypad, "Cancel" and
// "Update". A number not below 0 is handed on in minor units and closes the dialog.
class UpdatePriceDialog : public QWidget {
    Q_OBJECT
public:
    UpdatePriceDialog(const QString& startText, const QString& currency, qint64 multiplier, std::function<void(double)> onUpdate,
                      QWidget* parent = nullptr);
    void setSheet(ModalSheet* sheet) { sheet_ = sheet; }
    QLineEdit* field() const { return field_; }
    NumericKeypad* keypad() const { return keypad_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* updateButton() const { return update_; }
    void submit();

private:
    qint64 multiplier_;
    std::function<void(double)> onUpdate_;
    ModalSheet* sheet_ = nullptr;
    QLineEdit* field_;
    NumericKeypad* keypad_;
    QPushButton* cancel_;
    QPushButton* update_;
};

}  // namespace kelvora::app
