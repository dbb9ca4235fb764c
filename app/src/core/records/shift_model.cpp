/*
 * Converts shifts and their cash movements between JSON and structs, and fills in cash figures
 * that the JSON leaves out. Reading is forgiving: numbers may come as text, unknown words fall
 * back to a default, and list entries that are not objects are skipped. ShiftModel::fromMap first
 * copies the figures, then reads the movements, and then derives the cash totals, the expected
 * cash and the difference in that order, because each step uses the one before. toMap writes the
 * stored figures without deriving any. The last functions turn a difference into text for display.
 */
#include "core/records/shift_model.h"

#include <QJsonArray>

#include "core/formats/json_reader.h"
#include "utils/price.h"

namespace kelvora::app {

namespace shift_values {

// Takes a JSON number as it is and parses anything else from its text, so "12.5" and 12.5 both
// give 12.5. Unreadable text gives 0, so the result alone cannot tell a sent 0 from a bad value;
// hasExplicitValue does that.
double toDouble(const QJsonValue& value) {
    if (value.isDouble()) return value.toDouble();
    return json::parseReal(json::textOf(value)).value_or(0);
}

// True when the map really holds a number, be it a JSON number or text that parses as one. A sent
// 0 counts as explicit, while null, a missing key and unreadable text do not. ShiftModel::fromMap
// relies on this to decide what it may replace.
bool hasExplicitValue(const QJsonObject& map, const QString& key) {
    const QJsonValue v = map.value(key);
    if (v.isDouble()) return true;
    if (v.isNull() || v.isUndefined()) return false;
    return json::parseReal(json::textOf(v)).has_value();
}

std::optional<QDateTime> parseDate(const QJsonValue& value) {
    // A missing or null date ends here, before it is turned into text for the parser.
    if (value.isNull() || value.isUndefined()) return std::nullopt;
    return json::parseIsoDateTime(json::textOf(value));
}

}  // namespace shift_values

namespace {

using shift_values::toDouble;

std::optional<QString> textAt(const QJsonObject& map, const QString& key) { return json::text(map, {key}); }
QString textOr(const QJsonObject& map, const QString& key) { return json::textOr(map, {key}); }

QJsonValue dateValue(const std::optional<QDateTime>& time) {
    // Converts to local time first because the written text has no offset: a UTC time would
    // otherwise be written with the wrong hour. Milliseconds are kept, and no time at all is
    // written as null.
    return time ? QJsonValue(time->toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")))
                : QJsonValue(QJsonValue::Null);
}

QJsonValue optionalText(const std::optional<QString>& text) {
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

}  // namespace

ShiftStatus shiftStatusFromServer(const std::optional<QString>& text) {
    // Letter case is ignored, so "OPEN" is open. Missing or unknown text means closed.
    return text && text->toLower() == QStringLiteral("open") ? ShiftStatus::Open : ShiftStatus::Closed;
}

QString shiftStatusName(ShiftStatus status) {
    return status == ShiftStatus::Open ? QStringLiteral("open") : QStringLiteral("closed");
}

QString cashMovementTypeWire(CashMovementType type) {
    switch (type) {
        case CashMovementType::CashIn: return QStringLiteral("cash_in");
        case CashMovementType::CashOut: return QStringLiteral("cash_out");
        case CashMovementType::Sale: return QStringLiteral("sale");
        case CashMovementType::Refund: return QStringLiteral("refund");
        case CashMovementType::Expense: return QStringLiteral("expense");
    }
    // Reached when the value matches no case above; it gives the same default as the reader below.
    return QStringLiteral("cash_in");
}

CashMovementType cashMovementTypeFromServer(const std::optional<QString>& text) {
    if (!text) return CashMovementType::CashIn;
    // CashIn is left out because it is the fallback anyway. The words are compared through
    // cashMovementTypeWire, so both directions share one spelling; a new type needs a case there
    // and an entry here.
    for (CashMovementType t : {CashMovementType::CashOut, CashMovementType::Sale, CashMovementType::Refund,
                               CashMovementType::Expense}) {
        // Exact match, unlike the shift status: "Sale" is not "sale" and ends up as CashIn, where
        // manualCashIn counts it.
        if (*text == cashMovementTypeWire(t)) return t;
    }
    return CashMovementType::CashIn;
}

QString cashMovementPurposeWire(CashMovementPurpose purpose) {
    switch (purpose) {
        case CashMovementPurpose::General: return QStringLiteral("general");
        case CashMovementPurpose::DrawerWithdrawal: return QStringLiteral("drawer_withdrawal");
        case CashMovementPurpose::Expense: return QStringLiteral("expense");
        case CashMovementPurpose::OrderChange: return QStringLiteral("order_change");
        case CashMovementPurpose::Sale: return QStringLiteral("sale");
        case CashMovementPurpose::Refund: return QStringLiteral("refund");
    }
    return QStringLiteral("general");
}

CashMovementPurpose cashMovementPurposeFromServer(const std::optional<QString>& text) {
    if (!text) return CashMovementPurpose::General;
    // General is not listed since it is what the function returns when nothing matches. A new
    // purpose must be added here too, or it would be written correctly but read back as general.
    for (CashMovementPurpose p : {CashMovementPurpose::DrawerWithdrawal, CashMovementPurpose::Expense,
                                  CashMovementPurpose::OrderChange, CashMovementPurpose::Sale,
                                  CashMovementPurpose::Refund}) {
        if (*text == cashMovementPurposeWire(p)) return p;
    }
    return CashMovementPurpose::General;
}

ShiftCashMovement ShiftCashMovement::fromMap(const QJsonObject& map) {
    ShiftCashMovement m;
    m.id = textOr(map, QStringLiteral("id"));
    m.shiftId = textOr(map, QStringLiteral("shiftId"));
    m.amount = toDouble(map.value(QStringLiteral("amount")));
    m.type = cashMovementTypeFromServer(textAt(map, QStringLiteral("type")));
    m.purpose = cashMovementPurposeFromServer(textAt(map, QStringLiteral("purpose")));
    m.note = textOr(map, QStringLiteral("note"));
    // Kept optional, so toMap can write null for a movement without a reference, whereas the note
    // becomes plain text either way.
    m.referenceId = textAt(map, QStringLiteral("referenceId"));
    m.createdById = textAt(map, QStringLiteral("createdById"));
    m.createdAt = shift_values::parseDate(map.value(QStringLiteral("createdAt")));
    return m;
}

QJsonObject ShiftCashMovement::toMap() const {
    // Writes the keys that fromMap reads. An unknown type or purpose was replaced by its default
    // on reading, so the word first received is not restored.
    return {{QStringLiteral("id"), id},
            {QStringLiteral("shiftId"), shiftId},
            {QStringLiteral("amount"), amount},
            {QStringLiteral("type"), cashMovementTypeWire(type)},
            {QStringLiteral("purpose"), cashMovementPurposeWire(purpose)},
            {QStringLiteral("note"), note},
            {QStringLiteral("referenceId"), optionalText(referenceId)},
            {QStringLiteral("createdById"), optionalText(createdById)},
            {QStringLiteral("createdAt"), dateValue(createdAt)}};
}

namespace {
// Adds the amounts with the sign they carry. An empty list, or one without the type, gives 0.
double sumOf(const QList<ShiftCashMovement>& movements, CashMovementType type) {
    double sum = 0;
    for (const ShiftCashMovement& m : movements) {
        if (m.type == type) sum += m.amount;
    }
    return sum;
}
}  // namespace

ShiftModel ShiftModel::fromMap(const QJsonObject& map) {
    ShiftModel s;
    const auto staff = json::objectAt(map, QStringLiteral("staff"));
    s.id = json::textOr(map, {QStringLiteral("id"), QStringLiteral("shiftId")});
    // The flat staffId wins over the id inside the staff object, which is used when the flat one
    // gives no text. With neither, staffId stays as it was initialised.
    if (auto id = textAt(map, QStringLiteral("staffId")))
        s.staffId = *id;
    else if (staff)
        s.staffId = textOr(*staff, QStringLiteral("id"));
    if (staff) {
        const QString name = textOr(*staff, QStringLiteral("name"));
        // An empty name is treated as no name, so staffName stays unset and toMap writes null for
        // it.
        if (!name.isEmpty()) s.staffName = name;
    }
    s.status = shiftStatusFromServer(textAt(map, QStringLiteral("status")));
    s.deviceId = textAt(map, QStringLiteral("deviceId"));
    // createdAt stands in for a missing openedAt. With neither, the null value makes parseDate
    // return nothing.
    s.openedAt = shift_values::parseDate(
        json::first(map, {QStringLiteral("openedAt"), QStringLiteral("createdAt")}).value_or(QJsonValue()));
    s.closedAt = shift_values::parseDate(map.value(QStringLiteral("closedAt")));
    auto money = [&map](const char* key) { return toDouble(map.value(QString::fromLatin1(key))); };
    s.openingCash = money("openingCash");
    s.expectedCash = money("expectedCash");
    s.closingCash = money("closingCash");
    s.difference = money("difference");
    s.totalSales = money("totalSales");
    s.totalCashIn = money("totalCashIn");
    s.totalCashOut = money("totalCashOut");
    s.totalCardPayments = money("totalCardPayments");
    s.totalRefunds = money("totalRefunds");
    s.totalExpenses = money("totalExpenses");
    for (const QJsonValue& entry : json::listAt(map, QStringLiteral("paymentTotals"), QStringLiteral("shift"))) {
        // A damaged entry is dropped and the rest of the shift still loads.
        if (!entry.isObject()) continue;
        const QJsonObject total = entry.toObject();
        s.paymentTotals << ShiftPaymentTotal{textOr(total, QStringLiteral("paymentMethod")),
                                             toDouble(total.value(QStringLiteral("netTotal")))};
    }
    s.openingNotes = textOr(map, QStringLiteral("openingNotes"));
    s.closingNotes = textOr(map, QStringLiteral("closingNotes"));
    for (const QJsonValue& entry : json::listAt(map, QStringLiteral("cashMovements"), QStringLiteral("shift"))) {
        if (entry.isObject()) s.cashMovements << ShiftCashMovement::fromMap(entry.toObject());
    }

    // With movements at hand, a zero total is taken as not filled in and can be replaced. Without
    // them there is nothing to derive it from, so it stays.
    const bool moved = !s.cashMovements.isEmpty();
    // Must run after the movements are read and before the expected cash, which uses both totals.
    // Movements of 200 cash in and 500 cash sales turn a zero totalCashIn into 700.
    if (moved && s.totalCashIn == 0) s.totalCashIn = s.manualCashIn() + s.cashSalesIn();
    // Counts movements of type CashOut alone, as the list is not empty here. Refunds and expenses
    // are left out because the expected cash subtracts them separately.
    if (moved && s.totalCashOut == 0) s.totalCashOut = s.displayCashOut();
    // A sent figure is kept, even 0 if there are no movements. With movements, a sent 0 is
    // replaced as well.
    if (!shift_values::hasExplicitValue(map, QStringLiteral("expectedCash")) || (moved && s.expectedCash == 0)) {
        // Only cash that left the drawer lowers it: the movements say which refunds and expenses
        // were paid in cash (the totals also count those paid by card or wallet).
        const double refundsOut = moved ? sumOf(s.cashMovements, CashMovementType::Refund) : s.totalRefunds;
        const double expensesOut = moved ? sumOf(s.cashMovements, CashMovementType::Expense) : s.totalExpenses;
        // Opening with 1000, with 700 in, 100 out, 50 refunded and 30 spent in cash, this gives
        // 1000 + 700 - 100 - 50 - 30 = 1520.
        s.expectedCash = s.openingCash + s.totalCashIn - s.totalCashOut - refundsOut - expensesOut;
    }
    const bool explicitDifference = shift_values::hasExplicitValue(map, QStringLiteral("difference"));
    // A sent difference stands, with one exception: it is 0, there are movements and no
    // closingCash was sent. A 0 that came with a closingCash is a balanced drawer and must be
    // kept.
    if (!explicitDifference ||
        (!shift_values::hasExplicitValue(map, QStringLiteral("closingCash")) && moved && s.difference == 0)) {
        // Needs the final expectedCash, so it comes last. A closing cash of 1500 against 1520
        // expected gives -20.
        s.difference = s.closingCash - s.expectedCash;
    }
    return s;
}

QJsonObject ShiftModel::toMap() const {
    QJsonArray movements;
    for (const ShiftCashMovement& m : cashMovements) movements.append(m.toMap());
    QJsonArray byMethod;
    for (const ShiftPaymentTotal& t : paymentTotals) {
        byMethod.append(QJsonObject{{QStringLiteral("paymentMethod"), t.paymentMethod},
                                    {QStringLiteral("netTotal"), t.netTotal}});
    }
    // Writes the staff id both flat and inside staff, the two places fromMap looks. Figures that
    // fromMap derived are written as ordinary numbers, so a later read finds them explicit.
    return {{QStringLiteral("id"), id},
            {QStringLiteral("staffId"), staffId},
            {QStringLiteral("staff"), QJsonObject{{QStringLiteral("id"), staffId},
                                                  {QStringLiteral("name"), optionalText(staffName)}}},
            {QStringLiteral("status"), shiftStatusName(status)},
            {QStringLiteral("deviceId"), optionalText(deviceId)},
            {QStringLiteral("openedAt"), dateValue(openedAt)},
            {QStringLiteral("closedAt"), dateValue(closedAt)},
            {QStringLiteral("openingCash"), openingCash},
            {QStringLiteral("expectedCash"), expectedCash},
            {QStringLiteral("closingCash"), closingCash},
            {QStringLiteral("difference"), difference},
            {QStringLiteral("totalSales"), totalSales},
            {QStringLiteral("totalCashIn"), totalCashIn},
            {QStringLiteral("totalCashOut"), totalCashOut},
            {QStringLiteral("totalCardPayments"), totalCardPayments},
            {QStringLiteral("paymentTotals"), byMethod},
            {QStringLiteral("totalRefunds"), totalRefunds},
            {QStringLiteral("totalExpenses"), totalExpenses},
            {QStringLiteral("openingNotes"), openingNotes},
            {QStringLiteral("closingNotes"), closingNotes},
            {QStringLiteral("cashMovements"), movements}};
}

double ShiftModel::manualCashIn() const { return sumOf(cashMovements, CashMovementType::CashIn); }
double ShiftModel::cashSalesIn() const { return sumOf(cashMovements, CashMovementType::Sale); }
// The movements take precedence when there are any, even if they add up to 0; the stored total
// serves a shift that came without them.
double ShiftModel::displayCashIn() const {
    return cashMovements.isEmpty() ? totalCashIn : manualCashIn() + cashSalesIn();
}
// Refund and expense movements are not part of this, so it can be less than all the cash that left
// the drawer.
double ShiftModel::displayCashOut() const {
    return cashMovements.isEmpty() ? totalCashOut : sumOf(cashMovements, CashMovementType::CashOut);
}
// Adds up entries with exactly this method name, so two entries of 300 and 200 for one method give
// 500. A method that does not occur gives 0.
double ShiftModel::paymentTotal(const QString& method) const {
    double sum = 0;
    for (const ShiftPaymentTotal& t : paymentTotals) {
        if (t.paymentMethod == method) sum += t.netTotal;
    }
    return sum;
}

// Follows the sign of closing minus expected cash: -20 is Short, 20 is Over, and Balanced needs
// exactly 0.
QString differenceVerdict(double difference) {
    if (difference == 0) return QStringLiteral("Balanced");
    return difference > 0 ? QStringLiteral("Over") : QStringLiteral("Short");
}

QString differenceText(double difference, qint64 multiplier) {
    // Joins the amount and the verdict with a middle dot. The multiplier only affects how
    // displayAmount shows the amount; the verdict uses the raw difference.
    return displayAmount(difference, multiplier) + QStringLiteral(" \u00B7 ") + differenceVerdict(difference);
}

}  // namespace kelvora::app
