#pragma once
// Products with their variants, inventory rows and add-ons. Every operation is scoped to the
// store's account number, single-row lookups, updates and deletes included: a row of another
// store is treated as missing. Reads skip soft-deleted rows. A product "loaded in full" carries its
// live category of the same store, its live variants (storage order) each with its live inventory
// row, and its live add-ons (storage order).
//
// Statements run on the shared connection: inside a caller's transaction (same thread) they are
// part of it, and an operation's own transaction becomes a savepoint of the caller's. Constraint
// failures (unique product name in a category, unique SKU or barcode over all stores and deleted
// rows, negative prices, unknown category or tax group ids) come back as db::SqlError unchanged.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/catalog.h"

namespace kelvora::server::db {
class Database;
class ReadPool;
}

namespace kelvora::server::repository {

class ProductRepository {
  public:
    virtual ~ProductRepository() = default;

    // Inserts the product with every variant in its list (each with its attached inventory row) and
    // every add-on, in one transaction; children get the product's id and store. The category's
    // stored product count rises by one (a failure fails the insert).
    virtual void Create(model::Product& product) = 0;
    virtual void CreateAddon(model::ProductAddon& addon) = 0;
    // In one transaction: when the variant is the default, first clears the flag of the product's
    // live variants; then inserts it with its attached inventory row.
    virtual void CreateVariant(model::ProductVariant& variant) = 0;
    // Soft deletes; no error when no live row matches. A product's children stay as they are; its
    // category's stored count drops by one.
    virtual void Delete(int64_t licenseId, const std::string& id) = 0;
    virtual void DeleteAddon(int64_t licenseId, const std::string& id) = 0;
    virtual void DeleteVariant(int64_t licenseId, const std::string& id) = 0;
    // NotFoundError ("record not found") when there is no live row.
    virtual model::ProductAddon GetAddonByID(int64_t licenseId, const std::string& id) = 0;
    virtual std::vector<model::Product> GetAll(int64_t licenseId) = 0;
    // The products of GetAll as JSON text (ProductJsonText's objects, in storage order, joined by
    // commas), handed over in pieces of whole objects so that the whole list is never held at
    // once; every piece comes from one snapshot of the catalogue. The callee may consume a piece.
    using ListTextFn = std::function<void(std::string& piece)>;
    virtual void WriteAllAsText(int64_t licenseId, const ListTextFn& fn);
    virtual std::vector<model::Product> GetByCategory(int64_t licenseId, const std::string& categoryId) = 0;
    // With category and variants with inventory rows; add-ons not loaded (written as null).
    virtual model::Product GetByID(int64_t licenseId, const std::string& id) = 0;
    // Without inventory row.
    virtual model::ProductVariant GetVariantByID(int64_t licenseId, const std::string& id) = 0;
    virtual model::Product GetWithVariants(int64_t licenseId, const std::string& id) = 0;
    // GetWithVariants of each of these products in one read; a product the store does not have is
    // left out, and an id given twice gives one record.
    virtual std::vector<model::Product> GetManyWithVariants(int64_t licenseId, const std::vector<std::string>& ids) = 0;
    // Name LIKE '%text%' (ASCII case-insensitive; "%" and "_" in the text are wildcards, the text
    // is not trimmed) when the text is not empty; category filter when given and not empty.
    virtual std::vector<model::Product> Search(int64_t licenseId, const std::string& text,
                                               const std::optional<std::string>& categoryId) = 0;
    // Writes the live product row (NotFoundError when there is none) and, in full, every variant
    // (with its inventory row) and add-on of its lists, inserting those without a live row of this
    // product; rows not in the lists stay. A changed category moves one count from the old category
    // to the new one (best effort). Category and tax group records are never written here.
    virtual void Update(model::Product& product) = 0;
    // NotFoundError when no live row of that store and product matches.
    virtual void UpdateAddon(model::ProductAddon& addon) = 0;
    // In one transaction: when the variant is the default, clears the flag of the product's other
    // live variants; then writes the variant.
    virtual void UpdateVariant(model::ProductVariant& variant) = 0;

    // --- barcode generation and bulk changes ---
    // Every variant barcode that is not null or empty, over all stores and deleted rows.
    virtual std::vector<std::string> ListVariantBarcodes() = 0;
    // The metadata text of every product, over all stores and deleted rows.
    virtual std::vector<std::string> ListProductMetadata() = 0;
    // The store's live products among the ids with their live variants only (no category, no
    // inventory, no add-ons); one read per call, so callers cut long lists into chunks.
    virtual std::vector<model::Product> GetLiveWithVariants(int64_t licenseId, const std::vector<std::string>& ids) = 0;
    // Sets the barcode of the live variant of that store when its barcode is null or blank; returns
    // the rows changed.
    virtual int64_t AssignBlankBarcode(int64_t licenseId, const std::string& variantId, const std::string& barcode) = 0;
    // Sets inventory_mode and track_inventory of the store's live products among the ids; returns
    // the rows changed.
    virtual int64_t SetInventoryMode(int64_t licenseId, const std::vector<std::string>& ids, const std::string& mode,
                                     bool trackInventory) = 0;
};

class SqlProductRepository final : public ProductRepository {
  public:
    // With `reads`, WriteAllAsText reads through a read-only connection of that pool, beside the
    // writer; without, it holds the shared connection for its whole read.
    explicit SqlProductRepository(db::Database& db, db::ReadPool* reads = nullptr) : db_(db), reads_(reads) {}

    void Create(model::Product& product) override;
    void CreateAddon(model::ProductAddon& addon) override;
    void CreateVariant(model::ProductVariant& variant) override;
    void Delete(int64_t licenseId, const std::string& id) override;
    void DeleteAddon(int64_t licenseId, const std::string& id) override;
    void DeleteVariant(int64_t licenseId, const std::string& id) override;
    model::ProductAddon GetAddonByID(int64_t licenseId, const std::string& id) override;
    std::vector<model::Product> GetAll(int64_t licenseId) override;
    void WriteAllAsText(int64_t licenseId, const ListTextFn& fn) override;
    std::vector<model::Product> GetByCategory(int64_t licenseId, const std::string& categoryId) override;
    model::Product GetByID(int64_t licenseId, const std::string& id) override;
    model::ProductVariant GetVariantByID(int64_t licenseId, const std::string& id) override;
    model::Product GetWithVariants(int64_t licenseId, const std::string& id) override;
    std::vector<model::Product> GetManyWithVariants(int64_t licenseId, const std::vector<std::string>& ids) override;
    std::vector<model::Product> Search(int64_t licenseId, const std::string& text,
                                       const std::optional<std::string>& categoryId) override;
    void Update(model::Product& product) override;
    void UpdateAddon(model::ProductAddon& addon) override;
    void UpdateVariant(model::ProductVariant& variant) override;

    std::vector<std::string> ListVariantBarcodes() override;
    std::vector<std::string> ListProductMetadata() override;
    std::vector<model::Product> GetLiveWithVariants(int64_t licenseId, const std::vector<std::string>& ids) override;
    int64_t AssignBlankBarcode(int64_t licenseId, const std::string& variantId, const std::string& barcode) override;
    int64_t SetInventoryMode(int64_t licenseId, const std::vector<std::string>& ids, const std::string& mode,
                             bool trackInventory) override;

  private:
    db::Database& db_;
    db::ReadPool* reads_;
};

}  // namespace kelvora::server::repository
