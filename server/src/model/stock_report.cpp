#include "model/stock_report.h"

#include <nlohmann/json.hpp>

#include "model/json_fields.h"

namespace kelvora::server::model {
namespace {

using nlohmann::json;

using detail::List;

template <class T>
json OrNull(const std::optional<T>& v) {
    return v ? json(*v) : json(nullptr);
}

}  // namespace

json ToJson(const ProductVariantStats& v) {
    json out = ToJson(v.totals);
    out["variantId"] = v.variantId;
    out["variantName"] = v.variantName;
    return out;
}

json ToJson(const ProductStatsPoint& p) {
    json out = ToJson(p.totals);
    out["date"] = p.date;
    return out;
}


json ToJson(const ProductReportItem& i) {
    json out = {{"productId", i.productId},         {"productName", i.productName},
                {"totalQuantity", i.totalQuantity}, {"salesTotal", i.salesTotal},
                {"openingStock", i.openingStock},   {"closingStock", i.closingStock}};
    if (!i.variantName.empty()) out["variantName"] = i.variantName;
    if (i.lowStock) out["lowStock"] = true;
    return out;
}

json ToJson(const ProductSalesReportResponse& r) {
    return {{"month", r.month},
            {"totalProducts", r.totalProducts},
            {"totalQuantity", r.totalQuantity},
            {"totalSales", r.totalSales},
            {"items", List(r.items)}};
}

json ToJson(const StockReportItem& i) {
    json out = {{"productId", i.productId},
                {"variantId", i.variantId},
                {"name", i.name},
                {"category", i.category},
                {"stock", i.stock},
                {"minStockAlert", i.minStockAlert},
                {"costPrice", i.costPrice},
                {"soldInPeriod", i.soldInPeriod},
                {"dailyAverage", i.dailyAverage},
                {"onOrder", i.onOrder},
                {"suggestedReorder", i.suggestedReorder},
                {"status", i.status}};
    if (!i.variantName.empty()) out["variantName"] = i.variantName;
    if (!i.barcode.empty()) out["barcode"] = i.barcode;
    if (i.daysLeft) out["daysLeft"] = *i.daysLeft;
    if (i.lastPurchaseCost) out["lastPurchaseCost"] = *i.lastPurchaseCost;
    if (!i.lastVendor.empty()) out["lastVendor"] = i.lastVendor;
    if (i.lastPurchasedAt) out["lastPurchasedAt"] = *i.lastPurchasedAt;
    return out;
}

json ToJson(const StockReport& r) {
    return {{"days", r.days},
            {"coverDays", r.coverDays},
            {"summary",
             {{"tracked", r.summary.tracked},
              {"outOfStock", r.summary.outOfStock},
              {"lowStock", r.summary.lowStock},
              {"needsReorder", r.summary.needsReorder},
              {"stockValue", r.summary.stockValue}}},
            {"items", List(r.items)}};
}

json ToJson(const ProductStatsTotals& t) {
    return {{"unitsSold", t.unitsSold},
            {"returnedUnits", t.returnedUnits},
            {"netUnits", t.netUnits},
            {"orderCount", t.orderCount},
            {"netSales", t.netSales},
            {"costOfGoods", OrNull(t.costOfGoods)},
            {"grossProfit", OrNull(t.grossProfit)},
            {"profitMargin", OrNull(t.profitMargin)},
            {"estimatedCostUnits", t.estimatedCostUnits},
            {"missingCostUnits", t.missingCostUnits}};
}

json ToJson(const ProductStatsResponse& r) {
    return {{"productId", r.productId},         {"productName", r.productName},
            {"startDate", r.startDate},         {"endDate", r.endDate},
            {"trendInterval", r.trendInterval}, {"totals", ToJson(r.totals)},
            {"variants", List(r.variants)},     {"trend", List(r.trend)}};
}

}  // namespace kelvora::server::model
