/*
 * Draws daily sales as a line over a fading area and weekly sales as pairs of bars. Each setter
 * stores its figures and calls rebuild(), which empties the chart through a Redraw guard, works
 * out the scale, adds the new series, then the axes, and ties them together last. The series hold
 * amounts in minor units; axis labels and tooltips turn them into display text with the currency
 * taken from the configs. The label lists kept beside each chart are refilled by the same
 * rebuild().
 */
#include "screens/reports/sales_charts.h"

#include <QAreaSeries>
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QCategoryAxis>
#include <QEasingCurve>
#include <QLineSeries>
#include <QScatterSeries>
#include <QToolTip>
#include <algorithm>
#include <cmath>

#include "core/report_forms/report_builders.h"
#include "screens/reports/report_numbers.h"
#include "theme/theme.h"
#include "utils/price.h"
#include "services/main_db.h"

namespace kelvora::app {
namespace {

const QColor kLineBlue{0x19, 0x76, 0xD2};
const QColor kBarBlue{0x19, 0x76, 0xD2};
const QColor kBarGreen{0x1B, 0x5E, 0x20};
const QColor kGrid{0xE0, 0xE0, 0xE0};
const QColor kLabel{0x61, 0x61, 0x61};
// More labels than this on the value axis draw as a solid block; the step then widens.
constexpr int kMostValueLabels = 60;

// Null configs give a default ReportCurrency, so a chart can be built without a settings box.
ReportCurrency currencyOf(const Box* configs) { return configs ? MainDB(*configs).reportCurrency() : ReportCurrency{}; }

void frame(QChartView* view) {
    view->setRenderHint(QPainter::Antialiasing);
    view->setMinimumHeight(220);
    view->setStyleSheet(QStringLiteral("QChartView { background: white; border: 1px solid #E0E0E0; border-radius: 15px; }"));
    QChart* chart = view->chart();
    chart->legend()->hide();
    // The chart's own background is off so that the view's white, rounded style sheet shows behind
    // the plot.
    chart->setBackgroundVisible(false);
    chart->setMargins(QMargins(4, 8, 12, 4));
    chart->setAnimationOptions(QChart::SeriesAnimations);
    chart->setAnimationDuration(150);
    chart->setAnimationEasingCurve(QEasingCurve::Linear);
}

// A redraw replaces the series and axes while the series animation of the former ones may still
// run. Qt Charts (6.4) leaves the animation of a removed area series running, and its next frame
// reads the deleted series; so the animations stop while the chart is emptied and refilled, and
// start again for the new series when the redraw ends.
class Redraw {
  public:
    // The options are saved in the initialiser list, before the body switches animation off;
    // reading them later would save NoAnimation and lose the setting.
    explicit Redraw(QChart* chart) : chart_(chart), animations_(chart->animationOptions()) {
        chart_->setAnimationOptions(QChart::NoAnimation);
        chart_->removeAllSeries();
        for (QAbstractAxis* axis : chart_->axes()) {
            // removeAxis() hands the axis back to the caller, so without the delete each redraw
            // would leak the former axes. The series go first, so no series is still attached to
            // an axis when it is deleted.
            chart_->removeAxis(axis);
            delete axis;
        }
    }
    // Runs when rebuild() returns, because the guard is a local declared at its top; by then the
    // new series and axes are in place.
    ~Redraw() { chart_->setAnimationOptions(animations_); }
    Redraw(const Redraw&) = delete;
    Redraw& operator=(const Redraw&) = delete;

