/*
 * Turns a loaded sales dashboard into a grid of key-number cards and a chart that answers to the
 * mouse. The base class calls currentLoad() to learn how the load stands and buildContent() once
 * there is a value to show. The cards and the chart panel carry object names and dynamic
 * properties, which cards(), chartPanel() and emptyChartText() read back from the live widgets, so
 * the strings on both sides must stay equal. SalesChart builds its series and axes once in its
 * constructor; afterwards the mouse handlers change only hovered_, which drawForeground() reads to
 * paint the marker.
 */
#include "screens/reports/dashboard_overview_tab.h"

#include <QAreaSeries>
#include <QCategoryAxis>
#include <QChart>
#include <QEasingCurve>
#include <QFrame>
#include <QLabel>
#include <QLineSeries>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QVBoxLayout>
#include <cmath>

#include "components/widgets/currency.h"
#include "screens/reports/report_frame.h"
#include "screens/reports/report_numbers.h"
#include "screens/reports/sales_dashboard_controller.h"
#include "services/main_db.h"
#include "theme/theme.h"
#include "utils/price.h"

namespace kelvora::app {

namespace {

// Pins month, weekday and AM/PM names to US English, whatever the system locale is.
QLocale usLocale() { return QLocale(QLocale::English, QLocale::UnitedStates); }

QString currencyOf(const Box* configs) { return configs ? MainDB(*configs).currency() : QStringLiteral("AED"); }

// `figure` is a pointer to member, so one row reads its number from both the current and the
// previous summary. `money` picks the Currency widget over a plain count; the other two flags go
// to kpiChange().
struct KpiSpec {
    const char* label;
    qint64 DashboardSummary::*figure;
    bool money, riseIsGood, neutral;
};

// Cells are added to the grid in this order. A rise counts as bad for discounts and refunds, and
// tax is the neutral row.
constexpr KpiSpec kKpis[] = {
    {"Net sales", &DashboardSummary::netSales, true, true, false},
    {"Orders", &DashboardSummary::orders, false, true, false},
    {"Average sale", &DashboardSummary::averageSale, true, true, false},
    {"Discounts", &DashboardSummary::discounts, true, false, false},
    {"Refunds", &DashboardSummary::refunds, true, false, false},
    {"Tax", &DashboardSummary::tax, true, true, true},
};

QWidget* kpiCard(const KpiSpec& spec, qint64 current, qint64 previous, const Box* configs) {
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("kpiCard"));
    // The id selector keeps the border and background on the card itself; a rule without a
    // selector would also reach the child labels.
    card->setStyleSheet(QStringLiteral("#kpiCard { background: white; border: 1px solid #E6E8E6; border-radius: 14px; }"));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(6);
    auto* label = new QLabel(QString::fromUtf8(spec.label), card);
    label->setObjectName(QStringLiteral("kpiLabel"));
    label->setFont(theme::appFont(13, QFont::DemiBold));
    label->setStyleSheet(QStringLiteral("color: #616161;"));
    column->addWidget(label);
    QString valueText;
    if (spec.money) {
        auto* amount = new Currency(configs, card);
        amount->setFontSize(22);
        amount->setSignSize(18);
        amount->setFontWeight(QFont::Bold);
        amount->setAmount(current);
        valueText = amount->amountText();
        column->addWidget(amount);
    } else {
        auto* value = new QLabel(QString::number(current), card);
        value->setFont(theme::appFont(22, QFont::Bold));
        value->setStyleSheet(QStringLiteral("color: #1A1C1B;"));
        valueText = value->text();
        column->addWidget(value);
    }
    // Both branches leave their shown text here, so cards() can read the value without knowing
    // which widget displays it.
    card->setProperty("valueText", valueText);
    // No change line is added when kpiChange() returns nothing, so readers of the card must allow
    // for its absence.
    if (const auto change = reports::kpiChange(current, previous, spec.riseIsGood, spec.neutral)) {
        auto* line = new QLabel(change->text, card);
        line->setObjectName(QStringLiteral("kpiChange"));
        line->setFont(theme::appFont(12, QFont::DemiBold));
        line->setStyleSheet(QStringLiteral("color: %1;").arg(change->colour.name()));
        // Kept beside the style sheet so that cards() gets a QColor back without parsing CSS.
        line->setProperty("colour", change->colour);
        column->addWidget(line);
    }
    column->addStretch(1);
    return card;
}

// Each count divides the six cards evenly, so no row is left part filled: one row from 1100 px,
// two rows from 640 px, three rows below that.
int kpiColumns(int width) { return width >= 1100 ? 6 : width >= 640 ? 3 : 2; }

}  // namespace

