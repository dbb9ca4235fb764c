/*
 * Appends products, variants, add-ons and their inventory as JSON text to a string the caller
 * owns. Small helpers write one member at a time and put the comma before the key, so the first
 * member of an object has to be flagged as such. Append and AppendWithChildren share AppendProduct
 * and differ only in the callbacks that fill the two child lists. Times pass through two
 * fixed-size caches and categories through a map; these live in the ProductJsonText object and
 * change on a miss, so two threads must not use one object at once. The order of the calls is the
 * member order of the output and must stay ascending by key.
 */
#include "model/product_json_text.h"

#include <charconv>
#include <functional>
#include <nlohmann/json.hpp>

#include "util/stored_time.h"

namespace kelvora::server::model {
namespace {

// Whether text is well-formed UTF-8 (no overlong forms, encoded surrogates or values above
// U+10FFFF), the same rule the JSON library's writer applies.
bool ValidUtf8(std::string_view s) {
    // The lead byte fixes the sequence length and, for some leads, a narrower range for the second
    // byte; i moves on only past a complete sequence.
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        // Checks the k-th byte after the lead. A text that ends inside a sequence, such as a lone
        // E2 at the end, fails here instead of being read past its end.
        auto cont = [&](size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
            if (i + k >= n) return false;
            const auto b = static_cast<unsigned char>(s[i + k]);
            return b >= lo && b <= hi;
        };
        // C0 and C1 are not accepted as leads because they could only encode values below 0x80,
        // which fit in one byte.
        if (c >= 0xC2 && c <= 0xDF) {
            if (!cont(1)) return false;
            i += 2;
        } else if (c == 0xE0) {
            // After E0 a second byte below A0 would be an overlong form: E0 80 80 would be U+0000
            // in three bytes.
            if (!cont(1, 0xA0) || !cont(2)) return false;
            i += 3;
        } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
            if (!cont(1) || !cont(2)) return false;
            i += 3;
        } else if (c == 0xED) {
            // After ED a second byte above 9F would give a surrogate: ED A0 80 would be U+D800.
            if (!cont(1, 0x80, 0x9F) || !cont(2)) return false;
            i += 3;
        } else if (c == 0xF0) {
            // After F0 a second byte below 90 would encode a value under U+10000, which has a
            // three-byte form.
            if (!cont(1, 0x90) || !cont(2) || !cont(3)) return false;
            i += 4;
        } else if (c >= 0xF1 && c <= 0xF3) {
            if (!cont(1) || !cont(2) || !cont(3)) return false;
            i += 4;
        } else if (c == 0xF4) {
            // After F4 a second byte above 8F passes the last code point: F4 90 80 80 would be
            // U+110000.
            if (!cont(1, 0x80, 0x8F) || !cont(2) || !cont(3)) return false;
            i += 4;
        } else {
            // Reached by a continuation byte with no lead (80 to BF), by C0 and C1, and by F5 to
            // FF.
            return false;
        }
    }
    return true;
}

void AppendInt(std::string& out, int64_t v) {
    // The longest 64-bit value, the minimum with its sign, takes 20 characters, so the conversion
    // cannot run out of room and ec needs no check.
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, end);
}

void AppendBool(std::string& out, bool v) { out += v ? "true" : "false"; }

// `"key":` (keys are plain ASCII).
void Key(std::string& out, std::string_view key, bool first = false) {
    if (!first) out += ',';
    out += '"';
    out += key;
    out += "\":";
}

void PutString(std::string& out, std::string_view key, std::string_view value, bool first = false) {
    Key(out, key, first);
    AppendJsonString(out, value);
}

// An unset value leaves the member out altogether. There is no first flag, so a call must come
// after a member that is certain to be written; otherwise the object would start with a comma.
void PutOpt(std::string& out, std::string_view key, const std::optional<std::string>& value) {
    if (value) PutString(out, key, *value);
}

void PutInt(std::string& out, std::string_view key, int64_t value, bool first = false) {
    Key(out, key, first);
    AppendInt(out, value);
}

