/*
 * Asks for a cash amount and a note, then books them with the shift service as money into or out
 * of the drawer. The form itself checks nothing: Save just accepts, and showCashMovementDialog
 * reads the fields after the wait, refuses a bad amount and picks the service call. The expense
 * controls are built for a cash out alone; for a cash in their pointers stay null, and the getters
 * and follow() test for that. follow() keeps the hint, the category row and the note's caption in
 * step with the checkbox.
 */
#include "screens/shift/cash_movement_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

#include "components/common/form_helpers.h"
#include "components/common/glossy_button.h"
#include "components/common/toast.h"
#include "core/formats/json_reader.h"
#include "screens/shift/shift_rows.h"
#include "services/shift_service.h"
#include "theme/theme.h"
#include "utils/expense_categories.h"
#include "utils/price.h"

namespace kelvora::app {

QStringList drawerExpenseCategories() { return expenseCategoryKeys(); }

// type_ is set in the initialiser list because the header built below calls title(), which reads
// it. follow() runs near the end, as it writes through note_ and noteLabel_, which have no initial
// value of their own.
CashMovementDialog::CashMovementDialog(QWidget* anyWidgetOfWindow, CashMovementType type)
    : ModalCard(anyWidgetOfWindow, 440, /*dismissible=*/true), type_(type) {
    setObjectName(QStringLiteral("cashMovementDialog"));
    const bool out = type == CashMovementType::CashOut;
    content()->addWidget(shift_rows::header(
        shift_rows::iconBadge(out ? LineIcon::Minus : LineIcon::Plus, out ? shades::kRed700 : shades::kGreen700), title(),
        {}));
    if (out) {
        auto* box = new QFrame;
        box->setObjectName(QStringLiteral("expenseBox"));
        box->setStyleSheet(QStringLiteral("#expenseBox { background: #F7F8F7; border: 1px solid #E6E8E6; border-radius: 14px; }"));
        auto* v = new QVBoxLayout(box);
        v->setContentsMargins(14, 12, 14, 12);
        v->setSpacing(8);
        expense_ = new QCheckBox(QStringLiteral("Record as Expense"), box);
        expense_->setObjectName(QStringLiteral("recordAsExpense"));
        expense_->setChecked(true);
        expense_->setFont(theme::appFont(14, QFont::DemiBold));
        v->addWidget(expense_);
        expenseHint_ = new QLabel(box);
        expenseHint_->setWordWrap(true);
        expenseHint_->setFont(theme::appFont(12));
        expenseHint_->setStyleSheet(QStringLiteral("color: #616161;"));
        v->addWidget(expenseHint_);
        categoryRow_ = new QWidget(box);
        auto* cv = new QVBoxLayout(categoryRow_);
        cv->setContentsMargins(0, 4, 0, 0);
        cv->setSpacing(6);
        auto* categoryLabel = new QLabel(QStringLiteral("Expense Category"), categoryRow_);
        categoryLabel->setFont(theme::appFont(13, QFont::DemiBold));
        cv->addWidget(categoryLabel);
        category_ = new QComboBox(categoryRow_);
        category_->setObjectName(QStringLiteral("expenseCategory"));
        category_->setAccessibleName(QStringLiteral("Expense Category"));
        // Each entry shows the label and carries the key as its data. category() returns the key,
        // so the wording can change without changing what is booked.
        for (const QString& c : drawerExpenseCategories()) category_->addItem(expenseCategoryLabel(c), c);
        // Looked up by key, so the order of the list does not matter. findData gives -1 for a
        // missing key, which would leave nothing selected and make category() return an empty
        // string.
        category_->setCurrentIndex(category_->findData(QStringLiteral("other")));
        category_->setMinimumHeight(40);
        cv->addWidget(category_);
        v->addWidget(categoryRow_);
        content()->addWidget(box);
        // Connected after setChecked(true): the other way round, the first toggle would run
        // follow() while note_ and noteLabel_ are still unset.
        connect(expense_, &QCheckBox::toggled, this, &CashMovementDialog::follow);
    }
    amount_ = new QLineEdit;
    amount_->setObjectName(QStringLiteral("amount"));
    amount_->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    content()->addWidget(inputFieldDecoration(amount_, QStringLiteral("Amount"), QStringLiteral("0")));
    note_ = new QPlainTextEdit;
    note_->setObjectName(QStringLiteral("note"));
    QWidget* noteField = shift_rows::notesField(note_, QStringLiteral("Note"));
    // notesField returns only the holder, so the caption is searched for inside it. This relies on
    // the caption being the one QLabel there.
    noteLabel_ = noteField->findChild<QLabel*>();
    content()->addWidget(noteField);

    auto* buttons = new QHBoxLayout;
    cancel_ = textButton(QStringLiteral("Cancel"), this);
    save_ = primaryButton({}, QStringLiteral("Save"), [this] { accept(); }, {}, this);
    save_->setButtonHeight(48);
    buttons->addStretch();
    buttons->addWidget(cancel_);
    buttons->addWidget(save_);
    content()->addLayout(buttons);
    connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
    // No toggle has been signalled yet, so the first hint and caption are set by a direct call. A
    // cash in gets only the caption "Note".
    follow();
    amount_->setFocus();
}

QString CashMovementDialog::title() const {
    return type_ == CashMovementType::CashIn ? QStringLiteral("Cash In") : QStringLiteral("Cash Out");
}

bool CashMovementDialog::recordsAsExpense() const { return expense_ && expense_->isChecked(); }
QString CashMovementDialog::category() const {
    return category_ ? category_->currentData().toString() : QStringLiteral("other");
}
QString CashMovementDialog::amountText() const { return amount_->text(); }
QString CashMovementDialog::noteText() const { return note_->toPlainText(); }

// Unticking hides the category row but keeps its selection, so category() still returns a key
// then. It has a meaning only while recordsAsExpense() is true.
void CashMovementDialog::follow() {
    const bool asExpense = recordsAsExpense();
    if (expenseHint_) {
        expenseHint_->setText(asExpense
                                  ? QStringLiteral("This reduces drawer cash and appears in Expenses.")
                                  : QStringLiteral("This reduces drawer cash but is tracked as a drawer withdrawal, not an expense."));
    }
    if (categoryRow_) categoryRow_->setVisible(asExpense);
    const QString label = asExpense ? QStringLiteral("Expense Note") : QStringLiteral("Note");
    if (noteLabel_) noteLabel_->setText(label);
    note_->setAccessibleName(label);
}

QCoro::Task<void> showCashMovementDialog(QWidget* context, CashMovementType type, ShiftService& shifts) {
    // The context, the service and the form can each be destroyed during the wait; a QPointer
    // turns null then, where a plain pointer would dangle.
    QPointer<QWidget> view(context);
    QPointer<ShiftService> service(&shifts);
    auto* dialog = new CashMovementDialog(context, type);
    QPointer<CashMovementDialog> form(dialog);
    const int answer = co_await openAndWait(dialog);
    if (answer != ModalCard::Accepted || !form || !service) co_return;
    // The fields are all read here, before the next co_await, so nothing further down needs the
    // form to exist.
    const QString title = form->title();
    const bool asExpense = form->recordsAsExpense();
    const QString category = form->category();
    const QString amountText = form->amountText().trimmed();
    const QString note = form->noteText().trimmed();

    // Text that is no number becomes -1, so one test refuses both that and negative input, while 0
    // passes. The double serves this test only; the amount booked is parsed again from the text,
    // in minor units.
    const double typed = json::parseReal(amountText).value_or(-1);
    if (typed < 0) {
        snack(QStringLiteral("Please enter a valid non-negative amount."), shades::kRed700, std::nullopt, view);
        co_return;
    }
    try {
        const qint64 amount = parseDisplayAmountToMinorUnits(amountText, service->priceMultiplier());
        bool refreshed = true;
        // The type is tested first because asExpense is false for a cash in as well; without this
        // branch it would be booked as a drawer withdrawal.
        if (type == CashMovementType::CashIn) {
            refreshed = (co_await service->addCashMovement(amount, note, CashMovementPurpose::General, type)).shiftRefreshed;
        } else if (!asExpense) {
            refreshed =
                (co_await service->addCashMovement(amount, note, CashMovementPurpose::DrawerWithdrawal, type)).shiftRefreshed;
        } else {
            // The note is already trimmed, so one made of blanks alone gets the default
            // description too.
            const QString description = note.isEmpty() ? QStringLiteral("Shift expense") : note;
            refreshed = (co_await service->recordExpense(amount, category, description)).shiftRefreshed;
        }
        const QString done = title + QStringLiteral(" recorded successfully.");
        if (refreshed)
            snack(done, std::nullopt, std::nullopt, view);
        else  // stored: a red failure would invite a second entry
            snack(done + QStringLiteral(" Shift totals could not be refreshed."), theme::kWarning, std::nullopt, view);
    } catch (const UserFacingError& e) {
        snack(e.message(), shades::kRed700, std::nullopt, view);
    } catch (const std::exception& e) {
        // what() is a byte string and is read as UTF-8, while a UserFacingError brings its text
        // through message().
        snack(QString::fromUtf8(e.what()), shades::kRed700, std::nullopt, view);
    }
}

}  // namespace kelvora::app