  private:
    QChart* chart_;
    QChart::AnimationOptions animations_;
};

// Places a label at 0 and then at each step up to top: a top of 400 with a step of 100 gives
// labels at 0, 100, 200, 300 and 400. The texts also go to the caller's list, which is emptied
// first.
QCategoryAxis* valueAxis(double top, double step, qint64 multiplier, QStringList& labels) {
    auto* axis = new QCategoryAxis;
    axis->setRange(0, top > 0 ? top : 1);
    axis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    axis->setLabelsFont(theme::appFont(11));
    axis->setLabelsColor(kLabel);
    axis->setGridLineColor(kGrid);
    axis->setLineVisible(false);
    axis->setTruncateLabels(false);
    labels.clear();
    // A step of 0 or less would never carry the loop past top.
    if (step <= 0) step = 1;
    // Adding a fractional step again and again can land a hair above top; the small slack keeps
    // the topmost label from being lost.
    for (double v = 0; v <= top + 1e-9; v += step) {
        QString text = toDisplayPrice(v, multiplier);
        while (labels.contains(text)) text += QChar(0x200B);  // the axis keys its labels by text
        labels << text;
        axis->append(text, v);
    }
    return axis;
}

QCategoryAxis* bottomAxis(double from, double to) {
    auto* axis = new QCategoryAxis;
    axis->setRange(from, to);
    axis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    axis->setLabelsFont(theme::appFont(12));
    axis->setLabelsColor(kLabel);
    axis->setGridLineColor(kGrid);
    axis->setLineVisible(false);
    axis->setTruncateLabels(false);
    return axis;
}

}  // namespace

// ---- line chart ----

DailySalesLineChart::DailySalesLineChart(const ::kelvora::app::Box* configs, QWidget* parent) : QChartView(new QChart, parent), configs_(configs) {
    setObjectName(QStringLiteral("dailySalesLineChart"));
    frame(this);
    rebuild();
}

void DailySalesLineChart::setSales(const DailySales& sales) {
    sales_ = sales;
    rebuild();
}

QStringList DailySalesLineChart::dayLabels(const DailySales& sales) {
    QStringList out;
    // A key ending in "-07" gives "07". Without a "-" lastIndexOf() returns -1, so mid(0) keeps
    // the whole key.
    for (const auto& [key, value] : sales) out << key.mid(key.lastIndexOf(QLatin1Char('-')) + 1);
    return out;
}

QString DailySalesLineChart::tooltipFor(int index) const {
    // An index outside the list gives an empty text, for which QToolTip shows no tip.
    if (index < 0 || index >= sales_.size()) return {};
    return currencyOf(configs_).withCode(sales_[index].second);
}

void DailySalesLineChart::rebuild() {
    QChart* chart = this->chart();
    const Redraw redraw(chart);
    bottomLabels_.clear();
    const ReportCurrency currency = currencyOf(configs_);
    const int n = static_cast<int>(sales_.size());
    // Starting at 0 keeps the scale from falling below the floor of four display units when no day
    // sold anything. With a multiplier of 100 and a greatest day of 1000, the 1100 beats the floor
    // of 400.
    double greatest = 0;
    for (const auto& [key, value] : sales_) greatest = std::max(greatest, value);
    // Nothing sold: a scale of a few display units rather than of fractions of one.
    const double top = reports::niceMax(std::max(greatest * 1.1, 4.0 * double(currency.multiplier)));

    auto* area = new QAreaSeries;
    // Both edges are children of the area, so they are deleted along with it at the next redraw.
    auto* upper = new QLineSeries(area);
    auto* lower = new QLineSeries(area);
    auto* line = new QLineSeries;
    auto* dots = new QScatterSeries;
    // The x value is the day's index; the bottom labels and the tooltip lookup rely on that.
    for (int i = 0; i < n; ++i) {
        upper->append(i, sales_[i].second);
        lower->append(i, 0);
        line->append(i, sales_[i].second);
        dots->append(i, sales_[i].second);
    }
    area->setUpperSeries(upper);
    area->setLowerSeries(lower);
    QLinearGradient fade(0, 0, 0, 1);
    // In this mode the coordinates run from 0 to 1 over the area's own shape, so the fade fits
    // whatever height the chart has.
    fade.setCoordinateMode(QGradient::ObjectBoundingMode);
    fade.setColorAt(0, theme::withOpacity(kLineBlue, 0.3));
    fade.setColorAt(1, theme::withOpacity(kLineBlue, 0.0));
    area->setBrush(fade);
    area->setPen(Qt::NoPen);
    QPen pen(kLineBlue, 3);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    line->setPen(pen);
    dots->setMarkerSize(8);
    dots->setColor(kLineBlue);
    dots->setBorderColor(Qt::white);
    // The signal gives the point in series coordinates, so rounding its x gives back the index
    // into sales_.
    connect(dots, &QScatterSeries::hovered, this, [this](const QPointF& point, bool state) {
        if (state)
            QToolTip::showText(QCursor::pos(), tooltipFor(static_cast<int>(std::lround(point.x()))), this);
        else
            QToolTip::hideText();
    });
    chart->addSeries(area);
    chart->addSeries(line);
    chart->addSeries(dots);

    QCategoryAxis* axisY = valueAxis(top, top / 4, currency.multiplier, leftLabels_);
    // Seven days give a range of -0.3 to 6.3, which keeps the end dots off the edges. With one day
    // or none the range is -0.3 to 1.3, so it never shrinks to a sliver.
    QCategoryAxis* axisX = bottomAxis(-0.3, std::max(1, n - 1) + 0.3);
    axisX->setGridLineVisible(true);
    for (const QString& day : dayLabels(sales_)) {
        QString text = day;
        while (bottomLabels_.contains(text)) text += QChar(0x200B);
        // The number of labels so far is the next x position: the first day sits at 0, the second
        // at 1.
        axisX->append(text, bottomLabels_.size());
        bottomLabels_ << day;
    }
    chart->addAxis(axisX, Qt::AlignBottom);
    chart->addAxis(axisY, Qt::AlignLeft);
    // A series can be attached only to an axis that the chart already holds, so this comes after
    // both addAxis() calls.
    for (QAbstractSeries* s : chart->series()) {
        s->attachAxis(axisX);
        s->attachAxis(axisY);
    }
}

// ---- bar chart ----

double MonthlySalesBarChart::getMaxY(const QList<double>& values) {
    // max_element() on an empty list returns end(), which must not be dereferenced.
    const double greatest = values.isEmpty() ? 0.0 : *std::max_element(values.begin(), values.end());
    // ×11/10 rounded to micro units first, so that 600 tops at 660 and not 661.
    const double scaled = std::round(greatest * 11.0 / 10.0 * 1e6) / 1e6;
    return std::ceil(scaled);
}

// Weeks from 0 to 600 have a spread of 600 and a step of 120; weeks that are all 300 get 150.
double MonthlySalesBarChart::getInterval(const QList<double>& values) {
    if (values.isEmpty()) return 1;
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    const double spread = *high - *low;
    if (spread <= 0) return *high == 0 ? 1 : *high / 2;
    const double step = spread / 5;
    return step == 0 ? 1 : step;
}

MonthlySalesBarChart::MonthlySalesBarChart(const ::kelvora::app::Box* configs, QWidget* parent) : QChartView(new QChart, parent), configs_(configs) {
    setObjectName(QStringLiteral("monthlySalesBarChart"));
    frame(this);
    rebuild();
}

void MonthlySalesBarChart::setWeeks(const QList<double>& thisMonth, const QList<double>& lastMonth) {
    thisMonth_ = thisMonth;
    lastMonth_ = lastMonth;
    while (thisMonth_.size() < 4) thisMonth_ << 0;
    while (lastMonth_.size() < 4) lastMonth_ << 0;
    thisMonth_.resize(4);
    lastMonth_.resize(4);
    rebuild();
}

void MonthlySalesBarChart::rebuild() {
    QChart* chart = this->chart();
    const Redraw redraw(chart);
    const ReportCurrency currency = currencyOf(configs_);
    const QList<double> all = thisMonth_ + lastMonth_;
    maxY_ = getMaxY(all);
    interval_ = getInterval(all);
    // With nothing sold the scale tops at 0: one "0" label over a range of one display unit.
    const double top = maxY_ > 0 ? maxY_ : double(currency.multiplier);
    double step = maxY_ > 0 ? interval_ : top * 2;
    // Weeks of nearly equal value give a tiny step: with 995 and 1000 the step is 1 and the top
    // 1100, which would mean 1101 labels. The step becomes 1100 / 60, about 18.3.
    if (top / step > kMostValueLabels) step = top / kMostValueLabels;

    auto* current = new QBarSet(QStringLiteral("This Month"));
    auto* previous = new QBarSet(QStringLiteral("Last Month"));
    for (int i = 0; i < 4; ++i) {
        *current << thisMonth_[i];
        *previous << lastMonth_[i];
    }
    current->setColor(kBarBlue);
    current->setBorderColor(kBarBlue);
    previous->setColor(kBarGreen);
    previous->setBorderColor(kBarGreen);
    auto* bars = new QBarSeries;
    bars->append(current);
    bars->append(previous);
    bars->setBarWidth(0.32);
    // The currency is captured by value because the handler is called long after rebuild() has
    // returned.
    connect(bars, &QBarSeries::hovered, this, [this, currency](bool state, int index, QBarSet* set) {
        if (state)
            QToolTip::showText(QCursor::pos(), currency.withCode(set->at(index)), this);
        else
            QToolTip::hideText();
    });
    chart->addSeries(bars);

    bottomLabels_ = {QStringLiteral("Week 1"), QStringLiteral("Week 2"), QStringLiteral("Week 3"), QStringLiteral("Week 4")};
    auto* axisX = new QBarCategoryAxis;
    axisX->append(bottomLabels_);
    axisX->setLabelsFont(theme::appFont(12));
    axisX->setLabelsColor(kLabel);
    axisX->setGridLineVisible(false);
    axisX->setLineVisible(false);
    QCategoryAxis* axisY = valueAxis(top, step, currency.multiplier, leftLabels_);
    chart->addAxis(axisX, Qt::AlignBottom);
    chart->addAxis(axisY, Qt::AlignLeft);
    bars->attachAxis(axisX);
    bars->attachAxis(axisY);
}

}  // namespace kelvora::app
