#pragma once

#include <QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <functional>
#include <optional>
#include <stdexcept>

#include "core/storage/app_cache_service.h"
#include "core/formats/ordered_json.h"
#include "core/records/product_model.h"
#include "core/net/server_client.h"
#include "core/errors/user_facing_error.h"

namespace kelvora::app {

// A refused catalogue call, with the server's message or the call's own.
class PosProductsError : public UserFacingError {
  public:
    using UserFacingError::UserFacingError;
};

// The client of the server's product routes. Reads answer empty lists or none on failure;
// writes return the decoded reply and drop the product cache.
class PosProducts {
  public:
    PosProducts(POSServerService& server, AppCacheService* cache = nullptr, std::optional<qint64> licenseNumber = std::nullopt)
        : server_(server), cache_(cache), license_(licenseNumber) {}

    QCoro::Task<QList<POSProduct>> getAllProducts(std::optional<QString> categoryId = std::nullopt);
    // The same list, or none when no usable reply came (so that callers can tell a failure from
    // an empty catalogue).
    QCoro::Task<std::optional<QList<POSProduct>>> fetchProducts(std::optional<QString> categoryId = std::nullopt);
    QCoro::Task<std::optional<POSProduct>> getProduct(QString productId);
    QCoro::Task<std::optional<QJsonValue>> updateProduct(QString productId, QJsonObject body);
    QCoro::Task<QList<StockMovement>> getStockMovements(QString productId, int limit = 100, int offset = 0);
    // Product id -> barcode; PosProductsError "The server returned an incomplete barcode list"
    // when fewer pairs than ids came back (the cache is then kept).
    QCoro::Task<QHash<QString, QString>> generateMissingBarcodes(QStringList productIds);
    QCoro::Task<qint64> setInventoryMode(QStringList productIds, QString mode);

    QCoro::Task<JsonReply> addProduct(QJsonObject body);
    // The same create with a body whose member order is kept as built.
    QCoro::Task<JsonReply> addProduct(OrderedJson body);
    QCoro::Task<JsonReply> deleteProduct(QString productId);
    QCoro::Task<JsonReply> addVariant(QString productId, QJsonObject body);
    QCoro::Task<JsonReply> updateVariant(QString variantId, QJsonObject body);
    QCoro::Task<JsonReply> deleteVariant(QString variantId);
    QCoro::Task<JsonReply> addAddon(QString productId, QJsonObject body);
    QCoro::Task<JsonReply> updateAddon(QString addonId, QJsonObject body);
    QCoro::Task<JsonReply> deleteAddon(QString addonId);
    // Multipart upload with (sent, total) progress; drops products and categories on success.
    // With a stall time, an upload that moves no byte either way for that long is given up.
    QCoro::Task<JsonReply> importProducts(QString filePath, std::function<void(qint64, qint64)> onProgress = {},
                                          std::optional<std::chrono::milliseconds> stallTimeout = std::nullopt);

    static QHash<QString, QString> parseBarcodes(const JsonReply& reply, int expected);

  private:
    // Coroutines take the cache (and the licence) before they wait: the client (a screen's or the
    // sale context's) may be gone when the reply comes, the cache is not.
    static void dropProducts(AppCacheService* cache) {
        if (cache) cache->invalidateProducts();
    }

    POSServerService& server_;
    AppCacheService* cache_;
    std::optional<qint64> license_;
};

}  // namespace kelvora::app
