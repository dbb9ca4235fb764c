#pragma once
// The single entry point for changing products, their variants and add-ons. Names and prices are
// checked before anything is written, and each product write runs in one transaction together with
// the stock changes it implies (booked through the stock ledger), so a product and its opening or
// edited stock are stored together or not at all. Callers: the product routes and the product
// import, which creates its rows one by one through Create (a refused row leaves nothing behind)
// and finds or makes categories through categoryRepository().
//
// Every operation takes the store's account number (a product's from its LicenseID); records of
// another store count as missing. Check failures throw InvalidError with the texts below; the
// stores' NotFoundError ("record not found"), the ledger's "insufficient stock for variant <id>"
// and database constraint errors pass through unchanged.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/catalog.h"
#include "repository/category_repository.h"
#include "repository/product_repository.h"

namespace kelvora::server::db {
class Database;
}

namespace kelvora::server::service {

// Why a product edit changes stock.
struct StockAdjustment {
    std::optional<std::string> staffId;  // written as the movement's creator
    std::string reason;                  // empty, or one of the reason words
    std::string note;
};

// "recount", "damaged", "lost", "received", "correction" (after trimming; case-sensitive).
bool IsStockAdjustmentReason(std::string_view reason);

// The checks of one variant / add-on ("variant name is required", "selling price must be
// non-negative", ..., "addon price must be non-negative").
void ValidateVariantPricing(const model::ProductVariant& variant);
void ValidateAddonPricing(const model::ProductAddon& addon);

// The store prefix of generated barcodes: the name upper-cased, only A-Z and 0-9 kept, at most six
// characters; "SHOP" when nothing is kept.
std::string BarcodePrefix(std::string_view name);
// The "barcode" member of a product's metadata JSON: a string (trimmed) or a number in plain
// decimal notation; empty otherwise.
std::string MetadataBarcode(std::string_view metadata);

inline constexpr size_t kMaxBulkProducts = 10000;
// A bulk list: 1 to 10000 ids ("select between 1 and 10000 products"), each non-blank and listed
// once, compared exactly as given ("product IDs must be nonempty and unique").
void CheckBulkProductIds(const std::vector<std::string>& ids);

class ProductService {
  public:
    // The stores must outlive the service.
    ProductService(db::Database& db, repository::ProductRepository& repo, repository::CategoryRepository& categoryRepo)
        : db_(db), repo_(repo), categoryRepo_(categoryRepo) {}

    // Stores the product with its variants, their inventory rows and add-ons; each attached
    // inventory row's stock becomes opening stock through the ledger ("product-create:<id>",
    // "opening stock"), whatever the inventory mode. The record receives ids, time stamps and the
    // stock as stored.
    void Create(model::Product& product);
    void CreateAddon(int64_t licenseId, model::ProductAddon& addon);
    void CreateVariant(int64_t licenseId, model::ProductVariant& variant);
    // Soft delete; a missing id succeeds and changes nothing.
    void Delete(int64_t licenseId, const std::string& id);
    void DeleteAddon(int64_t licenseId, const std::string& id);
    void DeleteVariant(int64_t licenseId, const std::string& id);
    // Gives a store-made barcode to each listed product that has none, in one transaction.
    std::vector<model::ProductBarcodeAssignment> GenerateMissingBarcodes(int64_t licenseId,
                                                                         const std::vector<std::string>& productIds);
    model::ProductAddon GetAddonByID(int64_t licenseId, const std::string& id);
    std::vector<model::Product> GetAll(int64_t licenseId);
    // GetAll's products as JSON text a piece at a time, from one snapshot (see
    // ProductRepository::WriteAllAsText).
    void WriteAllAsText(int64_t licenseId, const repository::ProductRepository::ListTextFn& fn) {
        repo_.WriteAllAsText(licenseId, fn);
    }
    std::vector<model::Product> GetByCategory(int64_t licenseId, const std::string& categoryId);
    model::Product GetByID(int64_t licenseId, const std::string& id);
    // Limit 1..500 (else 100), negative offset 0.
    std::vector<model::StockMovementView> GetStockMovements(int64_t licenseId, const std::string& productId,
                                                            int64_t limit, int64_t offset);
    model::ProductVariant GetVariantByID(int64_t licenseId, const std::string& id);
    model::Product GetWithVariants(int64_t licenseId, const std::string& id);
    std::vector<model::Product> Search(int64_t licenseId, const std::string& query,
                                       const std::optional<std::string>& categoryId);
    // Returns the number of products changed; ids that name no live product of the store count
    // nothing.
    int64_t SetInventoryMode(int64_t licenseId, const std::vector<std::string>& productIds, const std::string& mode);
    void Update(model::Product& product);
    void UpdateAddon(int64_t licenseId, model::ProductAddon& addon);
    // Saves the variant's own fields; with `stock`, in the same transaction its stock is set to that
    // figure through the ledger ("product-edit:<product id>", "product stock adjustment").
    void UpdateVariant(int64_t licenseId, model::ProductVariant& variant, std::optional<int64_t> stock = std::nullopt);
    // Saves the product in full; each incoming variant that carries an inventory row has its stock
    // set to that row's figure through the ledger ("product-edit:<id>", the adjustment's reason,
    // note and staff). The stored stock of other rows is never overwritten.
    void UpdateWithStockAdjustment(model::Product& product, const StockAdjustment& adjustment);

    repository::ProductRepository& productRepository() { return repo_; }
    // The connection its writes go through (for callers that group several writes in one
    // transaction, each write then a savepoint of it).
    db::Database& database() { return db_; }
    repository::CategoryRepository& categoryRepository() { return categoryRepo_; }

  private:
    db::Database& db_;
    repository::ProductRepository& repo_;
    repository::CategoryRepository& categoryRepo_;
};

}  // namespace kelvora::server::service
