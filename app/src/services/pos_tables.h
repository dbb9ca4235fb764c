#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <optional>

#include "core/net/server_client.h"
#include "core/records/table_records.h"
#include "core/errors/user_facing_error.h"

namespace kelvora::app {

class PosTablesException : public UserFacingError {
  public:
    using UserFacingError::UserFacingError;
};

// The client of the server's table and section routes. Stateless. Only an envelope whose
// "success" is true counts: a bare record without one is a failure. The lists answer empty
// (after a debug line) when the reply holds no list; the writes raise PosTablesException.
class PosTables {
  public:
    explicit PosTables(POSServerService& server) : server_(server) {}

    QCoro::Task<QList<Section>> getAllSections();
    QCoro::Task<QList<RestaurantTable>> getAllTables();
    // None on every failure.
    QCoro::Task<std::optional<RestaurantTable>> getTable(QString tableId);
    QCoro::Task<Section> addSection(QJsonObject body);
    QCoro::Task<Section> updateSection(QString sectionId, QJsonObject body);
    QCoro::Task<void> deleteSection(QString sectionId);
    QCoro::Task<RestaurantTable> addTable(QJsonObject body);
    QCoro::Task<RestaurantTable> updateTable(QString tableId, QJsonObject body);
    QCoro::Task<void> deleteTable(QString tableId);

    static Section parseSection(const JsonReply& reply, const QString& fallback);
    static RestaurantTable parseTable(const JsonReply& reply, const QString& fallback);
    static void ensureSuccess(const JsonReply& reply, const QString& fallback);

  private:
    POSServerService& server_;
};

}  // namespace kelvora::app
