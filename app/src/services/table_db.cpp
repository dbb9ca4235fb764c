#include "services/table_db.h"

#include <QJsonArray>
#include <QtDebug>
#include <algorithm>

#include "core/api_reply.h"
#include "core/server_client.h"
#include "services/table_order_db.h"

namespace kelvora::app {
namespace {

// The list in "data" of a successful reply; none for a failure of any kind.
std::optional<QJsonArray> listOf(const JsonReply& r) {
    if (!r || reply::isRefusal(r)) return std::nullopt;
    const auto payload = reply::payload(r);
    if (!payload || !payload->isArray()) return std::nullopt;
    return payload->toArray();
}

}  // namespace

QCoro::Task<void> TableDB::refresh() {
    const JsonReply tablesReply = co_await server_.get(QStringLiteral("tables"));
    const JsonReply sectionsReply = co_await server_.get(QStringLiteral("tables/sections"));
    QList<RestaurantTable> tables;
    if (const auto list = listOf(tablesReply)) {
        for (const QJsonValue& v : *list) tables << RestaurantTable::fromMap(v.toObject());
    } else {
        qDebug().noquote() << "Tables get failed: " + reply::debugText(tablesReply);
    }
    QList<Section> sections;
    if (const auto list = listOf(sectionsReply)) {
        for (const QJsonValue& v : *list) sections << Section::fromMap(v.toObject());
    } else {
        qDebug().noquote() << "Sections get failed: " + reply::debugText(sectionsReply);
    }
    tables_ = std::move(tables);
    sections_ = std::move(sections);
    emit sectionsChanged();
}

QList<RestaurantTable> TableDB::getAllTables() const {
    QList<RestaurantTable> out;
    for (const RestaurantTable& t : tables_) {
        if (t.isActive) out << t;
    }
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

template <typename Change>
void TableDB::changeTable(const QString& tableId, Change change) {
    QList<RestaurantTable> next = tables_;
    for (RestaurantTable& t : next) {
        if (t.id == tableId) change(t);
    }
    tables_ = std::move(next);
}

void TableDB::addOrderToTable(const QString& tableId, const QString& orderId) {
    changeTable(tableId, [&](RestaurantTable& t) {
        t.currentOrderId = orderId;
        t.status = TableStatus::Occupied;
    });
}

void TableDB::removeOrderFromTable(const QString& tableId, const QString& orderId) {
    QList<TableOrder> others;
    for (const TableOrder& o : orders_.getAllOrders()) {
        if (o.tableId == tableId && o.id != orderId && o.isActive()) others << o;
    }
    std::stable_sort(others.begin(), others.end(), [](const TableOrder& a, const TableOrder& b) { return a.startTime < b.startTime; });
    changeTable(tableId, [&](RestaurantTable& t) {
        if (!others.isEmpty()) {
            t.currentOrderId = others.last().id;
            t.status = TableStatus::Occupied;
        } else {
            t.currentOrderId.reset();
            t.status = TableStatus::Available;
        }
    });
}

}  // namespace kelvora::app
