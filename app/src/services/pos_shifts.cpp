/*
 * Opens, closes, reads and lists staff shifts, and adds cash movements to them. Each request's
 * reply goes through one unwrapping step that finds the payload, then through a parser that builds
 * the record. Single-record calls throw with the server's message or their own fallback, while the
 * list parser answers empty instead. Looking up the active shift joins both ways: it tries the
 * direct route, and searches the list of open shifts when that yields nothing.
 */
#include "services/pos_shifts.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtDebug>

#include "core/formats/json_reader.h"

namespace kelvora::app {
namespace {

// Paths and bodies are built outside the coroutines (GCC 12 mishandles braced lists there).
// Ids are percent-encoded, so that no id can add query parameters or path steps of its own.
QString activeShiftPath(const QString& staffId) {
    return apiPath({QStringLiteral("shifts"), QStringLiteral("active")}, {{QStringLiteral("staffId"), staffId}});
}

// Without an action the path ends at the shift: id "7" gives the steps shifts, 7, and with "close"
// the steps shifts, 7, close.
QString shiftPath(const QString& shiftId, const QString& action = {}) {
    QStringList segments{QStringLiteral("shifts"), shiftId};
    if (!action.isEmpty()) segments << action;
    return apiPath(segments);
}

QJsonObject openBody(const QString& staffId, const QString& deviceId, qint64 openingCash, const QString& notes) {
    return {{QStringLiteral("staffId"), staffId},
            {QStringLiteral("deviceId"), deviceId},
            {QStringLiteral("openingCash"), openingCash},
            {QStringLiteral("openingNotes"), notes}};
}

QJsonObject closeBody(qint64 closingCash, const QString& notes) {
    return {{QStringLiteral("closingCash"), closingCash}, {QStringLiteral("closingNotes"), notes}};
}

}  // namespace

std::optional<QJsonValue> PosShifts::extractPayload(const JsonReply& reply) {
    if (!reply) return std::nullopt;
    // A bare list or other non-object has no envelope to open, so it is the payload itself.
    if (!reply->isObject()) return *reply;
    const QJsonObject root = reply->toObject();
    // Only a literal false counts as failure. A missing "success" is undefined, which is not equal
    // to false, so plain records without an envelope get through.
    if (root.value(QStringLiteral("success")) == QJsonValue(false)) return std::nullopt;
    // Tests presence, not content: {"data": null} returns a JSON null rather than none, and the
    // callers' own type checks then turn it down.
    if (root.contains(QStringLiteral("data"))) return root.value(QStringLiteral("data"));
    return *reply;
}

QString PosShifts::extractErrorMessage(const JsonReply& reply, const QString& fallbackMessage) {
    if (!reply || !reply->isObject()) return fallbackMessage;
    const QJsonObject root = reply->toObject();
    const QJsonValue error = root.value(QStringLiteral("error"));
    // The nested error.message wins over a top-level "message". An "error" that is plain text is
    // passed over, so {"error": "x", "message": "y"} gives "y".
    if (error.isObject() && json::holds(error.toObject(), QStringLiteral("message")))
        return json::textOf(error.toObject().value(QStringLiteral("message")));
    if (json::holds(root, QStringLiteral("message"))) return json::textOf(root.value(QStringLiteral("message")));
    return fallbackMessage;
}

ShiftModel PosShifts::parseShift(const JsonReply& reply, const QString& fallbackMessage) {
    const auto payload = extractPayload(reply);
    // The "id" test keeps an envelope such as {"success": true} from being read as a shift: with
    // no "data", the whole object is the payload, and it has no id.
    if (payload && payload->isObject() && payload->toObject().contains(QStringLiteral("id")))
        return ShiftModel::fromMap(payload->toObject());
    throw PosShiftsException(extractErrorMessage(reply, fallbackMessage));
}

QList<ShiftModel> PosShifts::parseShifts(const JsonReply& reply) {
    QList<ShiftModel> out;
    const auto payload = extractPayload(reply);
    // A refused or lost reply gives an empty list too, so callers cannot tell it from a branch
    // without open shifts.
    if (!payload || !payload->isArray()) return out;
    for (const QJsonValue& entry : payload->toArray()) {
        // Entries that are not objects are skipped, and the rest of the list is kept.
        if (entry.isObject()) out << ShiftModel::fromMap(entry.toObject());
    }
    return out;
}

QCoro::Task<std::optional<ShiftModel>> PosShifts::getActiveShift(QString staffId) {
    GetOptions options;
    // A 404 is an ordinary answer here, as a staff member may have no active shift.
    options.silentStatusCodes.insert(404);
    const JsonReply reply = co_await server_.get(activeShiftPath(staffId), options);
    try {
        co_return parseShift(reply, QStringLiteral("Fetching active shift failed"));
    } catch (const UserFacingError& e) {
        // The handler only logs and falls through, because C++ does not allow co_await inside a
        // catch block; the second request has to come after it. Exceptions that are not a
        // UserFacingError pass on to the caller.
        qDebug().noquote() << "Active shift not found, searching the open shifts:" << e.message();
    }
    const QList<ShiftModel> open = co_await listShifts();
    for (const ShiftModel& shift : open) {
        // The list is asked for by status alone and can hold other people's shifts, so the staff
        // id is matched here. The first match in the server's order is returned.
        if (shift.staffId == staffId && shift.isOpen()) co_return shift;
    }
    co_return std::nullopt;
}

QCoro::Task<QList<ShiftModel>> PosShifts::listShifts() {
    co_return parseShifts(co_await server_.get(QStringLiteral("shifts?status=open")));
}

QCoro::Task<ShiftModel> PosShifts::getShift(QString shiftId) {
    const QString path = shiftPath(shiftId);
    co_return parseShift(co_await server_.get(path), QStringLiteral("Fetching shift failed"));
}

QCoro::Task<ShiftModel> PosShifts::openShift(QString staffId, QString deviceId, qint64 openingCash,
                                             QString openingNotes) {
    const QJsonObject body = openBody(staffId, deviceId, openingCash, openingNotes);
    co_return parseShift(co_await server_.post(QStringLiteral("shifts/open"), body),
                         QStringLiteral("Opening shift failed"));
}

QCoro::Task<ShiftModel> PosShifts::closeShift(QString shiftId, qint64 closingCash, QString closingNotes) {
    const QString path = shiftPath(shiftId, QStringLiteral("close"));
    const QJsonObject body = closeBody(closingCash, closingNotes);
    co_return parseShift(co_await server_.post(path, body), QStringLiteral("Closing shift failed"));
}

QCoro::Task<ShiftCashMovement> PosShifts::addCashMovement(QString shiftId, QJsonObject body) {
    const QString path = shiftPath(shiftId, QStringLiteral("cash-movements"));
    const JsonReply reply = co_await server_.post(path, body);
    const auto payload = extractPayload(reply);
    // Any object will do, with no "id" needed, unlike the check for a shift.
    if (payload && payload->isObject()) co_return ShiftCashMovement::fromMap(payload->toObject());
    throw PosShiftsException(extractErrorMessage(reply, QStringLiteral("Adding cash movement failed")));
}

}  // namespace kelvora::app
