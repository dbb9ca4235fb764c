#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include "components/common/modal_card.h"
#include "core/records/shift_model.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace kelvora::app {

class GlossyButton;
class ShiftService;

// The expense categories the drawer offers, in order; each is shown through expenseCategoryLabel.
QStringList drawerExpenseCategories();

// "Cash In" or "Cash Out": the amount and a note; a cash out can be booked as an expense of a
// chosen category (on at first). A click outside or Escape closes it without a result.
class CashMovementDialog : public ModalCard {
    Q_OBJECT
  public:
    CashMovementDialog(QWidget* anyWidgetOfWindow, CashMovementType type);

    QString title() const;
    CashMovementType type() const { return type_; }
    bool recordsAsExpense() const;
    QString category() const;
    QString amountText() const;
    QString noteText() const;

    QCheckBox* expenseSwitch() const { return expense_; }
    QComboBox* categoryBox() const { return category_; }
    QLineEdit* amountField() const { return amount_; }
    QPlainTextEdit* noteField() const { return note_; }
    QPushButton* cancelButton() const { return cancel_; }
    GlossyButton* saveButton() const { return save_; }

  private:
    void follow();

    CashMovementType type_;
    QCheckBox* expense_ = nullptr;
    QLabel* expenseHint_ = nullptr;
    QWidget* categoryRow_ = nullptr;
    QComboBox* category_ = nullptr;
    QLineEdit* amount_;
    QLabel* noteLabel_;
    QPlainTextEdit* note_;
    QPushButton* cancel_;
    GlossyButton* save_;
};

// Shows the dialog on the window of `context` and, after "Save", records the entry through the
// shift service: a cash in, a drawer withdrawal, or a drawer expense ("Shift expense" when the
// note is empty). The outcome is a toast: green success, orange success when the shift's totals
// could not be read again, red failure.
QCoro::Task<void> showCashMovementDialog(QWidget* context, CashMovementType type, ShiftService& shifts);

}  // namespace kelvora::app
