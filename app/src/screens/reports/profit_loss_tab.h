#pragma once

#include <QColor>
#include <QList>

#include "screens/reports/dashboard_tab_frame.h"

namespace kelvora::app {

// One row of the statement as it is shown.
struct StatementRowView {
    QString label, amount, note;
    QColor colour;  // invalid unless the row sets its own
};

// The "Profit & Loss" tab: the server's income statement for the range, costs and expenses
// negated, the result signed and coloured, and a notice when cost prices were estimated or
// missing.
class ProfitLossTab : public DashboardTabFrame {
    Q_OBJECT
public:
    ProfitLossTab(SalesDashboardController& controller, const Box* configs, QWidget* parent = nullptr);

    QList<StatementRowView> rows() const;
    QString costNotice() const;  // "" when there is none

protected:
    LoadStatus currentLoad() override;
    QWidget* buildContent() override;
};

}  // namespace kelvora::app
