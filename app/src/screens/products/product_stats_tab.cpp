/*
 * Shows the sales statistics of one product for a chosen period as figure cards, a trend chart, a
 * variant table and download buttons. A request passes through reload(), which checks the
 * permission, and load(), which turns the period into dates, waits for the report and records the
 * outcome in state_. showState() then empties the body and builds it anew for that state, so a
 * widget in the body lasts only until the next call. Session changes, a new product, the period
 * menu and the refresh button all end in this same path.
 */
#include "screens/products/product_stats_tab.h"

#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QGridLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineSeries>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableWidget>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <cmath>

#include "components/common/line_icons.h"
#include "components/common/spinner.h"
#include "components/reports/report_download_buttons.h"
#include "components/widgets/currency.h"
#include "core/session/auth_repository.h"
#include "core/report_forms/report_builders.h"
#include "platform/file_dialogs.h"
#include "screens/reports/report_numbers.h"
#include "services/pos_reports.h"
#include "theme/theme.h"
#include "utils/price.h"
#include "services/main_db.h"

namespace kelvora::app {

namespace {

// The permission a staff member needs to see the figures; allowed() checks it before a request and
// again at each redraw.
constexpr const char* kReadKey = "reports.audit.read";
// A fixed locale keeps month names in English whatever the system language is.
const QLocale kUs(QLocale::English, QLocale::UnitedStates);

// Open states of "Calculation details" per product while the app runs.
QHash<QString, bool>& detailsOpen() {
    // One map for the whole process, created on first use. The body is rebuilt at every redraw, so
    // the open state would be lost if it lived in the widgets.
    static QHash<QString, bool> open;
    return open;
}

// QLabel guesses its text format by default, so a string that looks like markup would be rendered
// as such; plain text shows it as it is.
QLabel* text(const QString& content, int size, int weight, const QColor& color, QWidget* parent) {
    auto* l = new QLabel(content, parent);
    l->setFont(theme::appFont(size, weight));
    l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color.name()));
    l->setWordWrap(true);
    l->setTextFormat(Qt::PlainText);
    return l;
}

// The style is bound to the object name, so the border does not spread to the labels inside the
// frame. A caller that renames the card has to give it a new style sheet too.
QFrame* card(QWidget* parent) {
    auto* c = new QFrame(parent);
    c->setObjectName(QStringLiteral("statsCard"));
    c->setStyleSheet(QStringLiteral("#statsCard { background: white; border: 1px solid #E0E0E0; border-radius: 14px; }"));
    return c;
}

// The margin is already a percentage: 12.34 becomes "12.3%". A missing margin is spelled out, so
// it cannot be confused with a margin of 0.
QString marginText(const std::optional<double>& margin) {
    return margin ? QString::number(*margin, 'f', 1) + QStringLiteral("%") : QStringLiteral("Unavailable");
}

// The six figure cards in rows of 3, 2 or 1 by the width.
class FigureGrid : public QWidget {
  public:
    explicit FigureGrid(QWidget* parent) : QWidget(parent), grid_(new QGridLayout(this)) {
        grid_->setContentsMargins(0, 0, 0, 0);
        grid_->setSpacing(12);
    }
    // Only collects the card; it gets its place at the next arrange() with a different number of
    // columns. Cards are therefore added before the first arrange().
    void add(QWidget* card) { cards_ << card; }
    void resizeEvent(QResizeEvent* e) override {
        QWidget::resizeEvent(e);
        arrange(ProductStatsTab::figureColumns(width()));
    }
    // columns_ starts at 0, so the first call lays the cards out, and later calls do work only
    // when the number changes. removeWidget() takes a card out of the layout without deleting it.
    // Card 4 of a three-column grid goes to row 1, column 1. Columns no longer used get stretch 0,
    // otherwise they would keep claiming width.
    void arrange(int columns) {
        if (columns == columns_) return;
        columns_ = columns;
        for (QWidget* c : cards_) grid_->removeWidget(c);
        for (int i = 0; i < cards_.size(); ++i) grid_->addWidget(cards_[i], i / columns, i % columns);
        for (int c = 0; c < 3; ++c) grid_->setColumnStretch(c, c < columns ? 1 : 0);
    }

