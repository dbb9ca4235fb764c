/*
 * Remembers the last staff id in the box and uses it to choose which staff member to preselect
 * from a given list.
 */
#include "core/storage/login_preferences.h"

#include "core/storage/box.h"

namespace kelvora::app {

void LoginPreferences::rememberStaff(Box& mainBox, const QString& staffId) {
    if (staffId.isEmpty()) return;
    mainBox.put(QString::fromLatin1(kLastStaffIdKey), staffId);
}

std::optional<QString> LoginPreferences::lastStaffId(const Box& mainBox) {
    // Reads the raw value because getString() would throw on a non-text one, which here counts as
    // nothing remembered.
    const QJsonValue v = mainBox.value(QString::fromLatin1(kLastStaffIdKey));
    if (!v.isString() || v.toString().isEmpty()) return std::nullopt;
    return v.toString();
}

std::optional<AppUser> LoginPreferences::preferredStaff(const Box& mainBox, const QList<AppUser>& staff,
                                                        const std::optional<QString>& selectedId) {
    QList<AppUser> offered;
    for (const AppUser& u : staff) {
        if (u.status == QStringLiteral("active") && u.role != QStringLiteral("delivery_person")) offered << u;
    }
    if (offered.isEmpty()) return std::nullopt;
    auto byId = [&offered](const std::optional<QString>& id) -> std::optional<AppUser> {
        if (!id) return std::nullopt;
        for (const AppUser& u : offered) {
            if (u.id == *id) return u;
        }
        return std::nullopt;
    };
    // Both ids are looked up among the offered staff only, so a remembered person who is no longer
    // active is passed over and the first offered one is returned.
    if (auto u = byId(selectedId)) return u;
    if (auto u = byId(lastStaffId(mainBox))) return u;
    return offered.first();
}

}  // namespace kelvora::app
