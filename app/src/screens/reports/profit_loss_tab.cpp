/*
 * Turns the income statement held by the dashboard controller into a column of label and amount
 * rows, followed by a notice when cost prices were estimated or missing. currentLoad() reports how
 * far the load is; buildContent() fetches the record again once it has finished and builds fresh
 * widgets from it. The tab keeps no copy of the statement: rows() and costNotice() read the shown
 * values back from the widget tree by object name, so the names set while building must match
 * those searched for.
 */
#include "screens/reports/profit_loss_tab.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QStringList>
#include <QVBoxLayout>

#include "components/widgets/currency.h"
#include "screens/reports/report_frame.h"
#include "screens/reports/report_numbers.h"
#include "screens/reports/sales_dashboard_controller.h"
#include "theme/theme.h"
#include "utils/expense_categories.h"

namespace kelvora::app {

namespace {

enum class RowStyle { plain, total, detail };

// Call sites fill this by position as label, amount, caption, so moving a field would change or
// break those rows.
struct RowSpec {
    QString label;
    qint64 amount = 0;
    QString caption, note;
    RowStyle style = RowStyle::plain;
    QColor colour;
    bool indented = false;
};

// The row starts without a parent; adding it to the column's layout hands it to the body widget,
// which then owns it.
QWidget* statementRow(const RowSpec& spec, const Box* configs) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("statementRow"));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(spec.indented ? 16 : 0, 6, 0, 6);
    h->setSpacing(8);
    const bool total = spec.style == RowStyle::total, detail = spec.style == RowStyle::detail;
    // An explicit colour wins over the style, so the net result stays green or red although it is
    // a total row. An invalid colour falls back to grey for details and near black otherwise.
    const QColor ink = spec.colour.isValid() ? spec.colour : detail ? reports::kNeutralGrey : QColor(0x21, 0x21, 0x21);
    auto* labels = new QVBoxLayout;
    labels->setSpacing(1);
    auto* label = new QLabel(spec.label, row);
    label->setObjectName(QStringLiteral("statementLabel"));
    label->setFont(theme::appFont(total ? 16 : 14, total ? QFont::ExtraBold : QFont::Medium));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(ink.name()));
    labels->addWidget(label);
    if (!spec.caption.isEmpty()) {
        auto* caption = new QLabel(spec.caption, row);
        caption->setFont(theme::appFont(12));
        caption->setStyleSheet(QStringLiteral("color: #757575;"));
        labels->addWidget(caption);
    }
    h->addLayout(labels, 1);
    // Created even when empty and then hidden, because rows() expects to find a note label in each
    // row.
    auto* note = new QLabel(spec.note, row);
    note->setObjectName(QStringLiteral("statementNote"));
    note->setFont(theme::appFont(12));
    note->setStyleSheet(QStringLiteral("color: #757575;"));
    note->setVisible(!spec.note.isEmpty());
    h->addWidget(note, 0, Qt::AlignVCenter);
    auto* amount = new Currency(configs, row);
    amount->setObjectName(QStringLiteral("statementAmount"));
    amount->setAmount(spec.amount);
    amount->setFontSize(total ? 18 : 14);
    amount->setFontWeight(total ? QFont::ExtraBold : QFont::DemiBold);
    amount->setColor(ink);
    h->addWidget(amount, 0, Qt::AlignVCenter);
    // Stores the colour as given, not the ink chosen above, so rows() reports an invalid colour
    // for a row that relied on its style.
    row->setProperty("colour", spec.colour);
    return row;
}

QFrame* divider() {
    auto* line = new QFrame;
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: #E6E8E6;"));
    return line;
}

}  // namespace

ProfitLossTab::ProfitLossTab(SalesDashboardController& controller, const Box* configs, QWidget* parent)
    : DashboardTabFrame(controller, configs, parent) {
    setObjectName(QStringLiteral("profitLossTab"));
}

// The load's address serves as its identity. The cast relies on the controller's state enum using
// the numbers of LoadStatus: 0 in progress, 1 finished, 2 failed.
DashboardTabFrame::LoadStatus ProfitLossTab::currentLoad() {
    const auto load = controller_.profitLoss();
    return {load.get(), static_cast<int>(load->state), load->error};
}

