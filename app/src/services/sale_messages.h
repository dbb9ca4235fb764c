#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "core/records/order_model.h"
#include "core/records/product_model.h"

namespace kelvora::app {

class Box;

// A cart line's name as the cashier knows it: the product, with the variant in brackets when the
// line has one other than "Default" ("Coffee (Large)").
QString cashierLineName(const QString& productName, const std::optional<QString>& variantName);

// The refusal of a quantity the stock cannot cover: "<name> is out of stock" when nothing is left,
// else "Only <n> <name> left in stock".
QString stockRefusalText(const QString& name, qint64 inStock);

// Whether the cart may hold `quantity` of the variant (none: the product's own stock): a product
// that keeps stock ("track", or "inherit" while the branch keeps stock by default) in a branch that
// refuses negative stock may hold at most what it has. The refusal text, or none when it fits.
std::optional<QString> cartStockRefusal(const POSProduct& product, const std::optional<POSProductVariant>& variant,
                                        double quantity, const Box& configs);

// A server refusal of a sale in the cashier's words: a stock refusal names the cart line instead
// of the variant id ("Not enough stock of Cola 330 ml"); any other text stays as it is.
QString cashierSaleError(const QString& serverMessage, const QList<OrderItemModel>& lines);

}  // namespace kelvora::app
