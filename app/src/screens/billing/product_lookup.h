#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "core/records/product_model.h"

namespace kelvora::app {

// The product a scanned or typed code names, with the variant when the code is a variant's own.
struct CodeMatch {
    POSProduct product;
    std::optional<POSProductVariant> variant;  // none: the product's variant is still to choose
};

// The first match, in this order: an active variant whose own barcode is the code; a product whose
// metadata "barcode" is the code; an active variant whose SKU is the code, then one whose SKU is the
// code in other letter case (SKUs are typed by hand). Blanks around the code do not count.
std::optional<CodeMatch> findProductByCode(const QList<POSProduct>& products, const QString& code);

}  // namespace kelvora::app