  private:
    QGridLayout* grid_;
    QList<QWidget*> cards_;
    int columns_ = 0;
};

// Draws net sales as a line whose x value is the position in the trend and whose y value is the
// raw integer amount. Dates and amounts become text only in the axis labels and the tooltip, so
// the tooltip can find its point again by rounding x.
class TrendChart : public QChartView {
  public:
    TrendChart(const ProductStatsReport& report, qint64 multiplier, QString currency, QWidget* parent)
        : QChartView(new QChart, parent), report_(report), multiplier_(multiplier), currency_(std::move(currency)) {
        setObjectName(QStringLiteral("productTrendChart"));
        setFixedHeight(240);
        setRenderHint(QPainter::Antialiasing);
        // Without tracking, move events would arrive only while a mouse button is held, and the
        // tooltip would not follow a plain hover.
        setMouseTracking(true);
        const bool monthly = report.trendInterval == QLatin1String("monthly");
        setAccessibleName((monthly ? QStringLiteral("Monthly") : QStringLiteral("Daily")) +
                          QStringLiteral(" net sales chart. The same figures are available in the downloaded report."));
        QChart* c = chart();
        c->legend()->hide();
        c->setBackgroundVisible(false);
        c->setMargins(QMargins(0, 4, 8, 0));
        auto* line = new QLineSeries;
        qint64 greatest = 0;
        const int n = static_cast<int>(report.trend.size());
        for (int i = 0; i < n; ++i) {
            line->append(i, static_cast<double>(report.trend[i].totals.netSales));
            greatest = std::max(greatest, report.trend[i].totals.netSales);
        }
        line->setPen(QPen(theme::kBrand, 2));
        // Up to seven points are marked with dots; from eight on only the line is drawn.
        line->setPointsVisible(n < 8);
        line->setMarkerSize(7);
        line_ = line;
        c->addSeries(line);
        // The top gets 10 % of headroom: a greatest value of 1000 passes 1100 to niceMax(). The
        // lower bound of 1 keeps the axis from having no height when there are no sales.
        const double maxY = reports::niceMax(std::max<double>(1, static_cast<double>(greatest) * 1.1));
        auto* y = new QCategoryAxis;
        y->setRange(0, maxY);
        y->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
        y->setLabelsFont(theme::appFont(10));
        y->setGridLineColor(QColor(0xEE, 0xEE, 0xEE));
        y->setLineVisible(false);
        // Category labels have to be unique within an axis, but rounding can make neighbours
        // equal: with maxY at 2 the five values round to 0, 1, 1, 2 and 2. A repeated label gets
        // zero-width spaces appended, so it looks the same yet differs as a string.
        QStringList used;
        for (int q = 0; q <= 4; ++q) {
            QString label = reports::compactAmount(std::llround(maxY * q / 4), multiplier_);
            while (used.contains(label)) label += QChar(0x200B);
            used << label;
            y->append(label, maxY * q / 4);
        }
        y->setTitleText(currency_);
        y->setTitleFont(theme::appFont(10));
        auto* x = new QCategoryAxis;
        // A single point would give the range 0 to 0, so the axis spans at least one step.
        x->setRange(0, std::max(1, n - 1));
        x->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
        x->setLabelsFont(theme::appFont(11));
        x->setGridLineColor(QColor(0xEE, 0xEE, 0xEE));
        x->setLineVisible(false);
        // Spreads at most five labels over the points: 30 points give a step of 6 and labels at 0,
        // 6, 12, 18 and 24.
        const int step = std::max(1, static_cast<int>(std::ceil(n / 5.0)));
        QStringList bottom;
        for (int i = 0; i < n; i += step) {
            // Cutting to ten characters drops a time part, if there is one. The month is built
            // from the first seven characters plus a day, so both a bare year and month and a full
            // date can be read.
            const QDate date = QDate::fromString(report.trend[i].date.left(10), Qt::ISODate);
            const QDate month = QDate::fromString(report.trend[i].date.left(7) + QStringLiteral("-01"), Qt::ISODate);
            QString label;
            if (monthly && month.isValid()) label = kUs.toString(month, QStringLiteral("MMM yy"));
            else if (!monthly && date.isValid()) label = kUs.toString(date, QStringLiteral("d MMM"));
            // A date that cannot be read costs only its label; the point itself is still on the
            // line.
            if (label.isEmpty()) continue;
            while (bottom.contains(label)) label += QChar(0x200B);
            bottom << label;
            x->append(label, i);
        }
        // The axes have to belong to the chart before the series can attach to them, and only an
        // attached series is scaled by their ranges.
        c->addAxis(x, Qt::AlignBottom);
        c->addAxis(y, Qt::AlignLeft);
        line->attachAxis(x);
        line->attachAxis(y);
    }

