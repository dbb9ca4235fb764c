/*
 * Loads the staff lists and turns them into AppUser records, accepting several reply shapes. The
 * general list and its refresh check for a failure envelope first and then look for the list, so
 * the server's own message reaches the user. The delivery list goes straight to the list search
 * and has just the fixed message for a failure. An empty list is a valid answer in all three
 * calls.
 */
#include "services/pos_staff.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtDebug>

#include "core/formats/json_reader.h"
#include "core/formats/json_value.h"

namespace kelvora::app {
namespace {

const QString kLoadFailed = QStringLiteral("Unable to load staff. Try again.");

// Returns quietly for anything but a missing reply or a literal "success": false. A bare list is
// no envelope and passes, leaving its shape to parseStaffList.
void throwIfStaffRequestFailed(const JsonReply& reply) {
    if (!reply) throw StaffApiException(QStringLiteral("Unable to reach the local POS server."));
    if (!reply->isObject()) return;
    const QJsonObject root = reply->toObject();
    if (root.value(QStringLiteral("success")) != QJsonValue(false)) return;
    const QJsonValue error = root.value(QStringLiteral("error"));
    if (error.isObject()) {
        const QString message = json::textOf(error.toObject().value(QStringLiteral("message")));
        // An empty message would show the user a blank error, so it falls through to the fixed
        // text.
        if (!message.isEmpty()) throw StaffApiException(message);
    }
    throw StaffApiException(kLoadFailed);
}

AppUser staffFromMap(const QJsonObject& map) {
    AppUser user;
    user.id = json::textOr(map, {QStringLiteral("id")});
    user.name = json::textOr(map, {QStringLiteral("name"), QStringLiteral("username")});
    // A user without a usable role or status becomes an active cashier.
    user.role = json::textOr(map, {QStringLiteral("role")}, QStringLiteral("cashier"));
    user.status = json::textOr(map, {QStringLiteral("status")}, QStringLiteral("active"));
    return user;
}

}  // namespace

std::optional<QList<AppUser>> PosStaff::parseStaffList(const JsonReply& reply) {
    if (!reply) return std::nullopt;
    QJsonValue payload = *reply;
    // Unwraps in two steps, each skipped when it does not apply. {"data": {"staff": [a, b]}}
    // becomes {"staff": [a, b]} and then [a, b]; {"data": [a]} needs the first step only, and
    // {"staff": [a]} the second only.
    if (reply->isObject() && reply->toObject().contains(QStringLiteral("data")))
        payload = reply->toObject().value(QStringLiteral("data"));
    if (payload.isObject() && payload.toObject().value(QStringLiteral("staff")).isArray())
        payload = payload.toObject().value(QStringLiteral("staff"));
    if (!payload.isArray()) return std::nullopt;
    QList<AppUser> out;
    for (const QJsonValue& entry : payload.toArray()) {
        // Entries that are not objects are left out: [{...}, 5] gives one user.
        if (entry.isObject()) out << staffFromMap(entry.toObject());
    }
    return out;
}

QList<AppUser> PosStaff::parseStaffResponse(const JsonReply& reply) {
    // Must run before the list search, which knows no messages and would reduce a refusal to the
    // general text.
    throwIfStaffRequestFailed(reply);
    auto list = parseStaffList(reply);
    if (!list) throw StaffApiException(kLoadFailed);
    return *list;
}

QCoro::Task<QList<AppUser>> PosStaff::getAllStaff() {
    GetOptions options;
    options.requiresAuth = false;
    co_return parseStaffResponse(co_await server_.get(QStringLiteral("staff"), options));
}

QCoro::Task<QList<AppUser>> PosStaff::refreshAllStaff() {
    PostOptions options;
    options.requiresAuth = false;
    co_return parseStaffResponse(co_await server_.post(QStringLiteral("staff/refresh"), QJsonObject{}, options));
}

QCoro::Task<QList<AppUser>> PosStaff::getDeliveryStaff() {
    const JsonReply reply = co_await server_.get(QStringLiteral("staff/delivery"));
    auto list = parseStaffList(reply);
    if (!list) throw StaffApiException(kLoadFailed);
    // Empty is not an error, so the reply is only logged, to show what the server sent, and the
    // empty list is returned.
    if (list->isEmpty()) {
        qDebug().noquote() << "Delivery staff get failed:"
                           << (reply ? QString::fromUtf8(encodeJsonValue(*reply)) : QStringLiteral("null"));
    }
    co_return *list;
}

}  // namespace kelvora::app
