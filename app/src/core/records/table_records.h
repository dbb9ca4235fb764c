#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

#include "core/records/order_model.h"

namespace kelvora::app {

// The kind of a cart or held order, in this order; the server calls them "in_shop", "pickup"
// and "delivery".
enum class OrderType { DineIn, Takeaway, Delivery };
QString orderTypeWireName(OrderType type);
QString orderTypeName(OrderType type);  // "dineIn", "takeaway", "delivery"

enum class TableStatus { Available, Occupied, Reserved, Cleaning };
QString tableStatusName(TableStatus status);  // "available", …
// The status whose name equals the text; available when none does.
TableStatus tableStatusFromName(const QString& name);

enum class TableOrderStatus { Active, Completed };

// A floor area.
struct Section {
    QString id;
    QString name;
    QString color = QStringLiteral("#FFFFFF");
    std::optional<QString> description;
    qint64 displayOrder = 0;
    bool isActive = true;

    // JsonReadError when "displayOrder" is not a number or "isActive" not a bool.
    static Section fromMap(const QJsonObject& map);
    QJsonObject toMap() const;
};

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

    // Camel-case keys only; JsonReadError when "capacity", "x", "y" is not a number or
    // "isActive" not a bool.
    static RestaurantTable fromMap(const QJsonObject& map);
    // Every key, absent values as null; "name" falls back to the trimmed table number.
    QJsonObject toMap() const;
};

// An order kept on the floor: the app's copy of a server order or a local draft (an id of 13 or
// more digits). Never sent to the server as such.
struct TableOrder {
    QString id;
    std::optional<QString> tableId;
    qint64 startTime = 0;  // milliseconds since the epoch
    std::optional<QString> customerId;
    std::optional<QString> customerName;
    std::optional<QString> customerPhone;
    QList<OrderItemModel> items;
    TableOrderStatus status = TableOrderStatus::Active;
    OrderType type = OrderType::DineIn;
    std::optional<QString> deliveryPersonId;
    double total = 0;
    double discount = 0;
    QString notes;
    bool isSettled = false;

    bool isActive() const { return status == TableOrderStatus::Active; }
};

// A local draft id: 13 or more decimal digits and nothing else.
bool isLocalDraftId(const QString& id);

}  // namespace kelvora::app
