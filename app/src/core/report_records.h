#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

namespace kelvora::app {

// Read-only snapshots of the server's reports. Amounts are minor units. Report members that
// must be numbers are cut toward zero; the dashboard's are rounded, halves away from zero.
// A member of the wrong JSON type is a JsonReadError naming it.

struct VATReportSnapshot {
    double salesAmount = 0, salesVAT = 0, salesTotal = 0;
    double purchasesAmount = 0, purchasesVAT = 0, purchasesTotal = 0;
    double netSalesAmount = 0, netVAT = 0, netTotal = 0;
    static VATReportSnapshot fromMap(const QJsonObject& map);
};

struct ProductReportItemSnapshot {
    QString productId, productName, variantName;
    qint64 totalQuantity = 0, salesTotal = 0;
    std::optional<qint64> openingStock, closingStock;
    bool lowStock = false;
    static ProductReportItemSnapshot fromMap(const QJsonObject& map);
};

struct ProductSalesReportSnapshot {
    QString month;
    qint64 totalProducts = 0, totalQuantity = 0, totalSales = 0;
    QList<ProductReportItemSnapshot> items;
    static ProductSalesReportSnapshot fromMap(const QJsonObject& map);
};

struct DashboardSummary {
    qint64 orders = 0, grossSales = 0, discounts = 0, refunds = 0, netSales = 0, tax = 0, averageSale = 0;
    static DashboardSummary fromMap(const QJsonObject& map);
};

struct DashboardPoint {
    QDateTime start;
    qint64 netSales = 0, orders = 0;
    static DashboardPoint fromMap(const QJsonObject& map);
};

struct DashboardBucket {
    QString label;
    qint64 amount = 0, quantity = 0;
    static DashboardBucket fromMap(const QJsonObject& map);
};

struct SalesDashboard {
    bool hourly = false;
    DashboardSummary current, previous;
    QList<DashboardPoint> series;
    QList<DashboardBucket> byPayment, topProducts, topCategories;
    static SalesDashboard fromMap(const QJsonObject& map);
};

}  // namespace kelvora::app
