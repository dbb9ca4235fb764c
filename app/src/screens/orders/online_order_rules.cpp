#include "screens/orders/online_order_rules.h"

namespace kelvora::app::online_order_rules {
namespace {

bool allows(const OnlineOrder& o, const char* action) { return o.availableActions.contains(QLatin1String(action)); }

}  // namespace

const QList<Tab>& tabs() {
    static const QList<Tab> all{{QStringLiteral("All orders"), QStringLiteral("all"), QStringLiteral("orders")},
                                {QStringLiteral("Incoming"), QStringLiteral("inbox"), QStringLiteral("incoming")},
                                {QStringLiteral("Confirmed"), QStringLiteral("accepted"), QStringLiteral("confirmed")},
                                {QStringLiteral("Ready"), QStringLiteral("ready"), QStringLiteral("ready")},
                                {QStringLiteral("Completed"), QStringLiteral("completed"), QStringLiteral("completed")},
                                {QStringLiteral("Declined"), QStringLiteral("rejected"), QStringLiteral("declined")}};
    return all;
}

const Tab& tabOf(const QString& status) {
    for (const Tab& t : tabs()) {
        if (t.status == status) return t;
    }
    return tabs().front();
}

QString emptyTitle(const Tab& tab) {
    if (tab.status == QStringLiteral("all")) return QStringLiteral("No online orders");
    return QStringLiteral("No ") + tab.noun + QStringLiteral(" orders");
}

QString countText(int count, const Tab& tab) { return QString::number(count) + QLatin1Char(' ') + tab.noun; }

bool isDelivery(const OnlineOrder& o) { return o.fulfillmentType == QStringLiteral("delivery"); }

QString statusLabel(const OnlineOrder& o) {
    const QString& s = o.status;
    if (s == QStringLiteral("pending")) return QStringLiteral("Incoming");
    if (s == QStringLiteral("processing")) return QStringLiteral("Confirming");
    if (s == QStringLiteral("accepted")) return QStringLiteral("Confirmed");
    if (s == QStringLiteral("ready")) return isDelivery(o) ? QStringLiteral("Ready to deliver") : QStringLiteral("Ready");
    if (s == QStringLiteral("completed")) return isDelivery(o) ? QStringLiteral("Delivered") : QStringLiteral("Collected");
    if (s == QStringLiteral("rejected")) return QStringLiteral("Declined");
    return s;
}

QColor statusColor(const QString& s) {
    if (s == QStringLiteral("pending")) return QColor(0xA3, 0x67, 0x16);
    if (s == QStringLiteral("processing")) return QColor(0x30, 0x69, 0xA4);
    if (s == QStringLiteral("accepted")) return QColor(0x14, 0x73, 0x49);
    if (s == QStringLiteral("ready")) return QColor(0x08, 0x7B, 0x78);
    if (s == QStringLiteral("completed")) return QColor(0x58, 0x64, 0x5F);
    if (s == QStringLiteral("rejected")) return QColor(0xA3, 0x42, 0x35);
    return QColor(0x68, 0x73, 0x6E);
}

bool isPaid(const OnlineOrder& o, const std::optional<OrderModel>& linked) {
    if (allows(o, "complete")) return linked && linked->paymentStatus == QStringLiteral("paid");
    return o.paymentStatus == QStringLiteral("paid");
}

QString paymentLabel(const OnlineOrder& o, bool paid) {
    if (paid) return QStringLiteral("Paid");
    return isDelivery(o) ? QStringLiteral("Pay on delivery") : QStringLiteral("Pay at pickup");
}

QColor paymentColor(bool paid) { return paid ? QColor(0x14, 0x73, 0x49) : QColor(0x9A, 0x68, 0x20); }

QString actionName(Action a) {
    switch (a) {
        case Action::accept:
            return QStringLiteral("accept");
        case Action::reject:
            return QStringLiteral("reject");
        case Action::ready:
            return QStringLiteral("ready");
        case Action::complete:
            return QStringLiteral("complete");
        case Action::bill:
            return QStringLiteral("bill");
        case Action::none:
            break;
    }
    return {};
}

Action mainAction(const OnlineOrder& o, bool paid) {
    if (allows(o, "accept")) return Action::accept;
    if (allows(o, "ready")) return Action::ready;
    if (allows(o, "complete")) return paid ? Action::complete : Action::bill;
    return Action::none;
}

QString mainLabel(const OnlineOrder& o, bool paid, bool busy) {
    if (busy) return QStringLiteral("Working\u2026");
    if (o.status == QStringLiteral("processing")) return QStringLiteral("Retry confirmation");
    if (o.status == QStringLiteral("accepted")) return isDelivery(o) ? QStringLiteral("Ready to deliver") : QStringLiteral("Mark ready");
    if (o.status == QStringLiteral("ready")) return paid ? QStringLiteral("Mark completed") : QStringLiteral("Bill Now");
    return QStringLiteral("Accept order");
}

bool canDecline(const OnlineOrder& o) { return allows(o, "reject"); }

QString idleText(const OnlineOrder& o) {
    if (o.status == QStringLiteral("completed") || o.status == QStringLiteral("rejected")) return QStringLiteral("Closed");
    return QStringLiteral("Managed elsewhere");
}

QString itemsText(const OnlineOrder& o) {
    qint64 sum = 0;
    for (const OnlineOrderItem& i : o.items) sum += i.quantity;
    return QString::number(sum) + (sum == 1 ? QStringLiteral(" item") : QStringLiteral(" items"));
}

}  // namespace kelvora::app::online_order_rules
