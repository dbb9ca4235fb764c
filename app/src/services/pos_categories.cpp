/*
 * Reads and changes categories over the server's routes, turning replies into POSCategory values
 * or passing them on raw. Reads leave the caches alone. The two add methods drop them only once
 * the reply carries data, whereas update and delete drop them whatever the reply says.
 */
#include "services/pos_categories.h"

#include <QJsonArray>
#include <QtDebug>

#include "core/net/api_reply.h"
#include "core/formats/json_reader.h"

namespace kelvora::app {
namespace {
QString categoryPath(const QString& id) { return apiPath({QStringLiteral("categories"), id}); }
}  // namespace

// Merges "no data in the reply" with "no categories"; callers that must tell them apart use
// fetchCategories. Data of the wrong shape still throws through here.
QCoro::Task<QList<POSCategory>> PosCategories::getAllCategories() {
    auto list = co_await fetchCategories();
    co_return list.value_or(QList<POSCategory>{});
}

QCoro::Task<std::optional<QList<POSCategory>>> PosCategories::fetchCategories() {
    const JsonReply r = co_await server_.get(QStringLiteral("categories"));
    const auto root = reply::object(r);
    if (!root || !json::holds(*root, QStringLiteral("data"))) {
        qDebug().noquote() << "Category get failed: " + reply::debugText(r);
        co_return std::nullopt;
    }
    const QJsonValue data = root->value(QStringLiteral("data"));
    if (!data.isArray()) throw JsonReadError(QStringLiteral("category list"), QStringLiteral("data"), QStringLiteral("a list"));
    QList<POSCategory> out;
    for (const QJsonValue& e : data.toArray()) {
        // One bad entry rejects the whole list: [{...}, 5] throws at the second element, and the
        // category already read is not returned.
        if (!e.isObject()) throw JsonReadError(QStringLiteral("category list"), QStringLiteral("data"), QStringLiteral("a list of objects"));
        out << POSCategory::fromJson(e.toObject(), license_);
    }
    co_return out;
}

QCoro::Task<std::optional<POSCategory>> PosCategories::addCategory(POSCategory category) {
    const JsonReply r = co_await server_.post(QStringLiteral("categories"), category.toJson());
    const auto root = reply::object(r);
    if (!root || !json::holds(*root, QStringLiteral("data"))) {
        qDebug().noquote() << "Category add failed: " + reply::debugText(r);
        co_return std::nullopt;
    }
    const QJsonValue data = root->value(QStringLiteral("data"));
    if (!data.isObject()) throw JsonReadError(QStringLiteral("category"), QStringLiteral("data"), QStringLiteral("an object"));
    // Dropped before the reply is parsed, so an exception from fromJson cannot leave caches that
    // lack the newly stored category.
    dropCategories();
    co_return POSCategory::fromJson(data.toObject(), license_);
}

QCoro::Task<JsonReply> PosCategories::addCategoryReply(POSCategory category) {
    const JsonReply r = co_await server_.post(QStringLiteral("categories"), category.toJson());
    const auto root = reply::object(r);
    // Uses the same test for data as addCategory, but the caller receives the reply either way.
    if (root && json::holds(*root, QStringLiteral("data"))) dropCategories();
    else qDebug().noquote() << "Category add failed: " + reply::debugText(r);
    co_return r;
}

QCoro::Task<JsonReply> PosCategories::updateCategory(POSCategory category) {
    const JsonReply r = co_await server_.put(categoryPath(category.id.value_or(QString())), category.toJson());
    // Dropped even after a failed reply: the server may have applied the change before the answer
    // was lost, and a needless reload costs less than stale entries.
    dropCategories();
    qDebug().noquote() << "Category Updated: " + reply::debugText(r);
    co_return r;
}

QCoro::Task<JsonReply> PosCategories::deleteCategory(QString categoryId) {
    const JsonReply r = co_await server_.del(categoryPath(categoryId));
    dropCategories();
    qDebug().noquote() << "Category Deleted: " + reply::debugText(r);
    co_return r;
}

}  // namespace kelvora::app
