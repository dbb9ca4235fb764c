#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

namespace kelvora::app {

// The product statistics and stock report snapshots. Totals of the statistics are cut toward
// zero; the stock report's counts are rounded, halves away from zero. A member of the wrong
// JSON type is a JsonReadError naming it.

struct ProductStatsTotals {
    qint64 unitsSold = 0, returnedUnits = 0, netUnits = 0, orderCount = 0, netSales = 0;
    std::optional<qint64> costOfGoods, grossProfit;
    std::optional<double> profitMargin;
    qint64 estimatedCostUnits = 0, missingCostUnits = 0;

    // "Gross profit" while every unit had a known cost, else "Estimated gross profit".
    QString profitLabel() const;
    static ProductStatsTotals fromMap(const QJsonObject& map);
};

struct ProductVariantStats {
    QString variantName = QStringLiteral("Default");
    ProductStatsTotals totals;
    static ProductVariantStats fromMap(const QJsonObject& map);
};

struct ProductStatsPoint {
    QString date;
    ProductStatsTotals totals;
    static ProductStatsPoint fromMap(const QJsonObject& map);
};

struct ProductStatsReport {
    QString productName, startDate, endDate;
    QString trendInterval = QStringLiteral("daily");
    ProductStatsTotals totals;
    QList<ProductVariantStats> variants;
    QList<ProductStatsPoint> trend;
    static ProductStatsReport fromMap(const QJsonObject& map);
};

struct StockReportSummary {
    qint64 tracked = 0, outOfStock = 0, lowStock = 0, needsReorder = 0, stockValue = 0;
    static StockReportSummary fromMap(const QJsonObject& map);
};

struct StockReportItem {
    QString variantId, name, variantName, category, barcode;
    qint64 stock = 0, minStockAlert = 0, soldInPeriod = 0;
    double dailyAverage = 0;
    std::optional<double> daysLeft;
    qint64 onOrder = 0, suggestedReorder = 0;
    QString status = QStringLiteral("ok");
    std::optional<qint64> lastPurchaseCost;
    QString lastVendor;
    std::optional<QDateTime> lastPurchasedAt;  // local time

    // "name · variant" when the variant has a name, else the name.
    QString displayName() const;
    static StockReportItem fromMap(const QJsonObject& map);
};

struct StockReport {
    qint64 days = 0;
    StockReportSummary summary;
    QList<StockReportItem> items;
    static StockReport fromMap(const QJsonObject& map);
};

}  // namespace kelvora::app
