/*
 * Builds the JSON form of each catalogue record, one ToJson overload per record type, reading the
 * record and changing nothing. Larger records nest smaller ones: a product writes its category,
 * variants and add-ons, and a variant its inventory, as far as they are loaded. PutOpt and OrNull
 * decide how an absent value looks, and Time converts stored times. nlohmann::json keeps object
 * keys in a sorted map, so the order of the assignments does not shape the output.
 */
#include "model/catalog.h"

#include <nlohmann/json.hpp>

#include "util/stored_time.h"

namespace kelvora::server::model {
namespace {

using nlohmann::json;

std::string Time(const std::string& stored) { return timetext::StoredTimeToRfc3339(stored); }

// The test is for presence, not content: a present empty string or 0 is still written, and only a
// missing value leaves the key out.
template <class T>
void PutOpt(json& out, const char* key, const std::optional<T>& value) {
    if (value) out[key] = *value;
}

// Both branches are made json explicitly because the conditional operator needs one common type;
// the key then stays in the object with null.
template <class T>
json OrNull(const std::optional<T>& value) {
    return value ? json(*value) : json(nullptr);
}

}  // namespace

// Compares the whole text with its case, so "Track" and the empty mode a new Product starts with
// both give false.
bool IsInventoryMode(std::string_view mode) {
    return mode == kInventoryModeTrack || mode == kInventoryModeInherit || mode == kInventoryModeIgnore;
}

json ToJson(const Inventory& inv) {
    json out = {{"id", inv.id},
                {"licenseId", inv.licenseId},
                {"variantId", inv.variantId},
                {"stock", inv.stock},
                {"reservedStock", inv.reservedStock},
                {"minStockAlert", inv.minStockAlert},
                {"trackInventory", inv.trackInventory}};
    PutOpt(out, "locationId", inv.locationId);
    out["createdAt"] = Time(inv.createdAt);
    out["updatedAt"] = Time(inv.updatedAt);
    return out;
}

json ToJson(const InventoryMovement& m) {
    json out = {{"id", m.id},
                {"inventoryId", m.inventoryId},
                {"licenseId", m.licenseId},
                {"type", m.type},
                {"quantity", m.quantity}};
    PutOpt(out, "reference", m.reference);
    PutOpt(out, "note", m.note);
    PutOpt(out, "reason", m.reason);
    PutOpt(out, "createdBy", m.createdBy);
    out["createdAt"] = Time(m.createdAt);
    // Written as stored, not computed from quantity: a movement that took 3 and left 7 goes out as
    // quantity -3 and stockAfter 7.
    out["stockAfter"] = m.stockAfter;
    return out;
}

json ToJson(const ProductVariant& v) {
    json out = {{"id", v.id}, {"licenseId", v.licenseId}, {"productId", v.productId}, {"name", v.name}};
    PutOpt(out, "sku", v.sku);
    PutOpt(out, "barcode", v.barcode);
    PutOpt(out, "imageUrl", v.imageUrl);
    out["sellingPrice"] = v.sellingPrice;
    out["costPrice"] = v.costPrice;
    out["wholesalePrice"] = v.wholesalePrice;
    out["discountPrice"] = OrNull(v.discountPrice);
    out["isActive"] = v.isActive;
    out["isDefault"] = v.isDefault;
    out["unit"] = v.unit;
    PutOpt(out, "unitValue", v.unitValue);
    out["createdAt"] = Time(v.createdAt);
    out["updatedAt"] = Time(v.updatedAt);
    if (v.inventory) out["inventory"] = ToJson(*v.inventory);
    return out;
}

json ToJson(const ProductAddon& a) {
    json out = {{"id", a.id}, {"licenseId", a.licenseId}, {"productId", a.productId}, {"name", a.name}};
    PutOpt(out, "description", a.description);
    out["price"] = a.price;
    out["isActive"] = a.isActive;
    out["displayOrder"] = a.displayOrder;
    out["createdAt"] = Time(a.createdAt);
    out["updatedAt"] = Time(a.updatedAt);
    return out;
}

// Recursion runs upwards through parent and downwards through categories. A loaded parent whose
// own categories hold a child pointing back to it would never finish, so a given link must be
// filled in one direction only.
json ToJson(const Category& c) {
    json out = {{"id", c.id}, {"licenseId", c.licenseId}};
    PutOpt(out, "parentId", c.parentId);
    out["name"] = c.name;
    PutOpt(out, "imageUrl", c.imageUrl);
    PutOpt(out, "description", c.description);
    out["isActive"] = c.isActive;
    out["displayOrder"] = c.displayOrder;
    out["usageCount"] = c.usageCount;
    out["productsCount"] = c.productsCount;
    PutOpt(out, "printer", c.printer);
    // Stored metadata that is not JSON (written by hand, say) is shown as the empty object
    // rather than failing the whole reply.
    try {
        out["metadata"] = c.metadata.ToJson();
    } catch (const std::exception&) {
        out["metadata"] = json::object();
    }
    out["createdAt"] = Time(c.createdAt);
    out["updatedAt"] = Time(c.updatedAt);
    if (c.parent) out["parent"] = ToJson(*c.parent);
    // A leaf category and one whose children were not loaded look the same in the output: neither
    // has the key.
    if (!c.categories.empty()) {
        json children = json::array();
        for (const auto& child : c.categories) children.push_back(ToJson(child));
        out["categories"] = std::move(children);
    }
    return out;
}

json ToJson(const Product& p) {
    json out = {{"id", p.id}, {"licenseId", p.licenseId}, {"categoryId", OrNull(p.categoryId)}, {"name", p.name}};
    PutOpt(out, "description", p.description);
    PutOpt(out, "imageUrl", p.imageUrl);
    out["basePrice"] = p.basePrice;
    out["isActive"] = p.isActive;
    out["isFavorite"] = p.isFavorite;
    out["usageCount"] = p.usageCount;
    out["isVeg"] = p.isVeg;
    out["trackInventory"] = p.trackInventory;
    out["inventoryMode"] = p.inventoryMode;
    PutOpt(out, "taxGroupId", p.taxGroupId);
    // Metadata and tags are held as text and go out as JSON strings, not nested values: tags of
    // [1,2] become the five-character string "[1,2]". A category's metadata is converted to a JSON
    // value first.
    if (!p.metadata.empty()) out["metadata"] = p.metadata;
    if (!p.tags.empty()) out["tags"] = p.tags;
    PutOpt(out, "allergens", p.allergens);
    out["createdAt"] = Time(p.createdAt);
    out["updatedAt"] = Time(p.updatedAt);
    if (p.category) out["category"] = ToJson(*p.category);
    json variants = json::array();
    for (const auto& v : p.productVariants) variants.push_back(ToJson(v));
    out["productVariants"] = std::move(variants);
    // Loaded but empty gives [], not loaded gives null, so a reader can tell the two apart.
    if (p.addonsLoaded) {
        json addons = json::array();
        for (const auto& a : p.productAddons) addons.push_back(ToJson(a));
        out["productAddons"] = std::move(addons);
    } else {
        out["productAddons"] = nullptr;
    }
    return out;
}

json ToJson(const StockMovementView& r) {
    json out = {{"id", r.id}, {"type", r.type}, {"quantity", r.quantity}, {"stockAfter", r.stockAfter}};
    PutOpt(out, "reason", r.reason);
    PutOpt(out, "note", r.note);
    PutOpt(out, "reference", r.reference);
    PutOpt(out, "createdBy", r.createdBy);
    PutOpt(out, "staffName", r.staffName);
    PutOpt(out, "variantName", r.variantName);
    out["createdAt"] = Time(r.createdAt);
    return out;
}

// nlohmann::json turns a braced list made up only of pairs that start with a string into an
// object, not an array.
json ToJson(const ProductBarcodeAssignment& a) {
    return {{"productId", a.productId}, {"barcode", a.barcode}, {"generated", a.generated}};
}

}  // namespace kelvora::server::model
