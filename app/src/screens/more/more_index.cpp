/*
 * Shows the back-office modules as a row of tabs with one module screen below, built on first use.
 * Tab clicks, select() and session changes all end in rebuild(), which lists the entries anew,
 * matches the tabs and stack pages to them and builds the active screen if it has none yet. Index
 * i means ids_[i] in both the tab bar and stack_, so these three must change together.
 */
#include "screens/more/more_index.h"

#include <QLabel>
#include <QPointer>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "core/session/auth_repository.h"
#include "theme/theme.h"
#include "utils/business_terms.h"

namespace kelvora::app {

MoreIndex::MoreIndex(MoreIndexDeps deps, QWidget* parent) : QWidget(parent), deps_(std::move(deps)) {
    setObjectName(QStringLiteral("moreIndex"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    tabBar_ = new QTabBar(this);
    tabBar_->setObjectName(QStringLiteral("moduleTabs"));
    tabBar_->setExpanding(false);
    tabBar_->setUsesScrollButtons(true);
    tabBar_->setDrawBase(true);
    tabBar_->setIconSize(QSize(18, 18));
    const double scale = std::max(1.0, QFontInfo(font()).pixelSize() / 14.0);
    // Grows with the widget's font but never drops below 48 px: a 14 px font gives scale 1 and 39,
    // raised to 48; a 28 px font gives scale 2 and 59.
    const int tabHeight = std::max(48, static_cast<int>(1.4 * 14 * scale + 20));
    tabBar_->setStyleSheet(QStringLiteral("QTabBar::tab { min-height: %1px; padding: 0 16px; }"
                                          "QTabBar::tab:selected { color: #0D6646; border-bottom: 2px solid #0D6646; }")
                               .arg(tabHeight));
    tabBar_->setMinimumHeight(tabHeight + 4);
    column->addSpacing(8);
    column->addWidget(tabBar_);
    stack_ = new QStackedWidget(this);
    column->addWidget(stack_, 1);
    connect(tabBar_, &QTabBar::tabBarClicked, this, [this](int index) {
        if (index >= 0 && index < ids_.size()) select(ids_[index]);
    });
    connect(&deps_.auth, &AuthRepository::currentSessionChanged, this, &MoreIndex::rebuild);
    rebuild();
}

// With nobody signed in the VAT report is left out, as it is without the permission. Expenses is
// not in the catalogue and is appended unconditionally, so the list is never empty; rebuild()
// relies on that when it reads ids_[active].
QList<ModuleEntry> MoreIndex::entries() const {
    const std::optional<AppUser> staff = deps_.auth.currentStaff();
    const bool retail = isRetail(deps_.configs);
    QList<ModuleEntry> out;
    for (const ModuleEntry& e : addons()) {
        if (e.id == QLatin1String("addon-barcode-generator") && !retail) continue;
        if (e.id == QLatin1String("addon-vat-report") && !(staff && staff->hasPermission(QStringLiteral("reports.vat.read")))) {
            continue;
        }
        out << e;
    }
    out << ModuleEntry{QString::fromLatin1(kExpensesId), QStringLiteral("Expenses"), QStringLiteral("Track cash and credit expenses"),
                       LineIcon::Receipt};
    return out;
}

QStringList MoreIndex::entryIds() const {
    QStringList ids;
    for (const ModuleEntry& e : entries()) ids << e.id;
    return ids;
}

// An unknown id, an empty factory and a factory that returns null all end in the label, so the
// result is never null and rebuild() can add it to a layout unchecked.
QWidget* MoreIndex::getWidget(const QString& id, QWidget* parent) const {
    const auto factory = deps_.modules.constFind(id);
    if (factory != deps_.modules.constEnd() && *factory) {
        if (QWidget* screen = (*factory)(parent)) return screen;
    }
    auto* text = new QLabel(QStringLiteral("Module not implemented yet for ") + id, parent);
    text->setObjectName(QStringLiteral("moduleNotImplemented"));
    text->setAlignment(Qt::AlignCenter);
    text->setFont(theme::appFont(16));
    return text;
}

void MoreIndex::select(const QString& id) {
    selected_ = id;
    rebuild();
}

// Read from the stack, because selected_ can lag behind it: right after construction this already
// gives the first entry while selectedId() is still empty.
QString MoreIndex::activeId() const {
    const int i = stack_->currentIndex();
    return i >= 0 && i < ids_.size() ? ids_[i] : QString();
}

QWidget* MoreIndex::moduleWidget(const QString& id) const { return screens_.value(id, nullptr); }

void MoreIndex::rebuild() {
    const QList<ModuleEntry> list = entries();
    QStringList ids;
    for (const ModuleEntry& e : list) ids << e.id;

    if (ids != ids_) {
        // Screens of entries no longer listed go with their slots.
        for (auto it = slots_.begin(); it != slots_.end();) {
            if (ids.contains(it.key())) {
                ++it;
                continue;
            }
            stack_->removeWidget(it.value());
            it.value()->deleteLater();
            // Forgetting the screen here as well leaves no pointer to a deleted widget, and a
            // module listed again later gets a newly built screen.
            screens_.remove(it.key());
            it = slots_.erase(it);
        }
        while (stack_->count() > 0) stack_->removeWidget(stack_->widget(0));
        for (const QString& id : ids) {
            // A new id gets a null entry to fill; a kept id finds its old slot, with the screen
            // and its state still inside.
            QWidget*& slot = slots_[id];
            if (!slot) {
                slot = new QWidget;
                slot->setObjectName(QStringLiteral("moduleSlot"));
                auto* layout = new QVBoxLayout(slot);
                layout->setContentsMargins(0, 0, 0, 0);
            }
            stack_->addWidget(slot);
        }
        // A new list of tabs, in the new order.
        const QSignalBlocker block(tabBar_);
        while (tabBar_->count() > 0) tabBar_->removeTab(0);
        for (const ModuleEntry& e : list) tabBar_->addTab(e.icon(theme::kGrey700), e.name);
        ids_ = ids;
    }

    int active = selected_ ? static_cast<int>(ids_.indexOf(*selected_)) : -1;
    // Reached when nothing is chosen yet, and also when the chosen id is not listed, such as the
    // VAT report after a sign-in without its permission.
    if (active < 0) {
        active = 0;
        // Right after this frame the first entry becomes the selection, unless it changed since.
        const std::optional<QString> seen = selected_;
        QPointer<MoreIndex> self(this);
        QTimer::singleShot(0, this, [self, seen] {
            if (self && self->selected_ == seen && !self->ids_.isEmpty()) self->selected_ = self->ids_.first();
        });
    }
    // An id that leaves the list loses its opened mark, so on its return the screen waits until
    // the tab is chosen.
    opened_.erase(std::remove_if(opened_.begin(), opened_.end(), [&](const QString& id) { return !ids_.contains(id); }),
                  opened_.end());
    const QString activeId = ids_[active];
    if (!opened_.contains(activeId)) opened_ << activeId;
    for (const QString& id : opened_) {
        if (screens_.contains(id)) continue;
        QWidget* slot = slots_.value(id);
        QWidget* screen = getWidget(id, slot);
        slot->layout()->addWidget(screen);
        screens_.insert(id, screen);
    }
    {
        const QSignalBlocker block(tabBar_);
        tabBar_->setCurrentIndex(active);
    }
    stack_->setCurrentIndex(active);
}

}  // namespace kelvora::app
