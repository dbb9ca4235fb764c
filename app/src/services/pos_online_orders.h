#pragma once

#include <QCoroTask>
#include <QList>
#include <functional>

#include "core/records/online_order_model.h"
#include "core/net/server_client.h"
#include "core/async/task_scope.h"
#include "services/pos_orders.h"

namespace kelvora::app {

// Who takes an online order over: the signed-in staff id and the current shift's id.
struct OnlineAcceptSession {
    std::function<QString()> staffId;
    std::function<QString()> shiftId;
    // The branch's currency multiplier (the POS order's minor units); 100 when none is given.
    std::function<qint64()> branchMultiplier = {};
};

// The client of the server's online-order relay. Failures are PosApiException.
class PosOnlineOrders {
  public:
    PosOnlineOrders(POSServerService& server, PosOrders& orders, OnlineAcceptSession session)
        : server_(server), orders_(orders), session_(std::move(session)) {}

    QCoro::Task<QList<OnlineOrder>> list(QString status);
    QCoro::Task<OnlineOrder> update(QString onlineOrderId, QString status, std::optional<QString> posOrderId = std::nullopt);
    // Turns the online order into a POS order; a POS total other than the one the customer saw
    // voids it and rejects the online order.
    QCoro::Task<OrderModel> accept(OnlineOrder order);
    QCoro::Task<OnlineOrder> complete(OnlineOrder order);

    static QJsonObject acceptBody(const OnlineOrder& order, const QString& staffId, const QString& shiftId);
    static QString notesText(const OnlineOrder& order);
    static QString errorText(const JsonReply& reply, const QString& fallback);
    // Whether a POS total (branch minor units) is the online total (the order's minor units),
    // both taken to the same scale exactly.
    static bool sameTotal(qint64 posMinor, qint64 branchMultiplier, qint64 onlineMinor, qint64 onlineMultiplier);
    // The path of one online order. Ids come from the cloud: one holding "/", "\" or a control
    // character is refused (PosApiException "Invalid online order id"), the rest percent-encoded.
    static QString onlineOrderPath(const QString& onlineOrderId);
    // False for an empty id and one holding "/", "\" or a control character.
    static bool isSafeId(const QString& id);

  private:
    POSServerService& server_;
    PosOrders& orders_;
    OnlineAcceptSession session_;
    // The client goes with its screen: a step sequence that resumes after that ends there.
    TaskScope scope_;
};

}  // namespace kelvora::app
