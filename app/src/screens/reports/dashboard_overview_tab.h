#pragma once

#include <QChartView>
#include <QColor>
#include <QList>
#include <QStringList>

#include "core/records/report_records.h"
#include "screens/reports/dashboard_tab_frame.h"

class QLabel;

namespace kelvora::app {

class ReportPanel;

// One key-number card: label, value, and the change line against the previous span.
struct KpiCardView {
    QString label, value, change;
    QColor changeColour;
};

// The sales of a span as a smooth line over an area fading to transparent (Qt Charts): the y
// axis from 0 to a tidy bound with compact labels every quarter, the bottom axis labelled every
// few points; hovering shows the nearest point's time, amount and order count.
class SalesChart : public QChartView {
    Q_OBJECT
public:
    SalesChart(const SalesDashboard& dashboard, qint64 multiplier, QString currency, QWidget* parent = nullptr);
    QStringList bottomLabels() const { return bottomLabels_; }
    QStringList leftLabels() const { return leftLabels_; }
    double maxY() const { return maxY_; }
    // The tooltip text for the point at an index.
    QString tooltipFor(int index) const;

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void drawForeground(QPainter* painter, const QRectF& rect) override;

private:
    QList<DashboardPoint> points_;
    bool hourly_;
    qint64 multiplier_;
    QString currency_;
    QStringList bottomLabels_, leftLabels_;
    double maxY_ = 1;
    int hovered_ = -1;
};

// The "Overview" tab of the dashboard: six key-number cards and the sales chart panel.
class DashboardOverviewTab : public DashboardTabFrame {
    Q_OBJECT
public:
    DashboardOverviewTab(SalesDashboardController& controller, const Box* configs, QWidget* parent = nullptr);

    QList<KpiCardView> cards() const;
    ReportPanel* chartPanel() const;
    SalesChart* chart() const;             // none when nothing sold
    QString emptyChartText() const;        // "No sales in this period" when nothing sold

protected:
    LoadStatus currentLoad() override;
    QWidget* buildContent() override;
};

}  // namespace kelvora::app
