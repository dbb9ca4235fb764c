/*
 * Builds the add and edit customer forms and the modal dialogs that hold them. Both forms take
 * their inputs and the name rule from CustomerFormFields, copy the texts into a POSCustomer and
 * send its JSON through a client from the context. The requests are coroutines that can outlive
 * their form, so after a wait each one checks a QPointer to the form before it touches a member. A
 * success reaches the surrounding dialog as a signal, saved() or finished(), that is connected to
 * accept(). A failed request shows a toast and leaves the form open with its input, ready for
 * another try.
 */
#include "screens/customers/customer_forms.h"

#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtDebug>

#include "components/common/form_helpers.h"
#include "components/common/toast.h"
#include "components/widgets/submit_button.h"
#include "screens/customers/customer_view_parts.h"
#include "theme/theme.h"

namespace kelvora::app {
namespace {

using customers_ui::Glyph;

QLineEdit* lineEdit(QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setMinimumHeight(44);
    return field;
}

// Adding `box` to the column moves it from its old parent to the returned widget. That widget has
// no parent of its own yet, so the caller must put it in a layout.
QWidget* choiceDecoration(QComboBox* box, const QString& label) {
    auto* wrap = new QWidget;
    auto* column = new QVBoxLayout(wrap);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* title = new QLabel(label, wrap);
    title->setFont(theme::appFont(13, QFont::DemiBold));
    column->addWidget(title);
    box->setMinimumHeight(44);
    box->setAccessibleName(label);
    column->addWidget(box);
    return wrap;
}

QWidget* formRow(QWidget* view, std::optional<int> width) {
    if (width) return formItem(view, width);
    // Fills the dialog's width, with the same gap below as a form item.
    auto* wrap = new QWidget;
    auto* column = new QVBoxLayout(wrap);
    column->setContentsMargins(0, 0, 0, FormItem::kGapBelow);
    column->addWidget(view);
    return wrap;
}

// Without the icon the argument is still set, to an empty QIcon, and not left as nullopt, which is
// what the success toasts pass.
void failureToast(const QString& message, QWidget* from, bool withIcon = true) {
    snack(message, customers_ui::kFailureToast,
          withIcon ? std::optional<QIcon>(customers_ui::glyphIcon(Glyph::Error, Qt::white)) : std::optional<QIcon>(QIcon()), from);
}

// A CustomerApiException carries a text meant for the user and is shown as it is. Other exceptions
// go to the debug log only, and the user sees the fallback.
QString messageOf(const std::exception& e, const QString& fallback) {
    if (const auto* own = dynamic_cast<const CustomerApiException*>(&e)) return own->message();
    qDebug().noquote() << "Customer request failed:" << e.what();
    return fallback;
}

// A dialog over `parent` holding `content` in a vertically scrolling view.
QDialog* formDialog(QWidget* parent, QWidget* content, int width) {
    // The scroll area takes ownership of `content`, so the form is deleted together with the
    // dialog.
    auto* dialog = new QDialog(parent);
    dialog->setModal(true);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(dialog);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The view sets the content to its own width, so only the height can overflow.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    layout->addWidget(scroll);
    const int windowHeight = parent ? parent->window()->height() : 800;
    // The height follows the content plus 8, but stays 48 below the window's height, with that cap
    // never under 300. In a 900 high window the cap is 852: content of 700 gives 708, content of
    // 1000 gives 852. In a 320 high window the cap is 300 and not 272.
    dialog->resize(width, std::min(content->sizeHint().height() + 8, std::max(300, windowHeight - 48)));
    return dialog;
}

}  // namespace

// The context's own dialog parent wins over the fallback's window. The result is null when there
// is neither, so callers must cope with a null parent.
QWidget* customersDialogParent(const CustomersContext& context, QWidget* fallback) {
    if (context.dialogParent) return context.dialogParent;
    return fallback ? fallback->window() : nullptr;
}

// ---------------------------------------------------------------------------
// Fields

CustomerFormFields::CustomerFormFields(bool addForm, std::optional<int> formWidth, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    name = lineEdit(this);
    customerId = lineEdit(this);
    address = lineEdit(this);
    phone = lineEdit(this);
    email = lineEdit(this);
    taxNumber = lineEdit(this);
    type = new QComboBox(this);
    // The order of the two items matters: fill() and chosenType() take index 0 for Individual and
    // index 1 for Business.
    type->addItem(QStringLiteral("Individual"), customerTypeName(CustomerType::Individual));
    type->addItem(QStringLiteral("Business"), customerTypeName(CustomerType::Business));
    column->addWidget(formRow(inputFieldDecoration(name, QStringLiteral("Customer Name")), formWidth));
    column->addWidget(formRow(inputFieldDecoration(customerId, QStringLiteral("Customer ID (optional)"), QStringLiteral("e.g. CUST-001")), formWidth));
    column->addWidget(formRow(inputFieldDecoration(address, QStringLiteral("Address"), QStringLiteral("e.g. Building 12, Main Street")), formWidth));
    // The phone hint is the one thing `addForm` changes.
    column->addWidget(formRow(inputFieldDecoration(phone, QStringLiteral("Phone"), addForm ? QStringLiteral("e.g. +971 50 123 4567") : QString()), formWidth));
    column->addWidget(formRow(inputFieldDecoration(email, QStringLiteral("Email")), formWidth));
    column->addWidget(formRow(inputFieldDecoration(taxNumber, QStringLiteral("Tax Number"), QStringLiteral("Enter tax registration number, if applicable")), formWidth));
    column->addWidget(formRow(choiceDecoration(type, QStringLiteral("Customer Type")), formWidth));
    // textEdited comes only from typing and not from setText(), so fill() leaves a shown error in
    // place, while the first edit by the user removes it.
    connect(name, &QLineEdit::textEdited, this, [this] { setFieldError(name, {}); });
}

void CustomerFormFields::fill(const POSCustomer& c) {
    name->setText(c.fullName);
    customerId->setText(c.customerId);
    address->setText(c.billingAddress);
    phone->setText(c.phone);
    email->setText(c.email);
    taxNumber->setText(c.taxNumber);
    type->setCurrentIndex(c.customerType == CustomerType::Business ? 1 : 0);
}

CustomerType CustomerFormFields::chosenType() const {
    return type->currentIndex() == 1 ? CustomerType::Business : CustomerType::Individual;
}

bool CustomerFormFields::validate() {
    // Only an empty field is refused; a name of spaces passes, as the server decides on it.
    const bool ok = !name->text().isEmpty();
    setFieldError(name, ok ? QString() : QStringLiteral("Please enter customer name"));
    return ok;
}

namespace {

// `trailing` may be null. Otherwise the stretch pushes it to the far end, and the row becomes its
// parent.
QWidget* titleRow(const QString& title, QWidget* trailing) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 16);
    auto* label = new QLabel(title, row);
    label->setFont(theme::appFont(20, QFont::Bold));
    layout->addWidget(label);
    layout->addStretch(1);
    if (trailing) layout->addWidget(trailing);
    return row;
}

}  // namespace

