#pragma once
// The catalogue's records: products with their sellable variants and priced add-ons, categories,
// the stock record of a variant (inventory row) and the stock ledger's movements. Times are the data
// layer's storage text; the JSON forms write them as RFC 3339.
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/value_types.h"

namespace kelvora::server::model {

// Inventory modes of a product.
inline constexpr const char* kInventoryModeTrack = "track";      // stock is kept
inline constexpr const char* kInventoryModeInherit = "inherit";  // the branch setting decides
inline constexpr const char* kInventoryModeIgnore = "ignore";    // never kept
// True for exactly "track", "inherit" and "ignore".
bool IsInventoryMode(std::string_view mode);

// Movement types.
inline constexpr const char* kStockPurchase = "PURCHASE";
inline constexpr const char* kStockSale = "SALE";
inline constexpr const char* kStockReturn = "RETURN";
inline constexpr const char* kStockAdjustment = "ADJUSTMENT";
inline constexpr const char* kMovementTransferIn = "TRANSFER_IN";
inline constexpr const char* kMovementTransferOut = "TRANSFER_OUT";

inline constexpr const char* kDefaultUnit = "pcs";
inline constexpr const char* kDefaultVariantName = "Default";

// The stock record of one variant in one store.
struct Inventory {
    std::string id;
    int64_t licenseId = 0;
    std::string variantId;
    int64_t stock = 0;
    int64_t reservedStock = 0;
    int64_t minStockAlert = 0;
    bool trackInventory = true;
    std::optional<std::string> locationId;
    std::string createdAt;
    std::string updatedAt;
    std::optional<std::string> deletedAt;
};

// One stock change; written only by the stock ledger and never changed afterwards.
struct InventoryMovement {
    std::string id;
    std::string inventoryId;
    int64_t licenseId = 0;
    std::string type;
    int64_t quantity = 0;  // signed: negative takes stock out
    std::optional<std::string> reference;
    std::optional<std::string> note;
    std::optional<std::string> reason;
    std::optional<std::string> createdBy;
    std::string createdAt;
    int64_t stockAfter = 0;
};

// The sellable unit of a product; stock is held per variant.
struct ProductVariant {
    std::string id;
    int64_t licenseId = 0;
    std::string productId;
    std::string name;
    std::optional<std::string> sku;
    std::optional<std::string> barcode;
    std::optional<std::string> imageUrl;
    int64_t sellingPrice = 0;
    int64_t costPrice = 0;
    int64_t wholesalePrice = 0;
    std::optional<int64_t> discountPrice;
    bool isActive = true;
    bool isDefault = false;
    std::string unit;
    std::optional<int64_t> unitValue;
    std::string createdAt;
    std::string updatedAt;
    std::optional<std::string> deletedAt;
    std::optional<Inventory> inventory;  // when loaded (or attached for a write)
};

// A priced extra that can be added to an order line of its product.
struct ProductAddon {
    std::string id;
    int64_t licenseId = 0;
    std::string productId;
    std::string name;
    std::optional<std::string> description;
    int64_t price = 0;
    bool isActive = true;
    int64_t displayOrder = 0;
    std::string createdAt;
    std::string updatedAt;
    std::optional<std::string> deletedAt;
};

// A category of the catalogue tree.
struct Category {
    std::string id;
    int64_t licenseId = 0;
    std::optional<std::string> parentId;
    std::string name;
    std::optional<std::string> imageUrl;
    std::optional<std::string> description;
    bool isActive = true;
    int64_t displayOrder = 0;
    int64_t usageCount = 0;
    int64_t productsCount = 0;
    std::optional<std::string> printer;
    JSONRaw metadata;  // empty stands for {}
    std::string createdAt;
    std::string updatedAt;
    std::optional<std::string> deletedAt;
    std::shared_ptr<Category> parent;  // when loaded
    std::vector<Category> categories;  // the children, when loaded
};

struct Product {
    std::string id;
    int64_t licenseId = 0;
    std::optional<std::string> categoryId;
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> imageUrl;
    int64_t basePrice = 0;
    bool isActive = true;
    bool isFavorite = false;
    int64_t usageCount = 0;
    bool isVeg = false;
    bool trackInventory = false;
    std::string inventoryMode;
    std::optional<std::string> taxGroupId;
    std::string metadata;  // a JSON object as text; its "barcode" member is the product's barcode
    std::string tags;      // a JSON array as text
    std::optional<std::string> allergens;
    std::string createdAt;
    std::string updatedAt;
    std::optional<std::string> deletedAt;
    std::optional<Category> category;  // when loaded and live
    std::vector<ProductVariant> productVariants;
    std::vector<ProductAddon> productAddons;
    bool addonsLoaded = true;  // false: productAddons is written as null
};

// One row of a product's stock history.
struct StockMovementView {
    std::string id;
    std::string type;
    int64_t quantity = 0;
    int64_t stockAfter = 0;
    std::optional<std::string> reason;
    std::optional<std::string> note;
    std::optional<std::string> reference;
    std::optional<std::string> createdBy;
    std::optional<std::string> staffName;
    std::optional<std::string> variantName;
    std::string createdAt;
};

// What barcode generation reports for one listed product.
struct ProductBarcodeAssignment {
    std::string productId;
    std::string barcode;
    bool generated = false;
};

// Wire forms (lower camel case keys, RFC 3339 times, no delete mark). Absent optional members are
// left out, except a product's categoryId and a variant's discountPrice, which are written as null.
nlohmann::json ToJson(const Inventory& inventory);
nlohmann::json ToJson(const InventoryMovement& movement);
nlohmann::json ToJson(const ProductVariant& variant);
nlohmann::json ToJson(const ProductAddon& addon);
nlohmann::json ToJson(const Category& category);
nlohmann::json ToJson(const Product& product);
nlohmann::json ToJson(const StockMovementView& row);
nlohmann::json ToJson(const ProductBarcodeAssignment& assignment);

}  // namespace kelvora::server::model