void PutBool(std::string& out, std::string_view key, bool value) {
    Key(out, key);
    AppendBool(out, value);
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
    // One pass sorts the text into cases: plain text can be appended in one piece, and only text
    // with a byte of 0x80 or above needs the UTF-8 check.
    bool plain = true;
    bool ascii = true;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == '"' || c == '\\') plain = false;
        if (c >= 0x80) ascii = false;
    }
    if (!ascii && !ValidUtf8(text)) {
        // The library's own replacement of invalid sequences, so that both writers agree.
        out += nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        return;
    }
    out += '"';
    if (plain) {
        out += text;
    } else {
        for (char ch : text) {
            const auto c = static_cast<unsigned char>(ch);
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default:
                    if (c < 0x20) {
                        static constexpr char kHex[] = "0123456789abcdef";
                        out += "\\u00";
                        out += kHex[c >> 4];
                        out += kHex[c & 0xF];
                    } else {
                        out += ch;
                    }
            }
        }
    }
    out += '"';
}

namespace {

// Tells whether the given positions all exist and hold decimal digits. Only the form is checked: a
// month 13 or an hour 25 passes.
bool TimeDigits(std::string_view s, std::initializer_list<size_t> at) {
    for (size_t i : at) {
        if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
    }
    return true;
}

// A stored time of the usual form "YYYY-MM-DD HH:MM:SS[.fraction]<zone>" cut into its minute, its
// seconds (below 60), its fraction's digits and its zone ("Z" or "+HH:MM"); nothing otherwise.
struct StoredTimeParts {
    // Views into the text that was split, valid only as long as that string lives and stays
    // unchanged.
    std::string_view minute, seconds, fraction, zone;
};
std::optional<StoredTimeParts> SplitStoredTime(std::string_view s) {
    // Twenty characters are the 19 up to the seconds plus at least one for the zone, which also
    // makes the fixed indexes here and s[19] below valid. Seconds of 60 or more are refused and so
    // take the whole-text path in AppendTime.
    if (s.size() < 20 || !TimeDigits(s, {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18}) || s[4] != '-' ||
        s[7] != '-' || (s[10] != ' ' && s[10] != 'T') || s[13] != ':' || s[16] != ':' || s[17] > '5') {
        return std::nullopt;
    }
    StoredTimeParts parts{s.substr(0, 16), s.substr(17, 2), {}, {}};
    size_t pos = 19;
    if (s[pos] == '.') {
        const size_t start = ++pos;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
        // A dot with no digit after it is not the usual form.
        if (pos == start) return std::nullopt;
        parts.fraction = s.substr(start, pos - start);
    }
    // The zone is all that remains, so trailing characters make it match neither form, and a
    // missing zone leaves it empty and is refused too.
    parts.zone = s.substr(pos);
    const bool utc = parts.zone == "Z" || parts.zone == "z";
    const bool offset = parts.zone.size() == 6 && (parts.zone[0] == '+' || parts.zone[0] == '-') &&
                        TimeDigits(parts.zone, {1, 2, 4, 5}) && parts.zone[3] == ':';
    if (!utc && !offset) return std::nullopt;
    return parts;
}

}  // namespace

