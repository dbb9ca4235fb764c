/*
 * Builds the sales breakdown page from the controller's dashboard data: a painted bar chart of top
 * products above a grid with payment methods, top categories and sales by staff. buildContent
 * hands each part of the data to a free function or to TopProductsChart, and a part with nothing
 * to show gives a short text instead. The chart fixes its scale once but works out its geometry at
 * each paint, so it follows the width. The readers at the end find widgets by type or object name,
 * so the names set while building must stay the same as those looked up.
 */
#include "screens/reports/sales_breakdown_tab.h"

#include <QChart>
#include <QChartView>
#include <QGraphicsLayout>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPieSeries>
#include <QPieSlice>
#include <QProgressBar>
#include <QVBoxLayout>
#include <algorithm>

#include "components/widgets/currency.h"
#include "screens/reports/report_frame.h"
#include "screens/reports/report_numbers.h"
#include "screens/reports/sales_dashboard_controller.h"
#include "services/main_db.h"
#include "theme/theme.h"
#include "utils/price.h"

namespace kelvora::app {

namespace {

// The left strip holds the amount labels. The bottom one holds names and quantities: a gap of 4 px
// and two text lines of 16 px take 36 of the 40.
constexpr int kAxisLeft = 40, kAxisBottom = 40, kChartHeight = 260;
const QString kNoSales = QStringLiteral("No sales in this period");


// The colour is set as a style sheet, so a caller that gives the label its own sheet has to repeat
// the colour, as staffRows does for the badge.
QLabel* textLabel(const QString& text, int size, int weight, const QString& colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(theme::appFont(size, weight));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(colour));
    return label;
}

// Amounts shown through Currency need no multiplier here; texts put together by hand pass it to
// displayAmount.
Currency* amountView(qint64 amount, const Box* configs, QWidget* parent) {
    auto* view = new Currency(configs, parent);
    view->setAmount(amount);
    view->setFontSize(13);
    return view;
}

// Buckets at or below 0 are dropped first, since a ring can't show them. The index in the kept
// list picks the colour in both ring and legend, so the two match. With card 300, voucher 0 and
// cash 100, the total is 400 and cash gets colour 1, not 2.
QWidget* paymentDonut(const QList<DashboardBucket>& all, const Box* configs) {
    QList<DashboardBucket> kept;
    qint64 total = 0;
    for (const DashboardBucket& b : all) {
        if (b.amount > 0) {
            kept << b;
            total += b.amount;
        }
    }
    // Past this point the total is above 0, so the shares in the legend have something to be
    // measured against.
    if (kept.isEmpty()) return report_states::emptyText(kNoSales);
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    auto* series = new QPieSeries;
    // Sections 18 px thick around a hole of radius 34 in the 110 px box.
    series->setPieSize(104.0 / 110.0);
    // Both sizes are fractions of the plot area: (104 - 68) / 2 gives the 18 px, as long as the
    // margins set to 0 below let the plot fill the box.
    series->setHoleSize(68.0 / 110.0);
    series->setPieStartAngle(0);
    series->setPieEndAngle(360);
    for (int i = 0; i < kept.size(); ++i) {
        QPieSlice* slice = series->append(kept[i].label, static_cast<qreal>(kept[i].amount));
        slice->setBrush(reports::paymentColour(i));
        // The white outline shows as a thin gap between neighbouring slices.
        slice->setPen(QPen(Qt::white, 2));
        slice->setLabelVisible(false);
    }
    auto* chart = new QChart;
    chart->addSeries(series);
    chart->legend()->hide();
    chart->setBackgroundVisible(false);
    chart->setMargins(QMargins(0, 0, 0, 0));
    chart->layout()->setContentsMargins(0, 0, 0, 0);
    // The view takes ownership of the chart, which already owns the series.
    auto* ring = new QChartView(chart);
    ring->setObjectName(QStringLiteral("paymentRing"));
    ring->setRenderHint(QPainter::Antialiasing);
    ring->setFixedSize(110, 110);
    ring->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    row->addWidget(ring, 0, Qt::AlignTop);
    auto* legend = new QVBoxLayout;
    legend->setSpacing(6);
    for (int i = 0; i < kept.size(); ++i) {
        auto* line = new QWidget(box);
        line->setObjectName(QStringLiteral("paymentLegendRow"));
        auto* h = new QHBoxLayout(line);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(8);
        auto* dot = new QLabel(line);
        dot->setFixedSize(10, 10);
        dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 5px;").arg(reports::paymentColour(i).name()));
        h->addWidget(dot);
        auto* name = textLabel(kept[i].label, 13, QFont::DemiBold, QStringLiteral("#1A1C1B"), line);
        name->setObjectName(QStringLiteral("legendLabel"));
        name->setMinimumWidth(40);
        h->addWidget(name, 1);
        auto* share = textLabel(QString::number(reports::percentShare(kept[i].amount, total)) + QLatin1Char('%'), 12,
                                QFont::Normal, QStringLiteral("#757575"), line);
        share->setObjectName(QStringLiteral("legendShare"));
        h->addWidget(share);
        auto* amount = amountView(kept[i].amount, configs, line);
        amount->setObjectName(QStringLiteral("legendAmount"));
        h->addWidget(amount);
        // paymentLegend reads the colour from here; the dot carries it only inside its style sheet
        // text.
        line->setProperty("colour", reports::paymentColour(i));
        legend->addWidget(line);
    }
    legend->addStretch(1);
    row->addLayout(legend, 1);
    return box;
}

// Bars are measured against the greatest category and not the sum, so the top one is full. Amounts
// of 800 and 200 give fills of 1.0 and 0.25, or bar values of 1000 and 250.
QWidget* categoryRows(const QList<DashboardBucket>& categories, const Box* configs) {
    if (categories.isEmpty()) return report_states::emptyText(kNoSales);
    qint64 greatest = 0;
    for (const DashboardBucket& b : categories) greatest = std::max(greatest, b.amount);
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (const DashboardBucket& b : categories) {
        auto* line = new QWidget(box);
        line->setFixedHeight(32);
        auto* h = new QHBoxLayout(line);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(8);
        auto* name = textLabel(b.label, 13, QFont::DemiBold, QStringLiteral("#1A1C1B"), line);
        name->setMinimumWidth(20);
        h->addWidget(name, 3);
        auto* bar = new QProgressBar(line);
        bar->setObjectName(QStringLiteral("categoryBar"));
        bar->setTextVisible(false);
        bar->setFixedHeight(10);
        // A thousand steps instead of the default hundred let bars differ by less than one
        // percent.
        bar->setRange(0, 1000);
        // If no amount is above 0, greatest stays 0 and the test avoids a division by zero. The
        // clamp turns a negative amount into an empty bar.
        const double fill = greatest > 0 ? std::clamp(static_cast<double>(b.amount) / static_cast<double>(greatest), 0.0, 1.0) : 0.0;
        bar->setValue(static_cast<int>(std::lround(fill * 1000)));
        // categoryFills reads this unrounded value, since the bar's own one is rounded to
        // thousandths.
        bar->setProperty("fill", fill);
        bar->setStyleSheet(QStringLiteral("QProgressBar { background: #EEF1EF; border: none; border-radius: 5px; }"
                                          "QProgressBar::chunk { background: #0D6646; border-radius: 5px; }"));
        h->addWidget(bar, 5);
        auto* amount = amountView(b.amount, configs, line);
        // Fixed widths here and for the quantity leave the same space in each row for the name and
        // the bar, which share it 3 to 5, so the bars line up.
        amount->setFixedWidth(84);
        h->addWidget(amount, 0, Qt::AlignRight | Qt::AlignVCenter);
        auto* quantity = textLabel(QString::number(b.quantity) + QStringLiteral(" sold"), 12, QFont::Normal,
                                   QStringLiteral("#757575"), line);
        quantity->setFixedWidth(64);
        quantity->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        h->addWidget(quantity);
        column->addWidget(line);
    }
    column->addStretch(1);
    return box;
}

// Net sales go through a Currency view, which takes the configs, while the discount and refund
// texts need the multiplier, so both are passed in.
QWidget* staffRows(const QList<DashboardStaff>& staff, const Box* configs, qint64 multiplier) {
    if (staff.isEmpty()) return report_states::emptyText(kNoSales);
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    for (const DashboardStaff& s : staff) {
        auto* line = new QWidget(box);
        auto* h = new QHBoxLayout(line);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(10);
        // An empty name gives "?", so the badge is never blank for want of a first letter.
        const QString initial = s.name.isEmpty() ? QStringLiteral("?") : s.name.left(1).toUpper();
        auto* badge = textLabel(initial, 14, QFont::Bold, QStringLiteral("#0D6646"), line);
        badge->setObjectName(QStringLiteral("staffBadge"));
        badge->setFixedSize(34, 34);
        badge->setAlignment(Qt::AlignCenter);
        // This replaces the sheet from textLabel, so the colour is named again. A radius of 17 on
        // a square of 34 px makes a circle.
        badge->setStyleSheet(QStringLiteral("color: #0D6646; background: rgba(13,102,70,0.12); border-radius: 17px;"));
        h->addWidget(badge);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        texts->addWidget(textLabel(s.name, 13, QFont::DemiBold, QStringLiteral("#1A1C1B"), line));
        QStringList parts{QString::number(s.orders) + QStringLiteral(" orders")};
        // Discounts and refunds join the order count only when above 0, so a row without either
        // reads just "12 orders" and has no separator.
        if (s.discounts > 0) parts << displayAmount(s.discounts, multiplier) + QStringLiteral(" off");
        if (s.refunds > 0) parts << displayAmount(s.refunds, multiplier) + QStringLiteral(" refunded");
        auto* detail = textLabel(parts.join(QStringLiteral(" \u00B7 ")), 12, QFont::Normal, QStringLiteral("#757575"), line);
        detail->setObjectName(QStringLiteral("staffDetail"));
        texts->addWidget(detail);
        h->addLayout(texts, 1);
        h->addWidget(amountView(s.netSales, configs, line), 0, Qt::AlignRight | Qt::AlignVCenter);
        column->addWidget(line);
    }
    column->addStretch(1);
    return box;
}

// Each limit belongs to the wider layout: 1000 gives three columns and 999 two, 640 gives two and
// 639 one.
int breakdownColumns(int width) { return width >= 1000 ? 3 : width >= 640 ? 2 : 1; }

}  // namespace

