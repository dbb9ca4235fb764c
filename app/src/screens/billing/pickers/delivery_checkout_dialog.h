#pragma once

#include <QCoroTask>
#include <QList>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/records/app_user.h"

class QAbstractButton;
class QLabel;
class QListWidget;
class QStackedLayout;

namespace kelvora::app {

class AppUserDB;
class ModalSheet;

// The delivery-person picker: "Select Delivery Person", the active drivers, and "Cancel",
// "Print & Save", "Save Order"; the two save buttons hand the chosen driver to their callbacks
// and stay disabled until a driver is chosen. Closing after a save is the caller's.
class DeliveryCheckoutDialog : public QWidget {
    Q_OBJECT
public:
    DeliveryCheckoutDialog(AppUserDB& staff, std::function<void(AppUser)> onSave, std::function<void(AppUser)> onPrintAndSave,
                           QWidget* parent = nullptr);
    void setSheet(ModalSheet* sheet) { sheet_ = sheet; }

    QCoro::Task<void> loadDrivers();

    const QList<AppUser>& drivers() const { return drivers_; }
    bool isLoading() const { return loading_; }
    void choose(int row);
    const std::optional<AppUser>& chosen() const { return chosen_; }
    QString emptyText() const;
    QAbstractButton* cancelButton() const { return cancel_; }
    QAbstractButton* printAndSaveButton() const { return printSave_; }
    QAbstractButton* saveButton() const { return save_; }

private:
    void refresh();

    AppUserDB& staff_;
    std::function<void(AppUser)> onSave_;
    std::function<void(AppUser)> onPrintAndSave_;
    ModalSheet* sheet_ = nullptr;
    std::optional<AppUser> chosen_;
    QList<AppUser> drivers_;
    bool loading_ = true;
    QStackedLayout* body_;
    QListWidget* list_;
    QLabel* empty_;
    QAbstractButton* cancel_;
    QAbstractButton* printSave_;
    QAbstractButton* save_;
};

// Shows the picker in a sheet on the window of `from`.
ModalSheet* showDeliveryCheckoutDialog(QWidget* from, AppUserDB& staff, std::function<void(AppUser)> onSave,
                                       std::function<void(AppUser)> onPrintAndSave);

}  // namespace kelvora::app
