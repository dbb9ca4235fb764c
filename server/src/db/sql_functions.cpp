/*
 * Exposes stored time texts to SQL as integers, so a query can order or compare them as instants;
 * the function belongs to the one connection it is registered on.
 */
#include "db/sql_functions.h"

#include <chrono>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/stored_time.h"

namespace kelvora::server::db {
namespace {

void InstantNs(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (argc != 1 || sqlite3_value_type(argv[0]) != SQLITE_TEXT) {
        sqlite3_result_null(ctx);
        return;
    }
    // Text is fetched before the byte count, so the count measures the UTF-8 form that this
    // pointer refers to.
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    const int size = sqlite3_value_bytes(argv[0]);
    auto t = timetext::ParseStoredTime(std::string_view(text, static_cast<size_t>(size)));
    if (!t) {
        sqlite3_result_null(ctx);
        return;
    }
    sqlite3_result_int64(
        ctx, std::chrono::duration_cast<std::chrono::nanoseconds>(t->time_since_epoch()).count());
}

}  // namespace

void RegisterSqlFunctions(sqlite3* handle) {
    // The deterministic flag lets SQLite reuse results and accept the function in indexes, so the
    // result must depend on the argument alone.
    int rc = sqlite3_create_function_v2(handle, "instant_ns", 1,
                                        SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                        InstantNs, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) throw Error("failed to register SQL functions: " + std::string(sqlite3_errstr(rc)));
}

}  // namespace kelvora::server::db
