/*
 * Keeps each variant's stock figure and its history of movements in step. Stock changes made here
 * pass through ApplyInventoryDeltaTx, which saves the new stock and writes one movement carrying
 * the signed change. Orders and purchases do not state a change but a target per reference: the
 * code sums what is already booked under that reference and books only the difference, so
 * repeating a call with the same targets writes nothing. The functions neither commit nor roll
 * back the transaction they are given, so after an error the caller must drop the whole operation.
 */
#include "service/stock_ledger.h"

#include <map>
#include <set>

#include "config/config_store.h"
#include "db/database.h"
#include "repository/inventory_repository.h"
#include "util/error.h"
#include "util/text.h"

namespace kelvora::server::service {
namespace {

using text::Lower;
using text::Trim;

// The builtin reports overflow instead of wrapping, so an extreme quantity is refused rather than
// turning into a wrong stock figure.
int64_t CheckedAdd(int64_t a, int64_t b) {
    int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out)) throw InvalidError("stock change out of range");
    return out;
}

int64_t CheckedSub(int64_t a, int64_t b) {
    int64_t out = 0;
    if (__builtin_sub_overflow(a, b, &out)) throw InvalidError("stock change out of range");
    return out;
}

}  // namespace

// A failed read, a missing key and an unknown word all give the fallback. " Yes " reads as true
// after trimming and lowering, while "on" is not recognised and gives the fallback.
bool ConfigBool(db::Transaction& tx, std::string_view key, bool fallback) {
    std::optional<std::string> value;
    try {
        value = config::GetConfigValue(tx.db(), key);
    } catch (const std::exception&) {
        return fallback;
    }
    if (!value) return fallback;
    const std::string v = Lower(Trim(*value));
    if (v == "1" || v == "yes" || v == "true") return true;
    if (v == "0" || v == "no" || v == "false") return false;
    return fallback;
}

// The mode decides first; the product's own trackInventory flag counts only when the mode is none
// of the three known ones. An inheriting product is not tracked unless the configuration says so.
bool TracksInventory(db::Transaction& tx, std::string_view mode, bool trackInventory) {
    if (mode == model::kInventoryModeTrack) return true;
    if (mode == model::kInventoryModeIgnore) return false;
    if (mode == model::kInventoryModeInherit) return ConfigBool(tx, config::keys::kInventoryEnabledByDefault, false);
    return trackInventory;
}

bool ProductTracksInventory(db::Transaction& tx, const model::Product& product) {
    return TracksInventory(tx, product.inventoryMode, product.trackInventory);
}

// Creates the row on first use, so callers can book on a variant that has no stock record yet.
model::Inventory EnsureInventoryRecordTx(db::Transaction& tx, int64_t licenseId, const std::string& variantId) {
    repository::InventoryRepository store(tx.db());
    if (auto row = store.FindLive(licenseId, variantId)) return *row;
    model::Inventory row;
    row.licenseId = licenseId;
    row.variantId = variantId;
    store.Insert(row);
    return row;
}

// The row must hold the current stock, because the new figure is computed from it and not read
// again. It is updated in place, so further changes can be applied to the same object.
void ApplyInventoryDeltaTx(db::Transaction& tx, model::Inventory& row, int64_t change, std::string_view type,
                           const std::string& reference, const std::string& note,
                           const std::optional<std::string>& staffId, const std::optional<std::string>& reason) {
    if (change == 0) return;
    const int64_t newStock = CheckedAdd(row.stock, change);
    // The test is on the resulting stock: 3 with a change of -5 gives -2 and is refused unless
    // negative stock is allowed. The setting is read only in that case.
    if (newStock < 0 && !ConfigBool(tx, config::keys::kAllowNegativeInventory, false)) {
        throw InvalidError("insufficient stock for variant " + row.variantId);
    }
    repository::InventoryRepository store(tx.db());
    const int64_t before = row.stock;
    row.stock = newStock;
    try {
        store.SaveStock(row);
    } catch (...) {
        // Puts the old figure back, so the caller's row does not show a stock that was not saved.
        row.stock = before;
        throw;
    }
    model::InventoryMovement m;
    m.inventoryId = row.id;
    m.licenseId = row.licenseId;
    m.type = std::string(type);
    m.quantity = change;
    m.reference = reference;
    // A note of blanks only is left unset; any other is stored untrimmed.
    if (!Trim(note).empty()) m.note = note;
    m.createdBy = staffId;
    m.reason = reason;
    // Records the balance next to the change, so the history can be followed without adding up
    // earlier movements.
    m.stockAfter = newStock;
    store.InsertMovement(m);
}

