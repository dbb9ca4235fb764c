#include "db/sqlite_setup.h"

#include <sqlite3.h>

#include <mutex>

#include "db/page_cache.h"

namespace kelvora::server::db {

void SetUpSqlite() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Refused once SQLite is in use; its count then stays on, as before.
        (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        InstallPageCacheLayer();
    });
}

}  // namespace kelvora::server::db
