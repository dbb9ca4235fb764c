/*
 * Reads and writes the floor's sections and tables as JSON and maps order types and table statuses
 * to text. Both fromMap methods go through the small readers at the top, which share one policy:
 * an absent or null key takes a default, while a number or flag of the wrong type throws
 * JsonReadError with the record's name. The two toMap methods write one key per value, even where
 * reading accepts an alternative.
 */
#include "core/records/table_records.h"

#include <QJsonValue>
#include <QRegularExpression>
#include <cmath>

#include "core/formats/json_reader.h"

namespace kelvora::app {
namespace {

// The fallback replaces only an absent or null value; a text that is present but empty is kept as
// it is.
QString textAt(const QJsonObject& map, const char* key, const QString& fallback = {}) {
    const QJsonValue v = map.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) return fallback;
    return json::textOf(v);
}

std::optional<QString> optionalTextAt(const QJsonObject& map, const char* key) {
    const QJsonValue v = map.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    return json::textOf(v);
}

double numberAt(const QJsonObject& map, const char* key, const QString& record) {
    const QJsonValue v = map.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) return 0;
    // Numeric text is refused too: "4" in quotes throws, where 4 is read.
    if (!v.isDouble()) throw JsonReadError(record, QLatin1String(key), QStringLiteral("a number"));
    return v.toDouble();
}

qint64 wholeAt(const QJsonObject& map, const char* key, const QString& record) {
    const double v = numberAt(map, key, record);
    // Keeps the cast below defined, since converting an out-of-range double to qint64 is not. The
    // bound also lies under 2^53, up to which a double holds whole numbers exactly.
    if (!std::isfinite(v) || std::fabs(v) > 9.0e15) throw JsonReadError(record, QLatin1String(key), QStringLiteral("a number"));
    // Drops the fraction towards zero: 4.9 becomes 4 and -4.9 becomes -4.
    return static_cast<qint64>(std::trunc(v));
}

bool flagAt(const QJsonObject& map, const char* key, const QString& record) {
    const QJsonValue v = map.value(QLatin1String(key));
    // Absent means active, so a record sent without the flag stays in use.
    if (v.isUndefined() || v.isNull()) return true;
    if (!v.isBool()) throw JsonReadError(record, QLatin1String(key), QStringLiteral("a boolean"));
    return v.toBool();
}

QJsonValue orNull(const std::optional<QString>& v) { return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null); }

}  // namespace

QString orderTypeWireName(OrderType type) {
    switch (type) {
        case OrderType::DineIn: return QStringLiteral("in_shop");
        case OrderType::Takeaway: return QStringLiteral("pickup");
        case OrderType::Delivery: return QStringLiteral("delivery");
    }
    return QStringLiteral("in_shop");
}

// A separate vocabulary from the wire names: DineIn is "dineIn" here but "in_shop" there, so the
// two must not be swapped.
QString orderTypeName(OrderType type) {
    switch (type) {
        case OrderType::DineIn: return QStringLiteral("dineIn");
        case OrderType::Takeaway: return QStringLiteral("takeaway");
        case OrderType::Delivery: return QStringLiteral("delivery");
    }
    return QStringLiteral("dineIn");
}

QString tableStatusName(TableStatus status) {
    switch (status) {
        case TableStatus::Available: return QStringLiteral("available");
        case TableStatus::Occupied: return QStringLiteral("occupied");
        case TableStatus::Reserved: return QStringLiteral("reserved");
        case TableStatus::Cleaning: return QStringLiteral("cleaning");
    }
    return QStringLiteral("available");
}

TableStatus tableStatusFromName(const QString& name) {
    // Searches through tableStatusName, so reading and writing share one spelling. A new status
    // must join this list, or its name would read back as Available.
    for (TableStatus s : {TableStatus::Available, TableStatus::Occupied, TableStatus::Reserved, TableStatus::Cleaning}) {
        if (tableStatusName(s) == name) return s;
    }
    return TableStatus::Available;
}