TopProductsChart::TopProductsChart(QList<DashboardBucket> products, qint64 multiplier, QWidget* parent)
    : QWidget(parent), products_(std::move(products)), multiplier_(multiplier) {
    setObjectName(QStringLiteral("topProductsChart"));
    setFixedHeight(kChartHeight);
    // The parameter has been moved from, so the loop reads the member products_.
    qint64 greatest = 0;
    for (const DashboardBucket& b : products_) greatest = std::max(greatest, b.amount);
    // The factor 1.2 leaves room above the tallest bar: a greatest amount of 500 asks for 600
    // before niceMax adjusts it. barRect divides by maxY_, so it must not be 0.
    maxY_ = reports::niceMax(static_cast<double>(greatest) * 1.2);
}

double TopProductsChart::barWidth() const { return reports::topProductBarWidth(width(), static_cast<int>(products_.size())); }

// The strong colour goes by position and not by amount: the first product in the list gets it, and
// the others a paler shade.
QColor TopProductsChart::barColour(int index) const {
    return index == 0 ? theme::kBrand : theme::withOpacity(theme::kBrand, 0.55);
}

// The index must lie within products_. Each product gets an equal slot with its bar in the middle.
// At a width of 448 with four products a slot is (448 - 48) / 4 = 100, so the centres lie at 90,
// 190, 290 and 390.
QRectF TopProductsChart::barRect(int index) const {
    // The 48 is the axis strip of 40 px plus 8 px left free at the right, where the grid lines
    // also end. Counting at least one product avoids a division by zero.
    const double slot = (width() - 48.0) / std::max<qsizetype>(1, products_.size());
    const double plotTop = 18, plotBottom = height() - kAxisBottom;
    const double centre = kAxisLeft + slot * (index + 0.5);
    // At the fixed height of 260 the plot runs from 18 to 220, so an amount at half of maxY_ gives
    // a bar of 101 px. A negative amount gives height 0.
    const double h = std::max(0.0, static_cast<double>(products_[index].amount)) / maxY_ * (plotBottom - plotTop);
    const double w = barWidth();
    return {centre - w / 2, plotBottom - h, w, h};
}

