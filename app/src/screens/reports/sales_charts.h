#pragma once

// The two charts of the local sales overview (Qt Charts): the last seven business days as a line,
// and this month's four weeks against last month's as pairs of bars. Amounts in minor units.

#include <QChartView>
#include <QList>
#include <QString>
#include <QStringList>

#include "screens/reports/reports_db.h"

namespace kelvora::app {

class Box;

// The sales of the last seven days: a 3-wide line with a dot on every day over an area fading
// from the line colour to transparent; the day of the month under every point.
class DailySalesLineChart : public QChartView {
    Q_OBJECT
  public:
    explicit DailySalesLineChart(const ::kelvora::app::Box* configs, QWidget* parent = nullptr);
    void setSales(const DailySales& sales);

    QStringList bottomLabels() const { return bottomLabels_; }
    QStringList leftLabels() const { return leftLabels_; }
    // The tooltip of a point: "12.5 AED".
    QString tooltipFor(int index) const;
    // The day labels of the keys: the part after the last "-".
    static QStringList dayLabels(const DailySales& sales);

  private:
    void rebuild();

    const ::kelvora::app::Box* configs_;
    DailySales sales_;
    QStringList bottomLabels_, leftLabels_;
};

// This month's weeks (blue) beside last month's (dark green), "Week 1" to "Week 4".
class MonthlySalesBarChart : public QChartView {
    Q_OBJECT
  public:
    explicit MonthlySalesBarChart(const ::kelvora::app::Box* configs, QWidget* parent = nullptr);
    void setWeeks(const QList<double>& thisMonth, const QList<double>& lastMonth);

    QStringList bottomLabels() const { return bottomLabels_; }
    QStringList leftLabels() const { return leftLabels_; }
    double maxY() const { return maxY_; }
    double interval() const { return interval_; }

    // The top of the scale: the largest value (0 for none) × 1.1, rounded up to a whole number.
    static double getMaxY(const QList<double>& values);
    // The label step: 1 for no values; for equal values 1 at 0, else half the value; otherwise a
    // fifth of the spread (1 when that is 0).
    static double getInterval(const QList<double>& values);

  private:
    void rebuild();

    const ::kelvora::app::Box* configs_;
    QList<double> thisMonth_{0, 0, 0, 0}, lastMonth_{0, 0, 0, 0};
    QStringList bottomLabels_, leftLabels_;
    double maxY_ = 0, interval_ = 1;
};

}  // namespace kelvora::app
