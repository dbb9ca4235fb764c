#pragma once
// The branch's orders (table orders) with their item lines, the add-on and tax lines of each item
// (order_items, order_item_addons, order_item_taxes), the per-store number counters
// (order_counters) and the idempotency records of waiter-device changes
// (companion_order_mutations). Orders are deleted softly: a deleted order is invisible to every
// read and update here.
//
// Reads filter on the store's account number; database errors (constraint errors included) are
// passed on unchanged. Inside a caller's transaction (same thread) every statement is part of it;
// operations of several statements run under a savepoint of it, so their failure undoes only their
// own work. Times in filters are storage time texts.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/read_pool.h"
#include "model/order.h"

namespace kelvora::server::repository {

// Each condition applies only when set; conditions are joined with AND.
struct OrderFilter {
    std::vector<std::string> status;
    std::vector<std::string> paymentStatus;
    std::string notPaymentStatus;
    std::vector<std::string> orderType;
    std::optional<std::string> startDate;  // created_at on or after
    std::optional<std::string> endDate;    // created_at on or before
};

struct CustomerOrderPageQuery {
    int64_t page = 1;
    int64_t pageSize = 10;
    std::optional<std::string> from;  // created_at on or after
    std::optional<std::string> to;    // created_at before (exclusive)
};

struct CustomerOrderPage {
    std::vector<model::CustomerOrderSummary> items;
    int64_t total = 0;
    int64_t page = 0;
    int64_t pageSize = 0;
};

// The order columns a waiter change may write beside the revision; the names come from this list
// only, never from a request.
enum class WaiterOrderColumn { GuestCount, OrderNotes, TableId, Status, EndTime, CancelledAt, CancelledByUserId,
                               CancellationReason };
struct WaiterColumnValue {
    WaiterOrderColumn column;
    db::Value value;
};

class OrderRepository {
  public:
    virtual ~OrderRepository() = default;

    // Inserts further lines of the order (each line's order id set), with their add-on and tax
    // lines; all or nothing. Each line keeps the account number it carries.
    virtual void AddItems(int64_t licenseId, const std::string& orderId, std::vector<model::OrderItem>& items) = 0;
    // Inserts the order and everything it carries (items with their add-on and tax lines, payments,
    // refunds with their lines), all or nothing. Ids, times and column defaults (revision 1,
    // refund status "none", line quantities 1, ...) are stamped and visible in the record.
    virtual void Create(model::Order& order) = 0;
    // Newest first, with the loading set (see GetByID).
    virtual std::vector<model::Order> GetAll(int64_t licenseId, const std::optional<std::string>& status) = 0;
    // The live order with its table, items (each with its add-on lines; tax lines are not loaded),
    // payments, refunds with lines (oldest first), and the staff who opened and closed it and the
    // delivery person; a related row that is deleted loads as absent. NotFoundError when none.
    virtual model::Order GetByID(int64_t licenseId, const std::string& id) = 0;
    // The order Create has just stored from `written`, as GetByID would read it back while nothing
    // else has changed it: the record with the loading set (its tax lines dropped, its table and
    // staff as they stand now), without reading the order's own rows again.
    virtual model::Order AsStored(int64_t licenseId, model::Order written) { return GetByID(licenseId, written.id); }
    virtual std::vector<model::Order> GetFilteredOrders(int64_t licenseId, const OrderFilter& filter) = 0;
    // The orders of GetFilteredOrders, in the same order and with the same loading set, handed
    // over `batchSize` at a time so that a long list is never held whole; every batch comes from
    // one snapshot of the orders. The callee may consume (move from) the batch.
    using OrderBatchFn = std::function<void(std::vector<model::Order>& batch)>;
    virtual void ForEachFiltered(int64_t licenseId, const OrderFilter& filter, size_t batchSize,
                                 const OrderBatchFn& fn) {
        (void)batchSize;
        auto all = GetFilteredOrders(licenseId, filter);
        fn(all);
    }
    // Quantities of the store's order lines summed by product id and name (any order status),
    // largest first, at most `limit` rows.
    virtual std::vector<model::MostOrderedItem> GetMostOrderedItems(int64_t licenseId, int64_t limit) = 0;
    // The next order number of the store (1 for the first); never restarts.
    virtual int64_t GetNextOrderNumber(int64_t licenseId) = 0;
    // The next token number under the key (the business date): 1 for the first of each key.
    virtual int64_t GetNextTokenNumber(int64_t licenseId, const std::string& key) = 0;
    // One page of the customer's live orders, newest first; the caller checks page and size.
    virtual CustomerOrderPage ListCustomerOrdersPage(int64_t licenseId, const std::string& customerId,
                                                     const CustomerOrderPageQuery& query) = 0;
    // Deletes all lines of the order with their add-on and tax lines, then inserts the given ones;
    // all or nothing (a refused new line keeps the old lines).
    virtual void ReplaceItems(int64_t licenseId, const std::string& orderId, std::vector<model::OrderItem>& items) = 0;
    // Writes every column of the live order row from the record (zero values and nulls included);
    // the lists it carries are not written. NotFoundError when no live order of the store matches.
    virtual void Update(int64_t licenseId, model::Order& order) = 0;
    // Sets the status of the live order; a missing order is not reported.
    virtual void UpdateStatus(int64_t licenseId, const std::string& id, const std::string& status) = 0;

