/*
 * Shows the drivers fetched from the staff store and lets the user choose one before saving a
 * delivery order. The constructor builds the widgets and starts loadDrivers, which fills drivers_
 * when the request returns; choose records the pick in chosen_. Both end in refresh, which redraws
 * the list, the visible page and the two save buttons from loading_, drivers_ and chosen_, so a
 * change to these three needs a refresh after it. The save buttons pass the chosen driver on and
 * leave the sheet open.
 */
#include "screens/billing/pickers/delivery_checkout_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "components/common/modal_sheet.h"
#include "components/common/spinner.h"
#include "services/app_user_db.h"
#include "theme/text_styles.h"
#include "theme/theme.h"

namespace kelvora::app {

DeliveryCheckoutDialog::DeliveryCheckoutDialog(AppUserDB& staff, std::function<void(AppUser)> onSave,
                                               std::function<void(AppUser)> onPrintAndSave, QWidget* parent)
    : QWidget(parent), staff_(staff), onSave_(std::move(onSave)), onPrintAndSave_(std::move(onPrintAndSave)) {
    setObjectName(QStringLiteral("deliveryCheckoutDialog"));
    setFixedWidth(500);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(14);
    column->addWidget(title(QStringLiteral("Select Delivery Person"), theme::kInk, 700, 25));
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("driverBox"));
    box->setAttribute(Qt::WA_StyledBackground);
    box->setStyleSheet(QStringLiteral("#driverBox { border: 1px solid #BDBDBD; border-radius: 10px; background: white; }"));
    box->setFixedHeight(300);
    // Pages are addressed by the order they are added: 0 is the spinner, 1 the empty message, 2
    // the list. refresh depends on these indexes.
    body_ = new QStackedLayout(box);
    auto* spinnerPage = new QWidget;
    (new QVBoxLayout(spinnerPage))->addWidget(new Spinner(28, 3), 0, Qt::AlignCenter);
    body_->addWidget(spinnerPage);
    auto* emptyPage = new QWidget;
    empty_ = new QLabel(QStringLiteral("No active drivers found"));
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setStyleSheet(QStringLiteral("color: #9E9E9E; font-size: 15px;"));
    (new QVBoxLayout(emptyPage))->addWidget(empty_);
    body_->addWidget(emptyPage);
    list_ = new QListWidget;
    list_->setObjectName(QStringLiteral("driverList"));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSpacing(2);
    // The row number is passed on, not the item, because choose leads to refresh, which deletes
    // the items. Rows match drivers_ one to one.
    connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { choose(list_->row(item)); });
    body_->addWidget(list_);
    column->addWidget(box);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setStyleSheet(QStringLiteral("QPushButton { padding: 10px 18px; border: 1px solid #E0E0E0; border-radius: 8px; background: white; }"));
    connect(cancel, &QPushButton::clicked, this, [this] {
        if (sheet_) sheet_->close();
    });
    cancel_ = cancel;
    // Qt reads a single ampersand in a button text as a shortcut marker, so it is doubled to show
    // one.
    auto* printSave = new QPushButton(QStringLiteral("\u2399  Print && Save"));
    printSave->setObjectName(QStringLiteral("printAndSave"));
    printSave->setStyleSheet(QStringLiteral("QPushButton { padding: 10px 18px; border: none; border-radius: 8px; background: #FB8C00;"
                                            " color: white; font-weight: 700; }"
                                            "QPushButton:disabled { background: #E0E0E0; color: #9E9E9E; }"));
    connect(printSave, &QPushButton::clicked, this, [this] {
        // The button is disabled without a choice; the test also covers an empty callback.
        if (chosen_ && onPrintAndSave_) onPrintAndSave_(*chosen_);
    });
    printSave_ = printSave;
    auto* save = new QPushButton(QStringLiteral("Save Order"));
    save->setObjectName(QStringLiteral("saveOrder"));
    save->setStyleSheet(QStringLiteral("QPushButton { padding: 10px 18px; border: none; border-radius: 8px; background: #43A047;"
                                       " color: white; font-weight: 700; }"
                                       "QPushButton:disabled { background: #E0E0E0; color: #9E9E9E; }"));
    connect(save, &QPushButton::clicked, this, [this] {
        if (chosen_ && onSave_) onSave_(*chosen_);
    });
    save_ = save;
    for (QPushButton* b : {cancel, printSave, save}) {
        b->setCursor(Qt::PointingHandCursor);
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    column->addLayout(buttons);
    refresh();
    // Loading starts last because the coroutine runs at once up to its first wait and calls
    // refresh, which uses the stack, the list and both save buttons.
    loadDrivers();
}

