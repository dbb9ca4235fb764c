/*
 * Checks catalog changes and writes them through the product repository, with stock figures split
 * off and booked through the stock ledger. A write first runs its checks, which throw
 * InvalidError, and opens a transaction only after they pass. Where stock is involved, the row is
 * written with a neutral or current figure, the ledger then moves it to the requested one, and
 * commit comes last, so an exception in between leaves neither part stored. Variant and add-on
 * edits by id first load the stored record, to confirm the store and to take the parent product
 * from it.
 */
#include "service/product_service.h"

#include <set>

#include "db/database.h"
#include "repository/inventory_repository.h"
#include "service/stock_ledger.h"
#include "util/error.h"
#include "util/money_limits.h"
#include "util/text_limits.h"
#include "util/text.h"

namespace kelvora::server::service {
namespace {

using text::Trim;

// Largest number of ids handed to the repository in one SetInventoryMode call; longer lists are
// cut into pieces of this size.
constexpr size_t kChunk = 500;

void RequireId(const std::string& id, const char* message) {
    if (id.empty()) throw InvalidError(message);
}

// A missing inventory row is valid and means that no stock figure was given. The counts go through
// double because RequireQuantity takes one.
void CheckStock(const std::optional<model::Inventory>& inv) {
    if (!inv) return;
    money::RequireQuantity(static_cast<double>(inv->stock), "stock");
    money::RequireQuantity(static_cast<double>(inv->minStockAlert), "minStockAlert");
}

// Shared by Create and UpdateWithStockAdjustment, and run before their transaction opens. The
// first failing check throws, so only one problem is reported at a time. A base price of 0 passes.
// Attached variants and add-ons go through the same checks as when they are saved singly, so
// neither route accepts what the other refuses.
void CheckProduct(const model::Product& p) {
    if (p.name.empty()) throw InvalidError("product name is required");
    if (p.basePrice < 0) throw InvalidError("base price must be non-negative");
    money::RequireAmount(p.basePrice, "basePrice");
    textlimits::RequireFits(p.name, 200, "name");
    textlimits::RequireFits(p.imageUrl, 500, "imageUrl");
    textlimits::RequireFits(p.inventoryMode, 20, "inventoryMode");
    for (const auto& v : p.productVariants) ValidateVariantPricing(v);
    for (const auto& a : p.productAddons) ValidateAddonPricing(a);
}

}  // namespace

// The size is tested first, so the set never holds more than kMaxBulkProducts ids. Trimming serves
// only the blank test: "a" and "a " count as two different ids, while "a" listed twice is refused.
void CheckBulkProductIds(const std::vector<std::string>& ids) {
    if (ids.empty() || ids.size() > kMaxBulkProducts) throw InvalidError("select between 1 and 10000 products");
    std::set<std::string> seen;
    for (const auto& id : ids) {
        if (Trim(id).empty() || !seen.insert(id).second) {
            throw InvalidError("product IDs must be nonempty and unique");
        }
    }
}

// An empty reason gives false, so a caller for whom the reason is optional has to test for empty
// first, as UpdateWithStockAdjustment does.
bool IsStockAdjustmentReason(std::string_view reason) {
    const std::string r = Trim(reason);
    return r == "recount" || r == "damaged" || r == "lost" || r == "received" || r == "correction";
}

// Zero is accepted for the prices but not for the unit value, which must be at least 1 when
// present. The optional discount price and unit value are checked only when set. The sign tests
// come before the RequireAmount calls, so a negative price is reported with its own message. The
// attached inventory row, if there is one, is checked last.
void ValidateVariantPricing(const model::ProductVariant& v) {
    if (Trim(v.name).empty()) throw InvalidError("variant name is required");
    if (v.sellingPrice < 0) throw InvalidError("selling price must be non-negative");
    if (v.costPrice < 0) throw InvalidError("cost price must be non-negative");
    if (v.wholesalePrice < 0) throw InvalidError("wholesale price must be non-negative");
    if (v.discountPrice && *v.discountPrice < 0) throw InvalidError("discount price must be non-negative");
    if (v.unitValue && *v.unitValue <= 0) throw InvalidError("unit value must be greater than zero");
    money::RequireAmount(v.sellingPrice, "sellingPrice");
    money::RequireAmount(v.costPrice, "costPrice");
    money::RequireAmount(v.wholesalePrice, "wholesalePrice");
    if (v.discountPrice) money::RequireAmount(*v.discountPrice, "discountPrice");
    if (v.unitValue) money::RequireQuantity(static_cast<double>(*v.unitValue), "unitValue");
    textlimits::RequireFits(v.name, 100, "name");
    textlimits::RequireFits(v.sku, 50, "sku");
    textlimits::RequireFits(v.barcode, 50, "barcode");
    textlimits::RequireFits(v.imageUrl, 500, "imageUrl");
    textlimits::RequireFits(v.unit, 20, "unit");
    CheckStock(v.inventory);
}

// The name is trimmed only for the blank test; the length limit applies to the text as given,
// including surrounding spaces.
void ValidateAddonPricing(const model::ProductAddon& a) {
    if (Trim(a.name).empty()) throw InvalidError("addon name is required");
    if (a.price < 0) throw InvalidError("addon price must be non-negative");
    money::RequireAmount(a.price, "price");
    textlimits::RequireFits(a.name, 100, "name");
    textlimits::RequireFits(a.description, 500, "description");
}

// --- reads ---

std::vector<model::Product> ProductService::GetAll(int64_t licenseId) { return repo_.GetAll(licenseId); }

model::Product ProductService::GetByID(int64_t licenseId, const std::string& id) {
    RequireId(id, "product ID is required");
    return repo_.GetByID(licenseId, id);
}

model::Product ProductService::GetWithVariants(int64_t licenseId, const std::string& id) {
    RequireId(id, "product ID is required");
    return repo_.GetWithVariants(licenseId, id);
}

std::vector<model::Product> ProductService::GetByCategory(int64_t licenseId, const std::string& categoryId) {
    RequireId(categoryId, "category ID is required");
    return repo_.GetByCategory(licenseId, categoryId);
}

std::vector<model::Product> ProductService::Search(int64_t licenseId, const std::string& query,
                                                   const std::optional<std::string>& categoryId) {
    return repo_.Search(licenseId, query, categoryId);
}

model::ProductVariant ProductService::GetVariantByID(int64_t licenseId, const std::string& id) {
    RequireId(id, "variant ID is required");
    return repo_.GetVariantByID(licenseId, id);
}

model::ProductAddon ProductService::GetAddonByID(int64_t licenseId, const std::string& id) {
    RequireId(id, "addon ID is required");
    return repo_.GetAddonByID(licenseId, id);
}

// --- products ---

void ProductService::Create(model::Product& product) {
    // Checked before the transaction opens, and before the loop below changes the caller's record.
    CheckProduct(product);
    db::Transaction tx(db_);
    // The attached rows are inserted with stock 0; the ledger then books the opening stock.
    std::vector<std::pair<size_t, int64_t>> requested;
    // Remembers each requested stock by variant index and zeroes the row, so that the figure is
    // not counted twice. With a requested stock of 12, the row is inserted with 0 and the ledger
    // then adds 12; inserting 12 and adding 12 would give 24. Variants without an inventory row
    // are left out.
    for (size_t i = 0; i < product.productVariants.size(); ++i) {
        auto& inv = product.productVariants[i].inventory;
        if (!inv) continue;
        requested.emplace_back(i, inv->stock);
        inv->stock = 0;
    }
    repo_.Create(product);
    // Built only after the insert, because the product receives its id there.
    const std::string reference = std::string(kReferenceProductCreate) + product.id;
    // Each stock row was inserted just now and is the variant's only one: the opening stock is
    // booked on it as it stands, without looking it up again.
    for (const auto& [index, stock] : requested) {
        ApplyInventoryDeltaTx(tx, *product.productVariants[index].inventory, stock, model::kStockAdjustment, reference,
                              kNoteOpeningStock);
    }
    tx.commit();
}

// A plain update carries an empty adjustment: any stock change is still booked, but without
// reason, note or staff member.
void ProductService::Update(model::Product& product) { UpdateWithStockAdjustment(product, StockAdjustment{}); }

// The trimmed reason is both what is tested and what goes to the ledger, so " lost " is booked as
// "lost". An empty reason is allowed. The caller's record is changed along the way and ends up
// holding the stock figures the ledger returned.
void ProductService::UpdateWithStockAdjustment(model::Product& product, const StockAdjustment& adjustment) {
    const std::string reason = Trim(adjustment.reason);
    if (!reason.empty() && !IsStockAdjustmentReason(reason)) throw InvalidError("invalid stock adjustment reason");
    RequireId(product.id, "product ID is required");
    CheckProduct(product);

    db::Transaction tx(db_);
    // Read inside the transaction, because the stock figures taken from it are written back below.
    // It also throws for a product the store does not have, before anything is written.
    const model::Product stored = repo_.GetWithVariants(product.licenseId, product.id);
    // Requested stocks: the rows are written back with the stock they hold now; only the ledger
    // moves stock.
    std::vector<std::pair<size_t, int64_t>> requested;
    // Swaps each requested stock for the stored one. If the variant holds 7 and the edit asks for
    // 10, the row is written back with 7 and the ledger then sets 10, so the movement of 3 is not
    // hidden by the product write. A variant with no id, or one that has no stored inventory row,
    // starts from 0. A variant that arrives without an inventory row is skipped, and no stock is
    // booked for it.
    for (size_t i = 0; i < product.productVariants.size(); ++i) {
        auto& variant = product.productVariants[i];
        if (!variant.inventory) continue;
        requested.emplace_back(i, variant.inventory->stock);
        int64_t current = 0;
        for (const auto& s : stored.productVariants) {
            if (!variant.id.empty() && s.id == variant.id && s.inventory) current = s.inventory->stock;
        }
        variant.inventory->stock = current;
    }
    repo_.Update(product);
    const std::string reference = std::string(kReferenceProductEdit) + product.id;
    // Runs after the product write, since the ledger finds the stock by variant id. The requested
    // figure is absolute, not a difference.
    for (const auto& [index, stock] : requested) {
        auto& variant = product.productVariants[index];
        variant.inventory->stock =
            SetVariantStockAbsoluteTx(tx, product.licenseId, variant.id, stock, reference, kNoteProductStockAdjustment,
                                      adjustment.staffId, reason, adjustment.note);
    }
    tx.commit();
}

void ProductService::Delete(int64_t licenseId, const std::string& id) {
    RequireId(id, "product ID is required");
    repo_.Delete(licenseId, id);
}

// --- variants and add-ons ---

void ProductService::CreateVariant(int64_t licenseId, model::ProductVariant& variant) {
    // The store number comes from the argument and overrides whatever the incoming variant
    // carries.
    variant.licenseId = licenseId;
    RequireId(variant.productId, "product ID is required");
    ValidateVariantPricing(variant);
    model::Product parent;
    try {
        // Whatever the lookup throws is reported to the caller as a missing parent.
        parent = repo_.GetByID(licenseId, variant.productId);
    } catch (const std::exception&) {
        throw InvalidError("parent product not found");
    }
    if (parent.licenseId != licenseId) throw InvalidError("unauthorized");
    db::Transaction tx(db_);
    // An attached stock figure is booked through the ledger like any other stock change.
    std::optional<int64_t> stock;
    // Only a stock other than zero is taken out and booked; a row with stock 0 is inserted as it
    // stands and makes no ledger call. The optional then also tells the code after the insert
    // whether there is something to book.
    if (variant.inventory && variant.inventory->stock != 0) {
        stock = variant.inventory->stock;
        variant.inventory->stock = 0;
    }
    repo_.CreateVariant(variant);
    if (stock) {
        variant.inventory->stock =
            SetVariantStockAbsoluteTx(tx, licenseId, variant.id, *stock, kReferenceProductEdit + parent.id,
                                      kNoteProductStockAdjustment, std::nullopt, "", "");
    }
    tx.commit();
}

// The record is found by variant.id alone. Without the stock argument the stock stays untouched,
// and an inventory row attached to the variant is dropped, not saved.
void ProductService::UpdateVariant(int64_t licenseId, model::ProductVariant& variant, std::optional<int64_t> stock) {
    model::ProductVariant stored;
    try {
        stored = repo_.GetVariantByID(licenseId, variant.id);
    } catch (const std::exception&) {
        throw InvalidError("variant not found");
    }
    if (stored.licenseId != licenseId) throw InvalidError("unauthorized");
    ValidateVariantPricing(variant);
    if (stock) money::RequireQuantity(static_cast<double>(*stock), "stock");
    // Store and parent come from the stored record, so an edit cannot move a variant to another
    // product.
    variant.licenseId = licenseId;
    variant.productId = stored.productId;
    variant.inventory.reset();  // the stored row's figures are only changed through the ledger
    db::Transaction tx(db_);
    repo_.UpdateVariant(variant);
    if (stock) {
        // Hands the new stock back to the caller. This row is built here, not read from the
        // database: only store, variant and stock are filled in, and other fields such as the
        // alert level keep their defaults.
        model::Inventory row;
        row.licenseId = licenseId;
        row.variantId = variant.id;
        row.stock = SetVariantStockAbsoluteTx(tx, licenseId, variant.id, *stock, kReferenceProductEdit + variant.productId,
                                              kNoteProductStockAdjustment, std::nullopt, "", "");
        variant.inventory = row;
    }
    tx.commit();
}

void ProductService::DeleteVariant(int64_t licenseId, const std::string& id) {
    model::ProductVariant stored;
    try {
        stored = repo_.GetVariantByID(licenseId, id);
    } catch (const std::exception&) {
        throw InvalidError("variant not found");
    }
    // Ownership is compared here too, before the delete is passed on.
    if (stored.licenseId != licenseId) throw InvalidError("unauthorized");
    repo_.DeleteVariant(licenseId, id);
}

// Same order as for variants: own fields first, then the parent product. No transaction is opened
// here, since this is a single repository call with no stock to book.
void ProductService::CreateAddon(int64_t licenseId, model::ProductAddon& addon) {
    addon.licenseId = licenseId;
    RequireId(addon.productId, "product ID is required");
    ValidateAddonPricing(addon);
    model::Product parent;
    try {
        parent = repo_.GetByID(licenseId, addon.productId);
    } catch (const std::exception&) {
        throw InvalidError("parent product not found");
    }
    if (parent.licenseId != licenseId) throw InvalidError("unauthorized");
    repo_.CreateAddon(addon);
}

void ProductService::UpdateAddon(int64_t licenseId, model::ProductAddon& addon) {
    model::ProductAddon stored;
    try {
        stored = repo_.GetAddonByID(licenseId, addon.id);
    } catch (const std::exception&) {
        throw InvalidError("addon not found");
    }
    if (stored.licenseId != licenseId) throw InvalidError("unauthorized");
    ValidateAddonPricing(addon);
    // Store and parent product are taken from trusted lookups, not from the incoming record, so an
    // add-on stays with its product.
    addon.licenseId = licenseId;
    addon.productId = stored.productId;
    repo_.UpdateAddon(addon);
}

void ProductService::DeleteAddon(int64_t licenseId, const std::string& id) {
    model::ProductAddon stored;
    try {
        stored = repo_.GetAddonByID(licenseId, id);
    } catch (const std::exception&) {
        throw InvalidError("addon not found");
    }
    if (stored.licenseId != licenseId) throw InvalidError("unauthorized");
    repo_.DeleteAddon(licenseId, id);
}

// --- bulk inventory mode and stock history ---

int64_t ProductService::SetInventoryMode(int64_t licenseId, const std::vector<std::string>& productIds,
                                         const std::string& mode) {
    if (!model::IsInventoryMode(mode)) throw InvalidError("invalid inventory mode");
    CheckBulkProductIds(productIds);
    db::Transaction tx(db_);
    int64_t changed = 0;
    // Cuts the list into consecutive pieces: 1200 ids go out as 500, 500 and 200. One transaction
    // spans the pieces, so a failure in the last one also undoes the earlier ones. The ids were
    // checked to be unique, so no product is counted in two pieces.
    for (size_t start = 0; start < productIds.size(); start += kChunk) {
        std::vector<std::string> chunk(productIds.begin() + static_cast<std::ptrdiff_t>(start),
                                       productIds.begin() +
                                           static_cast<std::ptrdiff_t>(std::min(productIds.size(), start + kChunk)));
        changed += repo_.SetInventoryMode(licenseId, chunk, mode, mode == model::kInventoryModeTrack);
    }
    tx.commit();
    return changed;
}

std::vector<model::StockMovementView> ProductService::GetStockMovements(int64_t licenseId, const std::string& productId,
                                                                        int64_t limit, int64_t offset) {
    if (Trim(productId).empty()) throw InvalidError("product ID is required");
    // An out-of-range limit falls back to 100 and is not clamped to the nearest bound: 501 gives
    // 100, not 500.
    if (limit < 1 || limit > 500) limit = 100;
    if (offset < 0) offset = 0;
    return repository::InventoryRepository(db_).ListProductMovements(licenseId, productId, limit, offset);
}

}  // namespace kelvora::server::service
