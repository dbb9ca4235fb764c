#pragma once

#include <QStringList>
#include <optional>

#include "core/records/app_user.h"

namespace kelvora::app {

class AuthRepository;

// Who may change the floor: its layout, and a table's status by hand. Only decides which
// controls are shown; the server checks its own key on every request.
class TablePermissions {
  public:
    // The keys any of which grants the right.
    static const QStringList& keys();

    // Nobody signed in: no. No permission entries: yes. No entry with one of the keys: yes.
    // Otherwise yes unless every such entry is "deny".
    static bool isAllowed(const std::optional<AppUser>& staff);
    // The same for the signed-in staff member of the session, asked at each use.
    static bool isAllowed(const AuthRepository& auth);
};

}  // namespace kelvora::app
