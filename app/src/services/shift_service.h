#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <optional>

#include "core/records/app_user.h"
#include "core/records/expense_model.h"
#include "core/records/shift_model.h"
#include "core/errors/user_facing_error.h"

class QWidget;

namespace kelvora::app {

class Box;
class POSServerService;

// Raised when the local server could not be asked at all (no reply); the stored shift is kept.
class ServerUnreachableError : public UserFacingError {
  public:
    ServerUnreachableError() : UserFacingError(QStringLiteral("Unable to reach the local POS server.")) {}
};

// What a drawer entry gives back: the stored record, and whether the shift's totals could be
// read again afterwards (the record exists either way).
template <typename Record>
struct DrawerEntry {
    Record record;
    bool shiftRefreshed = true;
};

// The signed-in staff member's open shift, mirrored into box bMain under "currentShiftId" and
// "currentShiftData". Start-up clears it; the stored shift is only validated with the server
// after sign-in. Only a server answer that names no open shift of the staff member forgets the
// stored one: when the server cannot be reached it stays, for the next validation.
class ShiftService : public QObject {
    Q_OBJECT
  public:
    ShiftService(POSServerService& server, Box& mainBox, QObject* parent = nullptr);

    const std::optional<ShiftModel>& currentShift() const { return current_; }
    Box& mainBox() const { return mainBox_; }
    POSServerService& server() const { return server_; }
    // The configuration box whose "currency_multiplier" converts typed amounts (100 without one).
    void setConfigsBox(const Box* configs) { configs_ = configs; }
    const Box* configsBox() const { return configs_; }
    qint64 priceMultiplier() const;

    // Sets the current shift to none; reads nothing from the boxes.
    void bootstrapFromStorage();
    // The current shift and its box keys to none.
    void clearLocalShift();

    // The open shift of bMain "currentUserId", or none. ServerUnreachableError when the server
    // gave no reply; the stored shift then stays as it is.
    QCoro::Task<std::optional<ShiftModel>> validateCurrentShift();
    QCoro::Task<std::optional<ShiftModel>> validateCurrentShiftForStaff(QString staffId);
    QCoro::Task<std::optional<ShiftModel>> validateStoredShiftForUser(QString staffId);

    // Makes sure the user goes on with an open shift: asks to open one (opening cash and a
    // note) or to resume the open one, in dialogs on the window of `context`. True when the
    // user goes on with an open shift. A refused open whose second check finds an open shift
    // counts as opened, silently; any other refusal shows its message in red and gives false.
    QCoro::Task<bool> ensureShiftStartedForUser(QWidget* context, AppUser user);
    // POST shifts/open with this device's id; the opened shift becomes current.
    // PosShiftsException on failure (the current shift stays as it was).
    QCoro::Task<ShiftModel> openShift(qint64 openingCash, QString openingNote, QString staffId);
    // GET shifts/<id>: an open shift with an id becomes current, anything else clears it; the
    // shift read is returned either way. PosShiftsException when it cannot be read.
    QCoro::Task<ShiftModel> refreshShiftById(QString shiftId);
    // The active shift of bMain "currentUserId" (none, and cleared, without a user) stored as
    // current.
    QCoro::Task<std::optional<ShiftModel>> refreshActiveShiftForCurrentUser();
    QCoro::Task<std::optional<ShiftModel>> refreshActiveShiftForStaff(QString staffId);
    // Validates, then closes the given shift (or the validated one when the id is blank) with
    // the counted cash; clears the current shift and gives the closed one.
    // PosShiftsException "No active shift found" without an id, or the server's refusal.
    QCoro::Task<ShiftModel> closeCurrentShift(qint64 countedCash, QString closingNotes, QString shiftId);
    // A manual drawer movement on the validated open shift by bMain "currentUserId", then the
    // shift read again. PosShiftsException "No active shift found" / "Current user not found"
    // / the server's refusal.
    QCoro::Task<DrawerEntry<ShiftCashMovement>> addCashMovement(qint64 amount, QString note, CashMovementPurpose purpose,
                                                                CashMovementType type);
    // A cash expense of the validated open shift (the server writes its drawer movement), then
    // the shift read again. PosShiftsException as above, PosExpensesException for a refusal.
    QCoro::Task<DrawerEntry<ExpenseModel>> recordExpense(qint64 amount, QString category, QString description,
                                                         std::optional<QString> invoiceRef = std::nullopt);

  signals:
    void currentShiftChanged();

  private:
    void persistShift(std::optional<ShiftModel> shift);
    // The validated open shift and the current user id, or PosShiftsException.
    QCoro::Task<std::pair<ShiftModel, QString>> requireOpenShiftAndUser();
    QCoro::Task<bool> refreshAfterEntry(QString shiftId);

    POSServerService& server_;
    Box& mainBox_;
    const Box* configs_ = nullptr;
    std::optional<ShiftModel> current_;
};

}  // namespace kelvora::app
