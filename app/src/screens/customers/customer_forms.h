#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/records/customer_model.h"
#include "screens/customers/customers_context.h"

class QComboBox;
class QDialog;
class QLineEdit;
class QToolButton;

namespace kelvora::app {

class SubmitButton;

// The fields both customer forms show, in screen order, with the name rule.
class CustomerFormFields : public QWidget {
    Q_OBJECT
public:
    // `formWidth`: the width of each field (30 % of the window when none).
    CustomerFormFields(bool addForm, std::optional<int> formWidth, QWidget* parent = nullptr);

    QLineEdit* name;
    QLineEdit* customerId;
    QLineEdit* address;
    QLineEdit* phone;
    QLineEdit* email;
    QLineEdit* taxNumber;
    QComboBox* type;

    void fill(const POSCustomer& customer);
    CustomerType chosenType() const;
    // Shows "Please enter customer name" under an empty name; true when the form may be sent.
    bool validate();
};

// Creates a customer; the dialog it sits in closes with the saved customer (savedCustomer()).
class AddCustomerWidget : public QWidget {
    Q_OBJECT
public:
    AddCustomerWidget(CustomersContext context, QWidget* parent = nullptr);

    QCoro::Task<void> submit();
    const std::optional<POSCustomer>& savedCustomer() const { return saved_; }
    bool isBusy() const { return busy_; }
    CustomerFormFields* fields() const { return fields_; }
    SubmitButton* submitButton() const { return submit_; }

signals:
    void saved();

private:
    CustomersContext context_;
    CustomerFormFields* fields_;
    SubmitButton* submit_;
    std::optional<POSCustomer> saved_;
    bool busy_ = false;
};

// Changes or deletes one customer. onUpdated gets the customer as the server saved it; onDeleted
// runs after a delete the server confirmed. The dialog it sits in closes after either.
class EditCustomerWidget : public QWidget {
    Q_OBJECT
public:
    EditCustomerWidget(CustomersContext context, POSCustomer customer, std::function<void(POSCustomer)> onUpdated,
                       std::function<void()> onDeleted, QWidget* parent = nullptr);

    QCoro::Task<void> submit();
    QCoro::Task<void> remove();
    bool isBusy() const { return busy_; }
    bool isDeleting() const { return deleting_; }
    CustomerFormFields* fields() const { return fields_; }
    SubmitButton* submitButton() const { return submit_; }
    QToolButton* deleteButton() const { return delete_; }
    // The open "Delete Customer" confirmation, or null.
    QDialog* confirmation() const { return confirmation_; }

signals:
    void finished();

private:
    // The confirmation's answer: true for "Delete".
    QCoro::Task<bool> confirmDelete();

    CustomersContext context_;
    POSCustomer customer_;
    std::function<void(POSCustomer)> onUpdated_;
    std::function<void()> onDeleted_;
    CustomerFormFields* fields_;
    SubmitButton* submit_;
    QToolButton* delete_;
    QPointer<QDialog> confirmation_;
    bool busy_ = false;
    bool deleting_ = false;
};

// Opens the add form in a dialog over the context's window and completes when it closes; a
// save calls onAdded with the saved customer, a dismissal calls nothing.
QCoro::Task<void> showAddCustomerDialog(CustomersContext context, std::function<void(POSCustomer)> onAdded);

// Opens the edit form in a dialog over the context's window and returns at once (the dialog).
QDialog* showEditCustomerDialog(CustomersContext context, const POSCustomer& customer,
                                std::function<void(POSCustomer)> onUpdated, std::function<void()> onDeleted);

// The window dialogs of the customers screen open over.
QWidget* customersDialogParent(const CustomersContext& context, QWidget* fallback);

}  // namespace kelvora::app
