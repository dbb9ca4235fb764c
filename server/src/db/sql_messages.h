#pragma once
// SQLite's own failure texts ("UNIQUE constraint failed: payments.transaction_ref", "database or
// disk is full") put into words a person understands, for the routes that pass a store's refusal on.
#include <string>
#include <string_view>

namespace kelvora::server::db {

enum class SqlFailure {
    None,        // no SQLite text in it
    Constraint,  // the database refused the values (unique, check, not null, foreign key)
    Storage,     // the disk or the database file refused the write, or the database was busy
    Overflow,    // a sum in a query went past 64 bits
};

struct ExplainedFailure {
    SqlFailure kind = SqlFailure::None;
    std::string text;  // the error text with SQLite's part in plain words; empty for None
};

// Finds SQLite's text in an error text (also after the "prefix: " of a wrapped error) and words it
// plainly: "UNIQUE constraint failed: payments.transaction_ref" becomes "this transaction reference
// is already used", "CHECK constraint failed: discount_amount >= 0" "discount amount cannot be
// negative", "database or disk is full" "the disk is full; nothing was saved".
ExplainedFailure ExplainSqlFailure(std::string_view what);

}  // namespace kelvora::server::db
