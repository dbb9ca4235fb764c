#pragma once

// The real local POS server for app tests: a fresh data directory seeded with a permission
// catalogue, role defaults and staff, the server binary started on a free loopback port (its
// cloud address a closed port). Include it only in tests that link the server's test support
// (see app/CMakeLists.txt).

#include <sqlite3.h>

#include <QString>
#include <map>
#include <string>
#include <vector>

#include "api_session.h"
#include "security/security.h"

namespace kelvora::app::test {

class RealPosServer {
  public:
    struct Staff {
        std::string id, name, role, pin;
    };

    // False (with the server's output in `why`) when it did not become healthy.
    bool start(const std::string& catalogJson, const std::string& roleDefaultsJson, const std::vector<Staff>& staff,
               const std::vector<std::pair<std::string, std::string>>& configs, std::string* why) {
        kelvora::test::SeededStore store;
        store.catalogJson = catalogJson;
        store.roleDefaultsJson = roleDefaultsJson;
        store.configs = configs;
        store.env = env;
        for (const Staff& s : staff) {
            // The iteration count of the server's own end-to-end tests.
            store.staff.push_back(
                {s.id, s.name, s.role, kelvora::server::security::MakePortablePinVerifier(s.pin, 10000)});
        }
        return api_.Start(store, why);
    }

    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(api_.port()); }

    // How many request lines of the server's log name this method and path. The server writes its
    // log from a queue, a moment after the replies: a marker request is sent first and its line
    // waited for, which the queue writes after those of every request answered before it.
    int requestCount(const std::string& method, const std::string& path) {
        const std::string mark = "/v1/log-mark-" + std::to_string(++marks_);
        api_.Client()->Get(mark);
        api_.process().outputContains("| GET | " + mark + " |", 10000);
        const std::string out = api_.process().output();
        const std::string needle = "| " + method + " | " + path + " |";
        int n = 0;
        for (size_t at = out.find(needle); at != std::string::npos; at = out.find(needle, at + 1)) ++n;
        return n;
    }

    // Runs statements on the server's database beside the running server (for rows no route
    // writes, such as the taxes the cloud sync brings). False when one fails.
    bool exec(const std::string& sql) {
        sqlite3* db = nullptr;
        const std::string path = (api_.dir().path() / "data" / "pos.db").string();
        bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
        if (ok) {
            sqlite3_busy_timeout(db, 5000);
            ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
        }
        sqlite3_close(db);
        return ok;
    }

    kelvora::test::ApiServer& api() { return api_; }

    // Further environment of the server process, set before start (CLOUD_API_URL: a devcloud).
    std::map<std::string, std::string> env;

  private:
    kelvora::test::ApiServer api_;
    int marks_ = 0;
};

// One whole number from the server's database (-1 when the query fails or gives no row).
inline qint64 queryNumber(RealPosServer& real, const std::string& sql) {
    sqlite3* db = nullptr;
    const std::string path = (real.api().dir().path() / "data" / "pos.db").string();
    qint64 out = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
            out = sqlite3_column_int64(st, 0);
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

}  // namespace kelvora::app::test