int64_t SetVariantStockAbsoluteTx(db::Transaction& tx, int64_t licenseId, const std::string& variantId,
                                  int64_t newStock, const std::string& reference, const std::string& defaultNote,
                                  const std::optional<std::string>& staffId, const std::string& reason,
                                  const std::string& note) {
    model::Inventory row = EnsureInventoryRecordTx(tx, licenseId, variantId);
    // A count that matches the stock leaves no movement behind.
    if (newStock == row.stock) return row.stock;
    std::string movementNote = Trim(note);
    if (movementNote.empty()) movementNote = defaultNote;
    std::optional<std::string> movementReason;
    if (std::string r = Trim(reason); !r.empty()) movementReason = r;
    // Turns the wanted figure into a change: stock 7 set to 4 books -3. The booking therefore
    // passes the same overflow and negative stock checks as any other.
    ApplyInventoryDeltaTx(tx, row, CheckedSub(newStock, row.stock), model::kStockAdjustment, reference,
                          movementNote, staffId, movementReason);
    return row.stock;
}

int64_t SumInventoryReferenceDelta(db::Transaction& tx, const std::string& inventoryId, const std::string& reference) {
    return repository::InventoryRepository(tx.db()).SumReference(inventoryId, reference);
}

// The returned reference points into the cache, so the cache must outlive its use. The key is the
// product id alone; one cache must therefore serve a single store and a single choice of rows. A
// missing product is not remembered and is looked up again next time.
const model::Product& LoadInventoryProduct(db::Transaction& tx, int64_t licenseId, const std::string& productId,
                                           InventoryProductCache& cache, repository::InventoryRepository::Rows rows) {
    if (auto it = cache.find(productId); it != cache.end()) return it->second;
    auto product = repository::InventoryRepository(tx.db()).FindLiveProduct(licenseId, productId, rows);
    if (!product) throw NotFoundError();
    return cache.emplace(productId, std::move(*product)).first->second;
}

// Shares the caching rule of LoadInventoryProduct: the key is the product id only, so a cache must
// not be reused across stores or row choices.
std::string ResolveDefaultVariantID(db::Transaction& tx, int64_t licenseId, const std::string& productId,
                                    DefaultVariantCache& cache, repository::InventoryRepository::Rows rows) {
    if (auto it = cache.find(productId); it != cache.end()) return it->second;
    auto id = repository::InventoryRepository(tx.db()).DefaultVariantID(licenseId, productId, rows);
    if (!id) throw NotFoundError();
    cache.emplace(productId, *id);
    return *id;
}

std::string ResolveVariantID(db::Transaction& tx, int64_t licenseId, const std::string& productId,
                             const std::optional<std::string>& variantId, DefaultVariantCache& cache,
                             repository::InventoryRepository::Rows rows) {
    // A given id is returned trimmed but without a lookup, so its existence is not checked here. A
    // blank one counts as absent.
    if (variantId) {
        if (std::string trimmed = Trim(*variantId); !trimmed.empty()) return trimmed;
    }
    return ResolveDefaultVariantID(tx, licenseId, productId, cache, rows);
}

// Order targets are negative, since a sale takes stock out. Cutting an order from 5 to 3 moves its
// target from -5 to -3, and the change of +2 is booked as a return.
MovementKinds OrderMovementKinds() {
    return {model::kStockReturn, "order inventory sync", model::kStockSale, "order sale sync"};
}

MovementKinds PurchaseMovementKinds() {
    return {model::kStockPurchase, "purchase receive sync", model::kStockAdjustment, "purchase reversal sync"};
}

