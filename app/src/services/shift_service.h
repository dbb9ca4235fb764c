#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <optional>

#include "core/shift_model.h"
#include "core/user_facing_error.h"

namespace kelvora::app {

class Box;
class POSServerService;

// Raised when the local server could not be asked at all (no reply); the stored shift is kept.
class ServerUnreachableError : public UserFacingError {
  public:
    ServerUnreachableError() : UserFacingError(QStringLiteral("Unable to reach the local POS server.")) {}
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

    // Sets the current shift to none; reads nothing from the boxes.
    void bootstrapFromStorage();
    // The current shift and its box keys to none.
    void clearLocalShift();

    // The open shift of bMain "currentUserId", or none. ServerUnreachableError when the server
    // gave no reply; the stored shift then stays as it is.
    QCoro::Task<std::optional<ShiftModel>> validateCurrentShift();
    QCoro::Task<std::optional<ShiftModel>> validateCurrentShiftForStaff(QString staffId);
    QCoro::Task<std::optional<ShiftModel>> validateStoredShiftForUser(QString staffId);

  signals:
    void currentShiftChanged();

  private:
    void persistShift(std::optional<ShiftModel> shift);

    POSServerService& server_;
    Box& mainBox_;
    std::optional<ShiftModel> current_;
};

}  // namespace kelvora::app
