#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <functional>
#include <optional>

#include "core/records/order_model.h"
#include "core/net/server_client.h"
#include "core/async/task_scope.h"
#include "core/errors/user_facing_error.h"

namespace kelvora::app {

// A customer's orders could not be loaded; the message is for the user.
class CustomerOrdersError : public UserFacingError {
  public:
    using UserFacingError::UserFacingError;
};

// One row of a customer's order page. A member of the wrong JSON type (or a `createdAt` that
// does not parse) is a JsonReadError naming it.
struct CustomerOrderSummary {
    QString id;
    std::optional<QString> customerId;  // the page route sends none; the full order list does
    qint64 orderNumber = 0;
    QDateTime createdAt;  // local time
    QString status;
    QString paymentStatus;
    qint64 grandTotal = 0;

    static CustomerOrderSummary fromMap(const QJsonObject& map);
    // The order record the order details dialog opens.
    OrderModel asOrder(const QString& customerId) const;
};

struct CustomerOrdersPage {
    QList<CustomerOrderSummary> items;
    qint64 total = 0;
};

// The pages of one customer's orders for one customer details screen (one instance each).
// A server without the page route answers its plain-text "Cannot GET" 404; the instance then
// loads the branch's whole order list once and pages it itself from then on, with the same
// rules as the server: created within [from, to), newest first, ties by id descending.
class CustomerOrdersApi {
  public:
    using Get = std::function<QCoro::Task<JsonReply>(QString path, GetOptions options)>;

    explicit CustomerOrdersApi(Get get) : get_(std::move(get)) {}
    explicit CustomerOrdersApi(POSServerService& server)
        : get_([&server](QString path, GetOptions options) { return server.get(std::move(path), std::move(options)); }) {}

    QCoro::Task<CustomerOrdersPage> loadPage(QString customerId, int page, int pageSize,
                                             std::optional<QDateTime> from = std::nullopt,
                                             std::optional<QDateTime> to = std::nullopt);
    bool pagesLocally() const { return fallback_.has_value(); }

    static CustomerOrdersPage localPage(const QList<CustomerOrderSummary>& all, const QString& customerId, int page,
                                        int pageSize, const std::optional<QDateTime>& from, const std::optional<QDateTime>& to);

  private:
    QCoro::Task<void> loadFallback();

    Get get_;
    std::optional<QList<CustomerOrderSummary>> fallback_;
    // The client goes with its dialog, maybe while a page is out.
    TaskScope scope_;
};

}  // namespace kelvora::app