// With -3 booked and a target of -5, the change is -2 and goes out under the decrease type.
// Returns the signed change, 0 when the reference already stands at its target.
int64_t BookToTargetTx(db::Transaction& tx, model::Inventory& row, const std::string& reference, int64_t target,
                       const MovementKinds& kinds, const std::optional<std::string>& staffId) {
    const int64_t booked = SumInventoryReferenceDelta(tx, row.id, reference);
    const int64_t change = CheckedSub(target, booked);
    if (change == 0) return 0;
    if (change > 0) {
        ApplyInventoryDeltaTx(tx, row, change, kinds.increaseType, reference, kinds.increaseNote, staffId);
    } else {
        ApplyInventoryDeltaTx(tx, row, change, kinds.decreaseType, reference, kinds.decreaseNote, staffId);
    }
    return change;
}

// The targets must be the complete set for the prefix: whatever is booked under it but not named
// is brought back to zero, so an empty list undoes everything under the prefix.
int64_t ReconcileReferencePrefixTx(db::Transaction& tx, int64_t licenseId, const std::string& referencePrefix,
                                   std::vector<StockTarget> targets, const MovementKinds& kinds,
                                   const std::optional<std::string>& staffId) {
    // Every reference starts with an empty prefix, so the leftovers step would undo the bookings
    // of unrelated operations.
    if (referencePrefix.empty()) throw InvalidError("a booking needs a reference prefix");
    using Key = std::pair<std::string, std::string>;  // inventory id, reference
    // Merge the targets by key, keeping the order of first appearance.
    std::vector<Key> order;
    std::map<Key, size_t> at;
    std::vector<StockTarget> merged;
    for (auto& t : targets) {
        // A reference outside the prefix would be missing from the booked totals below, count as 0
        // and be booked in full again on each call.
        if (t.reference.compare(0, referencePrefix.size(), referencePrefix) != 0) {
            throw InvalidError("booking reference outside its prefix");
        }
        Key key{t.row.id, t.reference};
        if (auto it = at.find(key); it != at.end()) {
            // Two lines of -2 and -3 for the same key become one target of -5. Booked one after
            // the other, the second target would replace the first and leave -3.
            merged[it->second].quantity = CheckedAdd(merged[it->second].quantity, t.quantity);
            continue;
        }
        // The size before the push is the index the new entry is about to get, so this must come
        // before push_back.
        at.emplace(key, merged.size());
        order.push_back(key);
        merged.push_back(std::move(t));
    }

    repository::InventoryRepository store(tx.db());
    std::map<Key, int64_t> booked;
    for (auto& total : store.SumReferencePrefix(licenseId, referencePrefix)) {
        booked[{total.inventoryId, total.reference}] = total.quantity;
    }

    // Rows touched by several references share one current stock.
    std::map<std::string, model::Inventory> rows;
    int64_t written = 0;
    auto book = [&](model::Inventory& row, const std::string& reference, int64_t target) {
        const Key key{row.id, reference};
        // The count test keeps a mere lookup from adding an empty entry to booked.
        const int64_t already = booked.count(key) ? booked[key] : 0;
        const int64_t change = CheckedSub(target, already);
        if (change == 0) return;
        if (change > 0) {
            ApplyInventoryDeltaTx(tx, row, change, kinds.increaseType, reference, kinds.increaseNote, staffId);
        } else {
            ApplyInventoryDeltaTx(tx, row, change, kinds.decreaseType, reference, kinds.decreaseNote, staffId);
        }
        // Keeps the map equal to what is now in the ledger.
        booked[key] = target;
        ++written;
    };

    for (auto& t : merged) {
        // For a row id seen before, emplace keeps the first copy and its running stock. With stock
        // 10 and two references of -2 and -3, the figure goes to 8 and then 5; starting from the
        // second target's own copy would save 7.
        auto [it, fresh] = rows.emplace(t.row.id, t.row);
        book(it->second, t.reference, t.quantity);
    }
    std::vector<Key> leftovers;
    for (const auto& [key, quantity] : booked) {
        if (!at.count(key)) leftovers.push_back(key);
    }
    for (const auto& key : leftovers) {
        auto it = rows.find(key.first);
        // A leftover may belong to a row no target mentions, which then has to be loaded for its
        // current stock.
        if (it == rows.end()) it = rows.emplace(key.first, store.GetLive(licenseId, key.first)).first;
        // A leftover of -4 is brought to 0 by a change of +4, while one whose movements already
        // add up to 0 writes nothing.
        book(it->second, key.second, 0);
    }
    // The number of movements written, not the quantity moved; 0 means the ledger already matched.
    return written;
}

}  // namespace kelvora::server::service
