/*
 * Reads and writes one permission as JSON, decides whether a staff member may do something, and
 * compares two members. The decision comes from the permission list alone; role and status play no
 * part in it.
 */
#include "core/records/app_user.h"

#include "core/formats/json_reader.h"

namespace kelvora::app {

UserPermission UserPermission::fromMap(const QJsonObject& map) {
    UserPermission p;
    p.permissionKey = json::textOr(map, {QStringLiteral("permissionKey")});
    p.effect = json::textOr(map, {QStringLiteral("effect")}, QStringLiteral("allow"));
    return p;
}

QJsonObject UserPermission::toMap() const {
    return {{QStringLiteral("permissionKey"), permissionKey}, {QStringLiteral("effect"), effect}};
}

// The first match returns at once: with "deny" and then "allow" under one key, the answer is
// false.
bool AppUser::hasPermission(const QString& key) const {
    if (permissions.isEmpty()) return true;
    for (const UserPermission& p : permissions) {
        if (p.permissionKey == key) return p.isAllowed();
    }
    return false;
}

bool AppUser::operator==(const AppUser& other) const {
    if (id != other.id || name != other.name || role != other.role || status != other.status ||
        permissions.size() != other.permissions.size())
        return false;
    // The size check above keeps the index valid in both lists. The same entries in another order
    // compare unequal.
    for (qsizetype i = 0; i < permissions.size(); ++i) {
        if (permissions[i].permissionKey != other.permissions[i].permissionKey ||
            permissions[i].effect != other.permissions[i].effect)
            return false;
    }
    return true;
}

}  // namespace kelvora::app
