/*
 * Keeps the range bar in step with the dashboard controller and lays out the cards and state boxes
 * of the reports. The bar holds no selection of its own: clicks go to the controller, whose
 * changed signal runs sync() to redraw the chips and the range text. The grid derives its column
 * count from its width and places its cells anew when that count changes or a cell is added.
 * Panels and state boxes are built once from their arguments.
 */
#include "screens/reports/report_frame.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include "components/common/line_icons.h"
#include "components/common/spinner.h"
#include "screens/reports/report_numbers.h"
#include "screens/reports/sales_dashboard_controller.h"
#include "theme/theme.h"

namespace kelvora::app {

namespace {

QString chipStyle() {
    return QStringLiteral(
        "QPushButton { border: 1px solid #E0E0E0; border-radius: 16px; padding: 6px 14px; background: white;"
        " color: #1A1C1B; font-weight: 600; }"
        "QPushButton:checked { border-color: rgba(13,102,70,0.35); background: rgba(13,102,70,0.10); color: #0D6646; }");
}

}  // namespace

ReportRangeBar::ReportRangeBar(SalesDashboardController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
    setObjectName(QStringLiteral("reportRangeBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // sync() compares a chip's index with the preset's enum value, so kReportRangePresets has to
    // list the presets in enum order.
    for (ReportRangePreset preset : kReportRangePresets) {
        auto* chip = new QPushButton(reportRangePresetLabel(preset), this);
        chip->setCheckable(true);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setFont(theme::appFont(13, QFont::DemiBold));
        chip->setStyleSheet(chipStyle());
        // A checkable button has already toggled itself when clicked fires, which is why the
        // custom branch puts the marks back before opening the dialog.
        connect(chip, &QPushButton::clicked, this, [this, preset] {
            if (preset == ReportRangePreset::custom) {
                sync();  // the chip stays as it was until a range is chosen
                chooseCustom();
            } else {
                controller_.selectPreset(preset);
            }
        });
        chips_ << chip;
        row->addWidget(chip);
    }
    rangeLabel_ = new QLabel(this);
    rangeLabel_->setObjectName(QStringLiteral("reportRangeText"));
    rangeLabel_->setFont(theme::appFont(13, QFont::DemiBold));
    rangeLabel_->setStyleSheet(QStringLiteral("color: #616161; padding-left: 4px;"));
    row->addWidget(rangeLabel_);
    row->addStretch(1);
    refresh_ = new QToolButton(this);
    refresh_->setObjectName(QStringLiteral("reportRefresh"));
    refresh_->setToolTip(QStringLiteral("Refresh"));
    refresh_->setIcon(lineIcon(LineIcon::Refresh, theme::kInk, 20));
    refresh_->setAutoRaise(true);
    connect(refresh_, &QToolButton::clicked, this, [this] { controller_.refresh(); });
    row->addWidget(refresh_);
    connect(&controller_, &SalesDashboardController::changed, this, &ReportRangeBar::sync);
    // Comes last because it needs the chips and the range label; it shows the controller's state
    // before any changed signal arrives.
    sync();
}

// setChecked() does not emit clicked, so updating the chips cannot call back into the controller.
void ReportRangeBar::sync() {
    const int selected = static_cast<int>(controller_.preset());
    for (int i = 0; i < chips_.size(); ++i) chips_[i]->setChecked(i == selected);
    rangeLabel_->setText(reports::rangeText(controller_.range().start, controller_.range().end));
}

QString ReportRangeBar::rangeLabelText() const { return rangeLabel_->text(); }

// A coroutine whose task the click handler drops: it carries on by itself once the dialog is
// answered. The bar or the controller may be destroyed in the meantime, so both are watched
// through QPointer and tested before the choice is applied.
QCoro::Task<void> ReportRangeBar::chooseCustom() {
    QPointer<ReportRangeBar> self(this);
    SalesDashboardController* controller = &controller_;
    QPointer<SalesDashboardController> guard(controller);
    auto dialog = showDateRangeDialog(this, QDate(2020, 1, 1), controller->range(), controller->today());
    const std::optional<DateRange> chosen = co_await std::move(dialog);
    if (!self || !guard || !chosen) co_return;
    guard->selectCustom(*chosen);
}

// The body is optional. Adding it to the layout makes the panel its parent, and the stretch of 1
// gives it the spare height.
ReportPanel::ReportPanel(const QString& title, const QString& subtitle, QWidget* body, QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("reportPanel"));
    // The id selector keeps the border and background off the child labels, which are QFrames too.
    setStyleSheet(QStringLiteral("#reportPanel { background: white; border: 1px solid #E6E8E6; border-radius: 14px; }"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 16);
    column->setSpacing(2);
    title_ = new QLabel(title, this);
    title_->setFont(theme::appFont(16, QFont::Bold));
    title_->setStyleSheet(QStringLiteral("color: #1A1C1B;"));
    column->addWidget(title_);
    subtitle_ = new QLabel(subtitle, this);
    subtitle_->setObjectName(QStringLiteral("reportPanelSubtitle"));
    subtitle_->setFont(theme::appFont(12));
    subtitle_->setStyleSheet(QStringLiteral("color: #757575;"));
    // An empty subtitle is hidden, not left out, so subtitle() can read the label in either case.
    subtitle_->setVisible(!subtitle.isEmpty());
    column->addWidget(subtitle_);
    column->addSpacing(10);
    if (body) column->addWidget(body, 1);
}

QString ReportPanel::title() const { return title_->text(); }
QString ReportPanel::subtitle() const { return subtitle_->text(); }

// columnsFor must hold a callable: addCell() and resizeEvent() invoke it, and calling an empty
// std::function throws.
ResponsiveGrid::ResponsiveGrid(std::function<int(int)> columnsFor, int spacing, QWidget* parent)
    : QWidget(parent), columnsFor_(std::move(columnsFor)) {
    grid_ = new QGridLayout(this);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setSpacing(spacing);
}

// Reparenting gives the grid ownership of the cell. A known column count is reused; before the
// first layout it is 0 and the count comes from the current width, which a later resize can
// correct.
void ResponsiveGrid::addCell(QWidget* cell) {
    cell->setParent(this);
    cells_ << cell;
    const int n = columns_ > 0 ? columns_ : std::max(1, columnsFor_(width()));
    columns_ = 0;
    relayout(n);
}

void ResponsiveGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // At least one column, since relayout() divides by the count.
    const int n = std::max(1, columnsFor_(event->size().width()));
    if (n != columns_) relayout(n);
}

// removeWidget() takes a cell out of the layout without deleting it. Cells are then placed row by
// row: with 3 columns, index 4 lands in row 1, column 1.
void ResponsiveGrid::relayout(int columns) {
    for (QWidget* cell : cells_) grid_->removeWidget(cell);
    // QGridLayout keeps its column count after cells leave, so old stretches must be cleared:
    // going from 4 columns to 2, columns 2 and 3 would otherwise still claim width.
    for (int c = 0; c < grid_->columnCount(); ++c) grid_->setColumnStretch(c, 0);
    for (int i = 0; i < cells_.size(); ++i) grid_->addWidget(cells_[i], i / columns, i % columns);
    for (int c = 0; c < columns; ++c) grid_->setColumnStretch(c, 1);
    columns_ = columns;
}

namespace report_states {

QWidget* loading(QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("reportLoading"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 48, 0, 48);
    auto* spinner = new Spinner(32, 3, box);
    spinner->setColor(theme::kBrand);
    column->addWidget(spinner, 0, Qt::AlignCenter);
    return box;
}

QWidget* failed(const QString& message, std::function<void()> retry, QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("reportFailed"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 40, 0, 40);
    column->setSpacing(12);
    auto* text = new QLabel(message, box);
    text->setObjectName(QStringLiteral("reportFailureText"));
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    text->setFont(theme::appFont(14));
    text->setStyleSheet(QStringLiteral("color: #424242;"));
    column->addWidget(text);
    auto* button = new QPushButton(QStringLiteral("Retry"), box);
    button->setObjectName(QStringLiteral("reportRetry"));
    button->setStyleSheet(theme::brandButtonStyle());
    button->setMinimumWidth(120);
    // The callback is moved into the connection and lives as long as that does. An empty one
    // leaves a button that does nothing.
    QObject::connect(button, &QPushButton::clicked, box, [retry = std::move(retry)] {
        if (retry) retry();
    });
    column->addWidget(button, 0, Qt::AlignCenter);
    return box;
}

QLabel* emptyText(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("reportEmpty"));
    label->setAlignment(Qt::AlignCenter);
    label->setFont(theme::appFont(13));
    label->setStyleSheet(QStringLiteral("color: #9E9E9E;"));
    label->setMinimumHeight(60);
    return label;
}

}  // namespace report_states

}  // namespace kelvora::app
