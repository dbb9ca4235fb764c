/*
 * Resolves a code by passing over the whole product list once per kind of match, so a stronger
 * match in a late product beats a weaker one in an early product.
 */
#include "screens/billing/product_lookup.h"

#include <QJsonValue>

#include "core/formats/json_reader.h"

namespace kelvora::app {

namespace {

// Inactive variants are skipped before the test. The result holds copies, not references into the
// list.
template <class Matches>
std::optional<CodeMatch> firstVariant(const QList<POSProduct>& products, Matches matches) {
    for (const POSProduct& p : products) {
        for (const POSProductVariant& v : p.productVariants) {
            if (v.isActive && matches(v)) return CodeMatch{p, v};
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<CodeMatch> findProductByCode(const QList<POSProduct>& products, const QString& typed) {
    const QString code = typed.trimmed();
    // Without this, a blank barcode or SKU would match blank input.
    if (code.isEmpty()) return std::nullopt;
    if (auto m = firstVariant(products, [&](const POSProductVariant& v) { return v.barcode && v.barcode->trimmed() == code; }))
        return m;
    for (const POSProduct& p : products) {
        const QJsonValue own = p.metadata.value(QStringLiteral("barcode"));
        if (own.isUndefined() || own.isNull()) continue;
        if (json::textOf(own).trimmed() == code) return CodeMatch{p, std::nullopt};
    }
    if (auto m = firstVariant(products, [&](const POSProductVariant& v) { return v.sku && v.sku->trimmed() == code; }))
        return m;
    // Runs last, so with SKUs "ab1" and "AB1" the code "AB1" finds the exact one.
    return firstVariant(products, [&](const POSProductVariant& v) {
        return v.sku && v.sku->trimmed().compare(code, Qt::CaseInsensitive) == 0;
    });
}

}  // namespace kelvora::app
