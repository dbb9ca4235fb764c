/*
 * Shows the delivery staff as a stack of three pages: spinner, empty text and card grid. rebuild()
 * picks the page by its index, so the constructor must add them in that order. It then starts
 * loadDrivers(), which shows the spinner, waits for the staff list, stores it and calls rebuild()
 * again before loaded() is emitted.
 */
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "components/common/spinner.h"
#include "screens/customers/customer_view_parts.h"
#include "screens/more/delivery/card_grid.h"
#include "screens/more/delivery/delivery_tabs.h"
#include "screens/more/delivery/delivery_views.h"
#include "services/app_user_db.h"
#include "theme/theme.h"

namespace kelvora::app {

using namespace delivery_ui;

DeliveryPersonsTab::DeliveryPersonsTab(DeliveryDeps deps, QWidget* parent) : QWidget(parent), deps_(std::move(deps)) {
    setObjectName(QStringLiteral("deliveryPersonsTab"));
    stack_ = new QStackedLayout(this);
    auto* loadingPage = new QWidget;
    auto* lv = new QVBoxLayout(loadingPage);
    auto* spinner = new Spinner(32, 3);
    spinner->setColor(theme::kBrand);
    lv->addWidget(spinner, 0, Qt::AlignCenter);
    stack_->addWidget(loadingPage);
    QWidget* emptyPage = emptyState(LineIcon::People, QStringLiteral("No delivery persons added yet."));
    empty_ = emptyPage->findChild<QLabel*>(QStringLiteral("emptyText"));
    stack_->addWidget(emptyPage);
    grid_ = new CardGrid(270, 15, 0.85);
    auto* area = new QScrollArea;
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* holder = new QWidget;
    auto* hv = new QVBoxLayout(holder);
    hv->setContentsMargins(16, 16, 16, 16);
    hv->addWidget(grid_);
    hv->addStretch();
    area->setWidget(holder);
    stack_->addWidget(area);
    rebuild();
    // The returned task is dropped here. A QCoro task starts at once and runs on after the
    // constructor has returned, so loadDrivers() has to guard against the tab going away.
    loadDrivers();
}

QCoro::Task<void> DeliveryPersonsTab::loadDrivers() {
    QPointer<DeliveryPersonsTab> self(this);
    loading_ = true;
    rebuild();
    QList<AppUser> drivers;
    try {
        auto fetch = deps_.staff.fetchDeliveryPersons();
        drivers = co_await std::move(fetch);
    } catch (const std::exception&) {
        drivers.clear();  // a failed load shows the empty list
    }
    // The tab can be deleted while the fetch is waiting, so no member may be touched before this
    // check.
    if (!self) co_return;
    drivers_ = drivers;
    // Must be cleared before rebuild(), which otherwise stops at the spinner page.
    loading_ = false;
    rebuild();
    emit loaded();
}

// While loading, just the page changes and the grid keeps its cards. Otherwise one new card is
// made per driver, and the grid gets the list even when it is empty.
void DeliveryPersonsTab::rebuild() {
    if (loading_) {
        stack_->setCurrentIndex(0);
        return;
    }
    QList<QWidget*> cards;
    for (const AppUser& u : drivers_) {
        QWidget* c = card(QStringLiteral("driverCard"));
        auto* v = new QVBoxLayout(c);
        v->addStretch();
        auto* badge = new customers_ui::CustomerBadge(u.name, 72);
        v->addWidget(badge, 0, Qt::AlignCenter);
        auto* name = label(u.name, 15, QFont::Bold, theme::kInk);
        name->setObjectName(QStringLiteral("driverName"));
        name->setAlignment(Qt::AlignCenter);
        name->setWordWrap(true);
        v->addWidget(name);
        v->addStretch();
        cards << c;
    }
    grid_->setCards(cards);
    stack_->setCurrentIndex(drivers_.isEmpty() ? 1 : 2);
}

}  // namespace kelvora::app