QWidget* ProfitLossTab::buildContent() {
    // Dereferences the value, so a finished load is a precondition.
    const ProfitLoss pl = *controller_.profitLoss()->value;
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(statementRow({QStringLiteral("Revenue"), pl.revenue, QStringLiteral("Net sales after refunds")}, configs_));
    // Costs reduce the result and are shown with the sign flipped: a cost of 4000 goes in as
    // -4000.
    column->addWidget(statementRow(
        {QStringLiteral("Cost of goods sold"), -pl.costOfGoods, QStringLiteral("Cost at the time of sale, returns excluded")}, configs_));
    column->addWidget(divider());
    RowSpec gross{QStringLiteral("Gross profit"), pl.grossProfit};
    gross.note = QString::number(pl.grossMargin, 'f', 1) + QStringLiteral("% margin");
    gross.style = RowStyle::total;
    column->addWidget(statementRow(gross, configs_));
    column->addSpacing(8);
    column->addWidget(statementRow({QStringLiteral("Operating expenses"), -pl.expenses}, configs_));
    for (const ProfitLossExpense& e : pl.expensesByCategory) {
        RowSpec spec{expenseCategoryLabel(e.category), -e.amount};
        spec.style = RowStyle::detail;
        spec.indented = true;
        column->addWidget(statementRow(spec, configs_));
    }
    column->addWidget(divider());
    // Zero counts as a profit, so breaking even reads "Net profit" in green. A loss keeps its
    // minus sign beside the changed label: -500 shows as "Net loss" with a negative amount in red.
    RowSpec net{pl.netProfit >= 0 ? QStringLiteral("Net profit") : QStringLiteral("Net loss"), pl.netProfit};
    net.style = RowStyle::total;
    net.colour = pl.netProfit >= 0 ? reports::kProfitGreen : reports::kLossRed;
    column->addWidget(statementRow(net, configs_));

    QStringList sentences;
    if (pl.estimatedCostLines > 0)
        sentences << QString::number(pl.estimatedCostLines) +
                         QStringLiteral(" sale lines use today's cost price because none was saved when they were sold.");
    if (pl.missingCostLines > 0)
        sentences << QString::number(pl.missingCostLines) +
                         QStringLiteral(" sale lines have no cost price and count as zero cost. Add cost prices to those "
                                        "products for an accurate profit.");
    if (!sentences.isEmpty()) {
        column->addSpacing(10);
        auto* notice = new QFrame(body);
        notice->setObjectName(QStringLiteral("costNotice"));
        notice->setStyleSheet(QStringLiteral("#costNotice { background: #FFF4E0; border-radius: 10px; }"));
        auto* h = new QHBoxLayout(notice);
        h->setContentsMargins(12, 10, 12, 10);
        h->setSpacing(10);
        auto* icon = new QLabel(QStringLiteral("\u24D8"), notice);
        icon->setFont(theme::appFont(16, QFont::Bold));
        icon->setStyleSheet(QStringLiteral("color: #EF6C00;"));
        h->addWidget(icon, 0, Qt::AlignTop);
        auto* text = new QLabel(sentences.join(QLatin1Char(' ')), notice);
        text->setObjectName(QStringLiteral("costNoticeText"));
        text->setWordWrap(true);
        text->setFont(theme::appFont(13));
        text->setStyleSheet(QStringLiteral("color: #5D4037;"));
        h->addWidget(text, 1);
        column->addWidget(notice);
    }
    auto* panel = new ReportPanel(QStringLiteral("Profit & Loss"), QStringLiteral("Amounts exclude tax"), body);
    panel->setMaximumWidth(720);
    auto* holder = new QWidget;
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    // Up to 720 px wide, at the start; the rest of the width stays empty.
    row->addWidget(panel, 10, Qt::AlignTop);
    // Panel and stretch share the width 10 to 1 until the panel reaches its maximum. At 1100 px
    // its share would be about 1000, so it stops at 720 and the stretch takes the rest.
    row->addStretch(1);
    return holder;
}

// Rows come back from top to bottom because findChildren follows the order in which they were
// added to the body. Without a body the list is empty.
QList<StatementRowView> ProfitLossTab::rows() const {
    QList<StatementRowView> out;
    if (!body()) return out;
    for (QWidget* row : body()->findChildren<QWidget*>(QStringLiteral("statementRow"))) {
        out << StatementRowView{row->findChild<QLabel*>(QStringLiteral("statementLabel"))->text(),
                                row->findChild<Currency*>(QStringLiteral("statementAmount"))->amountText(),
                                row->findChild<QLabel*>(QStringLiteral("statementNote"))->text(),
                                row->property("colour").value<QColor>()};
    }
    return out;
}

// The notice label exists only when buildContent() had a cost problem to report; not finding it
// gives an empty string.
QString ProfitLossTab::costNotice() const {
    auto* text = body() ? body()->findChild<QLabel*>(QStringLiteral("costNoticeText")) : nullptr;
    return text ? text->text() : QString();
}

}  // namespace kelvora::app
