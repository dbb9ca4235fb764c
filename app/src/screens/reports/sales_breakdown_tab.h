#pragma once

#include <QColor>
#include <QList>
#include <QStringList>
#include <QWidget>

#include "core/records/report_records.h"
#include "screens/reports/dashboard_tab_frame.h"

namespace kelvora::app {

// The top products as bars painted here: fixed-width bars with rounded tops, the compact amount
// above each, and under each the product's name and its quantity sold.
class TopProductsChart : public QWidget {
    Q_OBJECT
public:
    TopProductsChart(QList<DashboardBucket> products, qint64 multiplier, QWidget* parent = nullptr);
    double barWidth() const;
    QColor barColour(int index) const;
    QRectF barRect(int index) const;
    double maxY() const { return maxY_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<DashboardBucket> products_;
    qint64 multiplier_;
    double maxY_ = 1;
};

// One legend row of the payment ring.
struct PaymentLegendRow {
    QString label, share, amount;
    QColor colour;
};

// The "Sales" tab: top products, payment methods, top categories and sales by staff.
class SalesBreakdownTab : public DashboardTabFrame {
    Q_OBJECT
public:
    SalesBreakdownTab(SalesDashboardController& controller, const Box* configs, QWidget* parent = nullptr);

    TopProductsChart* topProducts() const;
    QList<PaymentLegendRow> paymentLegend() const;
    QStringList staffBadges() const;
    QStringList staffDetails() const;
    QList<double> categoryFills() const;  // 0..1 per category row
    QStringList emptyTexts() const;       // the empty states shown, in panel order

protected:
    LoadStatus currentLoad() override;
    QWidget* buildContent() override;
};

}  // namespace kelvora::app
