#pragma once

#include <QByteArray>
#include <QString>
#include <QCoroTask>
#include <functional>
#include <optional>

#include "core/records/order_model.h"

namespace kelvora::app {

// The idempotency key of one order change (a refund, a void). It is made when the dialog opens and
// kept while the request stays the same, so a second press after a lost reply is applied once;
// any change of the request takes a new key.
class RequestKey {
public:
    explicit RequestKey(std::function<QString()> make);

    const QString& key() const { return key_; }
    // The key for this request (given without its key).
    const QString& forRequest(const QByteArray& unkeyed);

private:
    std::function<QString()> make_;
    QString key_;
    QByteArray request_;
};

// The server's updated order, or the message to show when the change failed.
struct OrderChangeOutcome {
    std::optional<OrderModel> updated;
    QString failure;
};

QCoro::Task<OrderChangeOutcome> settleOrderChange(QCoro::Task<OrderModel> request);

}  // namespace kelvora::app
