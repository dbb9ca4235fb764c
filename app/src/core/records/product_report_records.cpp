/*
 * Turns decoded JSON objects into value records for product statistics and the stock report. Each
 * reader wraps its map in a JsonReader labelled with the kind of record, picks members by key and
 * returns a filled struct, keeping nothing between calls. The two report-level readers hand nested
 * objects and lists to the readers of the smaller records. No read error is caught here, so one
 * bad entry ends the whole report.
 */
#include "core/records/product_report_records.h"

#include "core/formats/strict_json_reader.h"

namespace kelvora::app {

QString ProductStatsTotals::profitLabel() const {
    // A single estimated unit is enough to change the wording: 0 gives the plain label, 1 the
    // estimated one.
    return estimatedCostUnits < 1 ? QStringLiteral("Gross profit") : QStringLiteral("Estimated gross profit");
}

ProductStatsTotals ProductStatsTotals::fromMap(const QJsonObject& map) {
    const JsonReader r(map, QStringLiteral("product statistics totals"));
    ProductStatsTotals t;
    t.unitsSold = r.truncated(QStringLiteral("unitsSold"));
    t.returnedUnits = r.truncated(QStringLiteral("returnedUnits"));
    t.netUnits = r.truncated(QStringLiteral("netUnits"));
    t.orderCount = r.truncated(QStringLiteral("orderCount"));
    t.netSales = r.truncated(QStringLiteral("netSales"));
    // These three stay empty when there is no figure, which keeps an unknown cost or profit apart
    // from a real zero. Callers must test them before use.
    t.costOfGoods = r.optionalTruncated(QStringLiteral("costOfGoods"));
    t.grossProfit = r.optionalTruncated(QStringLiteral("grossProfit"));
    t.profitMargin = r.optionalReal(QStringLiteral("profitMargin"));
    t.estimatedCostUnits = r.truncated(QStringLiteral("estimatedCostUnits"));
    t.missingCostUnits = r.truncated(QStringLiteral("missingCostUnits"));
    return t;
}

ProductVariantStats ProductVariantStats::fromMap(const QJsonObject& map) {
    const JsonReader r(map, QStringLiteral("variant statistics"));
    // The totals sit beside the name in the same flat object, so the whole map is passed on,
    // unlike the report's nested "totals".
    return {r.textForm(QStringLiteral("variantName"), QStringLiteral("Default")), ProductStatsTotals::fromMap(map)};
}

ProductStatsPoint ProductStatsPoint::fromMap(const QJsonObject& map) {
    const JsonReader r(map, QStringLiteral("statistics point"));
    return {r.textForm(QStringLiteral("date")), ProductStatsTotals::fromMap(map)};
}

ProductStatsReport ProductStatsReport::fromMap(const QJsonObject& map) {
    const JsonReader r(map, QStringLiteral("product statistics"));
    ProductStatsReport s;
    s.productName = r.textForm(QStringLiteral("productName"));
    s.startDate = r.textForm(QStringLiteral("startDate"));
    s.endDate = r.textForm(QStringLiteral("endDate"));
    // Passing the field's own initial value as the fallback keeps that default defined in one
    // place, the struct.
    s.trendInterval = r.textForm(QStringLiteral("trendInterval"), s.trendInterval);
    // The totals reader runs even without a totals object, so it has to accept an empty map.
    s.totals = ProductStatsTotals::fromMap(r.objectOrEmpty(QStringLiteral("totals")));
    for (const QJsonObject& m : r.objects(QStringLiteral("variants"))) s.variants << ProductVariantStats::fromMap(m);
    for (const QJsonObject& m : r.objects(QStringLiteral("trend"))) s.trend << ProductStatsPoint::fromMap(m);
    return s;
}

StockReportSummary StockReportSummary::fromMap(const QJsonObject& map) {
    const JsonReader r(map, QStringLiteral("stock summary"));
    // Values are matched to fields by position. All five are qint64, so a changed order would
    // still compile and put counts in the wrong fields.
    return {r.rounded(QStringLiteral("tracked")), r.rounded(QStringLiteral("outOfStock")), r.rounded(QStringLiteral("lowStock")),
            r.rounded(QStringLiteral("needsReorder")), r.rounded(QStringLiteral("stockValue"))};
}

QString StockReportItem::displayName() const {
    return variantName.isEmpty() ? name : name + QStringLiteral(" \u00B7 ") + variantName;
}

StockReportItem StockReportItem::fromMap(const QJsonObject& map) {
    const JsonReader r(map, QStringLiteral("stock item"));
    StockReportItem i;
    i.variantId = r.textForm(QStringLiteral("variantId"));
    i.name = r.textForm(QStringLiteral("name"));
    i.variantName = r.textForm(QStringLiteral("variantName"));
    i.category = r.textForm(QStringLiteral("category"));
    i.barcode = r.textForm(QStringLiteral("barcode"));
    i.stock = r.rounded(QStringLiteral("stock"));
    i.minStockAlert = r.rounded(QStringLiteral("minStockAlert"));
    i.soldInPeriod = r.rounded(QStringLiteral("soldInPeriod"));
    // The average and the days left keep their fractions; rounded, 0.4 sold a day would turn into
    // 0.
    i.dailyAverage = r.real(QStringLiteral("dailyAverage"));
    i.daysLeft = r.optionalReal(QStringLiteral("daysLeft"));
    i.onOrder = r.rounded(QStringLiteral("onOrder"));
    i.suggestedReorder = r.rounded(QStringLiteral("suggestedReorder"));
    i.status = r.textForm(QStringLiteral("status"), i.status);
    i.lastPurchaseCost = r.optionalRounded(QStringLiteral("lastPurchaseCost"));
    i.lastVendor = r.textForm(QStringLiteral("lastVendor"));
    i.lastPurchasedAt = r.lenientDateTime(QStringLiteral("lastPurchasedAt"));
    // The optional may be empty, hence the test before the conversion. The instant stays the same
    // and only its zone changes: 22:30 UTC becomes 00:30 the next day two hours ahead.
    if (i.lastPurchasedAt) i.lastPurchasedAt = i.lastPurchasedAt->toLocalTime();
    return i;
}

StockReport StockReport::fromMap(const QJsonObject& map) {
    const JsonReader r(map, QStringLiteral("stock report"));
    StockReport s;
    s.days = r.rounded(QStringLiteral("days"));
    s.summary = StockReportSummary::fromMap(r.objectOrEmpty(QStringLiteral("summary")));
    for (const QJsonObject& m : r.objects(QStringLiteral("items"))) s.items << StockReportItem::fromMap(m);
    return s;
}

}  // namespace kelvora::app
