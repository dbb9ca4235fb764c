#pragma once

#include <QString>
#include <optional>

#include "components/common/modal_card.h"
#include "core/records/app_user.h"
#include "core/records/shift_model.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace kelvora::app {

class Box;
class GlossyButton;

// What the open-shift form hands over: the opening cash in minor units and the trimmed note.
struct OpenShiftRequest {
    qint64 openingCash = 0;
    QString note;
};

// The opening cash as typed, read as a money amount (parseTypedAmount); an empty field is the
// hint's 0. None for text that is no amount ("-1", "1,000", "abc12x.5"): the form then says so
// and opens nothing.
std::optional<OpenShiftRequest> readOpenShiftRequest(const QString& cashText, const QString& note, qint64 multiplier);

// The form asking for the opening cash and a note ("Open Shift"), at most 440 wide; a click
// outside does not close it. "Open Shift" with a usable amount emits openRequested and leaves
// the dialog open: its owner marks it busy while the shift is opened and finishes it.
class OpenShiftDialog : public ModalCard {
    Q_OBJECT
  public:
    OpenShiftDialog(QWidget* anyWidgetOfWindow, const AppUser& user, qint64 multiplier);

    QLineEdit* cashField() const { return cash_; }
    QPlainTextEdit* noteField() const { return note_; }
    GlossyButton* openButton() const { return open_; }
    QPushButton* cancelButton() const { return cancel_; }

    // While busy the open button shows its spinner and takes no press, and Cancel is disabled.
    void setBusy(bool busy);
    bool isBusy() const { return busy_; }

  signals:
    void openRequested(OpenShiftRequest request);

  private:
    void submit();

    qint64 multiplier_;
    QLineEdit* cash_;
    QPlainTextEdit* note_;
    GlossyButton* open_;
    QPushButton* cancel_;
    bool busy_ = false;
};

// The offer to go on with the staff member's open shift ("Resume Shift"), at most 460 wide; a
// click outside does not close it. Accepted on "Resume Shift", rejected on "Cancel".
class ResumeShiftDialog : public ModalCard {
    Q_OBJECT
  public:
    ResumeShiftDialog(QWidget* anyWidgetOfWindow, const AppUser& user, const ShiftModel& shift, qint64 multiplier);

    GlossyButton* resumeButton() const { return resume_; }
    QPushButton* cancelButton() const { return cancel_; }

  private:
    GlossyButton* resume_;
    QPushButton* cancel_;
};

}  // namespace kelvora::app
