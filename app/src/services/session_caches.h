#pragma once

#include <QMetaObject>
#include <QString>
#include <functional>
#include <optional>

#include "core/storage/app_cache_service.h"
#include "core/async/task_scope.h"

namespace kelvora::app {

class AppUserDB;
class AuthRepository;
class Box;
class POSServerService;

// The branch's account number: the text form of "license_id" in the configuration box read
// as a whole number; none when absent or not a whole number.
std::optional<qint64> branchLicenseNumber(const Box& configs);

// The app caches of one run: the cache service with its slots filled from the local server's
// clients and the staff directory, and the two things a staff session does with them: warm
// them after a sign-in (or a re-validated session) and empty them all at every sign-out or
// expiry. warmUp() and clear() are plain calls for the session to make; followSession() is
// the stand-alone form that does the same by following the auth repository's session.
class SessionCaches {
  public:
    SessionCaches(POSServerService& server, AppUserDB& staff, std::function<std::optional<qint64>()> licenseNumber);
    ~SessionCaches();
    SessionCaches(const SessionCaches&) = delete;
    SessionCaches& operator=(const SessionCaches&) = delete;

    AppCacheService& cache() { return cache_; }

    // Starts the warm-up without waiting for it; its failures are ignored.
    void warmUp();
    // Empties every slot and the staff directory's own lists.
    void clear() { cache_.clearAll(); }

    // Warm-up when a staff member signs in (or another one does), clear when the session ends.
    void followSession(AuthRepository& auth);

  private:
    void onSessionChanged(AuthRepository& auth);

    POSServerService& server_;
    std::function<std::optional<qint64>()> license_;
    AppCacheService cache_;
    std::optional<QString> signedIn_;
    QMetaObject::Connection following_;
    // The warm-up after a sign-in: it ends with the caches.
    TaskScope scope_;
};

}  // namespace kelvora::app
