/*
 * Keeps an idempotency key for the current order request and turns a request's result or exception
 * into a plain outcome value.
 */
#include "screens/orders/order_change_request.h"

#include <exception>
#include <utility>

#include "core/errors/user_facing_error.h"

namespace kelvora::app {

RequestKey::RequestKey(std::function<QString()> make) : make_(std::move(make)), key_(make_()) {}

const QString& RequestKey::forRequest(const QByteArray& unkeyed) {
    // The first request keeps the constructor's key. Sending A, A, B, A uses keys 1, 1, 2, 3,
    // since only the last request is remembered.
    if (!request_.isEmpty() && request_ != unkeyed) key_ = make_();
    request_ = unkeyed;
    return key_;
}

QCoro::Task<OrderChangeOutcome> settleOrderChange(QCoro::Task<OrderModel> request) {
    OrderChangeOutcome outcome;
    try {
        outcome.updated = co_await std::move(request);
    } catch (const UserFacingError& e) {
        outcome.failure = e.message();
    } catch (const std::exception& e) {
        outcome.failure = QString::fromUtf8(e.what());
    }
    co_return outcome;
}

}  // namespace kelvora::app
