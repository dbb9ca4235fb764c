#pragma once
// The reply records of the product and stock reports: monthly product sales with opening and
// closing stock, the stock and reorder report, and one product's sales statistics. Money in minor
// units; quantities are whole units.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kelvora::server::model {

struct ProductReportItem {
    std::string productId;
    std::string productName;
    std::string variantName;  // left out when empty
    int64_t totalQuantity = 0;
    int64_t salesTotal = 0;
    int64_t openingStock = 0;
    int64_t closingStock = 0;
    bool lowStock = false;  // left out when false
};

struct ProductSalesReportResponse {
    std::string month;
    int64_t totalProducts = 0;
    int64_t totalQuantity = 0;
    int64_t totalSales = 0;
    std::vector<ProductReportItem> items;
};

struct StockReportSummary {
    int64_t tracked = 0;
    int64_t outOfStock = 0;
    int64_t lowStock = 0;
    int64_t needsReorder = 0;
    int64_t stockValue = 0;
};

struct StockReportItem {
    std::string productId;
    std::string variantId;
    std::string name;
    std::string variantName;  // left out when empty
    std::string category;
    std::string barcode;  // left out when empty
    int64_t stock = 0;
    int64_t minStockAlert = 0;
    int64_t costPrice = 0;
    int64_t soldInPeriod = 0;
    double dailyAverage = 0;
    std::optional<double> daysLeft;
    int64_t onOrder = 0;
    int64_t suggestedReorder = 0;
    std::string status;  // "out", "low" or "ok"
    std::optional<int64_t> lastPurchaseCost;
    std::string lastVendor;  // left out when empty
    std::optional<std::string> lastPurchasedAt;  // RFC 3339
};

struct StockReport {
    int64_t days = 0;
    int64_t coverDays = 0;
    StockReportSummary summary;
    std::vector<StockReportItem> items;
};

struct ProductStatsTotals {
    int64_t unitsSold = 0;
    int64_t returnedUnits = 0;
    int64_t netUnits = 0;
    int64_t orderCount = 0;
    int64_t netSales = 0;
    std::optional<int64_t> costOfGoods;
    std::optional<int64_t> grossProfit;
    std::optional<double> profitMargin;
    int64_t estimatedCostUnits = 0;
    int64_t missingCostUnits = 0;
};

struct ProductVariantStats {
    std::string variantId;
    std::string variantName;
    ProductStatsTotals totals;  // written at the same level as the variant's id and name
};

struct ProductStatsPoint {
    std::string date;
    ProductStatsTotals totals;  // written at the same level as the date
};

struct ProductStatsResponse {
    std::string productId;
    std::string productName;
    std::string startDate;
    std::string endDate;
    std::string trendInterval;  // "daily" or "monthly"
    ProductStatsTotals totals;
    std::vector<ProductVariantStats> variants;
    std::vector<ProductStatsPoint> trend;
};

nlohmann::json ToJson(const ProductVariantStats& row);
nlohmann::json ToJson(const ProductStatsPoint& point);
nlohmann::json ToJson(const ProductReportItem& item);
nlohmann::json ToJson(const ProductSalesReportResponse& report);
nlohmann::json ToJson(const StockReportItem& item);
nlohmann::json ToJson(const StockReport& report);
// The same reports written straight as JSON text, without building the tree first: the bytes of
// ToJson(report) serialised (members in key order, no white space, invalid UTF-8 replaced).
void AppendJsonText(std::string& out, const ProductSalesReportResponse& report);
void AppendJsonText(std::string& out, const StockReport& report);
nlohmann::json ToJson(const ProductStatsTotals& totals);
nlohmann::json ToJson(const ProductStatsResponse& report);

}  // namespace kelvora::server::model
