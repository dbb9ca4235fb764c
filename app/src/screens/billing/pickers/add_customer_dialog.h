#pragma once

#include <QCoroTask>
#include <QWidget>
#include <functional>

#include "core/records/customer_model.h"

class QAbstractButton;
class QLabel;
class QLineEdit;

namespace kelvora::app {

class ModalSheet;
class PosCustomers;

// The short add-customer form of the sale flow: name (required), phone and e-mail. "Save"
// creates the customer on the server; the new customer goes to the callback and the form
// closes. A refusal stays in the form as red text.
class AddCustomerForm : public QWidget {
    Q_OBJECT
public:
    AddCustomerForm(PosCustomers& customers, std::function<void(POSCustomer)> onCreated, QWidget* parent = nullptr);
    void setSheet(ModalSheet* sheet) { sheet_ = sheet; }

    QLineEdit* nameField() const { return name_; }
    QLineEdit* phoneField() const { return phone_; }
    QLineEdit* emailField() const { return email_; }
    QAbstractButton* saveButton() const { return save_; }
    QString errorText() const;

    QCoro::Task<void> save();

private:
    PosCustomers& customers_;
    std::function<void(POSCustomer)> onCreated_;
    ModalSheet* sheet_ = nullptr;
    QLineEdit* name_;
    QLineEdit* phone_;
    QLineEdit* email_;
    QLabel* error_;
    QAbstractButton* save_;
    bool saving_ = false;
};

// Opens the form over the window of `from`; a created customer reaches the callback.
ModalSheet* showAddCustomerDialog(QWidget* from, PosCustomers& customers, std::function<void(POSCustomer)> callback);

}  // namespace kelvora::app
