#pragma once

#include <QCoroTask>
#include <QList>
#include <optional>

#include "core/net/server_client.h"
#include "core/records/shift_model.h"
#include "core/errors/user_facing_error.h"

namespace kelvora::app {

class PosShiftsException : public UserFacingError {
  public:
    using UserFacingError::UserFacingError;
};

// The client of the server's shift routes. Stateless: each call sends one request.
class PosShifts {
  public:
    explicit PosShifts(POSServerService& server) : server_(server) {}

    // GET shifts/active?staffId=<id> (a 404 is not reported). When that gives no shift for
    // any reason, the staff member's first open shift in the open list; none when there is none.
    QCoro::Task<std::optional<ShiftModel>> getActiveShift(QString staffId);
    // GET shifts?status=open; empty when the reply holds no list.
    QCoro::Task<QList<ShiftModel>> listShifts();
    // GET shifts/<id>. PosShiftsException with the server's message or "Fetching shift failed".
    QCoro::Task<ShiftModel> getShift(QString shiftId);
    // POST shifts/open. PosShiftsException with the server's message or "Opening shift failed".
    QCoro::Task<ShiftModel> openShift(QString staffId, QString deviceId, qint64 openingCash, QString openingNotes);
    // POST shifts/<id>/close. PosShiftsException with the server's message or "Closing shift failed".
    QCoro::Task<ShiftModel> closeShift(QString shiftId, qint64 closingCash, QString closingNotes);
    // POST shifts/<id>/cash-movements. PosShiftsException with the server's message or
    // "Adding cash movement failed".
    QCoro::Task<ShiftCashMovement> addCashMovement(QString shiftId, QJsonObject body);

    // The payload of a reply: a non-object as it is, none for success false, "data" when
    // present, else the object.
    static std::optional<QJsonValue> extractPayload(const JsonReply& reply);
    // A shift from a payload with an "id", else PosShiftsException with the reply's message or
    // the fallback.
    static ShiftModel parseShift(const JsonReply& reply, const QString& fallbackMessage);
    static QList<ShiftModel> parseShifts(const JsonReply& reply);
    static QString extractErrorMessage(const JsonReply& reply, const QString& fallbackMessage);

  private:
    POSServerService& server_;
};

}  // namespace kelvora::app
