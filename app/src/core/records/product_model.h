#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

#include "core/formats/compact_json_object.h"

namespace kelvora::app {

// A sellable variant of a product. Money is in minor units as the server sends it.
struct POSProductVariant {
    std::optional<QString> id;
    std::optional<qint64> licenseId;
    std::optional<QString> productId;
    QString name;
    std::optional<QString> barcode;
    std::optional<QString> sku;
    std::optional<double> sellingPrice = 0;
    std::optional<double> costPrice = 0;
    std::optional<double> wholesalePrice = 0;
    std::optional<double> discountPrice;
    bool isActive = true;
    bool isDefault = false;
    std::optional<QString> unit;
    std::optional<CompactJsonObject> inventory;
    QDateTime createdAt = QDateTime::currentDateTime();
    QDateTime updatedAt = QDateTime::currentDateTime();

    // `licenseFallback` is the branch's account number, used when the map names none.
    static POSProductVariant fromJson(const QJsonObject& map, std::optional<qint64> licenseFallback = std::nullopt);
    QJsonObject toJson() const;
};

// An add-on exactly as the server sent it.
struct POSProductAddon {
    CompactJsonObject map;
    static POSProductAddon fromJson(const QJsonObject& m) { return {m}; }
};

struct POSProduct {
    std::optional<QString> id;
    std::optional<qint64> licenseId;
    std::optional<QString> categoryId;
    QString name;
    std::optional<QString> imageUrl;
    QString inventoryMode = QStringLiteral("inherit");
    bool isActive = true;
    bool isFavorite = false;
    qint64 usageCount = 0;
    bool isVeg = false;
    std::optional<QString> taxGroupId;
    CompactJsonObject metadata;
    QDateTime createdAt = QDateTime::currentDateTime();
    QDateTime updatedAt = QDateTime::currentDateTime();
    QList<POSProductVariant> productVariants;
    QList<POSProductAddon> productAddons;

    // A member of the wrong type is a JsonReadError naming it.
    static POSProduct fromJson(const QJsonObject& map, std::optional<qint64> licenseFallback = std::nullopt);
    QJsonObject toJson() const;

    std::optional<POSProductVariant> defaultVariant() const;
    QString resolvedBarcode() const;
    qint64 resolvedStockQuantity() const;
    qint64 resolvedMinStockAlert() const;
    QString resolvedImageUrl() const;
    bool isLowStock() const;
};

// The metadata rule: a map is copied, non-blank JSON text holding a map is decoded, anything
// else gives none.
std::optional<QJsonObject> parseProductMetadata(const QJsonValue& value);
// Copies the default variant's barcode (when the metadata has none) and inventory into the
// metadata.
QJsonObject withInventoryMetadata(const std::optional<QJsonObject>& metadata, const QList<POSProductVariant>& variants);

// A product-list body ({"data": [...]}) into records; self-contained, so it may run on a
// worker thread. Throws std::runtime_error "Product list missing from response" when the body
// holds no list, and when an entry has no account number and none was given.
QList<POSProduct> parseProductListBody(const QByteArray& body, std::optional<qint64> licenseNumber);

struct POSCategory {
    std::optional<QString> id;
    std::optional<qint64> licenseId;
    std::optional<QString> parentId;
    QString name;
    std::optional<QString> imageUrl;
    std::optional<QString> description;
    bool isActive = true;
    qint64 displayOrder = 0;
    qint64 usageCount = 0;
    qint64 productsCount = 0;
    std::optional<QString> printer;
    QJsonObject metadata;
    QDateTime createdAt = QDateTime::currentDateTime();
    QDateTime updatedAt = QDateTime::currentDateTime();
    std::optional<QDateTime> deletedAt;

    // Snake case first; a category without a name is a JsonReadError.
    static POSCategory fromJson(const QJsonObject& map, std::optional<qint64> licenseFallback = std::nullopt);
    QJsonObject toJson() const;
    POSCategory copyWith(const QString& newName, const std::optional<QString>& newImageUrl,
                         const std::optional<QString>& newPrinter, bool clearPrinter) const;
};

struct StockMovement {
    QString type;
    qint64 quantity = 0;
    qint64 stockAfter = 0;
    QDateTime createdAt;
    std::optional<QString> reason, note, reference, staffName, variantName;

    static StockMovement fromJson(const QJsonObject& map);
};

}  // namespace kelvora::app