// ---------------------------------------------------------------------------
// Add

AddCustomerWidget::AddCustomerWidget(CustomersContext context, QWidget* parent) : QWidget(parent), context_(std::move(context)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 20);
    column->addWidget(titleRow(QStringLiteral("Add Customer"), nullptr));
    QWidget* host = customersDialogParent(context_, parent);
    // Each field gets 30 % of the window's width as it is now, but at least 260: a window of 1200
    // gives 360, one of 800 gives 260 and not 240. The value isn't computed again when the window
    // is resized.
    const int width = std::max(260, (host ? host->window()->width() : 1200) * 30 / 100);
    fields_ = new CustomerFormFields(true, width, this);
    column->addWidget(fields_, 0, Qt::AlignHCenter);
    // The task submit() returns is dropped here. The coroutine runs on without it, which is why
    // submit() can't rely on the form still being there after its wait.
    submit_ = new SubmitButton(QStringLiteral("Submit"), [this] { submit(); }, this);
    column->addWidget(submit_, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

QCoro::Task<void> AddCustomerWidget::submit() {
    // A second click during a request ends here, so one form has at most one add request under
    // way.
    if (busy_ || !fields_->validate()) co_return;
    QPointer<AddCustomerWidget> self(this);
    busy_ = true;
    submit_->setSubmitting(true);
    POSCustomer customer;
    customer.fullName = fields_->name->text();
    // Only the ID is trimmed; the other texts are sent as typed.
    customer.customerId = fields_->customerId->text().trimmed();
    customer.phone = fields_->phone->text();
    customer.email = fields_->email->text();
    customer.billingAddress = fields_->address->text();
    customer.taxNumber = fields_->taxNumber->text();
    customer.customerType = fields_->chosenType();
    customer.status = CustomerStatus::Active;
    customer.licenseId = context_.licenseNumber;
    QWidget* toastWindow = customersDialogParent(context_, this);
    // Looked up before the wait, because the form may be gone afterwards. The QPointer turns null
    // if the window itself is destroyed in the meantime.
    QPointer<QWidget> toastGuard(toastWindow);
    try {
        // The client is a local of the coroutine, so it lives until the reply has come.
        PosCustomers client = context_.customers();
        QCoro::Task<POSCustomer> request = client.addCustomer(customer.toJson());
        POSCustomer saved = co_await std::move(request);
        if (!self) co_return;
        // Must be set before the signal: the dialog's handler reads it through savedCustomer()
        // while the signal is being emitted.
        saved_ = saved;
        busy_ = false;
        submit_->setSubmitting(false);
        // `this->` is needed because the local variable `saved` hides the signal of the same name.
        // From here on only locals are used, so a handler may close the dialog.
        emit this->saved();
        snack(QStringLiteral("Customer added successfully"), std::nullopt, std::nullopt, toastGuard);
        co_return;
    } catch (const std::exception& e) {
        if (!self) co_return;
        failureToast(messageOf(e, QStringLiteral("Unable to add customer. Try again.")), toastGuard);
    }
    // Reached only after a failure; the button works again and the typed values are still there.
    busy_ = false;
    submit_->setSubmitting(false);
}

QCoro::Task<void> showAddCustomerDialog(CustomersContext context, std::function<void(POSCustomer)> onAdded) {
    QWidget* parent = customersDialogParent(context, nullptr);
    auto* form = new AddCustomerWidget(context);
    // The 48 makes room for the form's side margins of 24 each. A window of 1200 gives 408 around
    // fields of 360; one of 800 gives the minimum of 320, which still holds fields of 260 and
    // their margins.
    const int width = std::max(320, (parent ? parent->window()->width() : 1200) * 30 / 100 + 48);
    QPointer<QDialog> dialog = formDialog(parent, form, width);
    dialog->setWindowTitle(QStringLiteral("Add Customer"));
    dialog->setObjectName(QStringLiteral("addCustomerDialog"));
    std::optional<POSCustomer> result;
    // `result` is captured by reference. It lives in this coroutine's frame, which stays suspended
    // until the dialog has closed, and accept() is called only after the customer has been copied
    // into it.
    QObject::connect(form, &AddCustomerWidget::saved, dialog, [&result, form, d = dialog.data()] {
        result = form->savedCustomer();
        d->accept();
    });
    dialog->open();
    co_await customers_ui::waitForClose(dialog);
    // The dialog has no delete-on-close attribute, so it is released here, unless its parent has
    // already destroyed it.
    if (dialog) dialog->deleteLater();
    // Runs after the close, so the callback can open another dialog without this one in the way. A
    // dismissed dialog leaves `result` empty.
    if (result && onAdded) onAdded(*result);
}

// ---------------------------------------------------------------------------
// Edit

EditCustomerWidget::EditCustomerWidget(CustomersContext context, POSCustomer customer,
                                       std::function<void(POSCustomer)> onUpdated, std::function<void()> onDeleted,
                                       QWidget* parent)
    : QWidget(parent), context_(std::move(context)), customer_(std::move(customer)), onUpdated_(std::move(onUpdated)),
      onDeleted_(std::move(onDeleted)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 20);
    delete_ = customers_ui::iconButton(Glyph::Delete, QStringLiteral("Delete customer"), this, theme::kErrorBorder);
    connect(delete_, &QToolButton::clicked, this, [this] { remove(); });
    column->addWidget(titleRow(QStringLiteral("Edit Customer"), delete_));
    // With no width the fields fill the dialog, unlike in the add form.
    fields_ = new CustomerFormFields(false, std::nullopt, this);
    fields_->fill(customer_);
    column->addWidget(fields_);
    submit_ = new SubmitButton(QStringLiteral("Submit"), [this] { submit(); }, this);
    column->addWidget(submit_, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

QCoro::Task<void> EditCustomerWidget::submit() {
    if (busy_ || !fields_->validate()) co_return;
    QPointer<EditCustomerWidget> self(this);
    busy_ = true;
    submit_->setSubmitting(true);
    // Starts from the customer as given, so that values the form has no field for go back to the
    // server unchanged.
    POSCustomer changed = customer_;
    changed.billingAddress = fields_->address->text();
    changed.customerId = fields_->customerId->text().trimmed();
    changed.customerType = fields_->chosenType();
    changed.email = fields_->email->text();
    changed.fullName = fields_->name->text();
    changed.phone = fields_->phone->text();
    changed.taxNumber = fields_->taxNumber->text();
    QPointer<QWidget> toastWindow(customersDialogParent(context_, this));
    try {
        // An update needs an id. Thrown inside the try block, this ends in the handler below like
        // a refused request, with a toast and no call to the server.
        if (!customer_.id || customer_.id->isEmpty()) throw CustomerApiException(QStringLiteral("Unable to update customer. Try again."));
        PosCustomers client = context_.customers();
        QCoro::Task<POSCustomer> request = client.updateCustomer(*customer_.id, changed.toJson());
        const POSCustomer saved = co_await std::move(request);
        if (!self) co_return;
        // The form's state is put back before the callback runs, since the callback may delete the
        // form.
        busy_ = false;
        submit_->setSubmitting(false);
        // Called through a copy: if the callback deletes the form, the member function object
        // would be destroyed while it is still running. For the same reason `self` is checked
        // again before finished().
        auto onUpdated = onUpdated_;
        if (onUpdated) onUpdated(saved);
        if (self) emit finished();
        snack(QStringLiteral("Customer updated successfully"), std::nullopt, std::nullopt, toastWindow);
        co_return;
    } catch (const std::exception& e) {
        if (!self) co_return;
        failureToast(messageOf(e, QStringLiteral("Unable to update customer. Try again.")), toastWindow);
    }
    busy_ = false;
    submit_->setSubmitting(false);
}

// Only the "Delete" button ends in Accepted. "Cancel", Escape and closing the window all count as
// no.
QCoro::Task<bool> EditCustomerWidget::confirmDelete() {
    QPointer<QDialog> dialog = new QDialog(this);
    dialog->setWindowTitle(QStringLiteral("Delete Customer"));
    dialog->setObjectName(QStringLiteral("deleteCustomerConfirmation"));
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 20, 24, 16);
    auto* title = new QLabel(QStringLiteral("Delete Customer"), dialog);
    title->setFont(theme::appFont(18, QFont::Bold));
    column->addWidget(title);
    column->addWidget(new QLabel(QStringLiteral("Are you sure you want to delete this customer?"), dialog));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    auto* confirm = new QPushButton(QStringLiteral("Delete"), dialog);
    confirm->setStyleSheet(QStringLiteral("QPushButton { color: #D32F2F; font-weight: 700; }"));
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    // A QPointer, so confirmation() becomes null by itself once the dialog is deleted.
    confirmation_ = dialog;
    dialog->open();
    const int answer = co_await customers_ui::waitForClose(dialog);
    // The dialog is a child of the form and may have gone with it. After the wait only locals are
    // used here; remove() checks the form itself.
    if (dialog) dialog->deleteLater();
    co_return answer == QDialog::Accepted;
}

QCoro::Task<void> EditCustomerWidget::remove() {
    if (deleting_) co_return;
    QPointer<EditCustomerWidget> self(this);
    const bool yes = co_await confirmDelete();
    if (!self || !yes) co_return;
    // Set only after the answer, so a declined confirmation leaves the button as it was.
    deleting_ = true;
    delete_->setEnabled(false);
    QPointer<QWidget> toastWindow(customersDialogParent(context_, this));
    bool deleted = false;
    try {
        // A customer without an id sends no request; `deleted` stays false and the failure toast
        // below is shown, just as after an exception or a false reply.
        if (customer_.id && !customer_.id->isEmpty()) {
            PosCustomers client = context_.customers();
            deleted = co_await client.deleteCustomer(*customer_.id);
        }
    } catch (const std::exception& e) {
        qDebug().noquote() << "Deleting a customer failed:" << e.what();
    }
    if (!self) co_return;
    deleting_ = false;
    delete_->setEnabled(true);
    if (!deleted) {
        failureToast(QStringLiteral("Failed to delete customer"), toastWindow, false);
        co_return;
    }
    // Copied for the same reason as the update callback: the screen may delete this form while the
    // callback runs.
    auto onDeleted = onDeleted_;
    if (onDeleted) onDeleted();
    if (self) emit finished();
    snack(QStringLiteral("Customer deleted successfully"), std::nullopt, std::nullopt, toastWindow);
}

QDialog* showEditCustomerDialog(CustomersContext context, const POSCustomer& customer,
                                std::function<void(POSCustomer)> onUpdated, std::function<void()> onDeleted) {
    QWidget* parent = customersDialogParent(context, nullptr);
    const int windowWidth = parent ? parent->window()->width() : 1200;
    // Under 700 the dialog takes the window's width less 48, so 600 gives 552. From 700 up it
    // takes 30 % plus 40, at most 840: 1200 gives 400, and 3000 gives 840 and not 940.
    const int width = windowWidth < 700 ? windowWidth - 48 : std::min(840, windowWidth * 30 / 100 + 40);
    // The context is moved away here, so `parent` has to be read from it beforehand.
    auto* form = new EditCustomerWidget(std::move(context), customer, std::move(onUpdated), std::move(onDeleted));
    QDialog* dialog = formDialog(parent, form, width);
    // The dialog deletes itself and the form once closed. The returned pointer is valid only until
    // then, so a caller that keeps it needs a QPointer.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Edit Customer"));
    dialog->setObjectName(QStringLiteral("editCustomerDialog"));
    QObject::connect(form, &EditCustomerWidget::finished, dialog, &QDialog::accept);
    dialog->open();
    return dialog;
}

}  // namespace kelvora::app
