#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

namespace kelvora::app {

// One permission of a staff member: a dotted key such as "orders.refund" and its effect.
struct UserPermission {
    QString permissionKey;
    QString effect = QStringLiteral("allow");

    // Only the exact effect "deny" forbids.
    bool isAllowed() const { return effect != QStringLiteral("deny"); }

    // "permissionKey" and "effect" in their text form ("source" is accepted and dropped).
    static UserPermission fromMap(const QJsonObject& map);
    QJsonObject toMap() const;
};

// A staff member of the branch. Records from the staff lists carry no permissions; the
// signed-in member of a session carries the ones the server resolved for him.
struct AppUser {
    QString id;
    QString name;
    QString role = QStringLiteral("cashier");
    QString status = QStringLiteral("active");
    QList<UserPermission> permissions;

    // No entries: true (nothing is restricted). Otherwise the first entry with the key
    // decides; no entry with the key: false.
    bool hasPermission(const QString& key) const;

    bool operator==(const AppUser& other) const;
};

}  // namespace kelvora::app
