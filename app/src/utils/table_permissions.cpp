/*
 * Decides whether the table controls are shown by scanning a staff member's permission entries;
 * the session overload only looks up that member first.
 */
#include "utils/table_permissions.h"

#include "core/session/auth_repository.h"

namespace kelvora::app {

const QStringList& TablePermissions::keys() {
    static const QStringList list{QStringLiteral("tables.manage"), QStringLiteral("tables.write"),
                                  QStringLiteral("tables.create"), QStringLiteral("tables.update"),
                                  QStringLiteral("tables.delete"), QStringLiteral("tables.*")};
    return list;
}

bool TablePermissions::isAllowed(const std::optional<AppUser>& staff) {
    if (!staff) return false;
    if (staff->permissions.isEmpty()) return true;
    bool any = false;
    // One allowing entry settles it, whatever denials stand beside it. Entries with other keys do
    // not count, so a member who holds only "orders.read" still gets yes.
    for (const UserPermission& p : staff->permissions) {
        if (!keys().contains(p.permissionKey)) continue;
        any = true;
        if (p.isAllowed()) return true;
    }
    return !any;
}

bool TablePermissions::isAllowed(const AuthRepository& auth) {
    auto staff = auth.currentStaff();
    // A session without a staff member record (no id) counts as nobody signed in.
    if (staff && staff->id.trimmed().isEmpty()) staff.reset();
    return isAllowed(staff);
}

}  // namespace kelvora::app
