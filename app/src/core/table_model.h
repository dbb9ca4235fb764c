#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

namespace kelvora::app {

enum class TableStatus { Available, Occupied, Reserved, Cleaning };

// "available", "occupied", "reserved", "cleaning"; any other text reads as available.
TableStatus tableStatusFromName(const QString& name);
QString tableStatusName(TableStatus status);

// A section of the floor. A member of the wrong JSON type is a JsonReadError naming it.
struct Section {
    QString id;
    QString name;
    QString color = QStringLiteral("#FFFFFF");
    std::optional<QString> description;
    qint64 displayOrder = 0;
    bool isActive = true;

    static Section fromMap(const QJsonObject& map);
    // The body of a section create or update.
    QJsonObject toMap() const;
};

// A restaurant table with its place on the floor plan.
struct RestaurantTable {
    QString id;
    std::optional<QString> name;
    QString tableNumber;
    QString sectionId;
    qint64 capacity = 0;
    double x = 0;
    double y = 0;
    QString shape = QStringLiteral("rect");
    TableStatus status = TableStatus::Available;
    std::optional<QString> currentOrderId;
    bool isActive = true;
    std::optional<QString> occupiedAt;
    std::optional<QString> occupiedBy;

    static RestaurantTable fromMap(const QJsonObject& map);
    // The body of a table create or update; "name" is the name, else the table number, trimmed.
    QJsonObject toMap() const;
};

}  // namespace kelvora::app
