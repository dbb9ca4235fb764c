/*
 * Stores purchases with their items, which live in a second table and are written and read along
 * with the purchase. One column table per record drives the select lists, inserts, updates and row
 * reading, so SQL and fields stay matched. Create and Update work on a copy and assign it to the
 * caller's object only after commit, so a failure leaves that object unchanged. Reads fetch the
 * purchases first and then attach all their items with a single query.
 */
#include "repository/purchase_repository.h"

#include <map>

#include "db/database.h"
#include "repository/record_columns.h"
#include "util/error.h"
#include "util/time_text.h"
#include "util/uuid.h"

namespace kelvora::server::repository {
namespace {

using model::Purchase;
using model::PurchaseItem;

// The one place that ties columns to fields: a new column added here reaches the select list,
// insert, update and read together. The static is built on first use, which C++ makes thread-safe,
// and the returned reference stays valid until the program ends.
const detail::RecordColumns<Purchase>& PurchaseColumns() {
    static const auto columns = detail::RecordColumns<Purchase>()
                                    .add("id", &Purchase::id)
                                    .add("license_id", &Purchase::licenseId)
                                    .add("purchase_no", &Purchase::purchaseNo)
                                    .add("vendor_id", &Purchase::vendorId)
                                    .add("vendor_name", &Purchase::vendorName)
                                    .add("subtotal", &Purchase::subtotal)
                                    .add("tax_rate", &Purchase::taxRate)
                                    .add("tax_amount", &Purchase::taxAmount)
                                    .add("total_amount", &Purchase::totalAmount)
                                    .add("notes", &Purchase::notes)
                                    .add("status", &Purchase::status)
                                    .add("received_at", &Purchase::receivedAt)
                                    .add("created_by", &Purchase::createdBy)
                                    .add("created_at", &Purchase::createdAt)
                                    .add("updated_at", &Purchase::updatedAt)
                                    .add("deleted_at", &Purchase::deletedAt);
    return columns;
}

// Items have no store column, so they can be tied to a store only through their purchase.
const detail::RecordColumns<PurchaseItem>& ItemColumns() {
    static const auto columns = detail::RecordColumns<PurchaseItem>()
                                    .add("id", &PurchaseItem::id)
                                    .add("purchase_id", &PurchaseItem::purchaseId)
                                    .add("product_id", &PurchaseItem::productId)
                                    .add("product_name", &PurchaseItem::productName)
                                    .add("quantity", &PurchaseItem::quantity)
                                    .add("unit_price", &PurchaseItem::unitPrice)
                                    .add("tax_rate", &PurchaseItem::taxRate)
                                    .add("tax_amount", &PurchaseItem::taxAmount)
                                    .add("total", &PurchaseItem::total)
                                    .add("created_at", &PurchaseItem::createdAt)
                                    .add("updated_at", &PurchaseItem::updatedAt);
    return columns;
}

std::string Select(const std::string& where) {
    return "SELECT " + PurchaseColumns().list() + " FROM purchases " + where;
}

// Ends both SELECT and UPDATE statements. Its parameters are the id and then the store, after
// those of any SET part.
constexpr const char* kLive = "WHERE id = ? AND license_id = ? AND deleted_at IS NULL";

}  // namespace

// Replaces ids and times the items came with, so after an Update even an unchanged item has a new
// id and creation time. The purchase must already have its id, and the caller must hold the
// transaction, or a failure would leave part of the list stored.
void SqlPurchaseRepository::insertItems(Purchase& purchase, const std::string& now) {
    for (auto& item : purchase.items) {
        item.id = util::NewUUIDv4();
        item.purchaseId = purchase.id;
        item.createdAt = item.updatedAt = now;
        db_.execute(ItemColumns().insertSql("purchase_items"), ItemColumns().values(item));
    }
}

void SqlPurchaseRepository::loadItems(std::vector<Purchase>& purchases) {
    if (purchases.empty()) return;
    std::vector<std::string> ids;
    // Points into the caller's vector, so that vector must not grow or be reordered until the
    // items are attached.
    std::map<std::string, Purchase*> byId;
    for (auto& p : purchases) {
        ids.push_back(p.id);
        byId[p.id] = &p;
        p.items.clear();
    }
    // One query for all purchases instead of one for each. Sorting by rowid returns items in the
    // order insertItems wrote them, which is the order of the list.
    for (const auto& row :
         db_.query("SELECT " + ItemColumns().list() +
                       " FROM purchase_items WHERE purchase_id IN (SELECT value FROM json_each(?)) "
                       "ORDER BY rowid",
                   {db::Text(detail::JsonIdArray(ids))})) {
        PurchaseItem item = ItemColumns().read(row);
        if (auto it = byId.find(item.purchaseId); it != byId.end())
            it->second->items.push_back(std::move(item));
    }
}

void SqlPurchaseRepository::Create(Purchase& purchase) {
    Purchase row = purchase;
    if (row.id.empty()) row.id = util::NewUUIDv4();
    const std::string now = timetext::NowStorage();
    if (row.createdAt.empty()) row.createdAt = now;
    row.updatedAt = now;
    if (row.status.empty()) row.status = model::kPurchasePending;
    // A new purchase always starts live, even when copied from a deleted one.
    row.deletedAt.reset();
    db::Transaction tx(db_);
    db_.execute(PurchaseColumns().insertSql("purchases"), PurchaseColumns().values(row));
    insertItems(row, now);
    tx.commit();
    // Gives the caller the generated id, times, default status and item ids.
    purchase = std::move(row);
}

void SqlPurchaseRepository::Delete(int64_t store, const std::string& id) {
    db::Transaction tx(db_);
    // Items are removed for good, while the purchase row stays and is only marked deleted. This
    // statement cannot check the store, so the update that follows decides whether the removal
    // stands.
    db_.execute("DELETE FROM purchase_items WHERE purchase_id = ?", {db::Text(id)});
    if (db_.execute(std::string("UPDATE purchases SET deleted_at = ? ") + kLive,
                    {db::Text(timetext::NowStorage()), db::Text(id), db::Int(store)}) == 0) {
        throw NotFoundError();  // the transaction rolls the item delete back
    }
    tx.commit();
}

std::vector<Purchase> SqlPurchaseRepository::GetAll(int64_t store) {
    std::vector<Purchase> out;
    // The id breaks ties, so purchases created at the same time keep a stable order.
    for (const auto& row :
         db_.query(Select("WHERE license_id = ? AND deleted_at IS NULL ORDER BY created_at DESC, id"),
                   {db::Int(store)})) {
        out.push_back(PurchaseColumns().read(row));
    }
    loadItems(out);
    return out;
}

Purchase SqlPurchaseRepository::GetByID(int64_t store, const std::string& id) {
    auto row = db_.queryOne(Select(std::string(kLive) + " LIMIT 1"), {db::Text(id), db::Int(store)});
    if (!row) throw NotFoundError();
    // A vector of one, because loadItems works on a vector; the purchase is then moved out with
    // its items.
    std::vector<Purchase> one{PurchaseColumns().read(*row)};
    loadItems(one);
    return std::move(one.front());
}

void SqlPurchaseRepository::Update(int64_t store, Purchase& purchase) {
    db::Transaction tx(db_);
    // Confirms the live row belongs to this store before any item is deleted, and fetches the
    // creation time, which replaces whatever the caller sent.
    auto stored = db_.queryOne(std::string("SELECT created_at FROM purchases ") + kLive,
                               {db::Text(purchase.id), db::Int(store)});
    if (!stored) throw NotFoundError();
    Purchase row = purchase;
    row.licenseId = store;
    row.createdAt = stored->text("created_at");
    const std::string now = timetext::NowStorage();
    row.updatedAt = now;
    row.deletedAt.reset();
    // The list is replaced as a whole, so an item missing from it is gone afterwards. This has to
    // run before insertItems, or it would remove the new rows as well.
    db_.execute("DELETE FROM purchase_items WHERE purchase_id = ?", {db::Text(row.id)});
    // The id is the key the WHERE clause matches on, and deleted_at is left untouched, so an
    // update can neither delete nor revive a purchase. The same list must go to assignmentValues
    // and assignments, or values would shift to the wrong columns.
    const std::vector<std::string> skip = {"id", "deleted_at"};
    auto params = PurchaseColumns().assignmentValues(row, skip);
    // The placeholders of kLive follow those of the SET part, so its id and store are appended
    // last, in that order.
    params.push_back(db::Text(row.id));
    params.push_back(db::Int(store));
    db_.execute("UPDATE purchases SET " + PurchaseColumns().assignments(skip) + " " + kLive, params);
    insertItems(row, now);
    tx.commit();
    purchase = std::move(row);
}

}  // namespace kelvora::server::repository