QCoro::Task<void> DeliveryCheckoutDialog::loadDrivers() {
    // The dialog can be closed during the fetch. The guard is checked after the wait, before the
    // result is stored.
    QPointer<DeliveryCheckoutDialog> self(this);
    loading_ = true;
    refresh();
    QList<AppUser> drivers;
    try {
        drivers = co_await staff_.fetchDeliveryPersons();
    } catch (const std::exception&) {
        // A failed fetch is treated as an empty result, so the user sees the empty message and no
        // error text.
        drivers.clear();
    }
    if (!self) co_return;
    // chosen_ is not reset, so an earlier choice survives a reload.
    drivers_ = drivers;
    loading_ = false;
    refresh();
}

void DeliveryCheckoutDialog::choose(int row) {
    // Rows outside the list, such as -1, are ignored and keep the current choice.
    if (row < 0 || row >= drivers_.size()) return;
    // The driver is stored by value, so the choice does not depend on drivers_, which a reload
    // replaces.
    chosen_ = drivers_[row];
    refresh();
}

QString DeliveryCheckoutDialog::emptyText() const {
    // Gives the message only when its page is the one selected; while loading or with drivers
    // present it gives an empty string.
    return !loading_ && drivers_.isEmpty() ? empty_->text() : QString();
}

void DeliveryCheckoutDialog::refresh() {
    // The rows are rebuilt from scratch on each call; without the clear every choice would append
    // the drivers again.
    list_->clear();
    for (const AppUser& d : drivers_) {
        // The mark is found by id and not by row, so it follows the driver if a reload changes the
        // order.
        const bool chosen = chosen_ && chosen_->id == d.id;
        // Passing list_ as the parent appends the item and gives the list ownership of it.
        auto* item = new QListWidgetItem((chosen ? QStringLiteral("\u25CF  ") : QStringLiteral("\u25CB  ")) + d.name +
                                             (chosen ? QStringLiteral("   \u2714") : QString()),
                                         list_);
        item->setSizeHint(QSize(0, 48));
        if (chosen) {
            item->setBackground(theme::withOpacity(theme::kBrand, 0.12));
            item->setForeground(theme::kBrand);
        }
    }
    // Loading wins over the other states, so an empty drivers_ shows the spinner until the fetch
    // ends and the message only after that.
    body_->setCurrentIndex(loading_ ? 0 : drivers_.isEmpty() ? 1 : 2);
    save_->setEnabled(chosen_.has_value());
    printSave_->setEnabled(chosen_.has_value());
}

ModalSheet* showDeliveryCheckoutDialog(QWidget* from, AppUserDB& staff, std::function<void(AppUser)> onSave,
                                       std::function<void(AppUser)> onPrintAndSave) {
    auto* dialog = new DeliveryCheckoutDialog(staff, std::move(onSave), std::move(onPrintAndSave));
    ModalSheet* sheet = showModalSheet(dialog, from, {});
    // No sheet means no owner for the parentless dialog, so it is deleted before null is returned.
    if (!sheet) {
        delete dialog;
        return nullptr;
    }
    // Until this link is set, Cancel has nothing to close and does nothing.
    dialog->setSheet(sheet);
    return sheet;
}

}  // namespace kelvora::app
