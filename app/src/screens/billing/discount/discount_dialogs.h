#pragma once

#include <QString>
#include <QWidget>
#include <functional>

class QAbstractButton;
class QLabel;
class QLineEdit;

namespace kelvora::app {

class Box;
class ModalSheet;
class NumericKeypad;

// The checkout's own "Add Discount": "Flat" or "Percentage" and one field (no "-"). "Apply"
// writes the discount text through onApply (a percentage of the gross as display text, a flat
// amount with the multiplier's decimals) and closes; "Cancel" only closes.
class CheckoutDiscountDialog : public QWidget {
    Q_OBJECT
public:
    CheckoutDiscountDialog(const Box& configs, double gross, const QString& currentText,
                           std::function<void(QString)> onApply, QWidget* parent = nullptr);
    void setSheet(ModalSheet* sheet) { sheet_ = sheet; }

    void setPercentage(bool percentage);
    bool isPercentage() const { return percentage_; }
    QLineEdit* field() const { return field_; }
    QAbstractButton* flatTile() const { return flat_; }
    QAbstractButton* percentageTile() const { return percent_; }
    QAbstractButton* applyButton() const { return apply_; }
    QAbstractButton* cancelButton() const { return cancel_; }
    QString fieldLabel() const;

private:
    const Box& configs_;
    double gross_;
    std::function<void(QString)> onApply_;
    ModalSheet* sheet_ = nullptr;
    bool percentage_ = false;
    QLineEdit* field_;
    QLabel* label_;
    QLabel* prefix_;
    QLabel* suffix_;
    QAbstractButton* flat_;
    QAbstractButton* percent_;
    QAbstractButton* apply_;
    QAbstractButton* cancel_;
};

ModalSheet* showCheckoutDiscountDialog(QWidget* from, const Box& configs, double gross, const QString& currentText,
                                       std::function<void(QString)> onApply);

// The sale screen's "Add Discount" with its own keypad: "Fixed Amount" (in the branch currency)
// or "Percentage (%)" of the maximum. "Apply" hands the discount in whole minor units (a
// percentage rounded half away from zero), never above the maximum; "Remove Discount" hands 0.
class BillingDiscountDialog : public QWidget {
    Q_OBJECT
public:
    BillingDiscountDialog(const Box& configs, std::function<void(double)> onApply, double currentDiscount, double maximum,
                          QWidget* parent = nullptr);
    void setSheet(ModalSheet* sheet) { sheet_ = sheet; }

    double calculateDiscount() const;
    void setPercentage(bool percentage);
    // The typed text and the unit beside it ("%" or the currency).
    QString displayText() const;
    QString unitText() const;
    NumericKeypad* keypad() const { return keypad_; }
    QLineEdit* field() const { return field_; }
    QAbstractButton* applyButton() const { return apply_; }
    QAbstractButton* removeButton() const { return remove_; }
    QAbstractButton* closeButton() const { return close_; }

private:
    void refresh();

    const Box& configs_;
    std::function<void(double)> onApply_;
    double maximum_;
    ModalSheet* sheet_ = nullptr;
    bool percentage_ = false;
    QLineEdit* field_;  // the keypad's text, not shown
    QLabel* display_;
    QLabel* unit_;
    NumericKeypad* keypad_;
    QAbstractButton* fixed_;
    QAbstractButton* percent_;
    QAbstractButton* apply_;
    QAbstractButton* remove_;
    QAbstractButton* close_;
};

// Opens the billing discount dialog; the handler gets the discount in minor units.
ModalSheet* showDiscountDialog(QWidget* from, const Box& configs, std::function<void(double)> onApply,
                               double currentDiscount, double maximum);

}  // namespace kelvora::app
