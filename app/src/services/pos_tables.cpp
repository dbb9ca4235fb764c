/*
 * Reads and edits restaurant tables and the sections they belong to. Replies count only when their
 * envelope says success and carries "data"; one helper makes that check for the lists and the
 * single records alike. The list reads answer empty on failure, the single read answers none, and
 * the writes throw with the server's message or their own fallback. Deletions need the success
 * flag alone.
 */
#include "services/pos_tables.h"

#include <QJsonArray>
#include <QtDebug>

#include "core/net/api_reply.h"
#include "core/formats/json_reader.h"
#include "utils/text_cut.h"

namespace kelvora::app {
namespace {

QString tablePath(const QString& id) { return apiPath({QStringLiteral("tables"), id}); }
// Sections live below the tables route, so their paths have one more fixed step than a table's.
QString sectionPath(const QString& id) { return apiPath({QStringLiteral("tables"), QStringLiteral("sections"), id}); }

// "data" only from an envelope whose "success" is true.
std::optional<QJsonValue> envelopeData(const JsonReply& r) {
    // The success check comes first because the reply is dereferenced right after it; the || stops
    // there when it fails.
    if (!reply::isSuccess(r) || !r->toObject().contains(QStringLiteral("data"))) return std::nullopt;
    return r->toObject().value(QStringLiteral("data"));
}

// How much of a failed list reply a debug line carries.
constexpr qsizetype kDebugReplyCut = 200;

template <typename Record>
QList<Record> readList(const StatusReply& answer, const QString& record, const char* debugPrefix) {
    // Record can be any type with a static fromMap that takes a JSON object. The status is used
    // only for the debug line; the result depends on the reply body.
    QList<Record> out;
    const JsonReply& r = answer.reply;
    const auto data = envelopeData(r);
    if (!data || !data->isArray()) {
#ifndef NDEBUG
        // The arg call applies to the "status %1, " literal alone, not to the joined text, so a
        // percent sign in the prefix or the reply is left as it is. The reply text is cut to keep
        // the line short.
        qDebug().noquote() << QString::fromLatin1(debugPrefix) + QStringLiteral("status %1, ").arg(answer.status) +
                                  subString(reply::debugText(r), kDebugReplyCut);
#else
        // Release builds have no debug line, and this keeps the parameter from raising an unused
        // warning.
        Q_UNUSED(debugPrefix);
#endif
        // A failed request and a reply without a list both end here as an empty list, so callers
        // cannot tell them from a place with no records.
        return out;
    }
    for (const QJsonValue& e : data->toArray()) {
        // Stricter than the check above: once the list is accepted, one element that is not an
        // object throws and no partial list is returned.
        if (!e.isObject()) throw JsonReadError(record, QStringLiteral("data"), QStringLiteral("a list of objects"));
        out << Record::fromMap(e.toObject());
    }
    return out;
}

}  // namespace

// A success reply whose "data" is null or a list throws as well, since the caller is promised a
// record.
Section PosTables::parseSection(const JsonReply& r, const QString& fallback) {
    const auto data = envelopeData(r);
    if (data && data->isObject()) return Section::fromMap(data->toObject());
    throw PosTablesException(reply::errorMessage(r, fallback));
}

RestaurantTable PosTables::parseTable(const JsonReply& r, const QString& fallback) {
    const auto data = envelopeData(r);
    if (data && data->isObject()) return RestaurantTable::fromMap(data->toObject());
    throw PosTablesException(reply::errorMessage(r, fallback));
}

// For calls that return no record: "data" may be missing, but the envelope must still report
// success.
void PosTables::ensureSuccess(const JsonReply& r, const QString& fallback) {
    if (!reply::isSuccess(r)) throw PosTablesException(reply::errorMessage(r, fallback));
}

QCoro::Task<QList<Section>> PosTables::getAllSections() {
    // Asks for the status along with the reply, so that the debug line for a failed read can name
    // it.
    const StatusReply r = co_await server_.requestWithStatus("GET", QStringLiteral("tables/sections"));
    co_return readList<Section>(r, QStringLiteral("section list"), "Sections get failed: ");
}

QCoro::Task<QList<RestaurantTable>> PosTables::getAllTables() {
    const StatusReply r = co_await server_.requestWithStatus("GET", QStringLiteral("tables"));
    co_return readList<RestaurantTable>(r, QStringLiteral("table list"), "Tables get failed: ");
}

QCoro::Task<std::optional<RestaurantTable>> PosTables::getTable(QString tableId) {
    // The request and the parsing are both inside the try, so a refusal, a failed read of the
    // record or any other standard exception ends as none. The reason is only in the debug line.
    try {
        const JsonReply r = co_await server_.get(tablePath(tableId));
        co_return parseTable(r, QStringLiteral("Fetching table failed"));
    } catch (const std::exception& e) {
        qDebug().noquote() << "Table get failed:" << e.what();
        co_return std::nullopt;
    }
}

QCoro::Task<Section> PosTables::addSection(QJsonObject body) {
    const JsonReply r = co_await server_.post(QStringLiteral("tables/sections"), body);
    co_return parseSection(r, QStringLiteral("Section creation failed"));
}

QCoro::Task<Section> PosTables::updateSection(QString sectionId, QJsonObject body) {
    // The section id goes into the path, and the body is sent just as the caller built it.
    const JsonReply r = co_await server_.put(sectionPath(sectionId), body);
    co_return parseSection(r, QStringLiteral("Section update failed"));
}

QCoro::Task<void> PosTables::deleteSection(QString sectionId) {
    const JsonReply r = co_await server_.del(sectionPath(sectionId));
    ensureSuccess(r, QStringLiteral("Section deletion failed"));
}

QCoro::Task<RestaurantTable> PosTables::addTable(QJsonObject body) {
    const JsonReply r = co_await server_.post(QStringLiteral("tables"), body);
    co_return parseTable(r, QStringLiteral("Table creation failed"));
}

QCoro::Task<RestaurantTable> PosTables::updateTable(QString tableId, QJsonObject body) {
    const JsonReply r = co_await server_.put(tablePath(tableId), body);
    co_return parseTable(r, QStringLiteral("Table update failed"));
}

QCoro::Task<void> PosTables::deleteTable(QString tableId) {
    const JsonReply r = co_await server_.del(tablePath(tableId));
    // Returning without an exception is the only sign that the table was deleted.
    ensureSuccess(r, QStringLiteral("Table deletion failed"));
}

}  // namespace kelvora::app
