/*
 * Rewords SQLite error text as a plain sentence and sorts it into a kind of failure. Fixed
 * messages are looked up first; after them come three constraint messages, whose detail names
 * columns or a check and is put into words by the helpers. Whatever stands before the recognised
 * part is kept as a prefix, so context added by a caller survives.
 */
#include "db/sql_messages.h"

#include <array>
#include <cctype>
#include <utility>

namespace kelvora::server::db {
namespace {

// "payments.transaction_ref" or "transaction_ref" -> "transaction reference".
std::string Words(std::string_view column) {
    if (auto dot = column.rfind('.'); dot != std::string_view::npos) column.remove_prefix(dot + 1);
    std::string out;
    size_t start = 0;
    // The loop also runs when start equals the size: "a_" gives "a" and then an empty word, which
    // is skipped. The next start is past the end and stops it.
    while (start <= column.size()) {
        size_t end = column.find('_', start);
        if (end == std::string_view::npos) end = column.size();
        std::string_view word = column.substr(start, end - start);
        if (!word.empty()) {
            if (!out.empty()) out += ' ';
            if (word == "ref") {
                out += "reference";
            } else if (word == "id") {
                out += "ID";
            } else if (word == "no") {
                out += "number";
            } else {
                out += word;
            }
        }
        start = end + 1;
    }
    // An empty name, or one made of underscores only, still gives the sentence a subject.
    return out.empty() ? std::string("value") : out;
}

// "t.a, t.b" -> "a and b" in words.
std::string ColumnList(std::string_view list) {
    std::string out;
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string_view::npos) end = list.size();
        std::string_view item = list.substr(start, end - start);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        if (!item.empty()) {
            // For a unique key over two columns, "orders.shop_id, orders.order_no" becomes "shop
            // ID and order number".
            if (!out.empty()) out += " and ";
            out += Words(item);
        }
        start = end + 1;
    }
    return out.empty() ? std::string("value") : out;
}

// "discount_amount >= 0" -> "discount amount cannot be negative".
std::string CheckText(std::string_view expr) {
    // The leading run of name characters is taken as the column; the remainder decides the
    // wording.
    size_t n = 0;
    while (n < expr.size() && (std::isalnum(static_cast<unsigned char>(expr[n])) || expr[n] == '_' || expr[n] == '.')) ++n;
    const std::string subject = Words(expr.substr(0, n));
    std::string_view rest = expr.substr(n);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    // The remainder must match exactly: "qty >= 0 AND qty < 10" leaves ">= 0 AND qty < 10" and
    // gets the general sentence below.
    if (rest == ">= 0") return subject + " cannot be negative";
    if (rest == "> 0") return subject + " must be greater than zero";
    return subject + " has a value that is not allowed";
}

struct Known {
    std::string_view sqlite;
    SqlFailure kind;
    std::string_view plain;
};

// Searched in order, and the first entry found anywhere in the text wins. The foreign key message
// is here because SQLite names no column in it.
constexpr std::array<Known, 9> kFixed = {{
    {"database or disk is full", SqlFailure::Storage, "the disk is full; nothing was saved"},
    {"disk I/O error", SqlFailure::Storage, "the database could not be written; nothing was saved"},
    {"attempt to write a readonly database", SqlFailure::Storage,
     "the database could not be written; nothing was saved"},
    {"unable to open database file", SqlFailure::Storage, "the database could not be opened; nothing was saved"},
    {"database disk image is malformed", SqlFailure::Storage, "the database is damaged; nothing was saved"},
    {"database is locked", SqlFailure::Storage, "the database is busy; nothing was saved, try again"},
    {"database table is locked", SqlFailure::Storage, "the database is busy; nothing was saved, try again"},
    {"integer overflow", SqlFailure::Overflow, "a total is too large to add up"},
    {"FOREIGN KEY constraint failed", SqlFailure::Constraint,
     "a record it refers to does not exist, or it is still in use"},
}};

}  // namespace

ExplainedFailure ExplainSqlFailure(std::string_view what) {
    for (const auto& k : kFixed) {
        if (auto at = what.find(k.sqlite); at != std::string_view::npos) {
            // "save order: database is locked" becomes "save order: the database is busy; nothing
            // was saved, try again"; text after the match is dropped.
            return {k.kind, std::string(what.substr(0, at)) + std::string(k.plain)};
        }
    }
    static constexpr std::array<std::pair<std::string_view, int>, 3> kConstraints = {{
        {"UNIQUE constraint failed: ", 0},
        {"CHECK constraint failed: ", 1},
        {"NOT NULL constraint failed: ", 2},
    }};
    for (const auto& [marker, which] : kConstraints) {
        auto at = what.find(marker);
        if (at == std::string_view::npos) continue;
        // The detail runs to the end of the text, so anything appended after SQLite's own message
        // would be read as part of it.
        std::string_view detail = what.substr(at + marker.size());
        std::string plain;
        if (which == 0) plain = "this " + ColumnList(detail) + " is already used";
        if (which == 1) plain = CheckText(detail);
        if (which == 2) plain = Words(detail) + " is required";
        return {SqlFailure::Constraint, std::string(what.substr(0, at)) + plain};
    }
    // Unrecognised text yields a result holding just its defaults.
    return {};
}

}  // namespace kelvora::server::db
