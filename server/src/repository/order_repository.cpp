/*
 * Stores and reads orders in SQLite, together with their items, add-ons, tax lines, payments and
 * refunds. The column tables at the top pair database columns with struct fields, and the inserts,
 * whole-record selects and full order update build their SQL from them. A read of whole orders
 * selects the order rows first, then LoadRelations fills in the related rows in bulk and links
 * them by id. Writes that span several statements run in a db::Transaction whose commit comes
 * last, so an exception on the way leaves it uncommitted. Order lookups filter by license_id and
 * an unset deleted_at, so another store's order looks like an absent one.
 */
#include "repository/order_repository.h"

#include <algorithm>
#include <map>
#include <set>

#include "db/database.h"
#include "repository/payment_repository.h"
#include "repository/record_columns.h"
#include "repository/staff_repository.h"
#include "repository/table_repository.h"
#include "util/error.h"
#include "util/time_text.h"
#include "util/uuid.h"

namespace kelvora::server::repository {
namespace {

using model::CompanionOrderMutation;
using model::Order;
using model::OrderItem;
using model::OrderItemAddon;
using model::OrderItemTax;

// Single source for the order columns: Create, Load, Update and ForEachFiltered all take their
// column list from here. A field added to Order is neither stored nor read back until it has an
// entry in this chain.
const detail::RecordColumns<Order>& OrderColumns() {
    // The lambda runs once, on the first call, and C++ makes that initialisation thread-safe.
    // Later calls return the same const object, so the reference stays valid for the life of the
    // program.
    static const auto cols = [] {
        detail::RecordColumns<Order> c;
        c.add("id", &Order::id)
            .add("order_number", &Order::orderNumber)
            .add("token_number", &Order::tokenNumber)
            .add("token_id", &Order::tokenId)
            .add("business_date", &Order::businessDate)
            .add("customer_id", &Order::customerId)
            .add("order_type", &Order::orderType)
            .add("order_channel", &Order::orderChannel)
            .add("order_context", &Order::orderContext)
            .add("table_id", &Order::tableId)
            .add("status", &Order::status)
            .add("payment_status", &Order::paymentStatus)
            .add("guest_count", &Order::guestCount)
            .add("tax_amount", &Order::taxAmount)
            .add("discount_amount", &Order::discountAmount)
            .add("rounding_amount", &Order::roundingAmount)
            .add("delivery_fee", &Order::deliveryFee)
            .add("subtotal_amount", &Order::subtotalAmount)
            .add("grand_total", &Order::grandTotal)
            .add("refund_status", &Order::refundStatus)
            .add("refunded_amount", &Order::refundedAmount)
            .add("net_total_amount", &Order::netTotalAmount)
            .add("paid_amount", &Order::paidAmount)
            .add("balance_amount", &Order::balanceAmount)
            .add("change_amount", &Order::changeAmount)
            .add("start_time", &Order::startTime)
            .add("end_time", &Order::endTime)
            .add("license_id", &Order::licenseId)
            .add("shift_id", &Order::shiftId)
            .add("device_id", &Order::deviceId)
            .add("source_bill_number", &Order::sourceBillNumber)
            .add("financial_commit_id", &Order::financialCommitId)
            .add("revision", &Order::revision)
            .add("companion_license_id", &Order::companionLicenseId)
            .add("creation_device_id", &Order::creationDeviceId)
            .add("creation_idempotency_key", &Order::creationIdempotencyKey)
            .add("creation_request_hash", &Order::creationRequestHash)
            .add("opened_by_user_id", &Order::openedByUserId)
            .add("closed_by_user_id", &Order::closedByUserId)
            .add("order_notes", &Order::orderNotes)
            .add("delivery_person_id", &Order::deliveryPersonId)
            .add("cancelled_at", &Order::cancelledAt)
            .add("cancelled_by_user_id", &Order::cancelledByUserId)
            .add("cancellation_reason", &Order::cancellationReason)
            .add("voided_at", &Order::voidedAt)
            .add("voided_by_user_id", &Order::voidedByUserId)
            .add("void_reason", &Order::voidReason)
            .add("created_at", &Order::createdAt)
            .add("updated_at", &Order::updatedAt)
            .add("deleted_at", &Order::deletedAt);
        return c;
    }();
    return cols;
}

// Covers inserting and reading order lines. RewriteItem spells out its own column list in SQL, so
// a column added here reaches inserts and reads but not that update.
const detail::RecordColumns<OrderItem>& ItemColumns() {
    static const auto cols = [] {
        detail::RecordColumns<OrderItem> c;
        c.add("id", &OrderItem::id)
            .add("order_id", &OrderItem::orderId)
            .add("product_id", &OrderItem::productId)
            .add("variant_id", &OrderItem::variantId)
            .add("quantity", &OrderItem::quantity)
            .add("price", &OrderItem::price)
            .add("sale_price", &OrderItem::salePrice)
            .add("unit_cost", &OrderItem::unitCost)
            .add("total", &OrderItem::total)
            .add("tax_amount", &OrderItem::taxAmount)
            .add("discount_amount", &OrderItem::discountAmount)
            .add("item_notes", &OrderItem::itemNotes)
            .add("product_name", &OrderItem::productName)
            .add("variant_name", &OrderItem::variantName)
            .add("license_id", &OrderItem::licenseId)
            .add("created_at", &OrderItem::createdAt);
        return c;
    }();
    return cols;
}

const detail::RecordColumns<OrderItemAddon>& AddonColumns() {
    static const auto cols = [] {
        detail::RecordColumns<OrderItemAddon> c;
        c.add("id", &OrderItemAddon::id)
            .add("order_item_id", &OrderItemAddon::orderItemId)
            .add("addon_id", &OrderItemAddon::addonId)
            .add("quantity", &OrderItemAddon::quantity)
            .add("price", &OrderItemAddon::price)
            .add("total", &OrderItemAddon::total)
            .add("addon_name", &OrderItemAddon::addonName)
            .add("license_id", &OrderItemAddon::licenseId)
            .add("created_at", &OrderItemAddon::createdAt);
        return c;
    }();
    return cols;
}

// Used here only to write tax lines. LoadRelations does not read them back, so a loaded item has
// an empty taxLines.
const detail::RecordColumns<OrderItemTax>& TaxColumns() {
    static const auto cols = [] {
        detail::RecordColumns<OrderItemTax> c;
        c.add("id", &OrderItemTax::id)
            .add("order_item_id", &OrderItemTax::orderItemId)
            .add("tax_id", &OrderItemTax::taxId)
            .add("tax_name", &OrderItemTax::taxName)
            .add("rate", &OrderItemTax::rate)
            .add("amount", &OrderItemTax::amount)
            .add("sort_order", &OrderItemTax::sortOrder)
            .add("license_id", &OrderItemTax::licenseId)
            .add("created_at", &OrderItemTax::createdAt);
        return c;
    }();
    return cols;
}

const detail::RecordColumns<CompanionOrderMutation>& MutationColumns() {
    static const auto cols = [] {
        detail::RecordColumns<CompanionOrderMutation> c;
        c.add("id", &CompanionOrderMutation::id)
            .add("license_id", &CompanionOrderMutation::licenseId)
            .add("device_id", &CompanionOrderMutation::deviceId)
            .add("idempotency_key", &CompanionOrderMutation::idempotencyKey)
            .add("request_hash", &CompanionOrderMutation::requestHash)
            .add("mutation_type", &CompanionOrderMutation::mutationType)
            .add("order_id", &CompanionOrderMutation::orderId)
            .add("staff_id", &CompanionOrderMutation::staffId)
            .add("companion_license_id", &CompanionOrderMutation::companionLicenseId)
            .add("reason", &CompanionOrderMutation::reason)
            .add("expected_revision", &CompanionOrderMutation::expectedRevision)
            .add("result_revision", &CompanionOrderMutation::resultRevision)
            .add("created_at", &CompanionOrderMutation::createdAt);
        return c;
    }();
    return cols;
}

// An update never rewrites the key, the creation time or the delete mark.
const std::vector<std::string> kKeep = {"id", "created_at", "deleted_at"};

// Inserts one line with its add-on and tax lines, stamping ids, times and defaults.
void InsertItem(db::Database& db, OrderItem& item) {
    // Generated values are written into the caller's object, not just into the row. After the call
    // the caller therefore holds the ids and times that were stored, which AsStored relies on.
    if (item.id.empty()) item.id = util::NewUUIDv4();
    const std::string now = timetext::NowStorage();
    if (item.createdAt.empty()) item.createdAt = now;
    // Zero counts as "not given" and becomes 1. The total is stored as passed in and is not
    // recalculated from the new quantity.
    if (item.quantity == 0) item.quantity = 1;
    // The line is written before its add-ons and tax lines because they refer to it by its id,
    // which is settled by now. The caller must have set orderId and opened the transaction, since
    // nothing here groups these inserts.
    db.execute(ItemColumns().insertSql("order_items"), ItemColumns().values(item));
    for (auto& a : item.addons) {
        // The link is overwritten whatever the caller put there, so an add-on copied from another
        // line ends up under this one.
        a.orderItemId = item.id;
        if (a.id.empty()) a.id = util::NewUUIDv4();
        if (a.createdAt.empty()) a.createdAt = now;
        if (a.quantity == 0) a.quantity = 1;
        db.execute(AddonColumns().insertSql("order_item_addons"), AddonColumns().values(a));
    }
    for (auto& t : item.taxLines) {
        t.orderItemId = item.id;
        if (t.id.empty()) t.id = util::NewUUIDv4();
        if (t.createdAt.empty()) t.createdAt = now;
        db.execute(TaxColumns().insertSql("order_item_taxes"), TaxColumns().values(t));
    }
}

void InsertItems(db::Database& db, const std::string& orderId, std::vector<OrderItem>& items) {
    for (auto& item : items) {
        // Overwrites any order id the items carried. Rows go in one at a time in vector order, and
        // LoadRelations later sorts by rowid to return them in that order.
        item.orderId = orderId;
        InsertItem(db, item);
    }
}

// Turns loaded rows into a lookup table by id. If two rows share an id, emplace keeps the first
// and drops the second.
template <class T>
std::map<std::string, T> ById(std::vector<T> rows) {
    std::map<std::string, T> out;
    for (auto& r : rows) {
        // The id is copied, not moved, because the record moved into the map must still contain
        // its own id.
        std::string id = r.id;
        out.emplace(std::move(id), std::move(r));
    }
    return out;
}

// Fills the slot only when the id is set and was found, and otherwise leaves it as it was. A slot
// that may hold an old value must therefore be reset first, as AsStored does. A plain string
// argument such as openedByUserId converts to a set optional, even when it is empty.
void AttachStaff(const std::map<std::string, model::Staff>& staff, const std::optional<std::string>& id,
                 std::optional<model::Staff>& slot) {
    if (!id) return;
    auto it = staff.find(*id);
    if (it != staff.end()) slot = it->second;
}

void AttachTablesAndStaff(db::Database& db, std::vector<Order>& orders, const std::vector<std::string>& tableIds,
                          const std::vector<std::string>& staffIds);

// The ids of the tables and staff members the orders name.
void PeopleAndTablesOf(const Order& o, std::vector<std::string>& tableIds, std::vector<std::string>& staffIds) {
    // Ids are collected without removing duplicates: an order opened and closed by the same person
    // adds that id twice. The opener is pushed unconditionally because its field is a plain
    // string, not an optional.
    if (o.tableId) tableIds.push_back(*o.tableId);
    staffIds.push_back(o.openedByUserId);
    if (o.closedByUserId) staffIds.push_back(*o.closedByUserId);
    if (o.deliveryPersonId) staffIds.push_back(*o.deliveryPersonId);
}

// Fills the loading set of the orders read, one query per relation over all of them.
void LoadRelations(db::Database& db, std::vector<Order>& orders) {
    if (orders.empty()) return;
    std::vector<std::string> orderIds, tableIds, staffIds;
    std::map<std::string, size_t> index;
    for (size_t i = 0; i < orders.size(); ++i) {
        const Order& o = orders[i];
        orderIds.push_back(o.id);
        index[o.id] = i;
        PeopleAndTablesOf(o, tableIds, staffIds);
    }
    const std::string idArray = detail::JsonIdArray(orderIds);

    // Items in storage order, each with its add-on lines.
    std::map<std::string, std::pair<size_t, size_t>> itemIndex;  // item id -> (order, position)
    std::vector<std::string> itemIds;
    for (const auto& r : db.query("SELECT " + ItemColumns().list() +
                                      " FROM order_items WHERE order_id IN (SELECT value FROM json_each(?)) "
                                      "ORDER BY rowid ASC",
                                  {db::Text(idArray)})) {
        OrderItem item = ItemColumns().read(r);
        auto it = index.find(item.orderId);
        if (it == index.end()) continue;
        auto& list = orders[it->second].items;
        // Must come before the push_back: list.size() is the position the item is about to take,
        // and item.id is unusable once the item has been moved.
        itemIndex[item.id] = {it->second, list.size()};
        itemIds.push_back(item.id);
        list.push_back(std::move(item));
    }
    // Without items there can be no add-ons to attach, so the second query is skipped.
    if (!itemIds.empty()) {
        for (const auto& r : db.query("SELECT " + AddonColumns().list() +
                                          " FROM order_item_addons WHERE order_item_id IN "
                                          "(SELECT value FROM json_each(?)) ORDER BY rowid ASC",
                                      {db::Text(detail::JsonIdArray(itemIds))})) {
            OrderItemAddon a = AddonColumns().read(r);
            auto it = itemIndex.find(a.orderItemId);
            if (it != itemIndex.end()) orders[it->second.first].items[it->second.second].addons.push_back(std::move(a));
        }
    }

    for (auto& p : detail::PaymentsOfOrders(db, orderIds)) {
        auto it = index.find(p.orderId);
        if (it != index.end()) orders[it->second].payments.push_back(std::move(p));
    }
    for (auto& r : detail::RefundsOfOrders(db, orderIds)) {
        auto it = index.find(r.orderId);
        if (it != index.end()) orders[it->second].refunds.push_back(std::move(r));
    }

    AttachTablesAndStaff(db, orders, tableIds, staffIds);
}

// Shared by LoadRelations and AsStored. Each distinct table or staff record is loaded once and
// copied into the orders that name it, so several orders can show the same waiter without extra
// queries. An id that the loaders do not return leaves its slot untouched.
void AttachTablesAndStaff(db::Database& db, std::vector<Order>& orders, const std::vector<std::string>& tableIds,
                          const std::vector<std::string>& staffIds) {
    auto tables = ById(LoadLiveTables(db, tableIds));
    auto staff = ById(LoadLiveStaff(db, staffIds));
    for (auto& o : orders) {
        if (o.tableId) {
            auto it = tables.find(*o.tableId);
            if (it != tables.end()) o.table = it->second;
        }
        AttachStaff(staff, o.openedByUserId, o.openedByUser);
        AttachStaff(staff, o.closedByUserId, o.closedByUser);
        AttachStaff(staff, o.deliveryPersonId, o.deliveryPerson);
    }
}

// " AND column IN (...)" for a non-empty list.
void InList(std::string& sql, std::vector<db::Value>& params, const char* column, const std::vector<std::string>& values) {
    if (values.empty()) return;
    sql += std::string(" AND ") + column + " IN (SELECT value FROM json_each(?))";
    params.push_back(db::Text(detail::JsonIdArray(values)));
}

// The rowid breaks ties between orders created at the same stored time, which keeps the sequence
// stable from one query to the next.
constexpr const char* kNewestFirst = " ORDER BY created_at DESC, rowid DESC";

// The condition of the store's live orders that pass the filter; its values go to `params`.
std::string FilterWhere(int64_t licenseId, const OrderFilter& f, std::vector<db::Value>& params) {
    std::string where = "license_id = ? AND deleted_at IS NULL";
    params.push_back(db::Int(licenseId));
    InList(where, params, "status", f.status);
    InList(where, params, "payment_status", f.paymentStatus);
    if (!f.notPaymentStatus.empty()) {
        where += " AND payment_status <> ?";
        params.push_back(db::Text(f.notPaymentStatus));
    }
    InList(where, params, "order_type", f.orderType);
    // Both bounds are inclusive here, unlike the customer page, whose upper bound is exclusive.
    // They are bound as text and compared with created_at, so callers need to pass them in the
    // format that column uses.
    if (f.startDate) {
        where += " AND created_at >= ?";
        params.push_back(db::Text(*f.startDate));
    }
    if (f.endDate) {
        where += " AND created_at <= ?";
        params.push_back(db::Text(*f.endDate));
    }
    return where;
}

}  // namespace

// Common path for reads that return full orders. The where text is pasted into the statement and
// may also carry ORDER BY and LIMIT, so it must be built from fixed fragments, with values passed
// only through params. An empty result is returned as an empty vector, and single-order callers
// turn that into NotFoundError.
std::vector<Order> SqlOrderRepository::Load(const std::string& where, const std::vector<db::Value>& params) {
    auto lock = db_.lock();  // the orders and their relations from one state of the tables
    std::vector<Order> out;
    for (const auto& r : db_.query("SELECT " + OrderColumns().list() + " FROM orders WHERE " + where, params)) {
        out.push_back(OrderColumns().read(r));
    }
    LoadRelations(db_, out);
    return out;
}

// Appends lines to an order and leaves its existing ones alone. Neither the order's totals nor its
// revision is touched, so a caller that needs them changed has to write them separately.
void SqlOrderRepository::AddItems(int64_t, const std::string& orderId, std::vector<OrderItem>& items) {
    db::Transaction tx(db_);
    InsertItems(db_, orderId, items);
    tx.commit();
}

// Writes the order and everything it carries as one unit, and completes the passed object with the
// generated ids, times and defaults. The order id is fixed first because items, payments and
// refunds are all linked to it.
void SqlOrderRepository::Create(Order& o) {
    db::Transaction tx(db_);
    if (o.id.empty()) o.id = util::NewUUIDv4();
    const std::string now = timetext::NowStorage();
    if (o.createdAt.empty()) o.createdAt = now;
    // Unlike createdAt, this is overwritten even when the caller supplied a value.
    o.updatedAt = now;
    if (o.refundStatus.empty()) o.refundStatus = model::kRefundNone;
    // Revisions start at 1, which is the value the first UpdateAtRevision call on a new order has
    // to expect.
    if (o.revision == 0) o.revision = 1;
    db_.execute(OrderColumns().insertSql("orders"), OrderColumns().values(o));
    InsertItems(db_, o.id, o.items);
    for (auto& p : o.payments) {
        p.orderId = o.id;
        detail::InsertPayment(db_, p);
    }
    for (auto& r : o.refunds) {
        r.orderId = o.id;
        detail::InsertRefund(db_, r);
    }
    tx.commit();
}

// Shapes an order that was just written into what a fresh load would give, without reading its row
// and items again. It depends on Create having already filled in ids and defaults. The argument is
// taken by value because it is changed and then moved out.
Order SqlOrderRepository::AsStored(int64_t licenseId, Order written) {
    // Payment and refund rows read back in their stored form; a new order rarely carries them.
    if (!written.payments.empty() || !written.refunds.empty()) return GetByID(licenseId, written.id);
    for (auto& item : written.items) item.taxLines.clear();  // not part of the loading set
    // The relations are cleared first because attaching only overwrites on a match. Otherwise a
    // table or person supplied by the caller would survive although no stored row was found for
    // it.
    written.table.reset();
    written.openedByUser.reset();
    written.closedByUser.reset();
    written.deliveryPerson.reset();
    std::vector<std::string> tableIds, staffIds;
    // The ids must be collected before the order is moved into the vector, which leaves the
    // original without its contents.
    PeopleAndTablesOf(written, tableIds, staffIds);
    std::vector<Order> one;
    one.push_back(std::move(written));
    auto lock = db_.lock();
    AttachTablesAndStaff(db_, one, tableIds, staffIds);
    // front() returns a reference, so without the explicit move the whole order would be copied.
    return std::move(one.front());
}

std::vector<Order> SqlOrderRepository::GetAll(int64_t licenseId, const std::optional<std::string>& status) {
    std::string where = "license_id = ? AND deleted_at IS NULL";
    std::vector<db::Value> params{db::Int(licenseId)};
    if (status) {
        where += " AND status = ?";
        params.push_back(db::Text(*status));
    }
    return Load(where + " ORDER BY created_at DESC, rowid DESC", params);
}

// Throws NotFoundError for an unknown id, a deleted order and an order of another store alike, so
// callers cannot tell the three apart.
Order SqlOrderRepository::GetByID(int64_t licenseId, const std::string& id) {
    auto rows = Load("id = ? AND license_id = ? AND deleted_at IS NULL", {db::Text(id), db::Int(licenseId)});
    if (rows.empty()) throw NotFoundError();
    return std::move(rows.front());
}

std::vector<Order> SqlOrderRepository::GetFilteredOrders(int64_t licenseId, const OrderFilter& f) {
    std::vector<db::Value> params;
    const std::string where = FilterWhere(licenseId, f, params);
    return Load(where + kNewestFirst, params);
}

// Hands matching orders to fn in pieces, so only one batch of full orders is held at a time while
// the complete list is kept as bare row numbers. With five matches and a batch size of 2, fn gets
// orders 1-2, then 3-4, then 5. With no match it is not called at all.
void SqlOrderRepository::ForEachFiltered(int64_t licenseId, const OrderFilter& f, size_t batchSize,
                                         const OrderBatchFn& fn) {
    // The loop advances by the batch size, so zero would keep it on the first batch forever.
    if (batchSize == 0) batchSize = 1;
    std::vector<db::Value> params;
    const std::string where = FilterWhere(licenseId, f, params);
    auto read = [&](db::Database& db) {
        // Covers the listing and all batches, so orders written meanwhile cannot shift or change
        // the result. fn runs while it is open, so a slow callback prolongs it.
        db::Transaction snapshot(db);
        // The list's order is fixed once, by row; each batch then loads its rows and relations.
        std::vector<int64_t> rows;
        for (const auto& r : db.query("SELECT rowid AS row_key FROM orders WHERE " + where + kNewestFirst, params)) {
            rows.push_back(r.integer("row_key"));
        }
        const std::string sql = "SELECT " + OrderColumns().list() +
                                ", rowid AS row_key FROM orders WHERE rowid IN (SELECT value FROM json_each(?))";
        std::vector<Order> batch;
        for (size_t from = 0; from < rows.size(); from += batchSize) {
            const size_t to = std::min(rows.size(), from + batchSize);
            std::string keys = "[";
            // The IN query promises no particular order, so this map sends each row back to its
            // place in the list. If the batch starts at 100, the row listed at 102 goes to slot 2.
            std::map<int64_t, size_t> position;
            for (size_t i = from; i < to; ++i) {
                if (i > from) keys += ',';
                keys += std::to_string(rows[i]);
                position[rows[i]] = i - from;
            }
            keys += ']';
            // Resets the slots to blank orders before they are filled. The vector is reused for
            // the next batch, so fn must not keep references into it after returning.
            batch.assign(to - from, Order{});
            // Records which slots were really filled, since a blank Order alone would not reveal
            // that its row was missing.
            std::vector<bool> seen(to - from, false);
            for (const auto& r : db.query(sql, {db::Text(keys)})) {
                auto it = position.find(r.integer("row_key"));
                if (it == position.end()) continue;
                batch[it->second] = OrderColumns().read(r);
                seen[it->second] = true;
            }
            // Inside one snapshot every row listed is still there; a row missing all the same is
            // left out rather than sent empty.
            if (std::find(seen.begin(), seen.end(), false) != seen.end()) {
                std::vector<Order> present;
                for (size_t i = 0; i < batch.size(); ++i) {
                    if (seen[i]) present.push_back(std::move(batch[i]));
                }
                batch = std::move(present);
            }
            // Runs after the gaps are closed, because it indexes orders by their final position in
            // the batch.
            LoadRelations(db, batch);
            fn(batch);
        }
        snapshot.commit();
    };
    // Without a pool of read connections the work runs on the main one. Otherwise the lease has to
    // stay alive until read returns, because the connection it lends is in use throughout.
    if (!reads_) return read(db_);
    auto lease = reads_->acquire();
    read(lease.db());
}

// Groups by id and name together, so a product sold under two names appears as two entries with
// separate sums. In the ORDER BY, total is the alias for the summed quantity and not the column of
// that name in order_items.
std::vector<model::MostOrderedItem> SqlOrderRepository::GetMostOrderedItems(int64_t licenseId, int64_t limit) {
    std::vector<model::MostOrderedItem> out;
    for (const auto& r : db_.query("SELECT product_id, product_name, SUM(quantity) AS total FROM order_items "
                                   "WHERE license_id = ? GROUP BY product_id, product_name "
                                   "ORDER BY total DESC LIMIT ?",
                                   {db::Int(licenseId), db::Int(limit)})) {
        out.push_back({r.text("product_id"), r.text("product_name"), r.integer("total")});
    }
    return out;
}

// Each pair of store and key has its own counter row, which holds the number to give out next. The
// first call finds no row, returns 1 and stores 2; the second reads 2, returns it and stores 3.
// The business_date column holds the key, whether or not that is a date.
int64_t SqlOrderRepository::NextNumber(int64_t licenseId, const std::string& key) {
    // The single connection serialises callers; the savepoint makes read and increase one unit.
    db::Transaction tx(db_);
    const std::string now = timetext::NowStorage();
    // Stays 1 when no counter exists yet, matching the 2 that the insert below stores.
    int64_t result = 1;
    auto row = db_.queryOne("SELECT id, next_number FROM order_counters WHERE license_id = ? AND business_date = ?",
                            {db::Int(licenseId), db::Text(key)});
    if (row) {
        result = row->integer("next_number");
        db_.execute("UPDATE order_counters SET next_number = ?, updated_at = ? WHERE id = ?",
                    {db::Int(result + 1), db::Text(now), db::Text(row->text("id"))});
    } else {
        db_.execute(
            "INSERT INTO order_counters (id, license_id, business_date, next_number, created_at, updated_at) "
            "VALUES (?, ?, ?, 2, ?, ?)",
            {db::Text(util::NewUUIDv4()), db::Int(licenseId), db::Text(key), db::Text(now), db::Text(now)});
    }
    tx.commit();
    return result;
}

// Uses one fixed key, so order numbers run on in a single series per store.
int64_t SqlOrderRepository::GetNextOrderNumber(int64_t licenseId) {
    return NextNumber(licenseId, model::kOrderCounterGlobal);
}

// The key chooses the series: a key not seen before starts again at 1, and passing the global
// order key would draw from the order numbers.
int64_t SqlOrderRepository::GetNextTokenNumber(int64_t licenseId, const std::string& key) {
    return NextNumber(licenseId, key);
}

// Returns one page of short rows plus the number of all matches. Only six columns are read and no
// relations are loaded. The from bound is inclusive and the to bound exclusive, so adjoining
// periods do not count an order twice.
CustomerOrderPage SqlOrderRepository::ListCustomerOrdersPage(int64_t licenseId, const std::string& customerId,
                                                             const CustomerOrderPageQuery& q) {
    std::string where = " WHERE license_id = ? AND customer_id = ? AND deleted_at IS NULL";
    std::vector<db::Value> params{db::Int(licenseId), db::Text(customerId)};
    if (q.from) {
        where += " AND created_at >= ?";
        params.push_back(db::Text(*q.from));
    }
    if (q.to) {
        where += " AND created_at < ?";
        params.push_back(db::Text(*q.to));
    }
    // Held over both queries so that the total and the page describe the same state of the table.
    auto lock = db_.lock();
    CustomerOrderPage page;
    page.page = q.page;
    page.pageSize = q.pageSize;
    // Must run before the page size and offset are added to params, because the count statement
    // has no placeholders for them.
    auto count = db_.queryOne("SELECT COUNT(*) AS n FROM orders" + where, params);
    page.total = count ? count->integer("n") : 0;
    // The offset in 128 bits: page and size come from the caller unchecked.
    __int128 offset = static_cast<__int128>(q.pageSize) * (q.page - 1);
    if (offset < 0) offset = 0;
    if (offset > INT64_MAX) offset = INT64_MAX;
    params.push_back(db::Int(q.pageSize));
    params.push_back(db::Int(static_cast<int64_t>(offset)));
    // The id settles ties in created_at. Without it, orders with equal times could change places
    // between requests and be repeated or skipped across pages.
    for (const auto& r : db_.query("SELECT id, order_number, created_at, status, payment_status, grand_total "
                                   "FROM orders" +
                                       where + " ORDER BY created_at DESC, id DESC LIMIT ? OFFSET ?",
                                   params)) {
        page.items.push_back({r.text("id"), r.integer("order_number"), r.text("created_at"), r.text("status"),
                              r.text("payment_status"), r.integer("grand_total")});
    }
    return page;
}

// Swaps the complete set of lines in one transaction. An empty vector leaves the order with no
// lines. Items taken from a loaded order carry no tax lines, so the caller must supply them again
// for them to be stored.
void SqlOrderRepository::ReplaceItems(int64_t, const std::string& orderId, std::vector<OrderItem>& items) {
    db::Transaction tx(db_);
    const std::string sub = "(SELECT id FROM order_items WHERE order_id = ?)";
    // Add-ons and tax lines go first because they are found through the order's rows in
    // order_items. Once those are deleted, the subquery would match nothing and leave them behind.
    db_.execute("DELETE FROM order_item_addons WHERE order_item_id IN " + sub, {db::Text(orderId)});
    db_.execute("DELETE FROM order_item_taxes WHERE order_item_id IN " + sub, {db::Text(orderId)});
    db_.execute("DELETE FROM order_items WHERE order_id = ?", {db::Text(orderId)});
    InsertItems(db_, orderId, items);
    tx.commit();
}

// Writes all order columns except those in kKeep from the object, so fields the caller did not
// load or set overwrite the stored ones too. Items and payments are not touched. The revision is
// stored as the object holds it, with no comparison; UpdateAtRevision is the call that checks it.
void SqlOrderRepository::Update(int64_t licenseId, Order& o) {
    o.licenseId = licenseId;
    o.updatedAt = timetext::NowStorage();
    // The same exclusion list must go to assignmentValues and assignments. If they differed, the
    // values would no longer line up with their placeholders.
    auto params = OrderColumns().assignmentValues(o, kKeep);
    params.push_back(db::Text(o.id));
    params.push_back(db::Int(licenseId));
    int64_t changed = db_.execute("UPDATE orders SET " + OrderColumns().assignments(kKeep) +
                                      " WHERE id = ? AND license_id = ? AND deleted_at IS NULL",
                                  params);
    if (changed == 0) throw NotFoundError();
}

// Changes only the status and the update time and leaves the revision as it is. When no live order
// matches, nothing is written and no error is raised, unlike in Update.
void SqlOrderRepository::UpdateStatus(int64_t licenseId, const std::string& id, const std::string& status) {
    db_.execute("UPDATE orders SET status = ?, updated_at = ? WHERE id = ? AND license_id = ? AND deleted_at IS NULL",
                {db::Text(status), db::Text(timetext::NowStorage()), db::Text(id), db::Int(licenseId)});
}

// Finds the order that a device created under a given key, so a repeated request can be answered
// with the existing order. NotFoundError is the normal outcome for a new key. If several rows
// match, the one with the lowest rowid is returned.
Order SqlOrderRepository::FindByCreationKey(int64_t licenseId, const std::string& deviceId, const std::string& key) {
    auto rows = Load(
        "license_id = ? AND creation_device_id = ? AND creation_idempotency_key = ? AND deleted_at IS NULL "
        "ORDER BY rowid LIMIT 1",
        {db::Int(licenseId), db::Text(deviceId), db::Text(key)});
    if (rows.empty()) throw NotFoundError();
    return std::move(rows.front());
}

void SqlOrderRepository::CreateCompanionMutation(CompanionOrderMutation& m) {
    if (m.id.empty()) m.id = util::NewUUIDv4();
    if (m.createdAt.empty()) m.createdAt = timetext::NowStorage();
    db_.execute(MutationColumns().insertSql("companion_order_mutations"), MutationColumns().values(m));
}

// Looks up a recorded change by store, device and key, and throws NotFoundError when that key has
// not been recorded yet.
CompanionOrderMutation SqlOrderRepository::FindCompanionMutation(int64_t licenseId, const std::string& deviceId,
                                                                 const std::string& key) {
    auto row = db_.queryOne("SELECT " + MutationColumns().list() +
                                " FROM companion_order_mutations WHERE license_id = ? AND device_id = ? "
                                "AND idempotency_key = ?",
                            {db::Int(licenseId), db::Text(deviceId), db::Text(key)});
    if (!row) throw NotFoundError();
    return MutationColumns().read(*row);
}

namespace {

// Column names cannot be bound as parameters, so UpdateAtRevision puts these into the SQL text.
// Taking them only from this switch keeps the set of changeable columns fixed; a new enum value
// needs a case here.
const char* ColumnName(WaiterOrderColumn c) {
    switch (c) {
        case WaiterOrderColumn::GuestCount: return "guest_count";
        case WaiterOrderColumn::OrderNotes: return "order_notes";
        case WaiterOrderColumn::TableId: return "table_id";
        case WaiterOrderColumn::Status: return "status";
        case WaiterOrderColumn::EndTime: return "end_time";
        case WaiterOrderColumn::CancelledAt: return "cancelled_at";
        case WaiterOrderColumn::CancelledByUserId: return "cancelled_by_user_id";
        case WaiterOrderColumn::CancellationReason: return "cancellation_reason";
    }
    throw Error("unknown order column");
}

// Removes what hangs on a line but not the line itself. Callers confirm with HasItem first that
// the line belongs to the store, because this deletes by item id alone.
void DeleteItemLines(db::Database& db, const std::string& itemId) {
    db.execute("DELETE FROM order_item_addons WHERE order_item_id = ?", {db::Text(itemId)});
    db.execute("DELETE FROM order_item_taxes WHERE order_item_id = ?", {db::Text(itemId)});
}

// Whether the order of the store has this line.
bool HasItem(db::Database& db, int64_t licenseId, const std::string& orderId, const std::string& itemId) {
    // The join is what ties the line to a store and to an order without a delete mark: both are
    // checked on the order row. The item id must also belong to the given order, so a valid line
    // of another order is refused.
    return db
        .queryOne("SELECT i.id FROM order_items i JOIN orders o ON o.id = i.order_id "
                  "WHERE i.id = ? AND i.order_id = ? AND o.license_id = ? AND o.deleted_at IS NULL",
                  {db::Text(itemId), db::Text(orderId), db::Int(licenseId)})
        .has_value();
}

}  // namespace

// The ownership check comes before any delete and shares its transaction, so a refused request
// changes nothing. Order totals and revision are left to the caller.
void SqlOrderRepository::RemoveItem(int64_t licenseId, const std::string& orderId, const std::string& itemId) {
    db::Transaction tx(db_);
    if (!HasItem(db_, licenseId, orderId, itemId)) throw NotFoundError();
    DeleteItemLines(db_, itemId);
    if (db_.execute("DELETE FROM order_items WHERE id = ? AND order_id = ?", {db::Text(itemId), db::Text(orderId)}) ==
        0) {
        throw NotFoundError();
    }
    tx.commit();
}

// Changes a line in place, so its id and position in the order survive, which deleting and
// inserting again would not ensure. Add-ons and tax lines are replaced completely by those in
// item, and empty lists remove them. Product, variant, discount and creation time are not in the
// update and keep their stored values.
void SqlOrderRepository::RewriteItem(int64_t licenseId, const std::string& orderId, OrderItem& item) {
    db::Transaction tx(db_);
    if (!HasItem(db_, licenseId, orderId, item.id)) throw NotFoundError();
    DeleteItemLines(db_, item.id);
    int64_t changed = db_.execute(
        "UPDATE order_items SET quantity = ?, price = ?, sale_price = ?, unit_cost = ?, total = ?, tax_amount = ?, "
        "product_name = ?, variant_name = ?, item_notes = ? WHERE id = ? AND order_id = ?",
        {db::Int(item.quantity), db::Int(item.price), db::Int(item.salePrice), db::Opt(item.unitCost),
         db::Int(item.total), db::Int(item.taxAmount), db::Text(item.productName), db::Opt(item.variantName),
         db::Opt(item.itemNotes), db::Text(item.id), db::Text(orderId)});
    if (changed == 0) throw NotFoundError();
    const std::string now = timetext::NowStorage();
    for (auto& a : item.addons) {
        a.orderItemId = item.id;
        // An add-on that already has an id keeps it. This causes no clash with its earlier row,
        // because the line's old add-ons were deleted above.
        if (a.id.empty()) a.id = util::NewUUIDv4();
        if (a.createdAt.empty()) a.createdAt = now;
        if (a.quantity == 0) a.quantity = 1;
        db_.execute(AddonColumns().insertSql("order_item_addons"), AddonColumns().values(a));
    }
    for (auto& t : item.taxLines) {
        t.orderItemId = item.id;
        if (t.id.empty()) t.id = util::NewUUIDv4();
        if (t.createdAt.empty()) t.createdAt = now;
        db_.execute(TaxColumns().insertSql("order_item_taxes"), TaxColumns().values(t));
    }
    tx.commit();
}

// Touches only the note, so the line's amounts, add-ons and tax lines stay as they are.
void SqlOrderRepository::UpdateItemNotes(int64_t licenseId, const std::string& orderId, const std::string& itemId,
                                         const std::optional<std::string>& notes) {
    db::Transaction tx(db_);
    if (!HasItem(db_, licenseId, orderId, itemId)) throw NotFoundError();
    if (db_.execute("UPDATE order_items SET item_notes = ? WHERE id = ? AND order_id = ?",
                    {db::Opt(notes), db::Text(itemId), db::Text(orderId)}) == 0) {
        throw NotFoundError();
    }
    tx.commit();
}

// Applies the given columns only if the order is still at the revision the caller last saw, with
// check and write in one statement. If two callers both expect 4, the first stores 5 and gets 1
// back; the second matches no row and gets 0. Nothing is thrown, so the caller must check the
// result. Zero can also mean that the order is absent, deleted or in another store.
int64_t SqlOrderRepository::UpdateAtRevision(int64_t licenseId, const std::string& orderId, int64_t expectedRevision,
                                             const std::vector<WaiterColumnValue>& columns) {
    std::string sql = "UPDATE orders SET revision = ?, updated_at = ?";
    // The revision rises even when columns is empty, which lets a caller mark the order as changed
    // after altering only its lines.
    std::vector<db::Value> params{db::Int(expectedRevision + 1), db::Text(timetext::NowStorage())};
    for (const auto& c : columns) {
        sql += ", ";
        sql += ColumnName(c.column);
        sql += " = ?";
        params.push_back(c.value);
    }
    // These three values are pushed after the column values because their placeholders come last
    // in the statement.
    sql += " WHERE id = ? AND license_id = ? AND revision = ? AND deleted_at IS NULL";
    params.push_back(db::Text(orderId));
    params.push_back(db::Int(licenseId));
    params.push_back(db::Int(expectedRevision));
    return db_.execute(sql, params);
}

}  // namespace kelvora::server::repository