// Grid lines and axis labels are drawn before the bars, so the bars cover the lines.
void TopProductsChart::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double plotTop = 18, plotBottom = height() - kAxisBottom;
    const QFont small = theme::appFont(10);
    p.setFont(small);
    // Five lines at quarters of the scale, from the bottom up: y is 220, 169.5, 119, 68.5 and 18.
    for (int q = 0; q <= 4; ++q) {
        const double y = plotBottom - (plotBottom - plotTop) * q / 4;
        p.setPen(QPen(QColor(0xEE, 0xEE, 0xEE), 1));
        p.drawLine(QPointF(kAxisLeft, y), QPointF(width() - 8, y));
        p.setPen(QColor(0x75, 0x75, 0x75));
        p.drawText(QRectF(0, y - 8, kAxisLeft - 6, 16), Qt::AlignRight | Qt::AlignVCenter,
                   reports::compactAmount(std::llround(maxY_ * q / 4), multiplier_));
    }
    // Must stay equal to the slot in barRect, or the texts would get more or less room than their
    // bars have.
    const double slot = (width() - 48.0) / std::max<qsizetype>(1, products_.size());
    const QFont valueFont = theme::appFont(10, QFont::Bold), labelFont = theme::appFont(11, QFont::DemiBold);
    for (int i = 0; i < products_.size(); ++i) {
        const QRectF bar = barRect(i);
        QPainterPath path;
        // The radius shrinks with the bar: one that is 2 px high gets a radius of 2, since with 6
        // the curves would start below the base line.
        const double r = std::min({6.0, bar.width() / 2, bar.height()});
        path.moveTo(bar.bottomLeft());
        path.lineTo(bar.left(), bar.top() + r);
        // The rectangle's corner serves as the control point, which rounds the edge; the bottom
        // corners stay square on the base line.
        path.quadTo(bar.topLeft(), QPointF(bar.left() + r, bar.top()));
        path.lineTo(bar.right() - r, bar.top());
        path.quadTo(bar.topRight(), QPointF(bar.right(), bar.top() + r));
        path.lineTo(bar.bottomRight());
        path.closeSubpath();
        p.fillPath(path, barColour(i));
        p.setFont(valueFont);
        p.setPen(QColor(0x1A, 0x1C, 0x1B));
        // The text box is 14 px high and ends 2 px above the bar. Even a bar of full height, with
        // its top at 18, leaves it inside the widget.
        p.drawText(QRectF(bar.center().x() - slot / 2, bar.top() - 16, slot, 14), Qt::AlignCenter,
                   reports::compactAmount(products_[i].amount, multiplier_));
        // The label is 8 px narrower than its slot, so neighbours keep a gap, and a name that
        // doesn't fit is cut with an ellipsis.
        const QRectF labelBox(bar.center().x() - (slot - 8) / 2, plotBottom + 4, slot - 8, 16);
        p.setFont(labelFont);
        p.drawText(labelBox, Qt::AlignCenter, QFontMetrics(labelFont).elidedText(products_[i].label, Qt::ElideRight, static_cast<int>(labelBox.width())));
        // The painter keeps its font and pen from one text to the next, so the smaller grey style
        // is set again for each bar.
        p.setFont(small);
        p.setPen(QColor(0x75, 0x75, 0x75));
        p.drawText(labelBox.translated(0, 16), Qt::AlignCenter, QString::number(products_[i].quantity) + QStringLiteral(" sold"));
    }
}

