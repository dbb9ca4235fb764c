/*
 * Fetches the tax and tax-group lists and keeps the last good copy of each in the tax configs. A
 * reply passes through successList and then readAll; a list that gets through both replaces the
 * copy and sets its loaded flag, while another answer leaves the flag false and returns the copy.
 * reload runs both reads in turn and reports the two flags together. These methods use members
 * after a wait, so they check that the object is still there first.
 */
#include "services/pos_taxes.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtDebug>

#include "core/formats/json_reader.h"
#include "core/formats/json_value.h"
#include "services/tax_configs.h"

namespace kelvora::app {
namespace {

QString replyText(const JsonReply& reply) {
    return reply ? QString::fromUtf8(encodeJsonValue(*reply)) : QStringLiteral("null");
}

// The "data" list of a success envelope; none for anything else.
std::optional<QJsonArray> successList(const JsonReply& reply) {
    if (!reply || !reply->isObject()) return std::nullopt;
    const QJsonObject root = reply->toObject();
    // The comparison covers the type too, so a "success" of 1 or of the text "true" does not pass.
    if (root.value(QStringLiteral("success")) != QJsonValue(true)) return std::nullopt;
    const QJsonValue data = root.value(QStringLiteral("data"));
    if (!data.isArray()) return std::nullopt;
    return data.toArray();
}

template <typename Record>
QList<Record> readAll(const QJsonArray& list) {
    QList<Record> out;
    for (const QJsonValue& entry : list) {
        // Elements that are not objects are skipped without an error: a list of two objects and
        // one null gives two records.
        if (entry.isObject()) out << Record::fromJson(entry.toObject());
    }
    return out;
}

}  // namespace

QCoro::Task<QList<Tax>> PosTaxes::listTaxes() {
    const OwnerAlive self = scope_.watch();
    const JsonReply reply = co_await server_.get(QStringLiteral("taxes"));
    if (!self) co_return QList<Tax>{};
    // Cleared only once the reply is in, so loaded() keeps its former answer during the wait.
    taxesLoaded_ = false;
    if (auto list = successList(reply)) {
        try {
            // The whole list is read before the copy is replaced, so a JsonReadError raised here
            // leaves the old copy in place.
            QList<Tax> taxes = readAll<Tax>(*list);
            configs_.setCachedTaxes(taxes);
            taxesLoaded_ = true;
            co_return taxes;
        } catch (const JsonReadError& e) {
            qDebug().noquote() << "PosTaxes.listTaxes: " + e.message();
        }
    } else {
        qDebug().noquote() << "PosTaxes.listTaxes failed, using cache: " + replyText(reply);
    }
    co_return configs_.cachedTaxes();
}

QCoro::Task<QList<TaxGroup>> PosTaxes::listTaxGroups() {
    const OwnerAlive self = scope_.watch();
    const JsonReply reply = co_await server_.get(QStringLiteral("tax-groups"));
    if (!self) co_return QList<TaxGroup>{};
    groupsLoaded_ = false;
    // An empty "data" list still counts as a good reply and replaces the kept groups with none.
    if (auto list = successList(reply)) {
        try {
            QList<TaxGroup> groups = readAll<TaxGroup>(*list);
            configs_.setCachedTaxGroups(groups);
            groupsLoaded_ = true;
            qDebug().noquote() << QStringLiteral("PosTaxes.listTaxGroups: %1 groups").arg(groups.size());
            co_return groups;
        } catch (const JsonReadError& e) {
            qDebug().noquote() << "PosTaxes.listTaxGroups: " + e.message();
        }
    } else {
        qDebug().noquote() << "PosTaxes.listTaxGroups failed, using cache: " + replyText(reply);
    }
    co_return configs_.cachedTaxGroups();
}

QCoro::Task<bool> PosTaxes::reload() {
    const OwnerAlive self = scope_.watch();
    co_await listTaxes();
    if (!self) co_return false;
    co_await listTaxGroups();
    if (!self) co_return false;
    // Taxes from the server with groups from the cache give false.
    co_return loaded();
}

QCoro::Task<bool> PosTaxes::refreshFromCloud() {
    // The route is open to this machine, but the staff token goes along so that the server knows
    // who asked for the pull.
    PostOptions options;
    options.tokenOnPublicRoute = true;
    // No owner check follows, since nothing of this object is used after the wait.
    const JsonReply reply = co_await server_.post(QStringLiteral("configs/refresh"), QJsonObject{}, options);
    if (reply && reply->isObject() && reply->toObject().value(QStringLiteral("success")) == QJsonValue(true))
        co_return true;
    qDebug().noquote() << "PosTaxes.refreshFromCloud: " + replyText(reply);
    co_return false;
}

}  // namespace kelvora::app
