#pragma once

#include <QCoroTask>

#include "components/common/modal_card.h"
#include "screens/more/expenses/expenses_index.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kelvora::app {

class GlossyButton;

// "Add Expense": a cash expense out of the open shift's drawer or a credit expense paid later.
// Finishes Accepted after an expense was recorded, Rejected on "Cancel" or when dismissed; a
// failed save keeps the form filled in.
class CreateExpenseDialog : public ModalCard {
    Q_OBJECT
  public:
    static constexpr int kWidth = 520;
    CreateExpenseDialog(QWidget* anyWidgetOfWindow, ExpensesDeps deps);

    QCoro::Task<void> submit();

    QLineEdit* descriptionField() const { return description_; }
    QLineEdit* amountField() const { return amount_; }
    QLineEdit* invoiceField() const { return invoice_; }
    QComboBox* categoryBox() const { return category_; }
    QComboBox* paymentBox() const { return payment_; }
    QLabel* shiftNote() const { return note_; }
    GlossyButton* saveButton() const { return save_; }
    QPushButton* cancelButton() const { return cancel_; }
    bool isSaving() const { return saving_; }

  private:
    bool shiftOpen() const;
    void refresh();

    ExpensesDeps deps_;
    QLineEdit* description_;
    QLineEdit* amount_;
    QLineEdit* invoice_;
    QComboBox* category_;
    QComboBox* payment_;
    QLabel* note_;
    GlossyButton* save_;
    QPushButton* cancel_;
    bool saving_ = false;
};

}  // namespace kelvora::app