SalesChart::SalesChart(const SalesDashboard& dashboard, qint64 multiplier, QString currency, QWidget* parent)
    : QChartView(new QChart, parent), points_(dashboard.series), hourly_(dashboard.hourly), multiplier_(multiplier),
      currency_(std::move(currency)) {
    setObjectName(QStringLiteral("salesChart"));
    setRenderHint(QPainter::Antialiasing);
    setMouseTracking(true);
    setFixedHeight(240);
    setStyleSheet(QStringLiteral("background: transparent;"));
    // Built on the view's own chart: a chart set later would orphan the first one.
    QChart* chart = this->chart();
    chart->legend()->hide();
    chart->setBackgroundVisible(false);
    chart->setMargins(QMargins(0, 4, 8, 0));
    chart->setBackgroundRoundness(0);
    chart->setAnimationOptions(QChart::SeriesAnimations);
    chart->setAnimationDuration(150);
    chart->setAnimationEasingCurve(QEasingCurve::Linear);

    qint64 greatest = 0;
    QList<QPointF> raw;
    for (int i = 0; i < points_.size(); ++i) {
        greatest = std::max(greatest, points_[i].netSales);
        // x is the point's index, not its time. The points are therefore evenly spaced, and a
        // mouse position maps straight back to an entry of points_.
        raw << QPointF(i, static_cast<double>(points_[i].netSales));
    }
    // The bound is sought a tenth above the highest point, so the line keeps clear of the top
    // edge: a peak of 2000 asks niceMax() for 2200.
    maxY_ = reports::niceMax(static_cast<double>(greatest) * 1.1);
    const QList<QPointF> curve = reports::monotoneCurve(raw);

    // The area does not own its edges: they live as its children.
    auto* area = new QAreaSeries;
    auto* upper = new QLineSeries(area);
    auto* lower = new QLineSeries(area);
    // The lower edge repeats the curve's x values at zero, so the fill reaches down to the axis
    // along its whole length.
    for (const QPointF& p : curve) {
        upper->append(p);
        lower->append(p.x(), 0);
    }
    area->setUpperSeries(upper);
    area->setLowerSeries(lower);
    QLinearGradient fade(0, 0, 0, 1);
    // Gradient coordinates run from 0 to 1 across the filled shape, so the fade spans it from top
    // to bottom at any size.
    fade.setCoordinateMode(QGradient::ObjectBoundingMode);
    fade.setColorAt(0, theme::withOpacity(theme::kBrand, 0.18));
    fade.setColorAt(1, theme::withOpacity(theme::kBrand, 0.0));
    area->setBrush(fade);
    area->setPen(Qt::NoPen);
    chart->addSeries(area);
    auto* line = new QLineSeries;
    line->append(curve);
    QPen pen(theme::kBrand, 2.5);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    line->setPen(pen);
    // The line must be added last: mouseMoveEvent() and drawForeground() take series().last() as
    // the line when they map positions.
    chart->addSeries(line);

    const QColor grid(0xEE, 0xEE, 0xEE);
    auto* axisY = new QCategoryAxis;
    axisY->setRange(0, maxY_);
    axisY->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    axisY->setLabelsFont(theme::appFont(10));
    axisY->setLabelsColor(QColor(0x75, 0x75, 0x75));
    axisY->setGridLineColor(grid);
    axisY->setLineVisible(false);
    axisY->setTruncateLabels(false);
    // Five labels from zero to the bound: a maxY_ of 2000 puts them at 0, 500, 1000, 1500 and
    // 2000. When two compact to the same text, the later one gains a zero-width space, so
    // leftLabels() can return strings that look alike but differ.
    for (int q = 0; q <= 4; ++q) {
        QString text = reports::compactAmount(std::llround(maxY_ * q / 4), multiplier_);
        while (leftLabels_.contains(text)) text += QChar(0x200B);  // the axis keys its labels by text
        leftLabels_ << text;
        axisY->append(text, maxY_ * q / 4);
    }
    auto* axisX = new QCategoryAxis;
    const int n = static_cast<int>(points_.size());
    // A single point would give the range 0 to 0, which has no width, so the end is at least 1.
    // With 24 points it is 23.
    axisX->setRange(0, std::max(1, n - 1));
    axisX->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    axisX->setLabelsFont(theme::appFont(10));
    axisX->setLabelsColor(QColor(0x75, 0x75, 0x75));
    axisX->setGridLineVisible(false);
    axisX->setLineVisible(false);
    axisX->setTruncateLabels(false);
    const int step = reports::bottomLabelStep(hourly_, n);
    const QLocale locale = usLocale();
    // With 10 points and a step of 3 the labels fall on 0, 3, 6 and 9. The step must be positive
    // or the loop would not end.
    for (int i = 0; i < n; i += step) {
        QString text = locale.toString(points_[i].start, hourly_ ? QStringLiteral("h AP") : QStringLiteral("d MMM"));
        while (bottomLabels_.contains(text)) text += QChar(0x200B);
        bottomLabels_ << text;
        axisX->append(text, i);
    }
    chart->addAxis(axisX, Qt::AlignBottom);
    chart->addAxis(axisY, Qt::AlignLeft);
    // A series can be attached only to an axis already added to the same chart, so this comes
    // after both addAxis() calls. Sharing one pair of axes keeps the area and the line on the same
    // scale.
    for (QAbstractSeries* s : {static_cast<QAbstractSeries*>(area), static_cast<QAbstractSeries*>(line)}) {
        s->attachAxis(axisX);
        s->attachAxis(axisY);
    }
}

