/*
 * Lists, creates and updates purchases over the server's purchase routes and turns the replies
 * into Purchase records. Each call waits for its reply, checks for a refusal first, then reads
 * "data": a list for the read, one object for a write. Both writes end in the same reply check,
 * which also drops the product cache; the read leaves that cache alone.
 */
#include "services/pos_purchases.h"

#include <QJsonArray>
#include <QtDebug>

#include "core/net/api_reply.h"
#include "core/formats/json_reader.h"

namespace kelvora::app {
namespace {
QString purchasePath(const QString& id) { return apiPath({QStringLiteral("purchases"), id}); }
}  // namespace

// A refusal throws before "data" is looked at, so a refused write leaves the cache as it was.
Purchase PosPurchases::stored(const JsonReply& r, const QString& fallback, const QString& debugPrefix) {
    if (reply::isRefusal(r)) throw PosApiException(reply::errorMessage(r, fallback));
    const auto root = reply::object(r);
    if (root && json::holds(*root, QStringLiteral("data"))) {
        const QJsonValue data = root->value(QStringLiteral("data"));
        if (!data.isObject()) throw JsonReadError(QStringLiteral("purchase"), QStringLiteral("data"), QStringLiteral("an object"));
        // Dropped before the record is read: the server has answered with a stored purchase, so
        // stock may have changed even if fromMap throws.
        if (cache_) cache_->invalidateProducts();
        return Purchase::fromMap(data.toObject());
    }
    qDebug().noquote() << debugPrefix + reply::debugText(r);
    throw PosApiException(fallback);
}

QCoro::Task<QList<Purchase>> PosPurchases::getAllPurchases() {
    const JsonReply r = co_await server_.get(QStringLiteral("purchases"));
    if (reply::isRefusal(r)) throw PosApiException(reply::errorMessage(r, QStringLiteral("Fetching purchases failed")));
    // No answer at all is a failure, not an empty store: the held list must not be emptied by a
    // lost reply, and the screens offer to try again.
    if (!r) throw PosApiException(QStringLiteral("Fetching purchases failed"));
    const auto root = reply::object(r);
    QList<Purchase> out;
    // An answer without "data" that is no refusal reads as an empty list and leaves a debug line;
    // "data" of the wrong type throws instead.
    if (!root || !json::holds(*root, QStringLiteral("data"))) {
        qDebug().noquote() << "Purchases get failed: " + reply::debugText(r);
        co_return out;
    }
    const QJsonValue data = root->value(QStringLiteral("data"));
    if (!data.isArray()) throw JsonReadError(QStringLiteral("purchase list"), QStringLiteral("data"), QStringLiteral("a list"));
    for (const QJsonValue& e : data.toArray()) {
        // One bad element fails the whole list, so no entry is dropped silently: [{...}, 5]
        // throws.
        if (!e.isObject()) throw JsonReadError(QStringLiteral("purchase list"), QStringLiteral("data"), QStringLiteral("a list of objects"));
        out << Purchase::fromMap(e.toObject());
    }
    co_return out;
}

QCoro::Task<Purchase> PosPurchases::addPurchase(QJsonObject body) {
    const JsonReply r = co_await server_.post(QStringLiteral("purchases"), body);
    co_return stored(r, QStringLiteral("Creating purchase failed"), QStringLiteral("Purchase add failed: "));
}

QCoro::Task<Purchase> PosPurchases::updatePurchase(QString purchaseId, QJsonObject body) {
    const JsonReply r = co_await server_.put(purchasePath(purchaseId), body);
    co_return stored(r, QStringLiteral("Updating purchase failed"), QStringLiteral("Purchase update failed: "));
}

}  // namespace kelvora::app
