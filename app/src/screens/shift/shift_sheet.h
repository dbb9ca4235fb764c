#pragma once

#include <QCoroTask>
#include <QPointer>
#include <functional>
#include <optional>

#include "components/common/modal_card.h"
#include "core/records/app_user.h"
#include "core/records/shift_model.h"
#include "screens/shift/shift_summary_dialog.h"

class QAbstractButton;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace kelvora::app {

class AppUserDB;
class Box;
class GlossyButton;
class ShiftService;

// What the shift views work with.
struct ShiftViewDeps {
    ShiftService& shifts;
    const AppUserDB* staff = nullptr;  // the staff names of "currentUserName"
    ShiftSummaryDeps summary;
    // The signed-in staff member as the session knows them (the main window fills it).
    std::function<std::optional<AppUser>()> signedInUser;
};

// The staff member of bMain "currentUserId": the signed-in one when the ids agree, else as the
// staff lists know them; none without an id or when nobody knows it.
std::optional<AppUser> currentStaffMember(const ShiftViewDeps& deps);

// Their name: "N/A" without an id, none when the staff member is not found.
std::optional<QString> currentUserName(const ShiftViewDeps& deps);

// "Close Shift": the counted cash (prefilled with the expected cash) and a note, 420 wide; a
// click outside or Escape closes it without a result. "Close Shift" with an unusable count
// shows "Please enter a valid counted cash amount." and finishes without a request; a usable
// count makes the button busy while the one close request runs.
class CloseShiftDialog : public ModalCard {
    Q_OBJECT
  public:
    CloseShiftDialog(QWidget* anyWidgetOfWindow, const ShiftModel& shift, ShiftViewDeps deps);

    QLineEdit* countedField() const { return counted_; }
    QPlainTextEdit* notesField() const { return notes_; }
    GlossyButton* closeButton() const { return close_; }
    QPushButton* cancelButton() const { return cancel_; }
    // The closed shift after a successful close.
    const std::optional<ShiftModel>& closedShift() const { return closed_; }

  private:
    QCoro::Task<void> submit();

    ShiftModel shift_;
    ShiftViewDeps deps_;
    QLineEdit* counted_;
    QPlainTextEdit* notes_;
    GlossyButton* close_;
    QPushButton* cancel_;
    bool busy_ = false;
    std::optional<ShiftModel> closed_;
};

// The shift sheet: the open shift with its figures and actions ("Active Shift"), or the offer to
// open one ("No Open Shift"); it follows the current shift while shown. At most 520 wide; a
// click outside closes it.
class ShiftSheet : public ModalCard {
    Q_OBJECT
  public:
    ShiftSheet(QWidget* anyWidgetOfWindow, ShiftViewDeps deps);

    bool showsOpenShift() const { return showsOpen_; }
    // The buttons of the current view by label ("Cash In", "Close Shift", "Open Shift", …).
    QAbstractButton* button(const QString& label) const;

  private:
    void rebuild();
    QWidget* openView(const ShiftModel& shift);
    QWidget* closedView();
    QCoro::Task<void> refresh(QString shiftId);
    QCoro::Task<void> closeShift(ShiftModel shift);
    QCoro::Task<void> openShift();

    ShiftViewDeps deps_;
    QPointer<QWidget> body_;
    bool showsOpen_ = false;
};

// Shows the shift sheet on the window of `context` and waits until it closes.
QCoro::Task<void> showShiftSheet(QWidget* context, ShiftViewDeps deps);

}  // namespace kelvora::app
