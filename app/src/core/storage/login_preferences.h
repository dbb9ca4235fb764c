#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "core/records/app_user.h"

namespace kelvora::app {

class Box;

// What the login screen remembers between runs: the last signed-in staff member (box bMain).
class LoginPreferences {
  public:
    static constexpr const char* kLastStaffIdKey = "lastLoggedInStaffId";

    // Writes the id; an empty id writes nothing. Throws BoxError when it cannot be stored.
    static void rememberStaff(Box& mainBox, const QString& staffId);
    // The stored id when it is a non-empty text, else none.
    static std::optional<QString> lastStaffId(const Box& mainBox);
    // Among the active staff who are not delivery persons: the one with the selected id, else
    // the last signed-in one, else the first; none when there is none.
    static std::optional<AppUser> preferredStaff(const Box& mainBox, const QList<AppUser>& staff,
                                                 const std::optional<QString>& selectedId);
};

}  // namespace kelvora::app