SalesBreakdownTab::SalesBreakdownTab(SalesDashboardController& controller, const Box* configs, QWidget* parent)
    : DashboardTabFrame(controller, configs, parent) {
    setObjectName(QStringLiteral("salesBreakdownTab"));
}

// The state becomes a plain int for LoadStatus, and the load's address is passed without
// ownership.
DashboardTabFrame::LoadStatus SalesBreakdownTab::currentLoad() {
    const auto load = controller_.dashboard();
    return {load.get(), static_cast<int>(load->state), load->error};
}

// The load must already have a value when this is called, because it is read without a check.
QWidget* SalesBreakdownTab::buildContent() {
    // Copied, so the parts below don't depend on the load staying alive while they are built.
    const SalesDashboard dashboard = *controller_.dashboard()->value;
    const qint64 multiplier = MainDB::priceMultiplierOf(configs_);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    // The cast gives both branches the type QWidget*, as the conditional operator finds no common
    // type for two unrelated widget classes.
    QWidget* products = dashboard.topProducts.isEmpty() ? static_cast<QWidget*>(report_states::emptyText(kNoSales))
                                                        : new TopProductsChart(dashboard.topProducts, multiplier);
    column->addWidget(new ReportPanel(QStringLiteral("Top products"), {}, products, content));
    // The grid gets breakdownColumns as a function and not a fixed count, so the number of columns
    // can depend on the width.
    auto* grid = new ResponsiveGrid(breakdownColumns, 16, content);
    grid->addCell(new ReportPanel(QStringLiteral("Payment methods"), {}, paymentDonut(dashboard.byPayment, configs_)));
    grid->addCell(new ReportPanel(QStringLiteral("Top categories"), {}, categoryRows(dashboard.topCategories, configs_)));
    grid->addCell(new ReportPanel(QStringLiteral("Sales by staff"), {}, staffRows(dashboard.byStaff, configs_, multiplier)));
    column->addWidget(grid);
    return content;
}

