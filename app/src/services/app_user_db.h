#pragma once

#include <QCoroTask>
#include <QList>
#include <optional>

#include "core/records/app_user.h"
#include "services/pos_staff.h"

namespace kelvora::app {

// The in-memory staff directory: all staff (for the login screen) and the delivery persons
// (for delivery assignment), both absent until loaded and dropped at every sign-out.
class AppUserDB {
  public:
    explicit AppUserDB(PosStaff client) : client_(client) {}

    // The kept list when it is not empty; otherwise GET staff (kept and answered).
    QCoro::Task<QList<AppUser>> fetchAll();
    // POST staff/refresh, else GET staff (whose failure reaches the caller); the delivery
    // persons are dropped.
    QCoro::Task<QList<AppUser>> refresh();
    // Always asks the server.
    QCoro::Task<QList<AppUser>> fetchDeliveryPersons();
    // The delivery-person record first, then the all-staff one; none when not loaded.
    std::optional<AppUser> get(const std::optional<QString>& id) const;

    void clear();
    const std::optional<QList<AppUser>>& allStaff() const { return all_; }
    const std::optional<QList<AppUser>>& deliveryPersons() const { return delivery_; }

  private:
    PosStaff client_;
    std::optional<QList<AppUser>> all_;
    std::optional<QList<AppUser>> delivery_;
};

}  // namespace kelvora::app