Section Section::fromMap(const QJsonObject& map) {
    const QString record = QStringLiteral("section");
    Section s;
    s.id = textAt(map, "id");
    s.name = textAt(map, "name");
    s.color = textAt(map, "color", QStringLiteral("#FFFFFF"));
    s.description = optionalTextAt(map, "description");
    s.displayOrder = wholeAt(map, "displayOrder", record);
    s.isActive = flagAt(map, "isActive", record);
    return s;
}

QJsonObject Section::toMap() const {
    return {{QStringLiteral("id"), id},
            {QStringLiteral("name"), name},
            {QStringLiteral("color"), color},
            {QStringLiteral("description"), orNull(description)},
            {QStringLiteral("displayOrder"), displayOrder},
            {QStringLiteral("isActive"), isActive}};
}

RestaurantTable RestaurantTable::fromMap(const QJsonObject& map) {
    const QString record = QStringLiteral("table");
    RestaurantTable t;
    t.id = textAt(map, "id");
    t.name = optionalTextAt(map, "name");
    t.tableNumber = textAt(map, "tableNumber");
    t.sectionId = textAt(map, "sectionId");
    t.capacity = wholeAt(map, "capacity", record);
    // Position is taken from "x" and "y", with "posX" and "posY" as substitutes. Each axis chooses
    // for itself, so a map with "x" and "posY" still gives both coordinates.
    t.x = json::holds(map, QStringLiteral("x")) ? numberAt(map, "x", record) : numberAt(map, "posX", record);
    t.y = json::holds(map, QStringLiteral("y")) ? numberAt(map, "y", record) : numberAt(map, "posY", record);
    t.shape = textAt(map, "shape", QStringLiteral("rect"));
    // A missing status reads as empty text, which equals no name, and so becomes Available.
    t.status = tableStatusFromName(textAt(map, "status"));
    t.currentOrderId = optionalTextAt(map, "currentOrderId");
    // "currentOrderId" takes precedence; "activeOrderId" is consulted only when the first is
    // absent or null. An empty text counts as present and stops the search.
    if (!t.currentOrderId) t.currentOrderId = optionalTextAt(map, "activeOrderId");
    t.isActive = flagAt(map, "isActive", record);
    t.occupiedAt = optionalTextAt(map, "occupiedAt");
    t.occupiedBy = optionalTextAt(map, "occupiedBy");
    return t;
}

QJsonObject RestaurantTable::toMap() const {
    // The trim applies to whichever text is chosen: name " Patio 2 " goes out as "Patio 2", and
    // without a name table number " 12 " goes out as "12". The "tableNumber" key itself keeps its
    // blanks.
    const QString shownName = (name ? *name : tableNumber).trimmed();
    return {{QStringLiteral("id"), id},
            {QStringLiteral("name"), shownName},
            {QStringLiteral("tableNumber"), tableNumber},
            {QStringLiteral("sectionId"), sectionId},
            {QStringLiteral("capacity"), capacity},
            {QStringLiteral("x"), x},
            {QStringLiteral("y"), y},
            {QStringLiteral("shape"), shape},
            {QStringLiteral("status"), tableStatusName(status)},
            {QStringLiteral("currentOrderId"), orNull(currentOrderId)},
            {QStringLiteral("isActive"), isActive},
            {QStringLiteral("occupiedAt"), orNull(occupiedAt)},
            {QStringLiteral("occupiedBy"), orNull(occupiedBy)}};
}

bool isLocalDraftId(const QString& id) {
    // Compiled once and reused by later calls. "1700000000000" has 13 digits and matches; a
    // 12-digit id or one containing a letter does not.
    static const QRegularExpression pattern(QStringLiteral("^[0-9]{13,}$"));
    return pattern.match(id).hasMatch();
}

}  // namespace kelvora::app