void ProductJsonText::AppendTime(std::string& out, const std::string& stored) {
    // A zone's offset holds for a whole minute: the wire form of the stored time's minute is kept,
    // and its seconds and fraction are written into it (as the conversion itself writes them).
    if (auto parts = SplitStoredTime(stored)) {
        // The key is the time with its seconds set to 00 and its fraction dropped: "2024-03-05
        // 10:20:30.120+05:30" gives "2024-03-05 10:20:00+05:30". Times within the same minute and
        // zone thus share one conversion.
        std::string key(parts->minute);
        key += ":00";
        key += parts->zone;
        // The hash only picks the slot. The full key is compared next, so two keys that fall on
        // one slot replace each other but never get each other's result. A key is never empty, so
        // an unused slot cannot match.
        TimeSlot& slot = minutes_[std::hash<std::string>{}(key) % minutes_.size()];
        if (slot.stored != key) {
            // Empty when the minute is no time (a month 13, say): the whole text then goes as below.
            slot.wire = timetext::ParseStoredTime(key) ? timetext::StoredTimeToRfc3339(key) : std::string();
            // The move comes last because the conversion above still reads key.
            slot.stored = std::move(key);
        }
        // Converted, to a whole minute of the local zone: "YYYY-MM-DDTHH:MM:00<zone>".
        if (slot.wire.size() >= 20 && slot.wire[10] == 'T' && slot.wire.compare(16, 3, ":00") == 0) {
            // Digits past the ninth are cut off, not rounded, and trailing zeros go: "120000"
            // becomes "12", while "000" becomes empty and drops the dot as well.
            std::string_view fraction = parts->fraction.substr(0, 9);
            while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
            out += '"';
            // The first 17 characters run through the colon after the minute, and the zone starts
            // at 19. With the wire minute "2024-03-05T10:20:00+05:30", seconds "30" and fraction
            // "12", the result is "2024-03-05T10:20:30.12+05:30".
            out.append(slot.wire, 0, 17);
            out += parts->seconds;
            if (!fraction.empty()) {
                out += '.';
                out += fraction;
                // Fewer than nine digits stand for the same nanoseconds with zeros after them.
            }
            out.append(slot.wire, 19, std::string::npos);
            out += '"';
            return;
        }
    }
    // Fallback for texts of another form or whose minute did not convert: the whole text is the
    // key, and the conversion's result is written as an ordinary JSON string.
    TimeSlot& slot = times_[std::hash<std::string>{}(stored) % times_.size()];
    if (slot.stored != stored) {
        slot.stored = stored;
        slot.wire = timetext::StoredTimeToRfc3339(stored);
    }
    AppendJsonString(out, slot.wire);
}

