#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <optional>

#include "core/records/online_order_model.h"
#include "core/records/order_model.h"

namespace kelvora::app::online_order_rules {

// One status tab of the online orders view: its chip, the filter sent and the noun of its count
// and empty message.
struct Tab {
    QString chip;
    QString status;
    QString noun;
};
const QList<Tab>& tabs();
const Tab& tabOf(const QString& status);
// "No online orders" on "All orders", else "No " + noun + " orders".
QString emptyTitle(const Tab& tab);
// "<n> <noun>".
QString countText(int count, const Tab& tab);

QString statusLabel(const OnlineOrder& order);
QColor statusColor(const QString& status);
bool isDelivery(const OnlineOrder& order);

// With "complete" allowed the linked POS order decides (none counts as unpaid); otherwise the
// online order's own payment status.
bool isPaid(const OnlineOrder& order, const std::optional<OrderModel>& linked);
QString paymentLabel(const OnlineOrder& order, bool paid);
QColor paymentColor(bool paid);

// What a row's buttons do, as sent to the acting code.
enum class Action { none, accept, reject, ready, complete, bill };
QString actionName(Action action);
// The first of accept, ready, complete (paid) or bill (unpaid) that the server allows.
Action mainAction(const OnlineOrder& order, bool paid);
// By the status, not the action: "Working…" while busy, "Retry confirmation", "Ready to
// deliver" / "Mark ready", "Mark completed" / "Bill Now", else "Accept order".
QString mainLabel(const OnlineOrder& order, bool paid, bool busy);
bool canDecline(const OnlineOrder& order);
// Shown instead of buttons when there is neither a main action nor "reject".
QString idleText(const OnlineOrder& order);
// "1 item", "3 items": the sum of the quantities.
QString itemsText(const OnlineOrder& order);

}  // namespace kelvora::app::online_order_rules
