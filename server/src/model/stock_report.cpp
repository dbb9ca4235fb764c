#include "model/stock_report.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "model/json_fields.h"
#include "model/product_json_text.h"

namespace kelvora::server::model {
namespace {

using nlohmann::json;

using detail::List;

template <class T>
json OrNull(const std::optional<T>& v) {
    return v ? json(*v) : json(nullptr);
}

// Pieces of a report's JSON text: a member's name (with the comma before it unless it opens its
// object) and its value.
void ReportTextKey(std::string& out, std::string_view name, bool first = false) {
    if (!first) out += ',';
    out += '"';
    out += name;
    out += "\":";
}

void ReportTextInt(std::string& out, int64_t v) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, end);
}

// Numbers with a fraction as the JSON library writes them, so that both writers agree.
void ReportTextDouble(std::string& out, double v) { out += json(v).dump(); }

void ReportTextItem(std::string& out, const ProductReportItem& i) {
    ReportTextKey(out, "closingStock", true);
    ReportTextInt(out, i.closingStock);
    if (i.lowStock) {
        ReportTextKey(out, "lowStock");
        out += "true";
    }
    ReportTextKey(out, "openingStock");
    ReportTextInt(out, i.openingStock);
    ReportTextKey(out, "productId");
    AppendJsonString(out, i.productId);
    ReportTextKey(out, "productName");
    AppendJsonString(out, i.productName);
    ReportTextKey(out, "salesTotal");
    ReportTextInt(out, i.salesTotal);
    ReportTextKey(out, "totalQuantity");
    ReportTextInt(out, i.totalQuantity);
    if (!i.variantName.empty()) {
        ReportTextKey(out, "variantName");
        AppendJsonString(out, i.variantName);
    }
}

void ReportTextItem(std::string& out, const StockReportItem& i) {
    out += '{';
    if (!i.barcode.empty()) {
        ReportTextKey(out, "barcode", true);
        AppendJsonString(out, i.barcode);
        ReportTextKey(out, "category");
    } else {
        ReportTextKey(out, "category", true);
    }
    AppendJsonString(out, i.category);
    ReportTextKey(out, "costPrice");
    ReportTextInt(out, i.costPrice);
    ReportTextKey(out, "dailyAverage");
    ReportTextDouble(out, i.dailyAverage);
    if (i.daysLeft) {
        ReportTextKey(out, "daysLeft");
        ReportTextDouble(out, *i.daysLeft);
    }
    if (i.lastPurchaseCost) {
        ReportTextKey(out, "lastPurchaseCost");
        ReportTextInt(out, *i.lastPurchaseCost);
    }
    if (i.lastPurchasedAt) {
        ReportTextKey(out, "lastPurchasedAt");
        AppendJsonString(out, *i.lastPurchasedAt);
    }
    if (!i.lastVendor.empty()) {
        ReportTextKey(out, "lastVendor");
        AppendJsonString(out, i.lastVendor);
    }
    ReportTextKey(out, "minStockAlert");
    ReportTextInt(out, i.minStockAlert);
    ReportTextKey(out, "name");
    AppendJsonString(out, i.name);
    ReportTextKey(out, "onOrder");
    ReportTextInt(out, i.onOrder);
    ReportTextKey(out, "productId");
    AppendJsonString(out, i.productId);
    ReportTextKey(out, "soldInPeriod");
    ReportTextInt(out, i.soldInPeriod);
    ReportTextKey(out, "status");
    AppendJsonString(out, i.status);
    ReportTextKey(out, "stock");
    ReportTextInt(out, i.stock);
    ReportTextKey(out, "suggestedReorder");
    ReportTextInt(out, i.suggestedReorder);
    ReportTextKey(out, "variantId");
    AppendJsonString(out, i.variantId);
    if (!i.variantName.empty()) {
        ReportTextKey(out, "variantName");
        AppendJsonString(out, i.variantName);
    }
    out += '}';
}

}  // namespace

void AppendJsonText(std::string& out, const ProductSalesReportResponse& r) {
    out.reserve(out.size() + 160 * r.items.size() + 128);
    out += "{\"items\":[";
    for (size_t i = 0; i < r.items.size(); ++i) {
        out += i ? ",{" : "{";
        ReportTextItem(out, r.items[i]);
        out += '}';
    }
    out += ']';
    ReportTextKey(out, "month");
    AppendJsonString(out, r.month);
    ReportTextKey(out, "totalProducts");
    ReportTextInt(out, r.totalProducts);
    ReportTextKey(out, "totalQuantity");
    ReportTextInt(out, r.totalQuantity);
    ReportTextKey(out, "totalSales");
    ReportTextInt(out, r.totalSales);
    out += '}';
}

void AppendJsonText(std::string& out, const StockReport& r) {
    out.reserve(out.size() + 320 * r.items.size() + 256);
    out += "{\"coverDays\":";
    ReportTextInt(out, r.coverDays);
    ReportTextKey(out, "days");
    ReportTextInt(out, r.days);
    out += ",\"items\":[";
    for (size_t i = 0; i < r.items.size(); ++i) {
        if (i) out += ',';
        ReportTextItem(out, r.items[i]);
    }
    out += "],\"summary\":{\"lowStock\":";
    ReportTextInt(out, r.summary.lowStock);
    ReportTextKey(out, "needsReorder");
    ReportTextInt(out, r.summary.needsReorder);
    ReportTextKey(out, "outOfStock");
    ReportTextInt(out, r.summary.outOfStock);
    ReportTextKey(out, "stockValue");
    ReportTextInt(out, r.summary.stockValue);
    ReportTextKey(out, "tracked");
    ReportTextInt(out, r.summary.tracked);
    out += "}}";
}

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