// Null without a body, and also when there were no products and the panel holds the short text
// instead.
TopProductsChart* SalesBreakdownTab::topProducts() const { return body() ? body()->findChild<TopProductsChart*>() : nullptr; }

QList<PaymentLegendRow> SalesBreakdownTab::paymentLegend() const {
    QList<PaymentLegendRow> out;
    if (!body()) return out;
    // The children are used without a null check, so each widget with this name must contain all
    // three named ones, as paymentDonut builds them.
    for (QWidget* row : body()->findChildren<QWidget*>(QStringLiteral("paymentLegendRow"))) {
        out << PaymentLegendRow{row->findChild<QLabel*>(QStringLiteral("legendLabel"))->text(),
                                row->findChild<QLabel*>(QStringLiteral("legendShare"))->text(),
                                row->findChild<Currency*>(QStringLiteral("legendAmount"))->amountText(),
                                row->property("colour").value<QColor>()};
    }
    return out;
}

// Answers the letters as shown, "?" for a staff member without a name; without a body the list is
// empty.
QStringList SalesBreakdownTab::staffBadges() const {
    QStringList out;
    if (body())
        for (QLabel* l : body()->findChildren<QLabel*>(QStringLiteral("staffBadge"))) out << l->text();
    return out;
}

// Each entry is the whole line as shown, with the order count and its optional parts already
// joined.
QStringList SalesBreakdownTab::staffDetails() const {
    QStringList out;
    if (body())
        for (QLabel* l : body()->findChildren<QLabel*>(QStringLiteral("staffDetail"))) out << l->text();
    return out;
}

// Takes the stored property and not the bar's value, so a category with 100 against a greatest of
// 300 answers a full-precision third and not 0.333.
QList<double> SalesBreakdownTab::categoryFills() const {
    QList<double> out;
    if (body())
        for (QProgressBar* b : body()->findChildren<QProgressBar*>(QStringLiteral("categoryBar"))) out << b->property("fill").toDouble();
    return out;
}

// An empty list can mean two things: there is no body, or no label in it has this name.
QStringList SalesBreakdownTab::emptyTexts() const {
    QStringList out;
    if (body())
        for (QLabel* l : body()->findChildren<QLabel*>(QStringLiteral("reportEmpty"))) out << l->text();
    return out;
}

}  // namespace kelvora::app
