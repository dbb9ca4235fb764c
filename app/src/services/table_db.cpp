/*
 * Keeps in-memory lists of tables and sections and answers lookups from them without a request. A
 * server write goes out first and is followed by a full refresh, so the lists take the server's
 * version instead of a local edit. Assigning or removing an order takes another path: it edits a
 * copy of the table list and puts that in place with no request, asking the order store which
 * order a table falls back to. Both paths end in the replace methods, which emit the signals.
 */
#include "services/table_db.h"

#include <algorithm>

#include "services/table_order_db.h"

namespace kelvora::app {

QCoro::Task<void> TableDB::refresh() {
    QList<RestaurantTable> tables = co_await client_.getAllTables();
    QList<Section> sections = co_await client_.getAllSections();
    // Both answers are in hand before either list changes; replacing the tables right after their
    // own request could leave new tables beside old sections if the second one threw.
    replaceTables(std::move(tables));
    replaceSections(std::move(sections));
}

void TableDB::replaceTables(QList<RestaurantTable> list) {
    tables_ = std::move(list);
    emit tablesChanged();
}

void TableDB::replaceSections(QList<Section> list) {
    sections_ = std::move(list);
    emit sectionsChanged();
}

QCoro::Task<void> TableDB::saveSection(Section section) {
    // The search covers inactive sections too, so editing one is sent as an update and not as a
    // second add.
    const bool kept = std::any_of(sections_.cbegin(), sections_.cend(), [&](const Section& s) { return s.id == section.id; });
    if (kept) {
        co_await client_.updateSection(section.id, section.toMap());
    } else {
        co_await client_.addSection(section.toMap());
    }
    co_await refresh();
}

QCoro::Task<void> TableDB::deleteSection(QString sectionId) {
    co_await client_.deleteSection(sectionId);
    co_await refresh();
}

QCoro::Task<void> TableDB::saveTable(RestaurantTable table) {
    if (getTable(table.id)) {
        co_await client_.updateTable(table.id, table.toMap());
    } else {
        co_await client_.addTable(table.toMap());
    }
    co_await refresh();
}

QCoro::Task<void> TableDB::deleteTable(QString tableId) {
    co_await client_.deleteTable(tableId);
    co_await refresh();
}

QCoro::Task<void> TableDB::updateTableStatus(QString tableId, TableStatus status) {
    // This is a copy: the new status shows in the kept list only once saveTable has refreshed it.
    auto table = getTable(tableId);
    if (!table) co_return;
    table->status = status;
    co_await saveTable(*table);
}

QList<RestaurantTable> TableDB::getAllTables() const {
    QList<RestaurantTable> out;
    for (const RestaurantTable& t : tables_) {
        if (t.isActive) out << t;
    }
    // The stable sort keeps tables with equal numbers in the order the server listed them.
    std::stable_sort(out.begin(), out.end(),
                     [](const RestaurantTable& a, const RestaurantTable& b) { return a.tableNumber < b.tableNumber; });
    return out;
}

QList<RestaurantTable> TableDB::getTablesBySection(const QString& sectionId) const {
    QList<RestaurantTable> out;
    for (const RestaurantTable& t : getAllTables()) {
        if (t.sectionId == sectionId) out << t;
    }
    return out;
}

QList<Section> TableDB::getAllSections() const {
    QList<Section> out;
    for (const Section& s : sections_) {
        if (s.isActive) out << s;
    }
    std::stable_sort(out.begin(), out.end(), [](const Section& a, const Section& b) { return a.displayOrder < b.displayOrder; });
    return out;
}

std::optional<RestaurantTable> TableDB::getTable(const QString& id) const {
    for (const RestaurantTable& t : tables_) {
        if (t.id == id) return t;
    }
    return std::nullopt;
}

// An id that is not kept changes no table, yet the list is still replaced and signalled.
template <typename Change>
void TableDB::changeTable(const QString& tableId, Change change) {
    QList<RestaurantTable> next = tables_;
    for (RestaurantTable& t : next) {
        if (t.id == tableId) change(t);
    }
    replaceTables(std::move(next));
}

// An order already on the table is overwritten; removeOrderFromTable can bring it back while the
// order store still lists it as active.
void TableDB::addOrderToTable(const QString& tableId, const QString& orderId) {
    changeTable(tableId, [&](RestaurantTable& t) {
        t.currentOrderId = orderId;
        t.status = TableStatus::Occupied;
    });
}

void TableDB::removeOrderFromTable(const QString& tableId, const QString& orderId) {
    QList<TableOrder> others;
    for (const TableOrder& o : orders_.getAllOrders()) {
        // Leaving out the removed order by id gives the same result whether or not the order store
        // has already completed it.
        if (o.tableId == tableId && o.id != orderId && o.isActive()) others << o;
    }
    std::stable_sort(others.begin(), others.end(), [](const TableOrder& a, const TableOrder& b) { return a.startTime < b.startTime; });
    changeTable(tableId, [&](RestaurantTable& t) {
        if (!others.isEmpty()) {
            // Ascending start times put the latest order last: with others started at 1000 and
            // 3000, the table shows the one from 3000.
            t.currentOrderId = others.last().id;
            t.status = TableStatus::Occupied;
        } else {
            t.currentOrderId.reset();
            t.status = TableStatus::Available;
        }
    });
}

}  // namespace kelvora::app
