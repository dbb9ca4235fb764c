/*
 * Turns raw report figures into what the charts, cards and stock list display: axis bounds, short
 * texts, colours, curve points and row indexes. The functions share no mutable state and can be
 * called in any order. Money arrives as whole minor units with a multiplier for one display unit;
 * compactAmount() stays in integers to round exactly, whereas percentages and the curve use
 * double. For the stock list, visibleStockRows() prepares the search text that stockItemVisible()
 * expects.
 */
#include "screens/reports/report_numbers.h"

#include <QLocale>
#include <QStringList>
#include <algorithm>
#include <cmath>

#include "utils/price.h"

namespace kelvora::app::reports {

namespace {

using Wide = __int128;

Wide power10(int n) {
    Wide p = 1;
    for (int i = 0; i < n; ++i) p *= 10;
    return p;
}

// numerator / denominator rounded to a whole number, halves to the even neighbour.
Wide roundHalfEven(Wide numerator, Wide denominator) {
    Wide q = numerator / denominator;
    // Comparing twice the remainder with the denominator finds the half without fractions: 5 / 2
    // stays at 2, 7 / 2 goes from 3 to 4. The numerator must not be negative.
    const Wide twice = (numerator % denominator) * 2;
    if (twice > denominator || (twice == denominator && q % 2 != 0)) ++q;
    return q;
}

QString wideText(Wide v) {
    if (v == 0) return QStringLiteral("0");
    QString out;
    while (v > 0) {
        out.prepend(QChar(u'0' + static_cast<int>(v % 10)));
        v /= 10;
    }
    return out;
}

QLocale usLocale() { return QLocale(QLocale::English, QLocale::UnitedStates); }

}  // namespace

// For x = 230 the power of ten is 100; 100 and 200 are too small, so 250 is returned. The negated
// test also sends NaN to 1.
double niceMax(double x) {
    if (!(x > 0)) return 1;
    const double m = std::pow(10.0, std::floor(std::log10(x)));
    for (double f : {1.0, 2.0, 2.5, 5.0, 10.0}) {
        if (f * m >= x) return f * m;
    }
    return 10 * m;
}

QString compactAmount(qint64 minorUnits, qint64 multiplier) {
    if (multiplier <= 0) multiplier = 100;
    if (minorUnits == 0) return QStringLiteral("0");
    // Widened before negating, as the smallest qint64 has no positive counterpart in 64 bits.
    const Wide magnitude = minorUnits < 0 ? -static_cast<Wide>(minorUnits) : static_cast<Wide>(minorUnits);
    static const char* const kSuffixes[] = {"", "K", "M", "B", "T"};
    // With a multiplier of 100, 1234500 is 12345 units: tier 1, scaled value 12.345, e = 1, one
    // decimal, hence "12.3K". The last tier has no upper limit, so its whole part can exceed three
    // digits.
    int tier = 0;
    while (tier < 4 && magnitude >= static_cast<Wide>(multiplier) * power10(3 * (tier + 1))) ++tier;
    for (;;) {
        const Wide denominator = static_cast<Wide>(multiplier) * power10(3 * tier);
        // The decimal exponent e of the scaled value: 10^e ≤ magnitude / denominator < 10^(e+1).
        int e = 0;
        if (magnitude >= denominator) {
            while (magnitude >= denominator * power10(e + 1)) ++e;
        } else {
            // Zeros after the point are not significant: 5 with a multiplier of 100 is 0.05, so e
            // is -2 and four decimals give 500, which becomes "0.0500" and then "0.05".
            e = -1;
            while (magnitude * power10(-e) < denominator) --e;
        }
        const int decimals = std::max(0, 2 - e);
        const Wide rounded = roundHalfEven(magnitude * power10(decimals), denominator);
        // 999.6 rounds up to the next tier's 1.
        if (tier < 4 && rounded >= 1000 * power10(decimals)) {
            // 99960 with a multiplier of 100 rounds to 1000 in tier 0. The next pass divides the
            // original magnitude again, not the rounded one, and gets 1.000 in tier 1, printed as
            // "1K".
            ++tier;
            continue;
        }
        QString digits = wideText(rounded);
        // Zeros are trimmed only behind a decimal point; otherwise 150 would turn into 15.
        if (decimals > 0) {
            while (digits.size() <= decimals) digits.prepend(QLatin1Char('0'));
            digits.insert(digits.size() - decimals, QLatin1Char('.'));
            while (digits.endsWith(QLatin1Char('0'))) digits.chop(1);
            if (digits.endsWith(QLatin1Char('.'))) digits.chop(1);
        }
        return (minorUnits < 0 ? QStringLiteral("-") : QString()) + digits + QLatin1String(kSuffixes[tier]);
    }
}

std::optional<QString> chartSummary(const SalesDashboard& dashboard, qint64 multiplier) {
    qint64 total = 0;
    bool anySales = false;
    int busiest = 0;
    for (int i = 0; i < dashboard.series.size(); ++i) {
        total += dashboard.series[i].netSales;
        // Tested per point and not on the total, because 500 and -500 at different points sum to 0
        // and still count as activity.
        anySales = anySales || dashboard.series[i].netSales != 0;
        if (dashboard.series[i].netSales > dashboard.series[busiest].netSales) busiest = i;  // a tie keeps the first
    }
    if (!anySales) return std::nullopt;
    const QDateTime start = dashboard.series[busiest].start;
    const QString when = usLocale().toString(start, dashboard.hourly ? QStringLiteral("h AP") : QStringLiteral("ddd d MMM"));
    return QStringLiteral("Total ") + displayAmount(total, multiplier) + QStringLiteral(" \u00B7 Busiest ") + when;
}

int bottomLabelStep(bool hourly, int points) {
    if (hourly) return 3;
    if (points < 15) return 1;
    // Rounds points / 7 up, which limits the axis to seven labels: 30 points give a step of 5 and
    // six labels.
    return (points + 6) / 7;
}

std::optional<KpiChange> kpiChange(qint64 current, qint64 previous, bool riseIsGood, bool neutral) {
    if (previous == 0) return std::nullopt;
    // Dividing by the size of previous keeps the sign meaningful when it is negative: from -200 to
    // -100 is a rise of 50%.
    const double change = static_cast<double>(current - previous) * 100.0 / static_cast<double>(previous < 0 ? -previous : previous);
    const bool rise = change >= 0;
    KpiChange out;
    out.text = QString(rise ? u'\u25B2' : u'\u25BC') + QLatin1Char(' ') + QString::number(std::llround(std::fabs(change))) +
               QStringLiteral("% vs previous");
    if (neutral || change == 0) out.colour = kNeutralGrey;
    else out.colour = rise == riseIsGood ? kProfitGreen : kLossRed;
    return out;
}

int percentShare(qint64 amount, qint64 total) {
    if (total <= 0) return 0;
    return static_cast<int>(std::llround(static_cast<double>(amount) * 100.0 / static_cast<double>(total)));
}

QColor paymentColour(int index) {
    static const QColor kPalette[] = {QColor(0x0D, 0x66, 0x46), QColor(0x3E, 0x9C, 0x74), QColor(0xE0, 0xA3, 0x3A),
                                      QColor(0x4A, 0x7F, 0xC1), QColor(0xB6, 0x5A, 0x7B), QColor(0x8C, 0x8C, 0x8C)};
    return kPalette[((index % 6) + 6) % 6];
}

double topProductBarWidth(double chartWidth, int products) {
    if (products <= 0) return 0;
    const double slot = (chartWidth - 48) / products;
    // For 600 px and 10 products the slot is 55.2 and the bar about 24.8. A chart narrower than 48
    // gives a negative slot and ends at 14.
    return std::clamp(0.45 * slot, 14.0, 48.0);
}

QString rangeText(QDate start, QDate end) {
    const QLocale locale = usLocale();
    if (start == end) return locale.toString(start, QStringLiteral("dddd, d MMMM yyyy"));
    return locale.toString(start, QStringLiteral("d MMM yyyy")) + QStringLiteral(" \u2013 ") +
           locale.toString(end, QStringLiteral("d MMM yyyy"));
}

QList<QPointF> monotoneCurve(const QList<QPointF>& points, int perSegment) {
    const int n = static_cast<int>(points.size());
    if (n < 3 || perSegment < 2) return points;
    // Secant slopes, then tangents that keep each segment monotone (Fritsch and Carlson).
    QList<double> secant(n - 1), tangent(n);
    for (int i = 0; i + 1 < n; ++i) {
        const double dx = points[i + 1].x() - points[i].x();
        secant[i] = dx != 0 ? (points[i + 1].y() - points[i].y()) / dx : 0;
    }
    tangent[0] = secant[0];
    tangent[n - 1] = secant[n - 2];
    // A change of direction or a flat neighbour gets a level tangent, so the curve does not rise
    // past a peak.
    for (int i = 1; i + 1 < n; ++i)
        tangent[i] = secant[i - 1] * secant[i] <= 0 ? 0 : (secant[i - 1] + secant[i]) / 2;
    for (int i = 0; i + 1 < n; ++i) {
        if (secant[i] == 0) {
            tangent[i] = tangent[i + 1] = 0;
            continue;
        }
        const double a = tangent[i] / secant[i], b = tangent[i + 1] / secant[i];
        const double h = a * a + b * b;
        // Secants 1 and 9 give a middle tangent of 5, so a = 1, b = 5 and h = 26; scaling brings
        // the pair back to radius 3. As t is below 1, the tangent shared with the previous segment
        // only shrinks, and that segment stays within the limit.
        if (h > 9) {
            const double t = 3 / std::sqrt(h);
            tangent[i] = t * a * secant[i];
            tangent[i + 1] = t * b * secant[i];
        }
    }
    QList<QPointF> out;
    out.reserve((n - 1) * perSegment + 1);
    for (int i = 0; i + 1 < n; ++i) {
        const double x0 = points[i].x(), x1 = points[i + 1].x(), y0 = points[i].y(), y1 = points[i + 1].y();
        const double dx = x1 - x0;
        // k stops before the segment's end, so a joint is emitted once, as the start of the next
        // segment; the final point is added after the loops.
        for (int k = 0; k < perSegment; ++k) {
            const double t = static_cast<double>(k) / perSegment;
            const double t2 = t * t, t3 = t2 * t;
            const double y = (2 * t3 - 3 * t2 + 1) * y0 + (t3 - 2 * t2 + t) * dx * tangent[i] + (-2 * t3 + 3 * t2) * y1 +
                             (t3 - t2) * dx * tangent[i + 1];
            out << QPointF(x0 + t * dx, y);
        }
    }
    out << points.last();
    return out;
}

QString stockFilterLabel(StockFilter filter) {
    switch (filter) {
        case StockFilter::reorder: return QStringLiteral("Needs reorder");
        case StockFilter::low: return QStringLiteral("Low stock");
        case StockFilter::out: return QStringLiteral("Out of stock");
        case StockFilter::all: return QStringLiteral("All");
    }
    return {};
}

// The needle must already be lower case, since only the item's fields are lowered here. Reorder
// goes by the suggested quantity, not the status, so an item can pass that filter and another one
// too.
bool stockItemVisible(const StockReportItem& item, StockFilter filter, const QString& needle) {
    switch (filter) {
        case StockFilter::reorder:
            if (item.suggestedReorder < 1) return false;
            break;
        case StockFilter::low:
            if (item.status != QLatin1String("low")) return false;
            break;
        case StockFilter::out:
            if (item.status != QLatin1String("out")) return false;
            break;
        case StockFilter::all: break;
    }
    if (needle.isEmpty()) return true;
    for (const QString* field : {&item.category, &item.barcode, &item.lastVendor}) {
        if (field->toLower().contains(needle)) return true;
    }
    return item.displayName().toLower().contains(needle);
}

// Returns indexes into items in their given order, so they hold only while that list is unchanged.
// A search of blanks counts as none.
QList<int> visibleStockRows(const QList<StockReportItem>& items, StockFilter filter, const QString& search) {
    const QString needle = search.trimmed().toLower();
    QList<int> rows;
    for (int i = 0; i < items.size(); ++i) {
        if (stockItemVisible(items[i], filter, needle)) rows << i;
    }
    return rows;
}

QString daysLeftText(std::optional<double> daysLeft) {
    if (!daysLeft) return QStringLiteral("\u2014");
    // Tested before rounding, since 0.6 would otherwise read "1".
    if (*daysLeft < 1) return QStringLiteral("< 1");
    return QString::number(std::llround(*daysLeft));
}

// Uses the exact value: 6.8 days reads "7" but still warns.
bool daysLeftWarns(std::optional<double> daysLeft) { return daysLeft && *daysLeft < 7; }

QString perDayText(double dailyAverage) {
    if (dailyAverage == 0) return QStringLiteral("\u2014");
    return QString::number(dailyAverage, 'f', 1);
}

}  // namespace kelvora::app::reports
