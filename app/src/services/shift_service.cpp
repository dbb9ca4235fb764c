#include "services/shift_service.h"

#include <QtDebug>

#include "core/box.h"
#include "core/server_client.h"
#include "services/pos_shifts.h"

namespace kelvora::app {

namespace {

const QString kShiftIdKey = QStringLiteral("currentShiftId");
const QString kShiftDataKey = QStringLiteral("currentShiftData");
const QString kCurrentUserIdKey = QStringLiteral("currentUserId");

QString shiftPath(const QString& shiftId) { return apiPath({QStringLiteral("shifts"), shiftId}); }
QString activeShiftPath(const QString& staffId) {
    return apiPath({QStringLiteral("shifts"), QStringLiteral("active")}, {{QStringLiteral("staffId"), staffId}});
}

bool usable(const ShiftModel& shift, const QString& staffId) {
    return shift.isOpen() && !shift.id.isEmpty() && shift.staffId == staffId;
}

}  // namespace

ShiftService::ShiftService(POSServerService& server, Box& mainBox, QObject* parent)
    : QObject(parent), server_(server), mainBox_(mainBox) {}

void ShiftService::bootstrapFromStorage() {
    const bool changed = current_.has_value();
    current_.reset();
    if (changed) emit currentShiftChanged();
}

void ShiftService::clearLocalShift() { persistShift(std::nullopt); }

void ShiftService::persistShift(std::optional<ShiftModel> shift) {
    current_ = std::move(shift);
    emit currentShiftChanged();
    try {
        if (current_) {
            mainBox_.put(kShiftIdKey, current_->id);
            mainBox_.put(kShiftDataKey, current_->toMap());
        } else {
            mainBox_.put(kShiftIdKey, QJsonValue::Null);
            if (mainBox_.contains(kShiftDataKey)) mainBox_.remove(kShiftDataKey);
        }
    } catch (const BoxError& e) {
        qWarning().noquote() << "Storing the current shift failed:" << e.what();
    }
}

QCoro::Task<std::optional<ShiftModel>> ShiftService::validateStoredShiftForUser(QString staffId) {
    const QString stored = mainBox_.getString(kShiftIdKey).value_or(QString()).trimmed();
    if (stored.isEmpty()) {
        clearLocalShift();
        co_return std::nullopt;
    }
    const JsonReply reply = co_await server_.get(shiftPath(stored));
    if (!reply) throw ServerUnreachableError();
    try {
        ShiftModel shift = PosShifts::parseShift(reply, QStringLiteral("Fetching shift failed"));
        if (usable(shift, staffId)) {
            persistShift(shift);
            co_return shift;
        }
    } catch (const std::exception& e) {
        qDebug().noquote() << "The stored shift is not usable:" << e.what();
    }
    clearLocalShift();
    co_return std::nullopt;
}

QCoro::Task<std::optional<ShiftModel>> ShiftService::validateCurrentShiftForStaff(QString staffId) {
    if (auto stored = co_await validateStoredShiftForUser(staffId)) co_return stored;
    GetOptions options;
    options.silentStatusCodes.insert(404);
    const JsonReply reply = co_await server_.get(activeShiftPath(staffId), options);
    if (!reply) throw ServerUnreachableError();
    std::optional<ShiftModel> active;
    try {
        active = PosShifts::parseShift(reply, QStringLiteral("Fetching active shift failed"));
    } catch (const std::exception&) {
        active.reset();  // no active shift named: the open list decides
    }
    if (!active) {
        const JsonReply list = co_await server_.get(QStringLiteral("shifts?status=open"));
        if (!list) throw ServerUnreachableError();
        for (const ShiftModel& s : PosShifts::parseShifts(list)) {
            if (usable(s, staffId)) {
                active = s;
                break;
            }
        }
    }
    if (active && usable(*active, staffId)) {
        persistShift(*active);
        co_return active;
    }
    clearLocalShift();
    co_return std::nullopt;
}

QCoro::Task<std::optional<ShiftModel>> ShiftService::validateCurrentShift() {
    const QString userId = mainBox_.getString(kCurrentUserIdKey).value_or(QString());
    if (userId.isEmpty()) {
        clearLocalShift();
        co_return std::nullopt;
    }
    co_return co_await validateCurrentShiftForStaff(userId);
}

}  // namespace kelvora::app
