#pragma once

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <optional>

#include "core/table_records.h"

namespace kelvora::app {

class POSServerService;
class TableOrderDB;

// The tables and sections as the local server last listed them, in memory only. Changing a
// table's current order here changes the device's view alone; the next refresh brings the
// server's state back.
class TableDB : public QObject {
    Q_OBJECT
  public:
    TableDB(POSServerService& server, TableOrderDB& orders, QObject* parent = nullptr)
        : QObject(parent), server_(server), orders_(orders) {}

    // GET tables, then GET tables/sections. A list that fails (no answer, a refusal, no list)
    // counts as empty; a record the readers reject fails the whole refresh (JsonReadError) and
    // both lists stay.
    QCoro::Task<void> refresh();

    // The active tables by table number compared as text.
    QList<RestaurantTable> getAllTables() const;
    QList<RestaurantTable> getTablesBySection(const QString& sectionId) const;
    // The active sections by display order.
    QList<Section> getAllSections() const;
    // Any kept table with that id, inactive ones included.
    std::optional<RestaurantTable> getTable(const QString& id) const;

    void addOrderToTable(const QString& tableId, const QString& orderId);
    // The table falls back to its latest other active order, else becomes available.
    void removeOrderFromTable(const QString& tableId, const QString& orderId);

  signals:
    void sectionsChanged();

  private:
    template <typename Change>
    void changeTable(const QString& tableId, Change change);

    POSServerService& server_;
    TableOrderDB& orders_;
    QList<RestaurantTable> tables_;
    QList<Section> sections_;
};

}  // namespace kelvora::app
