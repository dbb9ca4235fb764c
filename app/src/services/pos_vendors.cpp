/*
 * Reads, adds and updates vendors over the server's routes and turns the replies into Vendor
 * records. Add and update send the body and hand the reply to stored, which returns the vendor
 * under "data" or raises. The list read tests its reply in the same order, but answers with an
 * empty list where stored would raise for missing "data".
 */
#include "services/pos_vendors.h"

#include <QJsonArray>
#include <QtDebug>

#include "core/net/api_reply.h"
#include "core/formats/json_reader.h"

namespace kelvora::app {
namespace {

QString vendorPath(const QString& id) { return apiPath({QStringLiteral("vendors"), id}); }

// Reads the reply to a write. A refusal is tested first and raises with the text errorMessage
// gives; "data" that is not an object raises JsonReadError; a reply without "data" is logged under
// debugPrefix and raises with the fallback text.
Vendor stored(const JsonReply& r, const QString& fallback, const QString& debugPrefix) {
    if (reply::isRefusal(r)) throw PosApiException(reply::errorMessage(r, fallback));
    const auto root = reply::object(r);
    if (root && json::holds(*root, QStringLiteral("data"))) {
        const QJsonValue data = root->value(QStringLiteral("data"));
        if (!data.isObject()) throw JsonReadError(QStringLiteral("vendor"), QStringLiteral("data"), QStringLiteral("an object"));
        return Vendor::fromMap(data.toObject());
    }
    qDebug().noquote() << debugPrefix + reply::debugText(r);
    throw PosApiException(fallback);
}

}  // namespace

QCoro::Task<QList<Vendor>> PosVendors::getAllVendors() {
    const JsonReply r = co_await server_.get(QStringLiteral("vendors"));
    if (reply::isRefusal(r)) throw PosApiException(reply::errorMessage(r, QStringLiteral("Fetching vendors failed")));
    const auto root = reply::object(r);
    QList<Vendor> out;
    if (!root || !json::holds(*root, QStringLiteral("data"))) {
        qDebug().noquote() << "Vendors get failed: " + reply::debugText(r);
        co_return out;
    }
    const QJsonValue data = root->value(QStringLiteral("data"));
    if (!data.isArray()) throw JsonReadError(QStringLiteral("vendor list"), QStringLiteral("data"), QStringLiteral("a list"));
    for (const QJsonValue& e : data.toArray()) {
        // One element that is not an object fails the whole read, so the caller is not handed a
        // list with vendors silently missing.
        if (!e.isObject()) throw JsonReadError(QStringLiteral("vendor list"), QStringLiteral("data"), QStringLiteral("a list of objects"));
        out << Vendor::fromMap(e.toObject());
    }
    co_return out;
}

QCoro::Task<Vendor> PosVendors::addVendor(QJsonObject body) {
    const JsonReply r = co_await server_.post(QStringLiteral("vendors"), body);
    co_return stored(r, QStringLiteral("Creating vendor failed"), QStringLiteral("Vendor add failed: "));
}

QCoro::Task<Vendor> PosVendors::updateVendor(QString vendorId, QJsonObject body) {
    const JsonReply r = co_await server_.put(vendorPath(vendorId), body);
    co_return stored(r, QStringLiteral("Updating vendor failed"), QStringLiteral("Vendor update failed: "));
}

}  // namespace kelvora::app
