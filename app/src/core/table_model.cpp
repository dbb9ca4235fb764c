/*
 * Converts floor sections and restaurant tables between JSON objects and their structs. Each
 * fromMap() wraps the object in a JsonReader that is told what it reads, "section" or "table", and
 * each toMap() builds the object to send. Reading accepts two spellings for a table's position and
 * order id while writing uses one, so a table read with posX goes back with x.
 */
#include "core/table_model.h"

#include "core/json_reader.h"
#include "core/strict_json_reader.h"

namespace kelvora::app {
namespace {

// An absent value is written as JSON null rather than left out, so its key stays in the map.
QJsonValue orNull(const std::optional<QString>& v) { return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null); }

// The first of the keys that holds a number; 0 when none holds a value.
double numberOf(const JsonReader& r, const QString& key, const QString& alternative) {
    // has() decides, not the number: once it accepts "x", that number is used even if it is 0, and
    // posX is not looked at.
    return r.has(key) ? r.real(key) : r.real(alternative);
}

std::optional<QString> textOrNone(const JsonReader& r, const QString& key) {
    // Keeps a missing text apart from an empty one, which a plain QString could not do.
    if (!r.has(key)) return std::nullopt;
    return r.textForm(key);
}

}  // namespace

// The match is exact, so "Occupied" with a capital reads as Available and toMap() then sends
// "available".
TableStatus tableStatusFromName(const QString& name) {
    if (name == QStringLiteral("occupied")) return TableStatus::Occupied;
    if (name == QStringLiteral("reserved")) return TableStatus::Reserved;
    if (name == QStringLiteral("cleaning")) return TableStatus::Cleaning;
    return TableStatus::Available;
}

QString tableStatusName(TableStatus status) {
    switch (status) {
        case TableStatus::Occupied: return QStringLiteral("occupied");
        case TableStatus::Reserved: return QStringLiteral("reserved");
        case TableStatus::Cleaning: return QStringLiteral("cleaning");
        // Available shares the default: a status added to the enum is written as "available" until
        // it gets a case here and a line in tableStatusFromName().
        default: return QStringLiteral("available");
    }
}

Section Section::fromMap(const QJsonObject& map) {
    const JsonReader r(map, QStringLiteral("section"));
    Section s;
    s.id = r.textForm(QStringLiteral("id"));
    s.name = r.textForm(QStringLiteral("name"));
    // The struct's own initial colour is passed as the fallback, so the default is kept in one
    // place.
    s.color = r.textForm(QStringLiteral("color"), s.color);
    s.description = textOrNone(r, QStringLiteral("description"));
    s.displayOrder = r.truncated(QStringLiteral("displayOrder"));
    s.isActive = r.boolean(QStringLiteral("isActive"), true);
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
    const JsonReader r(map, QStringLiteral("table"));
    RestaurantTable t;
    t.id = r.textForm(QStringLiteral("id"));
    t.name = textOrNone(r, QStringLiteral("name"));
    t.tableNumber = r.textForm(QStringLiteral("tableNumber"));
    t.sectionId = r.textForm(QStringLiteral("sectionId"));
    t.capacity = r.truncated(QStringLiteral("capacity"));
    t.x = numberOf(r, QStringLiteral("x"), QStringLiteral("posX"));
    t.y = numberOf(r, QStringLiteral("y"), QStringLiteral("posY"));
    t.shape = r.textForm(QStringLiteral("shape"), t.shape);
    t.status = tableStatusFromName(r.textForm(QStringLiteral("status")));
    // activeOrderId is read when has() finds no currentOrderId; with neither, the table has no
    // order.
    t.currentOrderId = r.has(QStringLiteral("currentOrderId")) ? textOrNone(r, QStringLiteral("currentOrderId"))
                                                                : textOrNone(r, QStringLiteral("activeOrderId"));
    t.isActive = r.boolean(QStringLiteral("isActive"), true);
    t.occupiedAt = textOrNone(r, QStringLiteral("occupiedAt"));
    t.occupiedBy = textOrNone(r, QStringLiteral("occupiedBy"));
    return t;
}

QJsonObject RestaurantTable::toMap() const {
    // A name of only blanks counts as none: name "  " with table number " 12 " is shown as "12",
    // while "tableNumber" below still goes out as " 12 ".
    const QString shownName = (name && !name->trimmed().isEmpty() ? *name : tableNumber).trimmed();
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

}  // namespace kelvora::app
