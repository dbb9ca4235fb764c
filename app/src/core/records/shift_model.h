#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <optional>

namespace kelvora::app {

enum class ShiftStatus { Open, Closed };
enum class CashMovementType { CashIn, CashOut, Sale, Refund, Expense };
enum class CashMovementPurpose { General, DrawerWithdrawal, Expense, OrderChange, Sale, Refund };

// Open when the text in lower case is exactly "open" (no trimming); everything else closed.
ShiftStatus shiftStatusFromServer(const std::optional<QString>& text);
QString shiftStatusName(ShiftStatus status);  // "open", "closed"
// Exact wire values: "cash_in", "cash_out", "sale", "refund", "expense".
QString cashMovementTypeWire(CashMovementType type);
// "cash_out", "sale", "refund", "expense" as themselves; anything else cash-in.
CashMovementType cashMovementTypeFromServer(const std::optional<QString>& text);
// Exact wire values: "general", "drawer_withdrawal", "expense", "order_change", "sale", "refund".
QString cashMovementPurposeWire(CashMovementPurpose purpose);
// The five non-general wire values as themselves; anything else general.
CashMovementPurpose cashMovementPurposeFromServer(const std::optional<QString>& text);

// One cash-drawer movement of a shift. Money in minor units, held as reals.
struct ShiftCashMovement {
    QString id;
    QString shiftId;
    double amount = 0;
    CashMovementType type = CashMovementType::CashIn;
    CashMovementPurpose purpose = CashMovementPurpose::General;
    QString note;
    std::optional<QString> referenceId;
    std::optional<QString> createdById;
    std::optional<QDateTime> createdAt;

    static ShiftCashMovement fromMap(const QJsonObject& map);
    QJsonObject toMap() const;
};

// What one payment method other than cash brought into a shift: its payments less its refunds and
// voids (minor units; below 0 when the shift paid back more by it than it took). The method is the
// server's key ("card", "wallet", "bank", "gift_card", "third_party", "credit").
struct ShiftPaymentTotal {
    QString paymentMethod;
    double netTotal = 0;
};

// A cash shift as the server reports it. Missing totals are derived from the movements and
// the expected cash and difference recomputed where the server left them out.
struct ShiftModel {
    QString id;
    QString staffId;
    std::optional<QString> staffName;
    ShiftStatus status = ShiftStatus::Closed;
    std::optional<QString> deviceId;
    std::optional<QDateTime> openedAt;
    std::optional<QDateTime> closedAt;
    double openingCash = 0;
    double expectedCash = 0;
    double closingCash = 0;
    double difference = 0;
    double totalSales = 0;
    double totalCashIn = 0;
    double totalCashOut = 0;
    double totalCardPayments = 0;  // every method but cash together
    QList<ShiftPaymentTotal> paymentTotals;  // the same split by method, in the server's order
    double totalRefunds = 0;
    double totalExpenses = 0;
    QString openingNotes;
    QString closingNotes;
    QList<ShiftCashMovement> cashMovements;

    // JsonReadError when "cashMovements" or "paymentTotals" is present and not a list.
    static ShiftModel fromMap(const QJsonObject& map);
    // The storage form; dates as local ISO 8601 text without zone, or null.
    QJsonObject toMap() const;

    bool isOpen() const { return status == ShiftStatus::Open; }
    double manualCashIn() const;  // cash-in movements
    double cashSalesIn() const;   // sale movements
    double displayCashIn() const;
    double displayCashOut() const;
    // The net of one method's payments; 0 when the shift has none by it.
    double paymentTotal(const QString& method) const;
};

// The verdict of a count: "Balanced" (0), "Over" (above 0) or "Short" (below 0).
QString differenceVerdict(double difference);
// The difference as the shift's papers and screens show it: the amount with its sign and the
// verdict ("-5.50 · Short", "30.00 · Over").
QString differenceText(double difference, qint64 multiplier);

namespace shift_values {
// A number as it is; anything else (absent as "") through its text; 0 when that does not parse.
double toDouble(const QJsonValue& value);
// True when the key holds a number or a value whose text parses as one.
bool hasExplicitValue(const QJsonObject& map, const QString& key);
// None when absent or unparsable; else the ISO 8601 moment in local time.
std::optional<QDateTime> parseDate(const QJsonValue& value);
}  // namespace shift_values

}  // namespace kelvora::app
