#pragma once
// The lines of one store's sales orders (neither cancelled nor voided, not deleted) created in a
// window of time, read the cheaper of two ways: when the window's orders are a good share of all
// lines, every line is read once in stored order and kept when its order is one of them (a year of
// orders would otherwise cost an index search per order); a few orders find their lines through
// the order index instead. Also a hash for maps keyed by text that are searched with views.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"

namespace kelvora::server::repository {

// Lets an unordered map or set keyed by std::string be searched with a std::string_view, so that
// a look-up while a statement is stepped copies nothing.
struct TextKeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// Calls `fn` once per line of the store's sales orders whose "o.created_at" passes `window` (the
// conditions AppendPeriod or AppendSince write, with their parameters). The row holds the
// order_items columns named in `columns` at positions 0, 1, ... in that order. The lines come in
// no promised order.
void ForEachSalesLine(db::Database& db, int64_t store, const std::string& window,
                      const std::vector<db::Value>& windowParams, const std::vector<std::string_view>& columns,
                      const std::function<void(const db::RowCursor&)>& fn);

}  // namespace kelvora::server::repository
