#pragma once

#include <QCoroTask>
#include <functional>

#include "components/common/modal_card.h"
#include "core/records/customer_model.h"
#include "screens/customers/customers_context.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace kelvora::app {

class GlossyButton;

// "Update wallet": one balance change for one customer — add funds (or receive a payment from a
// customer who owes) or use wallet money — sent as a positive amount with its type. On success
// it closes, awaits onUpdated and shows "Balance updated"; a failure keeps it open as it was.
// Closing while the change is on its way does not stop it. The dialog deletes itself once closed
// and idle.
class UpdateCreditDialog : public ModalCard {
    Q_OBJECT
  public:
    UpdateCreditDialog(QWidget* anyWidgetOfWindow, CustomersContext context, POSCustomer customer,
                       std::function<QCoro::Task<void>()> onUpdated, std::function<void()> onViewHistory);

    QCoro::Task<void> submit();
    void setAddMode(bool add);

    bool addMode() const { return addMode_; }
    bool isBusy() const { return busy_; }
    QString balanceLabel() const;   // "Wallet balance" or "Credit owed"
    QString addChoiceLabel() const; // "Add funds" or "Receive payment"
    QString actionLabel() const;    // the primary button's label
    QLineEdit* amountField() const { return amount_; }
    GlossyButton* primary() const { return primary_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* historyButton() const { return history_; }
    QPushButton* addChoice() const { return addChoice_; }
    QPushButton* useChoice() const { return useChoice_; }

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void follow();
    void closeIfIdle();

    CustomersContext context_;
    POSCustomer customer_;
    std::function<QCoro::Task<void>()> onUpdated_;
    std::function<void()> onViewHistory_;
    bool addMode_ = true;
    bool busy_ = false;
    QLineEdit* amount_;
    QPushButton* addChoice_;
    QPushButton* useChoice_;
    QPushButton* history_;
    QPushButton* cancel_;
    GlossyButton* primary_;
};

// Opens the dialog over the window of `from` without waiting for it.
UpdateCreditDialog* showUpdateCreditDialog(QWidget* from, CustomersContext context, POSCustomer customer,
                                           std::function<QCoro::Task<void>()> onUpdated,
                                           std::function<void()> onViewHistory);

}  // namespace kelvora::app
