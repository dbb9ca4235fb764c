#pragma once

#include <QCoroTask>
#include <QHash>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "core/records/app_user.h"
#include "core/records/shift_model.h"

namespace kelvora::app {

class AppContext;
class Box;
class PosOrders;

// What the Orders tab, the order details and the refund and void dialogs need of the app. The
// main window fills it from its AppContext (ordersDependencies); tests fill it by hand.
struct OrdersDependencies {
    PosOrders& orders;
    Box& mainBox;         // "currentUserId"
    const Box& configs;   // "shop_type", "branch_currency", "currency_multiplier"
    // The current shift, none when none is held.
    std::function<std::optional<ShiftModel>()> currentShift;
    // Reads the shift again after a refund or void (its failures are ignored by the caller).
    std::function<QCoro::Task<void>(QString shiftId)> refreshShiftById;
    // The signed-in staff member; none when nobody is signed in.
    std::function<std::optional<AppUser>()> currentStaff;
    // A new idempotency key (a ULID unless a test gives its own).
    std::function<QString()> newKey;
    // The store's customers' names by id, for the lists (the server's orders carry the id
    // alone); none given: the lists name only what the orders name.
    std::function<QCoro::Task<QHash<QString, QString>>()> customerNames;

    QString shopType() const;
    qint64 priceMultiplier() const;
    // "currentUserId" of bMain; empty when missing.
    QString currentUserId() const;
    // The current shift's id when one is held and open; empty otherwise.
    QString openShiftId() const;
    bool hasOpenShift() const { return !openShiftId().isEmpty(); }
    // False with nobody signed in; else the staff member's right.
    bool hasPermission(const QString& key) const;
};

// The dependencies of a run: its orders client (kept by the returned holder), boxes, shift
// service and staff session.
class OrdersContext {
  public:
    explicit OrdersContext(AppContext& app);
    ~OrdersContext();
    OrdersDependencies& dependencies() { return *deps_; }

  private:
    std::unique_ptr<PosOrders> orders_;
    std::unique_ptr<OrdersDependencies> deps_;
};

}  // namespace kelvora::app