    bool dotsShown() const { return line_->pointsVisible(); }

  protected:
    // Shows the point nearest to the pointer: an x value of 2.6 picks point 3, and positions
    // beyond the ends are clamped to the first or last point. The early return for an empty trend
    // is needed because the upper bound of the clamp would be -1.
    void mouseMoveEvent(QMouseEvent* event) override {
        QChartView::mouseMoveEvent(event);
        if (report_.trend.isEmpty()) return;
        const QPointF value = chart()->mapToValue(event->position(), line_);
        const int i = std::clamp(static_cast<int>(std::lround(value.x())), 0, static_cast<int>(report_.trend.size()) - 1);
        const ProductStatsPoint& p = report_.trend[i];
        QToolTip::showText(event->globalPosition().toPoint(),
                           p.date + QLatin1Char('\n') + toDisplayPrice(p.totals.netSales, multiplier_) + QLatin1Char(' ') +
                               currency_,
                           this);
    }

  private:
    // A copy, because the tooltip reads it on later mouse moves, while the tab resets its own
    // report as soon as another load begins.
    ProductStatsReport report_;
    qint64 multiplier_;
    QString currency_;
    QLineSeries* line_ = nullptr;
};

}  // namespace

QString ProductStatsTab::periodLabel(Period period) {
    switch (period) {
        case Period::today: return QStringLiteral("Today");
        case Period::week: return QStringLiteral("Last 7 days");
        case Period::month: return QStringLiteral("Last 30 days");
        case Period::thisMonth: return QStringLiteral("This month");
        case Period::all: return QStringLiteral("All time");
        case Period::custom: return QStringLiteral("Custom dates");
    }
    return {};
}

// Both ends are part of the range, so seven days means today and the six before it: on the 10th it
// starts on the 4th. No dates at all stands for an unlimited range, which is also the result for a
// custom period without picked dates. The day is passed in, so the result depends on the arguments
// alone.
std::pair<std::optional<QDate>, std::optional<QDate>> ProductStatsTab::periodDates(Period period, QDate today,
                                                                                  std::optional<DateRange> custom) {
    // Calendar days, so a change of the clocks never shifts the first day.
    switch (period) {
        case Period::today: return {today, today};
        case Period::week: return {today.addDays(-6), today};
        case Period::month: return {today.addDays(-29), today};
        case Period::thisMonth: return {QDate(today.year(), today.month(), 1), today};
        case Period::all: return {std::nullopt, std::nullopt};
        case Period::custom:
            if (!custom) return {std::nullopt, std::nullopt};
            return {custom->start, custom->end};
    }
    return {};
}

// The limits belong to the wider layout: 760 gives three columns, 759 two, 480 still two and 479
// one.
int ProductStatsTab::figureColumns(int width) { return width >= 760 ? 3 : width >= 480 ? 2 : 1; }