// Returns two lines split by a newline, which mouseMoveEvent() relies on to style them apart. An
// hourly point at 15:00 starts with "3 PM"; an index out of range gives an empty string.
QString SalesChart::tooltipFor(int index) const {
    if (index < 0 || index >= points_.size()) return {};
    const DashboardPoint& p = points_[index];
    return usLocale().toString(p.start, hourly_ ? QStringLiteral("h AP") : QStringLiteral("ddd, d MMM")) + QLatin1Char('\n') +
           displayAmount(p.netSales, multiplier_) + QLatin1Char(' ') + currency_ + QStringLiteral(" \u00B7 ") +
           QString::number(p.orders) + QStringLiteral(" orders");
}

void SalesChart::mouseMoveEvent(QMouseEvent* event) {
    QChartView::mouseMoveEvent(event);
    int found = -1;
    if (!points_.isEmpty() && chart()->series().size() > 1) {
        QAbstractSeries* line = chart()->series().last();
        const QPointF value = chart()->mapToValue(event->position(), line);
        // Rounds to the closest index and holds it inside the list: 3.6 becomes 4, and a pointer
        // left of the plot gives 0.
        const int nearest = std::clamp(static_cast<int>(std::lround(value.x())), 0, static_cast<int>(points_.size()) - 1);
        const QPointF at = chart()->mapToPosition(QPointF(nearest, static_cast<double>(points_[nearest].netSales)), line);
        // Only the horizontal distance counts, so a point is found at any height within 10 pixels
        // of its x. Between widely spaced points nothing is hovered.
        if (std::fabs(at.x() - event->position().x()) <= 10) found = nearest;
    }
    // Repaints only when the hovered point changes, not on each mouse move.
    if (found != hovered_) {
        hovered_ = found;
        viewport()->update();
    }
    if (found >= 0) {
        const QStringList lines = tooltipFor(found).split(QLatin1Char('\n'));
        // The tip is rich text, so both parts are escaped before they enter the markup. Passing
        // them in one arg() call also keeps a "%2" inside the first from being replaced.
        QToolTip::showText(event->globalPosition().toPoint(),
                           QStringLiteral("<div style='color:#E0E0E0'>%1</div><b style='color:white'>%2</b>")
                               .arg(lines.value(0).toHtmlEscaped(), lines.value(1).toHtmlEscaped()),
                           this);
    } else {
        QToolTip::hideText();
    }
}

void SalesChart::leaveEvent(QEvent* event) {
    QChartView::leaveEvent(event);
    // No further move event arrives to clear the marker once the pointer is outside, so it is
    // reset here.
    hovered_ = -1;
    viewport()->update();
}