    // The live order of the store created with this device id and creation key, with the loading
    // set; NotFoundError when none.
    virtual model::Order FindByCreationKey(int64_t licenseId, const std::string& deviceId, const std::string& key) = 0;
    // Waiter-device change records: insert (id and time stamped), and look up by device and key
    // (NotFoundError when none).
    virtual void CreateCompanionMutation(model::CompanionOrderMutation& mutation) = 0;
    virtual model::CompanionOrderMutation FindCompanionMutation(int64_t licenseId, const std::string& deviceId,
                                                                const std::string& key) = 0;

    // One line of an order: removed with its add-on and tax lines; rewritten (quantity, prices,
    // totals, names and notes from the record, its add-on and tax lines replaced by the record's);
    // or given new notes. NotFoundError when the order has no such line of the store.
    virtual void RemoveItem(int64_t licenseId, const std::string& orderId, const std::string& itemId) = 0;
    virtual void RewriteItem(int64_t licenseId, const std::string& orderId, model::OrderItem& item) = 0;
    virtual void UpdateItemNotes(int64_t licenseId, const std::string& orderId, const std::string& itemId,
                                 const std::optional<std::string>& notes) = 0;
    // Sets the revision to expected + 1 and the given columns, only while the live order's revision
    // is still the expected one; the number of rows changed (0 or 1).
    virtual int64_t UpdateAtRevision(int64_t licenseId, const std::string& orderId, int64_t expectedRevision,
                                     const std::vector<WaiterColumnValue>& columns) = 0;
};

class SqlOrderRepository final : public OrderRepository {
  public:
    // With `reads`, ForEachFiltered reads through a read-only connection of that pool, beside the
    // writer; without, it holds the shared connection for its whole read.
    explicit SqlOrderRepository(db::Database& db, db::ReadPool* reads = nullptr) : db_(db), reads_(reads) {}

    void AddItems(int64_t licenseId, const std::string& orderId, std::vector<model::OrderItem>& items) override;
    void Create(model::Order& order) override;
    std::vector<model::Order> GetAll(int64_t licenseId, const std::optional<std::string>& status) override;
    model::Order GetByID(int64_t licenseId, const std::string& id) override;
    model::Order AsStored(int64_t licenseId, model::Order written) override;
    std::vector<model::Order> GetFilteredOrders(int64_t licenseId, const OrderFilter& filter) override;
    void ForEachFiltered(int64_t licenseId, const OrderFilter& filter, size_t batchSize,
                         const OrderBatchFn& fn) override;
    std::vector<model::MostOrderedItem> GetMostOrderedItems(int64_t licenseId, int64_t limit) override;
    int64_t GetNextOrderNumber(int64_t licenseId) override;
    int64_t GetNextTokenNumber(int64_t licenseId, const std::string& key) override;
    CustomerOrderPage ListCustomerOrdersPage(int64_t licenseId, const std::string& customerId,
                                             const CustomerOrderPageQuery& query) override;
    void ReplaceItems(int64_t licenseId, const std::string& orderId, std::vector<model::OrderItem>& items) override;
    void Update(int64_t licenseId, model::Order& order) override;
    void UpdateStatus(int64_t licenseId, const std::string& id, const std::string& status) override;
    model::Order FindByCreationKey(int64_t licenseId, const std::string& deviceId, const std::string& key) override;
    void CreateCompanionMutation(model::CompanionOrderMutation& mutation) override;
    model::CompanionOrderMutation FindCompanionMutation(int64_t licenseId, const std::string& deviceId,
                                                        const std::string& key) override;
    void RemoveItem(int64_t licenseId, const std::string& orderId, const std::string& itemId) override;
    void RewriteItem(int64_t licenseId, const std::string& orderId, model::OrderItem& item) override;
    void UpdateItemNotes(int64_t licenseId, const std::string& orderId, const std::string& itemId,
                         const std::optional<std::string>& notes) override;
    int64_t UpdateAtRevision(int64_t licenseId, const std::string& orderId, int64_t expectedRevision,
                             const std::vector<WaiterColumnValue>& columns) override;

  private:
    int64_t NextNumber(int64_t licenseId, const std::string& key);
    std::vector<model::Order> Load(const std::string& where, const std::vector<db::Value>& params);

    db::Database& db_;
    db::ReadPool* reads_;
};

}  // namespace kelvora::server::repository