ProductStatsTab::ProductStatsTab(CatalogueDeps deps, POSProduct product, QWidget* parent)
    : QWidget(parent), deps_(std::move(deps)), product_(std::move(product)) {
    setObjectName(QStringLiteral("productStatsTab"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Created without a parent because setWidget() below hands it to the scroll area, which then
    // owns it.
    auto* content = new QWidget();
    content->setObjectName(QStringLiteral("statsContent"));
    content->setStyleSheet(QStringLiteral("#statsContent { background: white; }"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(4, 12, 4, 16);
    column->setSpacing(12);

    controls_ = new QWidget(content);
    auto* row = new QHBoxLayout(controls_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    menu_ = new QComboBox(controls_);
    menu_->setObjectName(QStringLiteral("statsPeriod"));
    menu_->setAccessibleName(QStringLiteral("Period"));
    menu_->setMaximumWidth(220);
    menu_->setMinimumHeight(40);
    // The rows have to follow the numeric order of the enum, because setCurrentIndex() is given
    // the value of period_ as a row number, here and in choosePeriod().
    for (Period p : {Period::today, Period::week, Period::month, Period::thisMonth, Period::all, Period::custom})
        menu_->addItem(periodLabel(p), static_cast<int>(p));
    menu_->setCurrentIndex(static_cast<int>(period_));
    // activated is sent for a choice by the user, not for setCurrentIndex(), so putting the row
    // back does not call this again. It is also sent when the current row is chosen once more,
    // which lets the user pick other custom dates.
    connect(menu_, &QComboBox::activated, this, [this](int index) {
        const auto chosen = static_cast<Period>(menu_->itemData(index).toInt());
        menu_->setCurrentIndex(static_cast<int>(period_));  // until the choice takes effect
        choosePeriod(chosen);
    });
    row->addWidget(menu_);
    refresh_ = new QToolButton(controls_);
    refresh_->setIcon(lineIcon(LineIcon::Refresh, theme::kBrand, 20));
    refresh_->setIconSize(QSize(20, 20));
    refresh_->setToolTip(QStringLiteral("Refresh product statistics"));
    refresh_->setAccessibleName(QStringLiteral("Refresh product statistics"));
    refresh_->setAutoRaise(true);
    connect(refresh_, &QToolButton::clicked, this, [this] { if (!isBusy()) reload(); });
    row->addWidget(refresh_);
    rangeButton_ = new QPushButton(controls_);
    rangeButton_->setObjectName(QStringLiteral("statsRange"));
    rangeButton_->setIcon(lineIcon(LineIcon::Checklist, theme::kBrand, 18));
    rangeButton_->setMinimumHeight(40);
    connect(rangeButton_, &QPushButton::clicked, this, [this] { if (!isBusy()) choosePeriod(Period::custom); });
    row->addWidget(rangeButton_);
    row->addStretch(1);
    column->addWidget(controls_);

    body_ = new QWidget(content);
    bodyLayout_ = new QVBoxLayout(body_);
    bodyLayout_->setContentsMargins(0, 0, 0, 0);
    bodyLayout_->setSpacing(12);
    column->addWidget(body_);
    column->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll);

    denied_ = text(QStringLiteral("You do not have permission to view product reports."), 14, QFont::Normal,
                   theme::kGrey700, this);
    denied_->setAlignment(Qt::AlignCenter);
    outer->addWidget(denied_);
    // A session that brings the permission starts the first load if nothing was requested yet. Any
    // other change only redraws, which is enough to hide the figures when the permission is gone.
    connect(&deps_.auth, &AuthRepository::currentSessionChanged, this, [this] {
        if (allowed() && !requestedOnce_) reload();
        else showState();
    });

    if (allowed()) reload();
    else showState();
}

// Without a session nobody is allowed.
bool ProductStatsTab::allowed() const {
    const std::optional<AuthSession>& session = deps_.auth.currentSession();
    return session && session->staff.hasPermission(QString::fromLatin1(kReadKey));
}

// The ids are compared before product_ is overwritten. An edit of the same product keeps the
// figures already requested, and a new id, or a tab that has not asked yet, starts a load.
void ProductStatsTab::setProduct(const POSProduct& product) {
    const bool other = product.id != product_.id;
    product_ = product;
    if ((other || !requestedOnce_) && allowed()) reload();
}

void ProductStatsTab::reload() {
    if (!allowed()) {
        showState();
        return;
    }
    load();
}

// Asks for the report of the current product and period. Loads may overlap, and the last one
// started wins. An exception counts as a failed load and leads to the message with the retry
// button.
QCoro::Task<void> ProductStatsTab::load() {
    QPointer<ProductStatsTab> self(this);
    requestedOnce_ = true;
    // Each load remembers its own number. If load 1 is answered after load 2 has begun, 1 no
    // longer equals generation_ and the late answer is dropped, so it cannot replace the figures
    // of the newer choice.
    const int generation = ++generation_;
    ++requests_;
    requested_ = periodDates(period_, QDate::currentDate(), custom_);
    state_ = State::waiting;
    // The old report goes before the redraw, so figures of another period or product are not kept
    // while the new ones are on their way.
    report_.reset();
    showState();
    std::optional<ProductStatsReport> answer;
    try {
        PosReports client(deps_.server);
        auto task = client.getProductStats(product_.id.value_or(QString()), requested_.first, requested_.second);
        answer = co_await std::move(task);
    } catch (const std::exception&) {
        answer.reset();
    }
    // self is tested first, because generation_ is a member and may not be read once the tab is
    // gone. A dropped answer does not emit settled either.
    if (!self || generation != generation_) co_return;
    report_ = std::move(answer);
    state_ = report_ ? State::shown : State::failed;
    showState();
    emit settled();
}

// Changes the period only once the choice is complete. For custom dates it first waits for the
// picker, either the one set in picker_ or the standard dialog, and period_ and custom_ keep their
// old values until dates come back.
QCoro::Task<void> ProductStatsTab::choosePeriod(Period period) {
    if (isBusy()) co_return;
    QPointer<ProductStatsTab> self(this);
    if (period == Period::custom) {
        std::optional<DateRange> picked;
        if (picker_) {
            auto task = picker_(this, custom_);
            picked = co_await std::move(task);
        } else {
            auto task = showDateRangeDialog(this, QDate(2000, 1, 1), custom_, QDate::currentDate(),
                                            QStringLiteral("Product report dates"));
            picked = co_await std::move(task);
        }
        if (!self || !picked) co_return;  // dismissed: period and figures stay
        custom_ = picked;
    }
    period_ = period;
    // The menu handler had put the old row back; now that the choice holds, the menu moves to it.
    menu_->setCurrentIndex(static_cast<int>(period_));
    reload();
}

// Busy spells are counted, so with two starts and one end the count stays at 1. An end without a
// start stops at 0; a negative count would swallow the next start.
void ProductStatsTab::setBusy(bool busy) {
    busyCount_ = std::max(0, busyCount_ + (busy ? 1 : -1));
    refreshControls();
}

void ProductStatsTab::refreshControls() {
    const bool busy = isBusy();
    menu_->setEnabled(!busy);
    refresh_->setEnabled(!busy);
    rangeButton_->setEnabled(!busy);
    // The range button needs both the custom period and picked dates, since its text is read from
    // custom_.
    const bool showRange = period_ == Period::custom && custom_;
    rangeButton_->setVisible(showRange);
    if (showRange)
        rangeButton_->setText(kUs.toString(custom_->start, QStringLiteral("dd MMM yyyy")) + QStringLiteral(" \u2013 ") +
                              kUs.toString(custom_->end, QStringLiteral("dd MMM yyyy")));
}

// Redraws the tab from state_ and the current permission. The permission is checked afresh each
// time and overrides the state, so a tab that has lost it shows only the denied text.
void ProductStatsTab::showState() {
    const bool canRead = allowed();
    if (!canRead) state_ = State::denied;
    denied_->setVisible(!canRead);
    // The scroll area is not kept as a member, so it is looked up among the direct children. It
    // holds the controls as well as the body, and hiding it removes both.
    for (QWidget* w : findChildren<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly)) w->setVisible(canRead);
    // This can run inside the click of the "Try again" button, which sits in the body being
    // emptied. deleteLater() lets that click finish before its button is destroyed. The layout
    // item is deleted by hand because takeAt() gives up its ownership.
    while (QLayoutItem* item = bodyLayout_->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    // Both pointed into the widgets just scheduled for deletion; they are set again only if
    // buildFigures() creates new ones.
    chart_ = nullptr;
    buttons_ = nullptr;
    refreshControls();
    if (!canRead) return;

    if (state_ == State::waiting) {
        auto* spinner = new Spinner(28, 3, body_);
        spinner->setAccessibleName(QStringLiteral("Loading product statistics"));
        bodyLayout_->addWidget(spinner, 0, Qt::AlignHCenter);
        return;
    }
    if (state_ == State::failed) {
        QFrame* c = card(body_);
        auto* col = new QVBoxLayout(c);
        col->setContentsMargins(16, 16, 16, 16);
        col->addWidget(text(QStringLiteral("Statistics unavailable"), 16, QFont::Bold, theme::kInk, c));
        col->addWidget(text(QStringLiteral("Unable to load this product report. Check the POS server connection and try again."),
                            13, QFont::Normal, theme::kGrey700, c));
        auto* retry = new QPushButton(lineIcon(LineIcon::Refresh, theme::kBrand, 18), QStringLiteral("Try again"), c);
        retry->setObjectName(QStringLiteral("statsTryAgain"));
        connect(retry, &QPushButton::clicked, this, [this] { reload(); });
        col->addWidget(retry, 0, Qt::AlignLeft);
        bodyLayout_->addWidget(c);
        return;
    }
    buildFigures(bodyLayout_, *report_);
}

// Adds the sections from top to bottom in the order of the code. The chart, the variant table and
// the download buttons are left out when there is nothing to show in them or no way to save a
// file.
void ProductStatsTab::buildFigures(QVBoxLayout* column, const ProductStatsReport& report) {
    const ReportCurrency currency = MainDB(deps_.configs).reportCurrency();
    const ProductStatsTotals& t = report.totals;
    // These are the dates the report itself states, not the ones requested, so an unlimited period
    // shows its dates too.
    column->addWidget(text(report.startDate + QStringLiteral(" \u2013 ") + report.endDate, 13, QFont::Normal,
                           theme::kGrey700, body_));
    // The note is an addition, not a replacement: the figure cards below are still shown for a
    // period without orders.
    if (t.orderCount == 0) {
        QFrame* c = card(body_);
        c->setObjectName(QStringLiteral("statsNoSales"));
        c->setStyleSheet(QStringLiteral("#statsNoSales { background: #FAFAFA; border: 1px solid #E0E0E0; border-radius: 14px; }"));
        auto* col = new QVBoxLayout(c);
        col->setContentsMargins(16, 14, 16, 14);
        col->addWidget(text(QStringLiteral("No sales in this period"), 15, QFont::Bold, theme::kInk, c));
        col->addWidget(text(QStringLiteral("Choose another period to see sales and profit for this product."), 13,
                            QFont::Normal, theme::kGrey700, c));
        column->addWidget(c);
    }

    // Serves the figure cards and the table cells alike. An amount that is not known reads
    // "Unavailable" instead of 0, which would look like a real result.
    const auto amountWidget = [&](const std::optional<qint64>& amount, int size, QWidget* parent) -> QWidget* {
        if (!amount) return text(QStringLiteral("Unavailable"), size, QFont::DemiBold, theme::kInk, parent);
        auto* money = new Currency(&deps_.configs, parent);
        money->setFontSize(size);
        money->setSignSize(size);
        money->setAmount(QVariant::fromValue<qint64>(*amount));
        return money;
    };
    // One unit with an estimated cost is enough to mark both the cost and the profit, since the
    // profit depends on that cost.
    const bool estimated = t.estimatedCostUnits >= 1;
    auto* grid = new FigureGrid(body_);
    // Takes over value and under: they are created without a parent and given to the card here.
    // The stretch at the end keeps the content at the top when a neighbour in the same row is
    // taller.
    const auto figure = [&](const QString& caption, QWidget* value, QWidget* under = nullptr) {
        QFrame* c = card(grid);
        c->setAccessibleName(caption);
        auto* col = new QVBoxLayout(c);
        col->setContentsMargins(16, 14, 16, 14);
        col->setSpacing(6);
        QLabel* cap = text(caption, 13, QFont::Medium, theme::kGrey700, c);
        cap->setObjectName(QStringLiteral("figureCaption"));
        col->addWidget(cap);
        value->setParent(c);
        col->addWidget(value);
        if (under) {
            under->setParent(c);
            col->addWidget(under);
        }
        col->addStretch(1);
        grid->add(c);
    };
    figure(QStringLiteral("Net units sold"), text(QString::number(t.netUnits), 22, QFont::Bold, theme::kInk, nullptr),
           text(QString::number(t.unitsSold) + QStringLiteral(" sold \u2022 ") + QString::number(t.returnedUnits) +
                    QStringLiteral(" returned"),
                11, QFont::Normal, theme::kGrey700, nullptr));
    figure(QStringLiteral("Net sales"), amountWidget(t.netSales, 18, nullptr));
    figure(estimated ? QStringLiteral("Estimated gross profit") : QStringLiteral("Gross profit"),
           amountWidget(t.grossProfit, 18, nullptr));
    figure(estimated ? QStringLiteral("Estimated cost of goods") : QStringLiteral("Cost of goods"),
           amountWidget(t.costOfGoods, 18, nullptr));
    figure(QStringLiteral("Profit margin"), text(marginText(t.profitMargin), 18, QFont::DemiBold, theme::kInk, nullptr));
    figure(QStringLiteral("Orders"), text(QString::number(t.orderCount), 22, QFont::Bold, theme::kInk, nullptr));
    // add() has only collected the cards, so this call places them. The body may not have its
    // final width yet; in that case one column or a stale number is used until the grid's resize
    // event corrects it.
    grid->arrange(figureColumns(std::max(1, body_->width())));
    column->addWidget(grid);

    // Calculation details, folding.
    {
        QFrame* c = card(body_);
        auto* col = new QVBoxLayout(c);
        col->setContentsMargins(16, 10, 16, 10);
        auto* toggle = new QToolButton(c);
        toggle->setObjectName(QStringLiteral("calculationDetails"));
        toggle->setText(QStringLiteral("Calculation details"));
        toggle->setCheckable(true);
        toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        toggle->setArrowType(Qt::RightArrow);
        toggle->setAutoRaise(true);
        toggle->setFont(theme::appFont(14, QFont::DemiBold));
        col->addWidget(toggle);
        auto* inside = new QWidget(c);
        auto* in = new QVBoxLayout(inside);
        in->setContentsMargins(0, 0, 0, 0);
        in->addWidget(text(productStatsCostNote(t), 13, QFont::Normal, theme::kInk, inside));
        in->addWidget(text(QStringLiteral("Completed sales in the selected period, after returns and refunds to date. Sales "
                                          "exclude tax, delivery fees and rounding. Gross profit excludes expenses and "
                                          "modifier costs. Amount-only refunds are shared proportionally across products."),
                           12, QFont::Normal, theme::kGrey700, inside));
        col->addWidget(inside);
        // The key carries the product id, so each product remembers its own state; products
        // without an id share one entry.
        const QString key = QStringLiteral("product-calculation-details-") + product_.id.value_or(QString());
        const bool open = detailsOpen().value(key, false);
        // The stored state is applied before the signal is connected, so restoring it does not run
        // the handler.
        toggle->setChecked(open);
        toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        inside->setVisible(open);
        // With inside as the context object the connection ends when that widget is destroyed. The
        // handler captures key by value, because it runs long after this method has returned.
        connect(toggle, &QToolButton::toggled, inside, [toggle, inside, key](bool on) {
            detailsOpen().insert(key, on);
            inside->setVisible(on);
            toggle->setArrowType(on ? Qt::DownArrow : Qt::RightArrow);
        });
        column->addWidget(c);
    }

    // A trend can hold points even when nothing was sold, so the order count is checked as well;
    // otherwise a flat line would appear under the note about no sales.
    if (t.orderCount > 0 && !report.trend.isEmpty()) {
        QFrame* c = card(body_);
        auto* col = new QVBoxLayout(c);
        col->setContentsMargins(16, 14, 16, 14);
        col->addWidget(text(QStringLiteral("Sales trend"), 15, QFont::Bold, theme::kInk, c));
        auto* chart = new TrendChart(report, currency.multiplier, currency.code, c);
        chart_ = chart;
        col->addWidget(chart);
        column->addWidget(c);
    }

    if (!report.variants.isEmpty()) {
        QFrame* c = card(body_);
        auto* col = new QVBoxLayout(c);
        col->setContentsMargins(16, 14, 16, 14);
        col->addWidget(text(QStringLiteral("Sales by variant"), 15, QFont::Bold, theme::kInk, c));
        auto* table = new QTableWidget(static_cast<int>(report.variants.size()), 6, c);
        table->setObjectName(QStringLiteral("variantStats"));
        table->setHorizontalHeaderLabels({QStringLiteral("Variant"), QStringLiteral("Units sold"), QStringLiteral("Returned"),
                                          QStringLiteral("Net sales"), QStringLiteral("Gross profit"), QStringLiteral("Margin")});
        table->verticalHeader()->hide();
        table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        table->setSelectionMode(QAbstractItemView::NoSelection);
        // The horizontal bar is permanent so that its height can be counted in the fixed height
        // below. The vertical bar is off because the table shows its rows in full and the page
        // around it does the scrolling.
        table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        table->horizontalHeader()->setStretchLastSection(true);
        table->setColumnWidth(0, 200);
        for (int r = 0; r < report.variants.size(); ++r) {
            const ProductVariantStats& v = report.variants[r];
            table->setItem(r, 0, new QTableWidgetItem(v.variantName));
            table->setItem(r, 1, new QTableWidgetItem(QString::number(v.totals.unitsSold)));
            table->setItem(r, 2, new QTableWidgetItem(QString::number(v.totals.returnedUnits)));
            table->setCellWidget(r, 3, amountWidget(v.totals.netSales, 14, table));
            // The cell is a small column, so that "Estimated" can stand under the amount. The mark
            // is set per variant, so one variant can carry it while another does not.
            QWidget* profit = new QWidget(table);
            auto* pc = new QVBoxLayout(profit);
            pc->setContentsMargins(4, 2, 4, 2);
            pc->setSpacing(0);
            QWidget* amount = amountWidget(v.totals.grossProfit, 14, profit);
            pc->addWidget(amount);
            if (v.totals.estimatedCostUnits > 0) pc->addWidget(text(QStringLiteral("Estimated"), 10, QFont::Normal, theme::kGrey700, profit));
            table->setCellWidget(r, 4, profit);
            table->setItem(r, 5, new QTableWidgetItem(marginText(v.totals.profitMargin)));
            // A row with the extra line is taller, and the heights have to be set before they are
            // summed below.
            table->setRowHeight(r, v.totals.estimatedCostUnits > 0 ? 48 : 36);
        }
        // Adds the header, the scroll bar and the rows: one plain row and one estimated row
        // contribute 36 + 48 = 84.
        int height = table->horizontalHeader()->height() + table->horizontalScrollBar()->sizeHint().height() + 4;
        for (int r = 0; r < table->rowCount(); ++r) height += table->rowHeight(r);
        table->setFixedHeight(height);
        col->addWidget(table);
        column->addWidget(c);
    }

    // Without file dialogs there is no way to choose where a download goes, so the buttons are
    // left out and buttons_ stays null.
    if (deps_.fileDialogs) {
        auto* buttons = new ReportDownloadButtons(ReportExportService(*deps_.fileDialogs, deps_.configs),
                                                  buildProductStatsReport(report, currency), body_);
        // The start and end of an export reach setBusy(), and the controls refuse a new period or
        // refresh while the tab is busy, so the report on screen stays the one being saved.
        buttons->setOnBusyChanged([this](bool busy) { setBusy(busy); }, this);
        buttons_ = buttons;
        column->addWidget(buttons);
    }
}

}  // namespace kelvora::app