void SalesChart::drawForeground(QPainter* painter, const QRectF& rect) {
    QChartView::drawForeground(painter, rect);
    if (hovered_ < 0 || chart()->series().isEmpty()) return;
    QAbstractSeries* line = chart()->series().last();
    // The position is worked out at each paint, so the marker stays on its point after a resize.
    // It uses the point's own value, and hovered_ is a valid index because mouseMoveEvent() clamps
    // it.
    const QPointF at = chart()->mapToPosition(QPointF(hovered_, static_cast<double>(points_[hovered_].netSales)), line);
    const QRectF plot = chart()->plotArea();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(theme::withOpacity(theme::kBrand, 0.5), 1));
    painter->drawLine(QPointF(at.x(), plot.top()), QPointF(at.x(), plot.bottom()));
    painter->setPen(QPen(theme::kBrand, 2));
    painter->setBrush(Qt::white);
    painter->drawEllipse(at, 4, 4);
    painter->restore();
}

DashboardOverviewTab::DashboardOverviewTab(SalesDashboardController& controller, const Box* configs, QWidget* parent)
    : DashboardTabFrame(controller, configs, parent) {
    setObjectName(QStringLiteral("dashboardOverviewTab"));
}

// The load's address serves as its identity, which lets rebuild() notice a new load even when its
// state equals the old one's.
DashboardTabFrame::LoadStatus DashboardOverviewTab::currentLoad() {
    const auto load = controller_.dashboard();
    return {load.get(), static_cast<int>(load->state), load->error};
}

// Needs a load that holds a value, since it is dereferenced unchecked; rebuild() comes here only
// when the state is neither 0 nor 2.
QWidget* DashboardOverviewTab::buildContent() {
    const SalesDashboard dashboard = *controller_.dashboard()->value;
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    auto* cards = new ResponsiveGrid(kpiColumns, 12, content);
    cards->setObjectName(QStringLiteral("kpiGrid"));
    for (const KpiSpec& spec : kKpis) cards->addCell(kpiCard(spec, dashboard.current.*spec.figure, dashboard.previous.*spec.figure, configs_));
    column->addWidget(cards);

    const qint64 multiplier = MainDB::priceMultiplierOf(configs_);
    bool anySales = false;
    // Tests each point instead of the total, because a sale of 100 and a refund of 100 on
    // different days would cancel out. A negative point counts as sales too.
    for (const DashboardPoint& p : dashboard.series) anySales = anySales || p.netSales != 0;
    QWidget* body = anySales ? static_cast<QWidget*>(new SalesChart(dashboard, multiplier, currencyOf(configs_)))
                             : report_states::emptyText(QStringLiteral("No sales in this period"));
    // Matches the chart's fixed height, so the panel keeps its size when a period without sales is
    // chosen.
    if (!anySales) body->setMinimumHeight(240);
    auto* panel = new ReportPanel(dashboard.hourly ? QStringLiteral("Sales by hour") : QStringLiteral("Sales by day"),
                                  reports::chartSummary(dashboard, multiplier).value_or(QString()), body, content);
    panel->setObjectName(QStringLiteral("reportPanel"));
    // chartPanel() finds the panel by this property, as the object name alone does not say which
    // report it holds.
    panel->setProperty("role", QStringLiteral("salesChartPanel"));
    column->addWidget(panel);
    return content;
}

// Reads the cards from the widgets on screen, so the list is empty while the body holds no cards,
// as during loading.
QList<KpiCardView> DashboardOverviewTab::cards() const {
    QList<KpiCardView> out;
    if (!body()) return out;
    for (QFrame* card : body()->findChildren<QFrame*>(QStringLiteral("kpiCard"))) {
        KpiCardView view;
        // Used without a null test because kpiCard() gives every card this label; the change line
        // below is optional and is tested.
        view.label = card->findChild<QLabel*>(QStringLiteral("kpiLabel"))->text();
        view.value = card->property("valueText").toString();
        if (auto* change = card->findChild<QLabel*>(QStringLiteral("kpiChange"))) {
            view.change = change->text();
            view.changeColour = change->property("colour").value<QColor>();
        }
        out << view;
    }
    return out;
}

ReportPanel* DashboardOverviewTab::chartPanel() const {
    if (!body()) return nullptr;
    for (ReportPanel* panel : body()->findChildren<ReportPanel*>()) {
        if (panel->property("role").toString() == QLatin1String("salesChartPanel")) return panel;
    }
    return nullptr;
}

// Null also when the panel shows the empty text in place of a chart.
SalesChart* DashboardOverviewTab::chart() const { return body() ? body()->findChild<SalesChart*>() : nullptr; }

QString DashboardOverviewTab::emptyChartText() const {
    if (!chartPanel()) return {};
    auto* label = chartPanel()->findChild<QLabel*>(QStringLiteral("reportEmpty"));
    return label ? label->text() : QString();
}

}  // namespace kelvora::app
