/*
 * Keeps a staff member's current shift in memory and in the main box, and brings both in line with
 * the server. persistShift writes the two and emits currentShiftChanged; validating, opening,
 * closing and refreshing reach it directly or through clearLocalShift. ensureShiftStartedForUser
 * puts the dialogs around validation and opening. Drawer entries validate first, then post their
 * record, then read the shift again for its new totals.
 */
#include "services/shift_service.h"

#include <QDateTime>
#include <QJsonArray>
#include <QPointer>
#include <QWidget>
#include <QtDebug>

#include "components/common/toast.h"
#include "core/storage/box.h"
#include "core/storage/device_id.h"
#include "core/net/server_client.h"
#include "screens/shift/open_shift_dialog.h"
#include "services/main_db.h"
#include "services/pos_expenses.h"
#include "services/pos_shifts.h"
#include "screens/shift/shift_rows.h"

namespace kelvora::app {

namespace {

// The id is read back here to find the shift again; the data is only written, and the user id only
// read.
const QString kShiftIdKey = QStringLiteral("currentShiftId");
const QString kShiftDataKey = QStringLiteral("currentShiftData");
const QString kCurrentUserIdKey = QStringLiteral("currentUserId");

QString shiftPath(const QString& shiftId) { return apiPath({QStringLiteral("shifts"), shiftId}); }
QString activeShiftPath(const QString& staffId) {
    return apiPath({QStringLiteral("shifts"), QStringLiteral("active")}, {{QStringLiteral("staffId"), staffId}});
}

// The staff id has to match, so a shift another staff member left in the box is not taken over.
bool usable(const ShiftModel& shift, const QString& staffId) {
    return shift.isOpen() && !shift.id.isEmpty() && shift.staffId == staffId;
}

// Mounted: the view still exists and is on screen.
bool mounted(const QPointer<QWidget>& view) { return view && view->isVisible(); }

QJsonObject movementBody(qint64 amount, const QString& note, CashMovementPurpose purpose, CashMovementType type,
                         const QString& userId) {
    return {{QStringLiteral("amount"), amount},
            {QStringLiteral("type"), cashMovementTypeWire(type)},
            {QStringLiteral("purpose"), cashMovementPurposeWire(purpose)},
            {QStringLiteral("note"), note},
            {QStringLiteral("referenceId"), QJsonValue::Null},
            {QStringLiteral("createdById"), userId}};
}

// The moment of recording as local ISO 8601 text with milliseconds and the zone offset, so that
// the server keeps this moment (it reads only RFC 3339 date-times).
QJsonObject expenseBody(const QString& shiftId, const QString& category, qint64 amount, const QString& description,
                        const std::optional<QString>& invoiceRef, const QString& userId) {
    // A plain local time prints without its offset; converting to a fixed offset first gives text
    // such as 2026-01-31T14:05:09.123+02:00. A missing invoice reference is sent as null, not left
    // out.
    return {{QStringLiteral("shiftId"), shiftId},
            {QStringLiteral("category"), category},
            {QStringLiteral("amount"), amount},
            {QStringLiteral("description"), description},
            {QStringLiteral("supplierId"), QJsonValue::Null},
            {QStringLiteral("invoiceRef"), invoiceRef ? QJsonValue(*invoiceRef) : QJsonValue(QJsonValue::Null)},
            {QStringLiteral("expenseDate"),
             QDateTime::currentDateTime().toOffsetFromUtc(QDateTime::currentDateTime().offsetFromUtc())
                 .toString(Qt::ISODateWithMs)},
            {QStringLiteral("paidBy"), userId},
            {QStringLiteral("attachments"), QJsonArray()}};
}

}  // namespace

ShiftService::ShiftService(POSServerService& server, Box& mainBox, QObject* parent)
    : QObject(parent), server_(server), mainBox_(mainBox) {}

qint64 ShiftService::priceMultiplier() const { return configs_ ? MainDB(*configs_).priceMultiplier() : 100; }

// Forgets only the shift in memory. The id in the box stays, so the next validation can still ask
// the server about it; the signal goes out only if there was a shift.
void ShiftService::bootstrapFromStorage() {
    const bool changed = current_.has_value();
    current_.reset();
    if (changed) emit currentShiftChanged();
}

void ShiftService::clearLocalShift() { persistShift(std::nullopt); }

// Memory and the signal come before storage, so a BoxError costs only a log line and the running
// app still has the new state. The signal goes out on each call, even when the shift is the same
// as before.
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

// Asks the server about the stored id instead of relying on the stored data. An open shift of this
// staff member is stored again with the fresh data; a closed, foreign or unreadable one clears
// local state.
QCoro::Task<std::optional<ShiftModel>> ShiftService::validateStoredShiftForUser(QString staffId) {
    const QString stored = mainBox_.getString(kShiftIdKey).value_or(QString()).trimmed();
    if (stored.isEmpty()) {
        clearLocalShift();
        co_return std::nullopt;
    }
    const JsonReply reply = co_await server_.get(shiftPath(stored));
    // No answer says nothing about the shift, so the stored id is kept for a later try.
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

// Tries the stored id first, then the server's active shift for the staff member, then the list of
// open shifts, which is read only when the active call gave no shift. An unreachable server ends
// the search at once with an exception.
QCoro::Task<std::optional<ShiftModel>> ShiftService::validateCurrentShiftForStaff(QString staffId) {
    if (auto stored = co_await validateStoredShiftForUser(staffId)) co_return stored;
    GetOptions options;
    // A 404 is listed as silent because the search simply goes on when no active shift can be
    // read.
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
    // The shift from the active call has not been checked until here. If it is closed or belongs
    // to someone else, the open list is not asked and the search ends empty.
    if (active && usable(*active, staffId)) {
        persistShift(*active);
        co_return active;
    }
    clearLocalShift();
    co_return std::nullopt;
}

// Takes the staff id from the box; with none stored, local state is cleared without a request.
QCoro::Task<std::optional<ShiftModel>> ShiftService::validateCurrentShift() {
    const QString userId = mainBox_.getString(kCurrentUserIdKey).value_or(QString());
    if (userId.isEmpty()) {
        clearLocalShift();
        co_return std::nullopt;
    }
    co_return co_await validateCurrentShiftForStaff(userId);
}

// ---------------------------------------------------------------------------
// Opening and resuming

QCoro::Task<bool> ShiftService::ensureShiftStartedForUser(QWidget* context, AppUser user) {
    // The window and the service can both be destroyed during the waits below, so they are checked
    // again before use. A ServerUnreachableError from the validation passes to the caller.
    QPointer<QWidget> view(context);
    QPointer<ShiftService> self(this);
    const std::optional<ShiftModel> open = co_await validateCurrentShiftForStaff(user.id);
    if (!self) co_return false;
    if (open) {
        if (!mounted(view)) co_return false;
        auto* resume = new ResumeShiftDialog(view, user, *open, priceMultiplier());
        const int answer = co_await openAndWait(resume);
        if (!self) co_return false;
        if (answer == ModalCard::Accepted) co_return true;
        // Declining forgets the shift on this device only; no close request is sent, so a later
        // validation can find it again.
        clearLocalShift();
        co_return false;
    }
    if (!mounted(view)) co_return false;

    // The form stays open, busy, while its one request runs; the result is kept in a shared
    // state, since the form's window may go away while the request is under way.
    struct Outcome {
        bool opened = false;
        std::optional<QString> failure;
    };
    auto outcome = std::make_shared<Outcome>();
    auto* dialog = new OpenShiftDialog(view, user, priceMultiplier());
    QPointer<OpenShiftDialog> form(dialog);
    connect(dialog, &OpenShiftDialog::openRequested, this,
            [this, form, outcome, staffId = user.id](OpenShiftRequest request) {
                // Busy blocks a second submit, which would send another open request.
                if (!form || form->isBusy()) return;
                form->setBusy(true);
                // What the coroutine needs is passed as parameters and so copied into its frame;
                // captures would live in the lambda object, which is gone when the handler
                // returns. The task is not awaited and runs on by itself.
                [](ShiftService* service, QPointer<OpenShiftDialog> form, std::shared_ptr<Outcome> outcome,
                   OpenShiftRequest request, QString staffId) -> QCoro::Task<void> {
                    QPointer<ShiftService> alive(service);
                    try {
                        co_await service->openShift(request.openingCash, request.note, staffId);
                        outcome->opened = true;
                    } catch (const PosShiftsException& e) {
                        outcome->failure = e.message();
                    } catch (const std::exception& e) {
                        outcome->failure = QString::fromUtf8(e.what());
                    }
                    if (!outcome->opened && alive) {
                        // The server may have opened it although the answer was lost, or
                        // another screen opened one meanwhile.
                        try {
                            // If this finds a shift, failure stays set beside opened. The code
                            // after the dialog tests opened first, so no error is shown.
                            if (co_await service->validateCurrentShiftForStaff(staffId)) outcome->opened = true;
                        } catch (const std::exception& e) {
                            qDebug().noquote() << "Second shift check failed:" << e.what();
                        }
                    }
                    if (form) form->done(outcome->opened ? ModalCard::Accepted : ModalCard::Rejected);
                }(this, form, outcome, std::move(request), staffId);
            });
    const int answer = co_await openAndWait(dialog);
    if (!self) co_return false;
    if (outcome->opened) co_return true;
    if (outcome->failure) {
        snack(*outcome->failure, shades::kRed700, std::nullopt, view);
        co_return false;
    }
    Q_UNUSED(answer);
    clearLocalShift();  // cancelled
    co_return false;
}

// Stores the shift only once the server has returned it; a failed request passes its exception on
// with the current shift unchanged.
QCoro::Task<ShiftModel> ShiftService::openShift(qint64 openingCash, QString openingNote, QString staffId) {
    const QString deviceId = DeviceController::getLocalDeviceId(mainBox_);
    PosShifts shifts(server_);
    ShiftModel opened = co_await shifts.openShift(staffId, deviceId, openingCash, openingNote);
    persistShift(opened);
    co_return opened;
}

// Does not compare the staff id. A closed shift clears local state but is still returned, so the
// caller gets its final data.
QCoro::Task<ShiftModel> ShiftService::refreshShiftById(QString shiftId) {
    PosShifts shifts(server_);
    ShiftModel shift = co_await shifts.getShift(shiftId);
    if (shift.isOpen() && !shift.id.isEmpty())
        persistShift(shift);
    else
        clearLocalShift();
    co_return shift;
}

QCoro::Task<std::optional<ShiftModel>> ShiftService::refreshActiveShiftForCurrentUser() {
    const QString userId = mainBox_.getString(kCurrentUserIdKey).value_or(QString());
    if (userId.isEmpty()) {
        clearLocalShift();
        co_return std::nullopt;
    }
    co_return co_await refreshActiveShiftForStaff(userId);
}

// Unlike the validations, this asks only for the active shift: the stored id and the open list
// play no part. An exception from the call leaves the current shift as it was, while a result
// without a shift clears it.
QCoro::Task<std::optional<ShiftModel>> ShiftService::refreshActiveShiftForStaff(QString staffId) {
    PosShifts shifts(server_);
    std::optional<ShiftModel> active = co_await shifts.getActiveShift(staffId);
    // Only an open shift with an id is ever current.
    if (active && !(active->isOpen() && !active->id.isEmpty())) active.reset();
    persistShift(active);
    co_return active;
}

// ---------------------------------------------------------------------------
// Closing and drawer entries

QCoro::Task<ShiftModel> ShiftService::closeCurrentShift(qint64 countedCash, QString closingNotes, QString shiftId) {
    std::optional<ShiftModel> validated;
    try {
        validated = co_await validateCurrentShift();
    } catch (const ServerUnreachableError&) {
        validated.reset();  // the close call below reports it
    }
    QString id = shiftId.trimmed();
    // The caller's id wins: " s1 " is sent as s1 even if the validation found s2, and only a blank
    // one falls back to the validated shift.
    if (id.isEmpty() && validated) id = validated->id;
    if (id.isEmpty()) throw PosShiftsException(QStringLiteral("No active shift found"));
    PosShifts shifts(server_);
    ShiftModel closed = co_await shifts.closeShift(id, countedCash, closingNotes);
    // Reached only when the close call returned, so a failed close does not clear the shift.
    clearLocalShift();
    co_return closed;
}

// An unreachable server ends in the same PosShiftsException as a missing shift, so no drawer entry
// is posted without a shift the server has just confirmed.
QCoro::Task<std::pair<ShiftModel, QString>> ShiftService::requireOpenShiftAndUser() {
    std::optional<ShiftModel> shift;
    try {
        shift = co_await validateCurrentShift();
    } catch (const ServerUnreachableError&) {
        shift.reset();  // the stored shift stays for the next validation
    }
    if (!shift || !shift->isOpen()) throw PosShiftsException(QStringLiteral("No active shift found"));
    const QString userId = mainBox_.getString(kCurrentUserIdKey).value_or(QString());
    if (userId.isEmpty()) throw PosShiftsException(QStringLiteral("Current user not found"));
    co_return std::make_pair(*shift, userId);
}

// A failed read must not look like a failed entry, or the caller might post the same money twice;
// it is therefore reported as false and not thrown.
QCoro::Task<bool> ShiftService::refreshAfterEntry(QString shiftId) {
    try {
        co_await refreshShiftById(shiftId);
        co_return true;
    } catch (const std::exception& e) {
        // The entry is stored; only the totals on screen are behind.
        qWarning().noquote() << "Reading the shift again after a drawer entry failed:" << e.what();
        co_return false;
    }
}

QCoro::Task<DrawerEntry<ShiftCashMovement>> ShiftService::addCashMovement(qint64 amount, QString note,
                                                                          CashMovementPurpose purpose,
                                                                          CashMovementType type) {
    // The pair is a named local in the coroutine frame, so the two references into it stay valid
    // across the waits.
    const std::pair<ShiftModel, QString> open = co_await requireOpenShiftAndUser();
    const ShiftModel& shift = open.first;
    const QString& userId = open.second;
    const QJsonObject body = movementBody(amount, note, purpose, type, userId);
    PosShifts shifts(server_);
    DrawerEntry<ShiftCashMovement> entry;
    // If the entry itself fails, the exception leaves here and no refresh runs. Afterwards
    // shiftRefreshed only tells whether the shift could be read again.
    entry.record = co_await shifts.addCashMovement(shift.id, body);
    entry.shiftRefreshed = co_await refreshAfterEntry(shift.id);
    co_return entry;
}

// Takes the same steps as addCashMovement, but the shift id travels inside the body instead of
// beside it.
QCoro::Task<DrawerEntry<ExpenseModel>> ShiftService::recordExpense(qint64 amount, QString category, QString description,
                                                                   std::optional<QString> invoiceRef) {
    const std::pair<ShiftModel, QString> open = co_await requireOpenShiftAndUser();
    const ShiftModel& shift = open.first;
    const QString& userId = open.second;
    const QJsonObject body = expenseBody(shift.id, category, amount, description, invoiceRef, userId);
    PosExpenses expenses(server_);
    DrawerEntry<ExpenseModel> entry;
    entry.record = co_await expenses.createExpense(body);
    entry.shiftRefreshed = co_await refreshAfterEntry(shift.id);
    co_return entry;
}

}  // namespace kelvora::app