void ProductJsonText::AppendCategory(std::string& out, const Category& category) {
    // The id alone is the key: the first record seen with an id fixes the text for later ones,
    // even if their other fields differ.
    auto it = categories_.find(category.id);
    if (it == categories_.end()) {
        it = categories_.emplace(category.id, nlohmann::json(ToJson(category))
                                                  .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
                 .first;
    }
    out += it->second;
}

void ProductJsonText::AppendInventory(std::string& out, const Inventory& inv) {
    out += '{';
    Key(out, "createdAt", true);
    AppendTime(out, inv.createdAt);
    PutString(out, "id", inv.id);
    PutInt(out, "licenseId", inv.licenseId);
    PutOpt(out, "locationId", inv.locationId);
    PutInt(out, "minStockAlert", inv.minStockAlert);
    PutInt(out, "reservedStock", inv.reservedStock);
    PutInt(out, "stock", inv.stock);
    PutBool(out, "trackInventory", inv.trackInventory);
    Key(out, "updatedAt");
    AppendTime(out, inv.updatedAt);
    PutString(out, "variantId", inv.variantId);
    out += '}';
}

void ProductJsonText::AppendVariant(std::string& out, const ProductVariant& v) {
    out += '{';
    // barcode sorts first but may be missing, in which case costPrice opens the object and must go
    // without a comma.
    bool first = true;
    if (v.barcode) {
        PutString(out, "barcode", *v.barcode, true);
        first = false;
    }
    PutInt(out, "costPrice", v.costPrice, first);
    Key(out, "createdAt");
    AppendTime(out, v.createdAt);
    // Unlike the optional members that are left out, an unset discount price is written as null.
    Key(out, "discountPrice");
    if (v.discountPrice) {
        AppendInt(out, *v.discountPrice);
    } else {
        out += "null";
    }
    PutString(out, "id", v.id);
    PutOpt(out, "imageUrl", v.imageUrl);
    if (v.inventory) {
        Key(out, "inventory");
        AppendInventory(out, *v.inventory);
    }
    PutBool(out, "isActive", v.isActive);
    PutBool(out, "isDefault", v.isDefault);
    PutInt(out, "licenseId", v.licenseId);
    PutString(out, "name", v.name);
    PutString(out, "productId", v.productId);
    PutInt(out, "sellingPrice", v.sellingPrice);
    PutOpt(out, "sku", v.sku);
    PutString(out, "unit", v.unit);
    if (v.unitValue) PutInt(out, "unitValue", *v.unitValue);
    Key(out, "updatedAt");
    AppendTime(out, v.updatedAt);
    PutInt(out, "wholesalePrice", v.wholesalePrice);
    out += '}';
}

void ProductJsonText::AppendAddon(std::string& out, const ProductAddon& a) {
    out += '{';
    Key(out, "createdAt", true);
    AppendTime(out, a.createdAt);
    PutOpt(out, "description", a.description);
    PutInt(out, "displayOrder", a.displayOrder);
    PutString(out, "id", a.id);
    PutBool(out, "isActive", a.isActive);
    PutInt(out, "licenseId", a.licenseId);
    PutString(out, "name", a.name);
    PutInt(out, "price", a.price);
    PutString(out, "productId", a.productId);
    Key(out, "updatedAt");
    AppendTime(out, a.updatedAt);
    out += '}';
}

void ProductJsonText::Append(std::string& out, const Product& p) {
    AppendProduct(
        out, p,
        [&] {
            // Add-ons that were not loaded give null, which a reader can tell from the empty list
            // of a product that has none.
            if (!p.addonsLoaded) {
                out += "null";
                return;
            }
            out += '[';
            for (size_t i = 0; i < p.productAddons.size(); ++i) {
                if (i) out += ',';
                AppendAddon(out, p.productAddons[i]);
            }
            out += ']';
        },
        [&] {
            out += '[';
            for (size_t i = 0; i < p.productVariants.size(); ++i) {
                if (i) out += ',';
                AppendVariant(out, p.productVariants[i]);
            }
            out += ']';
        });
}

// Both texts go between the brackets unchecked, so they must already be valid, comma-joined
// objects. An empty text gives an empty list, for add-ons too: addonsLoaded is not looked at here.
void ProductJsonText::AppendWithChildren(std::string& out, const Product& p, std::string_view variants,
                                         std::string_view addons) {
    AppendProduct(
        out, p,
        [&] {
            out += '[';
            out += addons;
            out += ']';
        },
        [&] {
            out += '[';
            out += variants;
            out += ']';
        });
}

// The callbacks are called once each, right after their key, and must append exactly one JSON
// value to the same out. A new member belongs at its alphabetical place among these calls.
template <class Addons, class Variants>
void ProductJsonText::AppendProduct(std::string& out, const Product& p, Addons&& addons, Variants&& variants) {
    out += '{';
    bool first = true;
    if (p.allergens) {
        PutString(out, "allergens", *p.allergens, true);
        first = false;
    }
    PutInt(out, "basePrice", p.basePrice, first);
    if (p.category) {
        Key(out, "category");
        AppendCategory(out, *p.category);
    }
    // Written even when unset, as null, while the category object above is left out when absent.
    Key(out, "categoryId");
    if (p.categoryId) {
        AppendJsonString(out, *p.categoryId);
    } else {
        out += "null";
    }
    Key(out, "createdAt");
    AppendTime(out, p.createdAt);
    PutOpt(out, "description", p.description);
    PutString(out, "id", p.id);
    PutOpt(out, "imageUrl", p.imageUrl);
    PutString(out, "inventoryMode", p.inventoryMode);
    PutBool(out, "isActive", p.isActive);
    PutBool(out, "isFavorite", p.isFavorite);
    PutBool(out, "isVeg", p.isVeg);
    PutInt(out, "licenseId", p.licenseId);
    // metadata and tags are written as JSON strings, so any JSON inside them is escaped, not
    // nested. Empty ones are left out.
    if (!p.metadata.empty()) PutString(out, "metadata", p.metadata);
    PutString(out, "name", p.name);
    Key(out, "productAddons");
    addons();
    Key(out, "productVariants");
    variants();
    if (!p.tags.empty()) PutString(out, "tags", p.tags);
    PutOpt(out, "taxGroupId", p.taxGroupId);
    PutBool(out, "trackInventory", p.trackInventory);
    Key(out, "updatedAt");
    AppendTime(out, p.updatedAt);
    PutInt(out, "usageCount", p.usageCount);
    out += '}';
}

}  // namespace kelvora::server::model
