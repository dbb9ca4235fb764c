#pragma once

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <optional>

#include "core/records/table_records.h"
#include "services/pos_tables.h"

namespace kelvora::app {

class POSServerService;
class TableOrderDB;

// The tables and sections as the local server last listed them, in memory only; one for the
// whole run, shared by the floor, billing and the delivery screens. Every change puts a new list
// in place and signals it, also when the new list equals the old. Changing a table's current
// order here changes the device's view alone; the next refresh brings the server's state back.
class TableDB : public QObject {
    Q_OBJECT
  public:
    TableDB(POSServerService& server, TableOrderDB& orders, QObject* parent = nullptr)
        : QObject(parent), client_(server), orders_(orders) {}

    // GET tables, then GET tables/sections; replaces the tables, then the sections. A list that
    // fails (no answer, a refusal, no list) counts as empty; a record the readers reject fails
    // the whole refresh (JsonReadError) and both lists stay.
    QCoro::Task<void> refresh();

    // The active tables by table number compared as text ("10" before "2").
    QList<RestaurantTable> getAllTables() const;
    QList<RestaurantTable> getTablesBySection(const QString& sectionId) const;
    // The active sections by display order.
    QList<Section> getAllSections() const;
    // Any kept table with that id, inactive ones included.
    std::optional<RestaurantTable> getTable(const QString& id) const;
    // Every section the server listed, inactive ones included.
    QList<Section> sections() const { return sections_; }

    // PUT when a section with the id is kept, else POST; then refresh. PosTablesException with
    // the server's message on a refusal; the store then stays as it was.
    QCoro::Task<void> saveSection(Section section);
    QCoro::Task<void> deleteSection(QString sectionId);
    QCoro::Task<void> saveTable(RestaurantTable table);
    QCoro::Task<void> deleteTable(QString tableId);
    // saveTable of a copy with the status; nothing (no request) for an id that is not kept.
    QCoro::Task<void> updateTableStatus(QString tableId, TableStatus status);

    void addOrderToTable(const QString& tableId, const QString& orderId);
    // The table falls back to its latest other active order, else becomes available.
    void removeOrderFromTable(const QString& tableId, const QString& orderId);

  signals:
    void tablesChanged();
    void sectionsChanged();

  private:
    template <typename Change>
    void changeTable(const QString& tableId, Change change);
    void replaceTables(QList<RestaurantTable> list);
    void replaceSections(QList<Section> list);

    PosTables client_;
    TableOrderDB& orders_;
    QList<RestaurantTable> tables_;
    QList<Section> sections_;
};

}  // namespace kelvora::app
