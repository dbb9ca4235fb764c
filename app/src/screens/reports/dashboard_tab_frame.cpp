/*
 * Gives a dashboard tab a scrolling page with the range bar on top and one replaceable body under
 * it. A controller change rebuilds a visible tab at once; a hidden one only sets dirty_ and
 * catches up in showEvent(). rebuild() asks the subclass for the load's status and picks a
 * loading, failed or content body from it.
 */
#include "screens/reports/dashboard_tab_frame.h"

#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

#include "screens/reports/report_frame.h"
#include "screens/reports/sales_dashboard_controller.h"

namespace kelvora::app {

DashboardTabFrame::DashboardTabFrame(SalesDashboardController& controller, const Box* configs, QWidget* parent)
    : QWidget(parent), controller_(controller), configs_(configs) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("reportTabPage"));
    page->setStyleSheet(QStringLiteral("#reportTabPage { background: #F6F7F6; }"));
    column_ = new QVBoxLayout(page);
    column_->setContentsMargins(20, 16, 20, 20);
    column_->setSpacing(16);
    rangeBar_ = new ReportRangeBar(controller_, page);
    column_->addWidget(rangeBar_);
    // Takes the spare height so the bar and body stay at the top; rebuild() inserts the body
    // before it, at index 1.
    column_->addStretch(1);
    scroll_->setWidget(page);
    outer->addWidget(scroll_);
    connect(&controller_, &SalesDashboardController::changed, this, &DashboardTabFrame::onChanged);
}

void DashboardTabFrame::onChanged() {
    if (isVisible()) rebuild();
    else dirty_ = true;
}

void DashboardTabFrame::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (dirty_) rebuild();
}

void DashboardTabFrame::rebuild() {
    dirty_ = false;
    const LoadStatus status = currentLoad();
    // Repeated signals for the same load and state keep the existing widgets.
    if (body_ && status.identity == shownIdentity_ && status.state == state_) return;  // nothing new to show
    shownIdentity_ = status.identity;
    state_ = status.state;
    if (body_) {
        column_->removeWidget(body_);
        // Deletion is deferred because the old body's own retry callback may have led here; hiding
        // it covers the time until then.
        body_->deleteLater();
        body_->hide();
    }
    QWidget* page = scroll_->widget();
    if (status.state == 0) body_ = report_states::loading(page);
    else if (status.state == 2) body_ = report_states::failed(status.error, [this] { controller_.refresh(); }, page);
    else body_ = buildContent();
    body_->setParent(page);
    column_->insertWidget(1, body_);
    // Giving a widget a new parent hides it, so it must be shown again.
    body_->show();
}

}  // namespace kelvora::app
