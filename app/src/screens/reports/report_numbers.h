#pragma once

// The number and text helpers of the report tabs: chart axis bounds and compact amounts, the
// sales chart's subtitle and label spacing, the key-number change lines, payment shares and the
// stock worklist's cells and filters.

#include <QColor>
#include <QDate>
#include <QList>
#include <QPointF>
#include <QString>
#include <optional>

#include "core/records/product_report_records.h"
#include "core/records/report_records.h"

namespace kelvora::app::reports {

inline const QColor kProfitGreen{0x38, 0x8E, 0x3C};
inline const QColor kLossRed{0xD3, 0x2F, 0x2F};
inline const QColor kAmber{0xEF, 0x6C, 0x00};
inline const QColor kNeutralGrey{0x75, 0x75, 0x75};
inline const QColor kDarkGrey{0x42, 0x42, 0x42};

// A tidy upper bound of a chart's value axis: 1 for x ≤ 0, else the first of 1, 2, 2.5, 5 and 10
// times the power of ten under x that is at least x.
double niceMax(double x);

// The amount in display units in the short compact form (K, M, B, T): three significant digits,
// rounded half to even, trailing fraction zeros dropped, no grouping ("1.23K", "15K", "12.3").
QString compactAmount(qint64 minorUnits, qint64 multiplier);

// "Total 1234.5 · Busiest 2 PM" (hourly) or "… · Busiest Mon 14 Dec"; none when nothing sold.
std::optional<QString> chartSummary(const SalesDashboard& dashboard, qint64 multiplier);

// Every how many points the sales chart labels its bottom axis.
int bottomLabelStep(bool hourly, int points);

// The change line of a key-number card, none when the previous value is 0.
struct KpiChange {
    QString text;   // "▼ 25% vs previous"
    QColor colour;  // grey, green or red
};
std::optional<KpiChange> kpiChange(qint64 current, qint64 previous, bool riseIsGood, bool neutral);

// A payment method's share of the total in whole percent, halves away from zero.
int percentShare(qint64 amount, qint64 total);

// The colour of the payment ring's section at a position (the palette repeats after six).
QColor paymentColour(int index);

// The width of one top-products bar in a chart of the given width.
double topProductBarWidth(double chartWidth, int products);

// "Monday, 14 December 2026" for one day, else "1 Dec 2026 – 14 Dec 2026".
QString rangeText(QDate start, QDate end);

// A smooth curve through the points (x increasing) that never overshoots them: a monotone cubic
// Hermite curve sampled `perSegment` times between neighbours.
QList<QPointF> monotoneCurve(const QList<QPointF>& points, int perSegment = 8);

// The stock worklist.
enum class StockFilter { reorder, low, out, all };
QString stockFilterLabel(StockFilter filter);
bool stockItemVisible(const StockReportItem& item, StockFilter filter, const QString& loweredNeedle);
QList<int> visibleStockRows(const QList<StockReportItem>& items, StockFilter filter, const QString& search);
QString daysLeftText(std::optional<double> daysLeft);  // "—", "< 1" or whole days
bool daysLeftWarns(std::optional<double> daysLeft);    // below 7
QString perDayText(double dailyAverage);               // "—" for 0, else one decimal

}  // namespace kelvora::app::reports
