/*
 * Hands the order lines of one store's sales orders in a time window to a callback. It first
 * collects the ids of the window's orders, then compares their number with the size of order_items
 * to choose between a join that starts from the orders and one pass over the whole line table with
 * a hash look-up per line.
 */
#include "repository/sales_lines.h"

#include "repository/report_sql.h"
#include "util/text_index.h"

namespace kelvora::server::repository {

void ForEachSalesLine(db::Database& db, int64_t store, const std::string& window,
                      const std::vector<db::Value>& windowParams, const std::vector<std::string_view>& columns,
                      const std::function<void(const db::RowCursor&)>& fn) {
    std::string list;
    for (const std::string_view c : columns) {
        if (!list.empty()) list += ", ";
        list += "oi.";
        list += c;
    }
    // The window's order ids, kept in one block of text.
    std::string sql = "SELECT o.id FROM orders o WHERE o.license_id = ? AND " + std::string(reportsql::kSalesOrder) + window;
    std::vector<db::Value> params{db::Int(store)};
    params.insert(params.end(), windowParams.begin(), windowParams.end());
    std::string idText;
    std::vector<size_t> idEnds;
    db.forEach(sql, params, [&](const db::RowCursor& row) {
        // Only end offsets are noted here, because idText may move while it grows; views are cut
        // once it is complete.
        idText += row.text(0);
        idEnds.push_back(idText.size());
    });
    if (idEnds.empty()) return;
    const auto lines = db.scalar("SELECT MAX(rowid) FROM order_items");
    const int64_t lineRows = lines && std::holds_alternative<int64_t>(*lines) ? std::get<int64_t>(*lines) : 0;
    // The highest rowid stands in for the line count: 1,000 orders take the join from 8,000
    // upwards, while at 7,999 the whole table is read.
    if (static_cast<int64_t>(idEnds.size()) * 8 <= lineRows) {
        sql = "SELECT " + list + " FROM orders o CROSS JOIN order_items oi ON oi.order_id = o.id WHERE o.license_id = ? AND " +
              reportsql::kSalesOrder + window;
        db.forEach(sql, params, fn);
        return;
    }
    std::vector<std::string_view> ids(idEnds.size());
    for (size_t i = 0, start = 0; i < idEnds.size(); start = idEnds[i++]) {
        ids[i] = std::string_view(idText).substr(start, idEnds[i] - start);
    }
    const auto idOf = [&](size_t n) { return ids[n]; };
    text::TextIndex orders;
    orders.reserve(ids.size());
    for (size_t n = 0; n < ids.size(); ++n) {
        const uint64_t h = text::TextIndex::Hash(ids[n]);
        if (orders.find(ids[n], h, idOf) == text::TextIndex::kNone) orders.add(h, n);
    }
    const int orderColumn = static_cast<int>(columns.size());
    // The order id comes after the requested columns, so the positions fn reads are the same both
    // ways.
    db.forEach("SELECT " + list + ", oi.order_id FROM order_items oi", {}, [&](const db::RowCursor& row) {
        if (orders.find(row.text(orderColumn), idOf) != text::TextIndex::kNone) fn(row);
    });
}

}  // namespace kelvora::server::repository
