/*
 * Holds the three delivery screens in tabs and keeps only the selected one alive. Choosing a tab
 * builds its screen anew and replaces the one left behind with an empty page, so a screen's own
 * state, such as the day shown in the history, is lost on switching.
 */
#include "screens/more/delivery/delivery_index.h"

#include <QLabel>
#include <QTabWidget>
#include <QVBoxLayout>

#include "theme/theme.h"

namespace kelvora::app {

namespace {
// The position is the tab index and must match the cases in open().
const char* kTitles[] = {"Active Orders", "Delivery Persons", "History"};
}

DeliveryIndex::DeliveryIndex(DeliveryDeps deps, QWidget* parent) : QWidget(parent), deps_(std::move(deps)) {
    setObjectName(QStringLiteral("deliveryIndex"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* title = new QLabel(QStringLiteral("Delivery Management"), this);
    title->setObjectName(QStringLiteral("deliveryTitle"));
    title->setFont(theme::appFont(20, QFont::Bold));
    title->setContentsMargins(20, 14, 20, 8);
    column->addWidget(title);
    tabs_ = new QTabWidget(this);
    tabs_->setDocumentMode(true);
    for (const char* t : kTitles) tabs_->addTab(new QWidget, QString::fromLatin1(t));
    column->addWidget(tabs_, 1);
    open(0);
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) { open(index); });
}

// Swaps pages in place, so the tab count and titles stay the same. Removing and inserting tabs
// moves the current index, so signals are blocked: currentChanged would otherwise call open()
// again in mid-swap.
void DeliveryIndex::open(int index) {
    QWidget* page = nullptr;
    switch (index) {
        case 0: page = new ActiveOrdersTab(deps_); break;
        case 1: page = new DeliveryPersonsTab(deps_); break;
        case 2: page = new DeliveryHistoryTab(deps_); break;
        default: return;
    }
    // Only the chosen tab has a screen; the others hold an empty page.
    const QSignalBlocker block(tabs_);
    for (int i = 0; i < tabs_->count(); ++i) {
        QWidget* old = tabs_->widget(i);
        const bool chosen = i == index;
        if (!chosen && old->metaObject() == &QWidget::staticMetaObject) continue;
        tabs_->removeTab(i);
        // removeTab() does not delete the page, so that is done here.
        old->deleteLater();
        tabs_->insertTab(i, chosen ? page : new QWidget, QString::fromLatin1(kTitles[i]));
    }
    tabs_->setCurrentIndex(index);
}

// Null unless this tab is selected, since an empty page fails the cast.
ActiveOrdersTab* DeliveryIndex::activeOrders() const { return qobject_cast<ActiveOrdersTab*>(tabs_->widget(0)); }
DeliveryPersonsTab* DeliveryIndex::deliveryPersons() const { return qobject_cast<DeliveryPersonsTab*>(tabs_->widget(1)); }
DeliveryHistoryTab* DeliveryIndex::history() const { return qobject_cast<DeliveryHistoryTab*>(tabs_->widget(2)); }

}  // namespace kelvora::app
