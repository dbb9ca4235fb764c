/*
 * Provides the two dialogs met at the start of a shift: one takes the opening cash and a note, the
 * other offers to go on with a shift that is already open. Neither calls a service. The opening
 * form turns its text into a request through readOpenShiftRequest, emits it and stays up, and its
 * owner then drives setBusy() and ends it. The resume dialog shows a few figures and reports the
 * choice as accept or reject.
 */
#include "screens/shift/open_shift_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "components/common/form_helpers.h"
#include "components/common/glossy_button.h"
#include "components/common/toast.h"
#include "screens/shift/shift_rows.h"
#include "theme/theme.h"
#include "utils/price.h"

namespace kelvora::app {

namespace {

QLabel* bodyText(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    l->setFont(theme::appFont(14));
    l->setObjectName(QStringLiteral("dialogText"));
    return l;
}

}  // namespace

// Only a blank field is replaced; other text reaches parseTypedAmount as typed. A blank field with
// the note "  till 2 " gives opening cash 0 and the note "till 2".
std::optional<OpenShiftRequest> readOpenShiftRequest(const QString& cashText, const QString& note, qint64 multiplier) {
    // A field left empty shows the hint "0" and means it.
    const QString typed = cashText.trimmed().isEmpty() ? QStringLiteral("0") : cashText;
    const std::optional<qint64> cash = parseTypedAmount(typed, multiplier);
    // An empty result keeps unreadable text apart from a real opening cash of 0.
    if (!cash) return std::nullopt;
    OpenShiftRequest request;
    request.openingCash = *cash;
    request.note = note.trimmed();
    return request;
}

// The multiplier is stored because the text is converted only on submit, long after construction.
OpenShiftDialog::OpenShiftDialog(QWidget* anyWidgetOfWindow, const AppUser& user, qint64 multiplier)
    : ModalCard(anyWidgetOfWindow, 440, /*dismissible=*/false), multiplier_(multiplier) {
    setObjectName(QStringLiteral("openShiftDialog"));
    content()->addWidget(shift_rows::header(shift_rows::iconBadge(LineIcon::LockOpen, theme::kBrand),
                                            QStringLiteral("Open Shift"), {}));
    content()->addWidget(bodyText(QStringLiteral("Start a new shift for ") + user.name +
                                      QStringLiteral(". Enter opening cash and an optional note."),
                                  this));
    // Empty with the hint "0": typed digits are the amount, and an untouched field opens with 0.
    cash_ = new QLineEdit;
    cash_->setObjectName(QStringLiteral("openingCash"));
    cash_->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    content()->addWidget(inputFieldDecoration(cash_, QStringLiteral("Opening Cash"), QStringLiteral("0")));
    note_ = new QPlainTextEdit;
    note_->setObjectName(QStringLiteral("openingNotes"));
    content()->addWidget(shift_rows::notesField(note_, QStringLiteral("Opening Notes"), QStringLiteral("Optional note")));

    auto* buttons = new QHBoxLayout;
    cancel_ = textButton(QStringLiteral("Cancel"), this);
    open_ = primaryButton(lineIcon(LineIcon::LockOpen, Qt::white, 20), QStringLiteral("Open Shift"), [this] { submit(); },
                          {}, this);
    open_->setButtonHeight(48);
    buttons->addWidget(cancel_);
    buttons->addStretch();
    buttons->addWidget(open_);
    content()->addSpacing(4);
    content()->addLayout(buttons);
    // Closing during the owner's request would hide its outcome, so Cancel does nothing while
    // busy_, in addition to being disabled by setBusy().
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (!busy_) reject();
    });
    // Enter in the cash field takes the same path as the button, so the guards in submit() cover
    // both.
    connect(cash_, &QLineEdit::returnPressed, this, [this] { submit(); });
    setInitialFocus(cash_);
}

void OpenShiftDialog::submit() {
    // The button's loading state does not stop the Enter key, so busy_ has to be tested here as
    // well.
    if (busy_ || isFinished()) return;
    const auto request = readOpenShiftRequest(cash_->text(), note_->toPlainText(), multiplier_);
    if (!request) {
        snack(QStringLiteral("Enter the opening cash as an amount, such as 150 or 150.50."), shades::kRed700, std::nullopt,
              this);
        // The refused text is selected, so the next digits typed replace it.
        cash_->setFocus();
        cash_->selectAll();
        return;
    }
    // Nothing here sets busy_: the owner has to call setBusy(true) before it starts to wait, or a
    // second press emits a second request.
    emit openRequested(*request);
}

// The two fields stay editable while busy; that does not alter the request, which holds its own
// values. Calling this with false makes the form usable again for another try.
void OpenShiftDialog::setBusy(bool busy) {
    busy_ = busy;
    open_->setLoading(busy);
    cancel_->setEnabled(!busy);
}

// The multiplier only formats the two amounts below, so it is not stored. The figures are those of
// the shift passed in and do not follow later changes.
ResumeShiftDialog::ResumeShiftDialog(QWidget* anyWidgetOfWindow, const AppUser& user, const ShiftModel& shift,
                                     qint64 multiplier)
    : ModalCard(anyWidgetOfWindow, 460, /*dismissible=*/false) {
    setObjectName(QStringLiteral("resumeShiftDialog"));
    content()->addWidget(shift_rows::header(shift_rows::iconBadge(LineIcon::Badge, shades::kGreen700),
                                            QStringLiteral("Resume Shift"),
                                            QStringLiteral("An active shift already exists for ") + user.name +
                                                QStringLiteral(".")));
    const QString opened = shift.openedAt ? shift_rows::formatTime(*shift.openedAt, QStringLiteral("dd MMM, hh:mm AP"))
                                          : QStringLiteral("Unknown time");
    // The last row passes true, so no divider is drawn against the lower edge of the box.
    content()->addWidget(shift_rows::box({
        shift_rows::detailRow(QStringLiteral("Staff"), user.name, false),
        shift_rows::detailRow(QStringLiteral("Opened"), opened, false),
        shift_rows::detailRow(QStringLiteral("Opening Cash"), displayAmount(shift.openingCash, multiplier), false),
        shift_rows::detailRow(QStringLiteral("Expected Cash"), displayAmount(shift.expectedCash, multiplier), true),
    }));
    content()->addWidget(
        bodyText(QStringLiteral("Resume this shift to continue creating orders and taking payments."), this));
    auto* buttons = new QHBoxLayout;
    cancel_ = textButton(QStringLiteral("Cancel"), this);
    resume_ = primaryButton(lineIcon(LineIcon::Play, Qt::white, 20), QStringLiteral("Resume Shift"), [this] { accept(); },
                            {}, this);
    resume_->setButtonHeight(48);
    buttons->addWidget(cancel_);
    buttons->addStretch();
    buttons->addWidget(resume_);
    content()->addLayout(buttons);
    connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
}

}  // namespace kelvora::app
