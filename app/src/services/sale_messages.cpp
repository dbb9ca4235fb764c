/*
 * Words stock problems for the cashier, before and after the server sees a sale. cartStockRefusal
 * decides from the settings, the product's inventory mode and the stock whether a quantity fits,
 * while cashierSaleError rewrites a refusal that came back from the server. Both name products
 * through cashierLineName.
 */
#include "services/sale_messages.h"

#include <QJsonValue>
#include <QRegularExpression>

#include "core/storage/box.h"
#include "core/formats/json_reader.h"

namespace kelvora::app {

namespace {

bool settingIsTrue(const Box& configs, const QString& key) {
    const QJsonValue v = configs.value(key);
    return !v.isUndefined() && !v.isNull() && json::textOf(v) == QLatin1String("true");
}

qint64 stockOf(const POSProduct& product, const std::optional<POSProductVariant>& variant) {
    if (variant && variant->inventory) {
        const QJsonValue s = variant->inventory->value(QStringLiteral("stock"));
        // A number loses its fraction, so 2.7 counts as 2; text that is no whole number counts as
        // 0.
        return s.isDouble() ? static_cast<qint64>(s.toDouble()) : json::textOf(s).trimmed().toLongLong();
    }
    // In a product with several variants, one that is not the default and has no inventory of its
    // own counts as empty; the product's own quantity is not offered for it.
    if (variant && !variant->isDefault && product.productVariants.size() > 1) return 0;
    return product.resolvedStockQuantity();
}

}  // namespace

QString cashierLineName(const QString& productName, const std::optional<QString>& variantName) {
    const QString v = variantName.value_or(QString()).trimmed();
    if (v.isEmpty() || v == QLatin1String("Default") || v == productName) return productName;
    return productName + QStringLiteral(" (") + v + QLatin1Char(')');
}

QString stockRefusalText(const QString& name, qint64 inStock) {
    if (inStock <= 0) return name + QStringLiteral(" is out of stock");
    // The name goes in last, so a percent sign with a digit inside it is not taken as a
    // placeholder.
    return QStringLiteral("Only %1 %2 left in stock").arg(inStock).arg(name);
}

std::optional<QString> cartStockRefusal(const POSProduct& product, const std::optional<POSProductVariant>& variant,
                                        double quantity, const Box& configs) {
    const bool keepsStock = product.inventoryMode == QLatin1String("track") ||
                            (product.inventoryMode == QLatin1String("inherit") &&
                             settingIsTrue(configs, QStringLiteral("inventory_enabled_by_default")));
    if (!keepsStock || settingIsTrue(configs, QStringLiteral("allow_negative_inventory"))) return std::nullopt;
    const qint64 inStock = stockOf(product, variant);
    // With 2 in stock, 2 fits and 2.5 is refused with the text for 2 left.
    if (quantity <= static_cast<double>(inStock)) return std::nullopt;
    // The variant is named only where the product has several.
    const bool named = variant && product.productVariants.size() > 1;
    return stockRefusalText(cashierLineName(product.name, named ? std::optional(variant->name) : std::nullopt), inStock);
}

QString cashierSaleError(const QString& serverMessage, const QList<OrderItemModel>& lines) {
    static const QRegularExpression stock(QStringLiteral("insufficient stock for variant (\\S+)"));
    const QRegularExpressionMatch m = stock.match(serverMessage);
    if (!m.hasMatch()) return serverMessage;
    const QString variantId = m.captured(1);
    for (const OrderItemModel& line : lines) {
        // The first line with this variant id gives the name; with no match the text below stays
        // general.
        if (line.variantId == variantId) return QStringLiteral("Not enough stock of ") + cashierLineName(line.name, line.variantName);
    }
    return QStringLiteral("Not enough stock of a product in the cart");
}

}  // namespace kelvora::app
