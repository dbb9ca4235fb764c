#pragma once
// The wire form of products written straight as JSON text: the same bytes that serialising
// ToJson(product) gives (members in ascending key order, no white space, invalid UTF-8 replaced by
// U+FFFD), without building the JSON tree first. Meant for long product lists: a category shared by
// many products is serialised once, and stored times seen shortly before are not converted again.
// One writer serves one reply: it takes a category id to stand for the same record throughout.
#include <array>
#include <optional>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "model/catalog.h"

namespace kelvora::server::model {

class ProductJsonText {
  public:
    // Appends the product's JSON object to `out`.
    void Append(std::string& out, const Product& product);
    // The same, with the product's variants and add-ons (loaded or not) left out of `product` and
    // given as text instead: the objects AppendVariant and AppendAddon wrote, joined by commas.
    void AppendWithChildren(std::string& out, const Product& product, std::string_view variants,
                            std::string_view addons);
    void AppendVariant(std::string& out, const ProductVariant& variant);
    void AppendAddon(std::string& out, const ProductAddon& addon);

  private:
    template <class Addons, class Variants>
    void AppendProduct(std::string& out, const Product& product, Addons&& addons, Variants&& variants);
    void AppendInventory(std::string& out, const Inventory& inventory);
    void AppendCategory(std::string& out, const Category& category);
    void AppendTime(std::string& out, const std::string& stored);

    struct TimeSlot {
        std::string stored;
        std::string wire;
    };
    std::array<TimeSlot, 256> times_;
    std::array<TimeSlot, 256> minutes_;  // a stored minute (seconds "00") -> its wire form, "" if none
    std::unordered_map<std::string, std::string> categories_;  // category id -> its JSON text
};

// Appends `text` as a JSON string (quotes included), escaped as the product wire form writes it.
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace kelvora::server::model
