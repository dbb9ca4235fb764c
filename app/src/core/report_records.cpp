/*
 * Turns the JSON of the server's reports into plain value structs. Each fromMap wraps its map in a
 * JsonReader labelled with the kind of record, then reads the members by key. The product report
 * and the sales dashboard call the fromMap of their element types for the objects in their arrays.
 * Nothing is kept between calls, and totals are taken as sent.
 */
#include "core/report_records.h"

#include "core/strict_json_reader.h"

namespace kelvora::app {

VATReportSnapshot VATReportSnapshot::fromMap(const QJsonObject& map) {
    const JsonReader r(map, QStringLiteral("VAT report"));
    VATReportSnapshot s;
    s.salesAmount = r.real(QStringLiteral("salesAmount"));
    s.salesVAT = r.real(QStringLiteral("salesVAT"));
    s.salesTotal = r.real(QStringLiteral("salesTotal"));
    s.purchasesAmount = r.real(QStringLiteral("purchasesAmount"));
    s.purchasesVAT = r.real(QStringLiteral("purchasesVAT"));
    s.purchasesTotal = r.real(QStringLiteral("purchasesTotal"));
    // The net figures are read like the others, not worked out as sales less purchases, so they
    // can differ from such a sum.
    s.netSalesAmount = r.real(QStringLiteral("netSalesAmount"));
    s.netVAT = r.real(QStringLiteral("netVAT"));
    s.netTotal = r.real(QStringLiteral("netTotal"));
    return s;
}

ProductReportItemSnapshot ProductReportItemSnapshot::fromMap(const QJsonObject& map) {
    const JsonReader r(map, QStringLiteral("product report item"));
    ProductReportItemSnapshot s;
    s.productId = r.textForm(QStringLiteral("productId"));
    s.productName = r.textForm(QStringLiteral("productName"));
    s.variantName = r.textForm(QStringLiteral("variantName"));
    s.totalQuantity = r.truncated(QStringLiteral("totalQuantity"));
    s.salesTotal = r.truncated(QStringLiteral("salesTotal"));
    // Kept as optionals, so that an empty stock figure stays distinct from a stock of 0.
    s.openingStock = r.optionalTruncated(QStringLiteral("openingStock"));
    s.closingStock = r.optionalTruncated(QStringLiteral("closingStock"));
    s.lowStock = r.isTrue(QStringLiteral("lowStock"));
    return s;
}

ProductSalesReportSnapshot ProductSalesReportSnapshot::fromMap(const QJsonObject& map) {
    const JsonReader r(map, QStringLiteral("product report"));
    ProductSalesReportSnapshot s;
    s.month = r.textForm(QStringLiteral("month"));
    // The totals come from their own members and are not summed from the items below.
    s.totalProducts = r.truncated(QStringLiteral("totalProducts"));
    s.totalQuantity = r.truncated(QStringLiteral("totalQuantity"));
    s.totalSales = r.truncated(QStringLiteral("totalSales"));
    for (const QJsonObject& item : r.objects(QStringLiteral("items"))) s.items << ProductReportItemSnapshot::fromMap(item);
    return s;
}

DashboardSummary DashboardSummary::fromMap(const QJsonObject& map) {
    const JsonReader r(map, QStringLiteral("dashboard summary"));
    // Filled by position: the order must match the declaration in DashboardSummary. All seven
    // fields are qint64, so two swapped entries would still compile.
    return {r.rounded(QStringLiteral("orders")),   r.rounded(QStringLiteral("grossSales")), r.rounded(QStringLiteral("discounts")),
            r.rounded(QStringLiteral("refunds")),  r.rounded(QStringLiteral("netSales")),   r.rounded(QStringLiteral("tax")),
            r.rounded(QStringLiteral("averageSale"))};
}

DashboardPoint DashboardPoint::fromMap(const QJsonObject& map) {
    const JsonReader r(map, QStringLiteral("dashboard point"));
    DashboardPoint p;
    // A point without a usable start keeps its place in the series and gets the epoch instead,
    // which at UTC+2 shows as 02:00 on 1 January 1970.
    p.start = r.lenientDateTime(QStringLiteral("start")).value_or(QDateTime::fromMSecsSinceEpoch(0).toLocalTime());
    p.netSales = r.rounded(QStringLiteral("netSales"));
    p.orders = r.rounded(QStringLiteral("orders"));
    return p;
}

DashboardBucket DashboardBucket::fromMap(const QJsonObject& map) {
    const JsonReader r(map, QStringLiteral("dashboard bucket"));
    // Also by position; amount and quantity share a type, so a swap would go unnoticed.
    return {r.textForm(QStringLiteral("label")), r.rounded(QStringLiteral("amount")), r.rounded(QStringLiteral("quantity"))};
}

SalesDashboard SalesDashboard::fromMap(const QJsonObject& map) {
    const JsonReader r(map, QStringLiteral("sales dashboard"));
    SalesDashboard d;
    d.hourly = r.isTrue(QStringLiteral("hourly"));
    for (const QString key : {QStringLiteral("current"), QStringLiteral("previous")}) {
        DashboardSummary summary;
        // A summary that is not there leaves the default one, with every figure 0.
        if (r.has(key)) {
            // toObject() gives an empty object for any other type, such as the number 5, so the
            // type is checked first and the failure names this key.
            if (!map.value(key).isObject()) r.fail(key, QStringLiteral("an object"));
            summary = DashboardSummary::fromMap(map.value(key).toObject());
        }
        (key == QStringLiteral("current") ? d.current : d.previous) = summary;
    }
    for (const auto& m : r.objects(QStringLiteral("series"))) d.series << DashboardPoint::fromMap(m);
    for (const auto& m : r.objects(QStringLiteral("byPayment"))) d.byPayment << DashboardBucket::fromMap(m);
    for (const auto& m : r.objects(QStringLiteral("topProducts"))) d.topProducts << DashboardBucket::fromMap(m);
    for (const auto& m : r.objects(QStringLiteral("topCategories"))) d.topCategories << DashboardBucket::fromMap(m);
    return d;
}

}  // namespace kelvora::app
