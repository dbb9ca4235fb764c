#pragma once
// The money side of orders: payment entries (table payments) and refund records with their lines
// (tables order_refunds, order_refund_lines). Rows are inserted and never changed or deleted here.
// Reads filter on the store's account number; database errors are passed on unchanged (a second
// entry with an idempotency key or transaction reference already used in any store, or a second
// refund with a key already used in the store, fails with the database's unique-key error). Inside
// a caller's transaction (same thread) every statement is part of it, so a key lookup followed by
// an insert is atomic there.
#include <cstdint>
#include <string>
#include <vector>

#include "model/payment.h"

namespace kelvora::server::db {
class Database;
}

namespace kelvora::server::repository {

struct RefundTotals {
    int64_t subtotalAmount = 0;
    int64_t taxAmount = 0;
    int64_t discountAmount = 0;
    int64_t totalAmount = 0;
};

// The sum of amount over a shift's entries of one method and kind.
struct ShiftMethodSum {
    std::string shiftId;
    std::string paymentMethod;
    std::string kind;
    int64_t total = 0;
};

class PaymentRepository {
  public:
    virtual ~PaymentRepository() = default;

    // Stamps id, times and column defaults (an empty currency is stored as "AED"); the record
    // receives them.
    virtual void Create(model::Payment& payment) = 0;
    // NotFoundError ("record not found") when the store has no such entry.
    virtual model::Payment FindByIdempotencyKey(int64_t licenseId, const std::string& key) = 0;
    virtual model::Payment GetByID(int64_t licenseId, const std::string& id) = 0;
    // Every kind and status, paid_at ascending.
    virtual std::vector<model::Payment> ListByOrder(int64_t licenseId, const std::string& orderId) = 0;
    // The entries reversing the payment, paid_at then created_at ascending.
    virtual std::vector<model::Payment> ListByReversedPayment(int64_t licenseId, const std::string& paymentId) = 0;
    // Sums of amount; 0 when nothing matches. An empty method list means every method.
    virtual int64_t SumByOrder(int64_t licenseId, const std::string& orderId, const std::string& kind,
                               const std::string& status) = 0;
    virtual int64_t SumByShift(int64_t licenseId, const std::string& shiftId, const std::string& kind,
                               const std::string& status, const std::vector<std::string>& methods = {}) = 0;
    // The sums of the shifts' entries of the status, by shift, method and kind (one query for all
    // the shifts); a combination without entries gives no row.
    virtual std::vector<ShiftMethodSum> SumByShiftMethodAndKind(int64_t licenseId,
                                                                const std::vector<std::string>& shiftIds,
                                                                const std::string& status) = 0;
};

class OrderRefundRepository {
  public:
    virtual ~OrderRefundRepository() = default;

    // Inserts the refund, then its lines under its id, as one unit (a savepoint inside a caller's
    // transaction). Defaults: an empty status is stored as "completed".
    virtual void Create(model::OrderRefund& refund) = 0;
    // With lines, oldest first; NotFoundError when none.
    virtual model::OrderRefund FindByID(int64_t licenseId, const std::string& id) = 0;
    virtual model::OrderRefund FindByIdempotencyKey(int64_t licenseId, const std::string& key) = 0;
    // Oldest first, each with its lines oldest first.
    virtual std::vector<model::OrderRefund> ListByOrder(int64_t licenseId, const std::string& orderId) = 0;
    // Over the store's "completed" refunds created from `from` to `to`, both included (storage
    // time texts).
    virtual RefundTotals SumByDateRange(int64_t licenseId, const std::string& from, const std::string& to) = 0;
    // Over the order's "completed" refunds.
    virtual RefundTotals SumByOrder(int64_t licenseId, const std::string& orderId) = 0;
    // Units returned on the order item over every refund of the store that names it, whatever its
    // status.
    virtual int64_t SumRefundedQuantityByOrderItem(int64_t licenseId, const std::string& orderItemId) = 0;
    // Units returned on the order item by the store's "completed" refunds only: what stock and
    // kitchen tickets follow.
    virtual int64_t SumCompletedRefundedQuantity(int64_t licenseId, const std::string& orderItemId) = 0;
};

class SqlPaymentRepository final : public PaymentRepository {
  public:
    explicit SqlPaymentRepository(db::Database& db) : db_(db) {}

    void Create(model::Payment& payment) override;
    model::Payment FindByIdempotencyKey(int64_t licenseId, const std::string& key) override;
    model::Payment GetByID(int64_t licenseId, const std::string& id) override;
    std::vector<model::Payment> ListByOrder(int64_t licenseId, const std::string& orderId) override;
    std::vector<model::Payment> ListByReversedPayment(int64_t licenseId, const std::string& paymentId) override;
    int64_t SumByOrder(int64_t licenseId, const std::string& orderId, const std::string& kind,
                       const std::string& status) override;
    int64_t SumByShift(int64_t licenseId, const std::string& shiftId, const std::string& kind,
                       const std::string& status, const std::vector<std::string>& methods = {}) override;
    std::vector<ShiftMethodSum> SumByShiftMethodAndKind(int64_t licenseId, const std::vector<std::string>& shiftIds,
                                                        const std::string& status) override;

  private:
    db::Database& db_;
};

class SqlOrderRefundRepository final : public OrderRefundRepository {
  public:
    explicit SqlOrderRefundRepository(db::Database& db) : db_(db) {}

    void Create(model::OrderRefund& refund) override;
    model::OrderRefund FindByID(int64_t licenseId, const std::string& id) override;
    model::OrderRefund FindByIdempotencyKey(int64_t licenseId, const std::string& key) override;
    std::vector<model::OrderRefund> ListByOrder(int64_t licenseId, const std::string& orderId) override;
    RefundTotals SumByDateRange(int64_t licenseId, const std::string& from, const std::string& to) override;
    RefundTotals SumByOrder(int64_t licenseId, const std::string& orderId) override;
    int64_t SumRefundedQuantityByOrderItem(int64_t licenseId, const std::string& orderItemId) override;
    int64_t SumCompletedRefundedQuantity(int64_t licenseId, const std::string& orderItemId) override;

  private:
    db::Database& db_;
};

namespace detail {
// Shared with the order store, which inserts the payments and refunds an order carries and loads
// those of many orders at once.
void InsertPayment(db::Database& db, model::Payment& payment);
void InsertRefund(db::Database& db, model::OrderRefund& refund);  // caller holds the transaction
std::vector<model::Payment> PaymentsOfOrders(db::Database& db, const std::vector<std::string>& orderIds);
std::vector<model::OrderRefund> RefundsOfOrders(db::Database& db, const std::vector<std::string>& orderIds);
}  // namespace detail

}  // namespace kelvora::server::repository
