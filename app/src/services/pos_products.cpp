/*
 * Sends the product, variant, add-on, barcode and stock requests to the server and reads their
 * replies. Product reads copy the license value before they wait and hand it to the parser, which
 * may run on a worker thread. Writes copy the cache pointer before they wait and drop the cached
 * products afterwards: variant and add-on writes and product deletion do so whatever the reply
 * says, while adding or updating a product, the bulk calls and the import first want a reply that
 * shows success. Some calls return the raw reply for the caller to judge, others throw or answer
 * none.
 */
#include "services/pos_products.h"

#include <QJsonArray>
#include <QtDebug>

#include "core/net/api_reply.h"
#include "core/async/background_release.h"
#include "core/formats/json_reader.h"
#include "core/formats/json_value.h"

namespace kelvora::app {
namespace {

// Every path starts with "products" and the arguments follow in order: productPath("variants",
// "9") builds the segments products, variants, 9.
template <typename... Segments>
QString productPath(const Segments&... segments) {
    QStringList all{QStringLiteral("products")};
    (all << ... << QString(segments));
    return apiPath(all);
}

// The id is a path segment and the page is given as query values. Neither number is checked here,
// so a negative limit or offset is sent as it stands.
QString movementsPath(const QString& productId, int limit, int offset) {
    return apiPath({QStringLiteral("products"), productId, QStringLiteral("stock-movements")},
                   {{QStringLiteral("limit"), QString::number(limit)}, {QStringLiteral("offset"), QString::number(offset)}});
}

QJsonObject barcodeBody(const QJsonArray& ids) { return {{QStringLiteral("productIds"), ids}}; }
QJsonObject modeBody(const QJsonArray& ids, const QString& mode) {
    return {{QStringLiteral("productIds"), ids}, {QStringLiteral("inventoryMode"), mode}};
}

// Order and repeats are kept, and an empty list becomes an empty array that is still sent.
QJsonArray idArray(const QStringList& ids) {
    QJsonArray a;
    for (const auto& id : ids) a.append(id);
    return a;
}

}  // namespace

// Folds a failed fetch into an empty list. A caller that must tell a store without products from a
// failed request needs fetchProducts.
QCoro::Task<QList<POSProduct>> PosProducts::getAllProducts(std::optional<QString> categoryId) {
    auto list = co_await fetchProducts(std::move(categoryId));
    co_return list.value_or(QList<POSProduct>{});
}

// Reads the list in two attempts: first through the background parser, then, if that throws, with
// a plain decode of the same body. None means no body or valid JSON without a "data" list; a body
// that is not JSON throws instead.
QCoro::Task<std::optional<QList<POSProduct>>> PosProducts::fetchProducts(std::optional<QString> categoryId) {
    // Copied because the parser runs apart from this object, which may be gone by then.
    const std::optional<qint64> license = license_;
    const QString path = categoryId ? productPath("category", *categoryId) : QStringLiteral("products");
    auto body = co_await server_.getBody(path);  // not const: it is let go on a worker below
    if (!body) {
        qDebug().noquote() << "Product get failed: " + path;
        co_return std::nullopt;
    }
    try {
        // Named before the awaited call (GCC 12 destroys a lambda made inside a co_await
        // expression twice).
        auto read = [license](const QByteArray& b) { return parseProductListBody(b, license); };
        QList<POSProduct> list = co_await POSServerService::parseInBackground(*body, std::move(read));
        // Only done once the parse has succeeded. The body is empty after the move, and the second
        // attempt below still needs it when the first one throws.
        releaseInBackground(std::move(*body));  // a store's reply is tens of MB
        co_return std::move(list);
    } catch (const std::exception& e) {
        // Not final: control falls through to the second attempt, so the exception is logged and
        // not passed on.
        qDebug().noquote() << "Background product parse failed: " + QString::fromUtf8(e.what());
    }
    QString error;
    const auto decoded = decodeJsonValue(*body, &error);
    if (!decoded) throw JsonReadError(QStringLiteral("product list"), QStringLiteral("body"), QStringLiteral("JSON"));
    if (decoded->isObject() && decoded->toObject().value(QStringLiteral("data")).isArray()) {
        // An entry that is no object reaches fromJson as an empty object, so fromJson decides what
        // becomes of it.
        QList<POSProduct> out;
        for (const QJsonValue& e : decoded->toObject().value(QStringLiteral("data")).toArray())
            out << POSProduct::fromJson(e.toObject(), license);
        co_return out;
    }
    qDebug().noquote() << "Product get failed: " + QString::fromUtf8(encodeJsonValue(*decoded));
    co_return std::nullopt;
}

// A reply without "data" gives none, while "data" of another kind than an object throws, so a
// malformed product is not mistaken for an absent one.
QCoro::Task<std::optional<POSProduct>> PosProducts::getProduct(QString productId) {
    const std::optional<qint64> license = license_;
    const JsonReply r = co_await server_.get(productPath(productId));
    const auto root = reply::object(r);
    if (!root || !json::holds(*root, QStringLiteral("data"))) co_return std::nullopt;
    const QJsonValue data = root->value(QStringLiteral("data"));
    if (!data.isObject()) throw JsonReadError(QStringLiteral("product"), QStringLiteral("data"), QStringLiteral("an object"));
    co_return POSProduct::fromJson(data.toObject(), license);
}

// Success is judged by the presence of "data", which is handed back unparsed. Without it the
// cached products stay, and the caller gets none.
QCoro::Task<std::optional<QJsonValue>> PosProducts::updateProduct(QString productId, QJsonObject body) {
    AppCacheService* const cache = cache_;
    const JsonReply r = co_await server_.put(productPath(productId), body);
    const auto root = reply::object(r);
    if (root && json::holds(*root, QStringLiteral("data"))) {
        dropProducts(cache);
        co_return root->value(QStringLiteral("data"));
    }
    qDebug().noquote() << "Product update failed: " + reply::debugText(r);
    co_return std::nullopt;
}

// Unlike the product reads this throws when the reply is no success or holds no list, so an empty
// result means the server had no movements to give. Entries that are no objects are skipped, so a
// page can hold fewer movements than its limit without being the last.
QCoro::Task<QList<StockMovement>> PosProducts::getStockMovements(QString productId, int limit, int offset) {
    const JsonReply r = co_await server_.get(movementsPath(productId, limit, offset));
    const auto root = reply::object(r);
    if (reply::isSuccess(r) && root->value(QStringLiteral("data")).isArray()) {
        QList<StockMovement> out;
        for (const QJsonValue& e : root->value(QStringLiteral("data")).toArray()) {
            if (e.isObject()) out << StockMovement::fromJson(e.toObject());
        }
        co_return out;
    }
    throw PosProductsError(reply::errorMessage(r, QStringLiteral("Could not load stock history"), false));
}

// Maps product id to barcode and accepts only a full answer. Entries lacking either text are
// passed over and then show up in the count.
QHash<QString, QString> PosProducts::parseBarcodes(const JsonReply& r, int expected) {
    const auto root = reply::object(r);
    if (!reply::isSuccess(r) || !root->value(QStringLiteral("data")).isArray())
        throw PosProductsError(reply::errorMessage(r, QStringLiteral("Could not generate product barcodes"), false));
    QHash<QString, QString> out;
    for (const QJsonValue& e : root->value(QStringLiteral("data")).toArray()) {
        const QJsonObject m = e.toObject();
        if (m.value(QStringLiteral("productId")).isString() && m.value(QStringLiteral("barcode")).isString())
            out.insert(m.value(QStringLiteral("productId")).toString(), m.value(QStringLiteral("barcode")).toString());
    }
    // The hash counts distinct ids. With 3 expected and entries for A, B and B again, its size is
    // 2 and the call throws, even though three entries came; for the repeated id the later barcode
    // would have replaced the earlier one.
    if (out.size() != expected) throw PosProductsError(QStringLiteral("The server returned an incomplete barcode list"));
    return out;
}

// The ids must be distinct, because their number is what parseBarcodes compares with the distinct
// ids it received: a list naming one product twice could never match.
QCoro::Task<QHash<QString, QString>> PosProducts::generateMissingBarcodes(QStringList productIds) {
    AppCacheService* const cache = cache_;
    PostOptions options;
    options.timeout = std::chrono::seconds(180);
    const QJsonObject body = barcodeBody(idArray(productIds));
    const JsonReply r = co_await server_.post(QStringLiteral("products/barcodes/generate"), body, options);
    QHash<QString, QString> map = parseBarcodes(r, static_cast<int>(productIds.size()));
    dropProducts(cache);
    co_return map;
}

// Moves all the given products to one mode in a single request and returns the number the server
// reports as updated.
QCoro::Task<qint64> PosProducts::setInventoryMode(QStringList productIds, QString mode) {
    AppCacheService* const cache = cache_;
    PostOptions options;
    options.timeout = std::chrono::seconds(60);
    const QJsonObject body = modeBody(idArray(productIds), mode);
    const JsonReply r = co_await server_.post(QStringLiteral("products/bulk/inventory-mode"), body, options);
    const auto root = reply::object(r);
    if (!reply::isSuccess(r) || !root->value(QStringLiteral("data")).isObject())
        throw PosProductsError(reply::errorMessage(r, QStringLiteral("Could not update stock tracking"), false));
    dropProducts(cache);
    // The count goes through text, so a number and a number written as a string both read. A
    // missing or unreadable count gives 0, so 0 does not prove that nothing changed.
    co_return json::parseInteger(json::textOf(root->value(QStringLiteral("data")).toObject().value(QStringLiteral("updated")))).value_or(0);
}

// Hands the reply back unchanged in both cases; the caller must look at it to learn whether the
// product was added. The test for "data" here only decides on the cache and the debug line.
QCoro::Task<JsonReply> PosProducts::addProduct(QJsonObject body) {
    AppCacheService* const cache = cache_;
    const JsonReply r = co_await server_.post(QStringLiteral("products"), body);
    const auto root = reply::object(r);
    if (root && json::holds(*root, QStringLiteral("data"))) {
        dropProducts(cache);
        qDebug().noquote() << "Product added successfully: " + QString::fromUtf8(encodeJsonValue(root->value(QStringLiteral("data"))));
    } else {
        qDebug().noquote() << "Product add failed: " + reply::debugText(r);
    }
    co_return r;
}

// The same call for a body whose member order matters: it is sent as the text toJson makes,
// whereas a QJsonObject keeps its members sorted by key.
QCoro::Task<JsonReply> PosProducts::addProduct(OrderedJson body) {
    AppCacheService* const cache = cache_;
    const StatusReply r = co_await server_.requestWithStatus("POST", QStringLiteral("products"), body.toJson());
    const auto root = reply::object(r.reply);
    if (root && json::holds(*root, QStringLiteral("data"))) dropProducts(cache);
    else qDebug().noquote() << "Product add failed: " + reply::debugText(r.reply);
    co_return r.reply;
}

// The cache is dropped without looking at the reply. If the reply was lost the product may be
// deleted all the same, and a needless drop costs only a fresh fetch.
QCoro::Task<JsonReply> PosProducts::deleteProduct(QString productId) {
    AppCacheService* const cache = cache_;
    const JsonReply r = co_await server_.del(productPath(productId));
    dropProducts(cache);
    qDebug().noquote() << "Product Deleted: " + reply::debugText(r);
    co_return r;
}

// A new variant is posted under its product, while updateVariant and deleteVariant address the
// variant by its own id and need no product id.
QCoro::Task<JsonReply> PosProducts::addVariant(QString productId, QJsonObject body) {
    AppCacheService* const cache = cache_;
    const JsonReply r = co_await server_.post(productPath(productId, "variants"), body);
    dropProducts(cache);
    co_return r;
}

QCoro::Task<JsonReply> PosProducts::updateVariant(QString variantId, QJsonObject body) {
    AppCacheService* const cache = cache_;
    const JsonReply r = co_await server_.put(productPath("variants", variantId), body);
    dropProducts(cache);
    co_return r;
}

QCoro::Task<JsonReply> PosProducts::deleteVariant(QString variantId) {
    AppCacheService* const cache = cache_;
    const JsonReply r = co_await server_.del(productPath("variants", variantId));
    dropProducts(cache);
    co_return r;
}

// Follows the variant calls: creation goes through the product's path, later changes through
// products/addons and the add-on's id.
QCoro::Task<JsonReply> PosProducts::addAddon(QString productId, QJsonObject body) {
    AppCacheService* const cache = cache_;
    const JsonReply r = co_await server_.post(productPath(productId, "addons"), body);
    dropProducts(cache);
    co_return r;
}

QCoro::Task<JsonReply> PosProducts::updateAddon(QString addonId, QJsonObject body) {
    AppCacheService* const cache = cache_;
    const JsonReply r = co_await server_.put(productPath("addons", addonId), body);
    dropProducts(cache);
    co_return r;
}

QCoro::Task<JsonReply> PosProducts::deleteAddon(QString addonId) {
    AppCacheService* const cache = cache_;
    const JsonReply r = co_await server_.del(productPath("addons", addonId));
    dropProducts(cache);
    co_return r;
}

// Uploads the file as a multipart request, passing the progress callback and the stall timeout
// straight on to the server client. A failed import leaves the cache as it was, and the caller
// gets the reply in either case.
QCoro::Task<JsonReply> PosProducts::importProducts(QString filePath, std::function<void(qint64, qint64)> onProgress,
                                                   std::optional<std::chrono::milliseconds> stallTimeout) {
    AppCacheService* const cache = cache_;
    const JsonReply r =
        co_await server_.multipartPost(QStringLiteral("products/import"), filePath, onProgress, stallTimeout);
    if (reply::isSuccess(r) && cache) cache->invalidateCategories();  // categories and products
    qDebug().noquote() << "Product Import Response: " + reply::debugText(r);
    co_return r;
}

}  // namespace kelvora::app
