/*
 * Builds the expense form and records what is entered, through the shift service for cash or
 * straight to the server for credit. refresh() derives the shift note and the state of both
 * buttons from the payment source, the current shift and saving_, so it must run after a change to
 * one of them. submit() checks the fields, sets saving_, waits for the record and then either
 * closes the dialog or reports the error and frees the form again.
 */
#include "screens/more/expenses/expense_form.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QPushButton>

#include "components/common/glossy_button.h"
#include "components/common/toast.h"
#include "core/session/auth_repository.h"
#include <QJsonArray>
#include "screens/customers/customer_view_parts.h"
#include "services/pos_expenses.h"
#include "services/shift_service.h"
#include "theme/theme.h"
#include "utils/expense_categories.h"
#include "utils/price.h"

namespace kelvora::app {

namespace {

void failure(QWidget* from, const QString& message) {
    snack(message, customers_ui::kFailureToast, customers_ui::glyphIcon(customers_ui::Glyph::Error, Qt::white), from);
}

// The layout makes the input a child of the returned widget, so the two are shown and deleted
// together.
QWidget* field(const QString& label, QWidget* input) {
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(6);
    auto* l = new QLabel(label);
    l->setFont(theme::appFont(13, QFont::DemiBold));
    v->addWidget(l);
    input->setMinimumHeight(40);
    v->addWidget(input);
    return w;
}

QLineEdit* lineEdit(const QString& name) {
    auto* e = new QLineEdit;
    e->setObjectName(name);
    return e;
}

}  // namespace

CreateExpenseDialog::CreateExpenseDialog(QWidget* anyWidgetOfWindow, ExpensesDeps deps)
    : ModalCard(anyWidgetOfWindow, kWidth, /*dismissible=*/true), deps_(std::move(deps)) {
    setObjectName(QStringLiteral("createExpenseDialog"));
    auto* title = new QLabel(QStringLiteral("Add Expense"));
    title->setFont(theme::appFont(20, QFont::Bold));
    content()->addWidget(title);
    content()->addSpacing(8);

    description_ = lineEdit(QStringLiteral("expenseDescription"));
    amount_ = lineEdit(QStringLiteral("expenseAmount"));
    amount_->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    amount_->setPlaceholderText(QStringLiteral("0.00"));
    invoice_ = lineEdit(QStringLiteral("expenseInvoiceRef"));
    category_ = new QComboBox;
    category_->setObjectName(QStringLiteral("expenseCategory"));
    // The key travels as item data beside the visible label. submit() sends the key, so a label
    // can be reworded without changing what is recorded.
    for (const QString& key : expenseCategoryKeys()) category_->addItem(expenseCategoryLabel(key), key);
    // The key "other" has to be in the list: findData() gives -1 for an unknown key, and the box
    // would then start with nothing selected.
    category_->setCurrentIndex(category_->findData(QStringLiteral("other")));
    payment_ = new QComboBox;
    payment_->setObjectName(QStringLiteral("expensePaymentSource"));
    // refresh() and submit() compare this data with "cash", so the word must stay the same in all
    // three places.
    payment_->addItem(QStringLiteral("Cash / Shift"), QStringLiteral("cash"));
    payment_->addItem(QStringLiteral("Credit"), QStringLiteral("credit"));

    content()->addWidget(field(QStringLiteral("Description"), description_));
    content()->addWidget(field(QStringLiteral("Amount"), amount_));
    content()->addWidget(field(QStringLiteral("Invoice Ref"), invoice_));
    content()->addWidget(field(QStringLiteral("Category"), category_));
    content()->addWidget(field(QStringLiteral("Payment Source"), payment_));
    note_ = new QLabel;
    note_->setObjectName(QStringLiteral("shiftNote"));
    note_->setWordWrap(true);
    note_->setFont(theme::appFont(13));
    content()->addWidget(note_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    cancel_ = textButton(QStringLiteral("Cancel"));
    cancel_->setObjectName(QStringLiteral("cancelExpense"));
    connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
    buttons->addWidget(cancel_);
    save_ = new GlossyButton(QStringLiteral("Save"));
    save_->setObjectName(QStringLiteral("saveExpense"));
    save_->setButtonHeight(44);
    buttons->addWidget(save_);
    content()->addSpacing(8);
    content()->addLayout(buttons);

    // Connected after the boxes are filled, because adding the first item already changes the
    // index and refresh() needs the note and both buttons to exist.
    connect(payment_, &QComboBox::currentIndexChanged, this, [this] { refresh(); });
    // A shift opened or closed while the form is up changes the note and Save at once. With the
    // dialog as context, the connection ends when it is destroyed.
    connect(&deps_.shifts, &ShiftService::currentShiftChanged, this, [this] { refresh(); });
    refresh();
}

bool CreateExpenseDialog::shiftOpen() const {
    const std::optional<ShiftModel>& shift = deps_.shifts.currentShift();
    return shift && shift->isOpen();
}

void CreateExpenseDialog::refresh() {
    const bool cash = payment_->currentData().toString() == QLatin1String("cash");
    const bool open = shiftOpen();
    note_->setVisible(cash);
    if (open) {
        note_->setText(QStringLiteral("This will be linked to the active shift and recorded as a cash expense."));
        note_->setStyleSheet(QStringLiteral("color: #757575;"));
    } else {
        note_->setText(QStringLiteral("No active shift found. Open a shift before recording a cash expense."));
        note_->setStyleSheet(QStringLiteral("color: #D32F2F;"));
    }
    save_->setLabel(saving_ ? QStringLiteral("Saving...") : QStringLiteral("Save"));
    // Credit can be saved without a shift, cash needs an open one, and nothing can be saved while
    // a save is running.
    const bool enabled = !saving_ && (!cash || open);
    save_->setAction(enabled ? std::function<void()>([this] { submit(); }) : std::function<void()>());
    cancel_->setEnabled(!saving_);
}

QCoro::Task<void> CreateExpenseDialog::submit() {
    // submit() is public and can be called without the button, so it keeps out a second run
    // itself; otherwise one expense could be recorded twice.
    if (saving_) co_return;
    const QString description = description_->text().trimmed();
    QString amountText = amount_->text().trimmed();
    // Commas are taken as thousands separators, so "1,250.50" is read as 1250.50. The C locale
    // below then expects a point as the decimal mark whatever the system language is.
    amountText.remove(QLatin1Char(','));
    bool isNumber = false;
    const double typed = QLocale::c().toDouble(amountText, &isNumber);
    const qint64 multiplier = deps_.shifts.priceMultiplier();
    // A positive amount below one minor unit would be stored as nothing; it is refused as well.
    const qint64 minor = isNumber ? parseDisplayAmountToMinorUnits(amountText, multiplier) : 0;
    if (description.isEmpty() || !isNumber || typed <= 0 || minor <= 0) {
        failure(this, QStringLiteral("Enter a valid description and amount"));
        co_return;
    }
    // Staff is required for both payment sources, though the id is put only into the credit
    // request here.
    const std::optional<AppUser> staff = deps_.auth.currentStaff();
    if (!staff) {
        failure(this, QStringLiteral("Current staff not found"));
        co_return;
    }
    // Taken before the first wait, since the dialog may be destroyed while the request is under
    // way.
    QPointer<CreateExpenseDialog> self(this);
    saving_ = true;
    refresh();
    // A blank reference becomes "no value", which the credit request sends as null and not as an
    // empty string.
    const QString reference = invoice_->text().trimmed();
    const std::optional<QString> invoiceRef = reference.isEmpty() ? std::nullopt : std::optional<QString>(reference);
    const QString category = category_->currentData().toString();
    std::optional<QString> error;
    try {
        // The fields are read before the first wait, so typing during the save does not change
        // what is recorded.
        if (payment_->currentData().toString() == QLatin1String("cash")) {
            auto record = deps_.shifts.recordExpense(minor, category, description, invoiceRef);
            co_await std::move(record);
        } else {
            // The amount goes out in minor units, and the date is the local clock time without an
            // offset, such as "2025-03-05T14:30:00.000".
            QJsonObject body{{QStringLiteral("category"), category},
                             {QStringLiteral("amount"), minor},
                             {QStringLiteral("description"), description},
                             {QStringLiteral("invoiceRef"), invoiceRef ? QJsonValue(*invoiceRef) : QJsonValue(QJsonValue::Null)},
                             {QStringLiteral("expenseDate"),
                              QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))},
                             {QStringLiteral("paidBy"), staff->id},
                             {QStringLiteral("paymentSource"), QStringLiteral("credit")},
                             {QStringLiteral("attachments"), QJsonArray()}};
            // The client lives in the coroutine's frame, so it stays valid until the awaited call
            // is done.
            PosExpenses client(deps_.server);
            auto create = client.createExpense(body);
            co_await std::move(create);
        }
    } catch (const UserFacingError& e) {
        error = e.message();
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    // The dialog may be gone, or already finished by a dismissal during the save. It must not be
    // accepted a second time, and no error is shown for it.
    if (!self || isFinished()) co_return;
    saving_ = false;
    if (!error) {
        accept();
        co_return;
    }
    // The inputs are left as typed, so the user can try again. saving_ is already false here,
    // which lets refresh() give Save and Cancel back.
    failure(this, *error);
    refresh();
}

}  // namespace kelvora::app
