/*
 * Serves the HTTP routes for products, their variants and their add-ons: it reads path, query and
 * JSON body values, calls the product service and writes the reply. Every handler needs a license
 * id and returns at once when a helper has already answered. Bodies are read field by field and
 * then checked with ok() before anything is saved. Variants and add-ons share the CreatePart,
 * UpdatePart and DeletePart templates, which take the differing steps as callables.
 * RegisterProductRoutes ties each handler method to a path and a permission guard, and the routes
 * only refer to the handler, so it must outlive them.
 */
#include "api/handlers/product_handler.h"


#include <charconv>
#include <nlohmann/json.hpp>

#include "api/guards.h"
#include "api/handler_support.h"
#include "api/json_body.h"
#include "api/reply_stream.h"
#include "api/response.h"
#include "model/catalog.h"
#include "model/product_json_text.h"
#include "service/product_service.h"
#include "util/error.h"
#include "util/log.h"
#include "util/text.h"

namespace kelvora::server::api {
using text::Lower;
using text::Trim;
namespace {

using nlohmann::json;

constexpr const char* kInvalidMode = "invalid inventory mode";

// The envelope's two ends around a list of products written as text (members in key order).
constexpr std::string_view kListHead = "{\"data\":[";
constexpr std::string_view kListTail = "],\"success\":true}";

// The success envelope of a product list, written straight as text.
void SendProductList(Context& ctx, const std::vector<model::Product>& products) {
    model::ProductJsonText writer;
    std::string body(kListHead);
    for (size_t i = 0; i < products.size(); ++i) {
        // The comma goes before each item but the first, so an empty list comes out as
        // {"data":[],"success":true}.
        if (i) body += ',';
        writer.Append(body, products[i]);
    }
    body += kListTail;
    ctx.Send(200, std::move(body), kJsonType);
}

// A whole-number query value, or nothing.
std::optional<int64_t> QueryInt(Context& ctx, const char* name) {
    if (!ctx.HasQuery(name)) return std::nullopt;
    std::string v = ctx.Query(name);
    int64_t out = 0;
    // from_chars accepts neither leading blanks nor a plus sign, and a stop before the end counts
    // as failure. "50" gives 50 and "-5" gives -5, while "50x", "+5", an empty value and a number
    // too large for int64_t give nothing.
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
    if (ec != std::errc() || end != v.data() + v.size() || v.empty()) return std::nullopt;
    return out;
}

// The object's JSON text when it has at least one key, else "{}".
std::string EncodeProductMetadata(const json* object) {
    if (!object || object->empty()) return "{}";
    // dump throws on strings that are not valid UTF-8. Such metadata becomes "{}" and the request
    // carries on.
    try {
        return object->dump();
    } catch (const std::exception&) {
        return "{}";
    }
}

// The default variant a product request describes.
model::ProductVariant DefaultVariantConfig(int64_t price, std::optional<int64_t> costPrice,
                                           const std::optional<std::string>& unit,
                                           const std::optional<std::string>& barcode, std::optional<int64_t> stock,
                                           std::optional<int64_t> minStockAlert, int64_t licenseId) {
    model::ProductVariant v;
    v.name = model::kDefaultVariantName;
    v.isActive = true;
    v.isDefault = true;
    v.licenseId = licenseId;
    v.sellingPrice = price;
    v.costPrice = costPrice.value_or(0);
    v.unit = unit && !Trim(*unit).empty() ? Trim(*unit) : model::kDefaultUnit;
    if (barcode && !Trim(*barcode).empty()) v.barcode = Trim(*barcode);
    // The variant gets an inventory only when one of the two numbers was given, which keeps "no
    // stock stated" apart from a stock of 0. With minStockAlert 5 alone, the record holds stock 0
    // and alert 5.
    if (stock || minStockAlert) {
        model::Inventory inv;
        inv.licenseId = licenseId;
        inv.stock = stock.value_or(0);
        inv.minStockAlert = minStockAlert.value_or(0);
        v.inventory = inv;
    }
    return v;
}

// The variant fields of a create or update body; only given fields are written.
void ApplyVariantBody(JsonBody& body, model::ProductVariant& v, bool creating) {
    // Each line tests whether the field was given, not its value, so a price of 0 or an empty text
    // is written too. The caller asks body.ok() afterwards and must do so before saving v.
    if (auto x = body.Text("name")) v.name = *x;
    if (auto x = body.Text("sku")) v.sku = *x;
    if (auto x = body.Text("barcode")) v.barcode = *x;
    if (auto x = body.Text("imageUrl")) v.imageUrl = *x;
    if (auto x = body.Int("sellingPrice")) v.sellingPrice = *x;
    if (auto x = body.Int("costPrice")) v.costPrice = *x;
    if (auto x = body.Int("wholesalePrice")) v.wholesalePrice = *x;
    if (auto x = body.Int("discountPrice")) v.discountPrice = *x;
    // A given isActive counts only on update. {"isActive": false} leaves a new variant with the
    // model's own default, but switches an existing one off.
    if (auto x = body.Bool("isActive"); x && !creating) v.isActive = *x;
    if (auto x = body.Bool("isDefault")) v.isDefault = *x;
    if (auto x = body.Text("unit")) v.unit = *x;
    if (auto x = body.Int("unitValue")) v.unitValue = *x;
}

// Follows the same rules as ApplyVariantBody, including isActive being passed over on creation.
// The signature has to match, since CreatePart and UpdatePart call either one as apply(body,
// record, creating).
void ApplyAddonBody(JsonBody& body, model::ProductAddon& a, bool creating) {
    if (auto x = body.Text("name")) a.name = *x;
    if (auto x = body.Text("description")) a.description = *x;
    if (auto x = body.Int("price")) a.price = *x;
    if (auto x = body.Bool("isActive"); x && !creating) a.isActive = *x;
    if (auto x = body.Int("displayOrder")) a.displayOrder = *x;
}

// A product's variants and add-ons are created, updated and deleted alike; only the record, its
// body reader and the service calls differ.
template <class Record, class Apply, class Create>
void CreatePart(Context& ctx, Apply apply, Create create) {
    auto license = RequireLicense(ctx);
    if (!license) return;
    JsonBody body(ctx.Body());
    Record record;
    apply(body, record, true);
    // Asked after apply, so that it covers the fields just read as well as the body text itself.
    if (!body.ok()) return response::Error(ctx, 400, kInvalidBodyText);
    // The parent product comes from the path; the body readers do not touch it.
    record.productId = ctx.Param("productId");
    try {
        // The callable receives the record itself, and the reply is built from the same object, so
        // whatever the callable changes in it shows in the answer.
        create(*license, record);
    } catch (const std::exception& e) {
        return AnswerRefusal(ctx, e);
    }
    response::JSON(ctx, 201, model::ToJson(record));
}

// Loads the stored record, lays the given fields over it and saves the result, so fields missing
// from the body keep their stored values. get loads by store and id, apply copies the fields and
// update saves, in that order; name is the word used in the 404 answer.
template <class Get, class Apply, class Update>
void UpdatePart(Context& ctx, const char* name, Get get, Apply apply, Update update) {
    auto license = RequireLicense(ctx);
    if (!license) return;
    JsonBody body(ctx.Body());
    // A body that is already bad is refused before the service is asked. The second check, after
    // apply, covers what comes to light only while the fields are read.
    if (!body.ok()) return response::Error(ctx, 400, kInvalidBodyText);
    // decltype takes the record type from get without calling it. The variable sits outside the
    // try block because the later steps need it, so the type must be default constructible.
    decltype(get(*license, std::string())) record;
    try {
        record = get(*license, ctx.Param("id"));
    } catch (const std::exception& e) {
        // Only failures on the server's side are set apart; any other exception from get is
        // answered as a record that was not found.
        if (IsServerFailure(e)) return AnswerInternalFailure(ctx, "reading a record to change failed", e);
        return response::NotFound(ctx, name);
    }
    apply(body, record, false);
    if (!body.ok()) return response::Error(ctx, 400, kInvalidBodyText);
    try {
        update(*license, record);
    } catch (const std::exception& e) {
        return AnswerRefusal(ctx, e);
    }
    response::JSON(ctx, 200, model::ToJson(record));
}

// The success message is sent only if remove returns without throwing, so a callable reports a
// refusal by throwing.
template <class Remove>
void DeletePart(Context& ctx, const char* deletedMessage, Remove remove) {
    auto license = RequireLicense(ctx);
    if (!license) return;
    try {
        remove(*license, ctx.Param("id"));
    } catch (const std::exception& e) {
        return AnswerRefusal(ctx, e);
    }
    response::JSON(ctx, 200, json{{"message", deletedMessage}});
}

}  // namespace

// A named mode wins over the flag, which counts only when the mode is absent or blank. An unknown
// mode gives nothing, and the callers answer that with 400.
std::optional<std::string> ResolveInventoryMode(const std::optional<std::string>& requested, bool trackInventory) {
    if (!requested || Trim(*requested).empty()) {
        return trackInventory ? model::kInventoryModeTrack : model::kInventoryModeInherit;
    }
    // Case and outer blanks do not matter. The normalised form is returned, since callers store it
    // and compare it with the mode constants.
    std::string mode = Lower(Trim(*requested));
    if (!model::IsInventoryMode(mode)) return std::nullopt;
    return mode;
}

void ProductHandler::ListProducts(Context& ctx) {
    auto license = RequireLicense(ctx);
    if (!license) return;
    // The whole catalogue can run to hundreds of megabytes: it is read from one snapshot (beside
    // the writer) and written as text a piece at a time.
    StreamJsonListText(ctx, [this, store = *license](auto&& emit) {
        // store is captured by value, while the handler object itself must stay alive during the
        // streaming. emit gets a view into the service's own string, which holds good only until
        // that string changes.
        service_.WriteAllAsText(store, [&](std::string& piece) { emit(std::string_view(piece)); });
    });
}

void ProductHandler::SearchProducts(Context& ctx) {
    auto license = RequireLicense(ctx);
    if (!license) return;
    std::optional<std::string> category;
    // An empty categoryId means no filter, not a category with an empty id.
    if (std::string c = ctx.Query("categoryId"); !c.empty()) category = c;
    try {
        SendProductList(ctx, service_.Search(*license, ctx.Query("q"), category));
    } catch (const std::exception& e) {
        AnswerInternalFailure(ctx, "searching products failed", e);
    }
}

void ProductHandler::GetProduct(Context& ctx) {
    const std::string id = ctx.Param("id");
    if (id.empty()) return response::Error(ctx, 400, "Product ID is required");
    auto license = RequireLicense(ctx);
    if (!license) return;
    try {
        response::JSON(ctx, 200, model::ToJson(service_.GetWithVariants(*license, id)));
    } catch (const std::exception& e) {
        if (IsRecordNotFound(e)) return response::Error(ctx, 404, "Product not found");
        AnswerInternalFailure(ctx, "reading a product failed", e);
    }
}

void ProductHandler::GetStockMovements(Context& ctx) {
    auto license = RequireLicense(ctx);
    if (!license) return;
    try {
        json out = json::array();
        // An absent or malformed number falls back to the default: "limit=20x" is read as 100 and
        // a missing offset as 0. Well-formed values go to the service as given, with no range
        // applied here.
        for (const auto& row : service_.GetStockMovements(*license, ctx.Param("id"), QueryInt(ctx, "limit").value_or(100),
                                                          QueryInt(ctx, "offset").value_or(0))) {
            out.push_back(model::ToJson(row));
        }
        response::JSON(ctx, 200, std::move(out));
    } catch (const std::exception& e) {
        AnswerRefusal(ctx, e);
    }
}

void ProductHandler::CreateProduct(Context& ctx) {
    auto license = RequireLicense(ctx);
    if (!license) return;
    // All fields are read before the single ok() check, so no product is built from a body that
    // fails it.
    JsonBody body(ctx.Body());
    auto name = body.Text("name");
    auto categoryId = body.Text("categoryId");
    auto price = body.Int("price");
    auto basePrice = body.Int("basePrice");
    auto trackInventory = body.Bool("trackInventory");
    auto inventoryMode = body.Text("inventoryMode");
    auto stock = body.Int("stock");
    auto minStockAlert = body.Int("minStockAlert");
    auto barcode = body.Text("barcode");
    auto costPrice = body.Int("costPrice");
    auto unit = body.Text("unit");
    auto imageUrl = body.Text("imageUrl");
    auto taxGroupId = body.Text("taxGroupId");
    const json* metadata = body.Object("metadata");
    if (!body.ok()) return response::Error(ctx, 400, kInvalidBodyText);
    // With no mode named, trackInventory true gives kInventoryModeTrack; false or absent gives
    // kInventoryModeInherit.
    auto mode = ResolveInventoryMode(inventoryMode, trackInventory.value_or(false));
    if (!mode) return response::Error(ctx, 400, kInvalidMode);

    model::Product product;
    product.licenseId = *license;
    product.name = name.value_or("");
    product.categoryId = categoryId;
    product.basePrice = basePrice.value_or(0);
    product.isActive = true;
    product.inventoryMode = *mode;
    // Derived from the resolved mode, not from the request's flag, so the two fields agree. A flag
    // of true beside another valid mode ends up as false.
    product.trackInventory = *mode == model::kInventoryModeTrack;
    product.imageUrl = imageUrl;
    product.taxGroupId = taxGroupId;
    product.metadata = EncodeProductMetadata(metadata);
    // The price belongs to the default variant and basePrice to the product; neither fills in for
    // the other here. {"price": 500} gives a variant selling at 500 and a basePrice of 0.
    product.productVariants.push_back(
        DefaultVariantConfig(price.value_or(0), costPrice, unit, barcode, stock, minStockAlert, *license));
    try {
        service_.Create(product);
    } catch (const std::exception& e) {
        return AnswerRefusal(ctx, e);
    }
    response::JSON(ctx, 201, model::ToJson(product));
}

void ProductHandler::GenerateMissingBarcodes(Context& ctx) {
    auto license = RequireLicense(ctx);
    if (!license) return;
    JsonBody body(ctx.Body());
    auto ids = body.TextList("productIds");
    if (!body.ok()) return response::Error(ctx, 400, kInvalidBodyText);
    try {
        json out = json::array();
        // An absent productIds and an empty list look the same to the service.
        for (const auto& a : service_.GenerateMissingBarcodes(*license, ids.value_or(std::vector<std::string>{}))) {
            out.push_back(model::ToJson(a));
        }
        response::JSON(ctx, 200, std::move(out));
    } catch (const std::exception& e) {
        AnswerRefusal(ctx, e);
    }
}

void ProductHandler::SetInventoryMode(Context& ctx) {
    auto license = RequireLicense(ctx);
    if (!license) return;
    JsonBody body(ctx.Body());
    auto ids = body.TextList("productIds");
    auto mode = body.Text("inventoryMode");
    if (!body.ok()) return response::Error(ctx, 400, kInvalidBodyText);
    try {
        // The mode is only trimmed and lowered here. Refusing one is up to the service, whose
        // exception AnswerRefusal turns into the reply.
        int64_t updated = service_.SetInventoryMode(*license, ids.value_or(std::vector<std::string>{}),
                                                    Lower(Trim(mode.value_or(""))));
        response::JSON(ctx, 200, json{{"updated", updated}});
    } catch (const std::exception& e) {
        AnswerRefusal(ctx, e);
    }
}

// Reads the body, loads the stored product, lays the given fields over it, settles prices and
// stock on the default variant and saves everything in one service call. Nothing is stored before
// that call, so every earlier return leaves the product as it was.
void ProductHandler::UpdateProduct(Context& ctx) {
    const std::string id = ctx.Param("id");
    if (id.empty()) return response::Error(ctx, 400, "Product ID is required");
    auto license = RequireLicense(ctx);
    if (!license) return;
    JsonBody body(ctx.Body());
    auto name = body.Text("name");
    auto categoryId = body.Text("categoryId");
    auto price = body.Int("price");
    auto basePrice = body.Int("basePrice");
    auto isActive = body.Bool("isActive");
    auto trackInventory = body.Bool("trackInventory");
    auto inventoryMode = body.Text("inventoryMode");
    auto stock = body.Int("stock");
    auto minStockAlert = body.Int("minStockAlert");
    auto barcode = body.Text("barcode");
    auto costPrice = body.Int("costPrice");
    auto unit = body.Text("unit");
    auto imageUrl = body.Text("imageUrl");
    auto taxGroupId = body.NullableText("taxGroupId");  // null: back to the branch's default rate
    const json* metadata = body.Object("metadata");
    auto stockReason = body.Text("stockReason");
    auto stockNote = body.Text("stockNote");
    if (!body.ok()) return response::Error(ctx, 400, kInvalidBodyText);

    model::Product product;
    try {
        product = service_.GetWithVariants(*license, id);
    } catch (const std::exception& e) {
        if (IsServerFailure(e)) return AnswerInternalFailure(ctx, "reading a product failed", e);
        return response::Error(ctx, 404, "Product not found");
    }

    if (name) product.name = *name;
    if (categoryId) product.categoryId = *categoryId;
    if (basePrice) product.basePrice = *basePrice;
    if (imageUrl) product.imageUrl = *imageUrl;
    // has() tells an absent key, which keeps the stored metadata, from an empty object, which
    // replaces it with "{}".
    if (body.has("metadata")) product.metadata = EncodeProductMetadata(metadata);
    if (isActive) product.isActive = *isActive;
    // There are three cases. An absent key leaves the tax group alone, null or blank text clears
    // it, and other text sets it after trimming.
    if (taxGroupId) {
        const std::string t = *taxGroupId ? Trim(**taxGroupId) : std::string();
        product.taxGroupId = t.empty() ? std::nullopt : std::optional<std::string>(t);
    }
    // The stored mode changes only if one of the two fields is given. trackInventory false on its
    // own selects kInventoryModeInherit, whatever the mode was before.
    if (inventoryMode || trackInventory) {
        auto mode = ResolveInventoryMode(inventoryMode, trackInventory.value_or(false));
        if (!mode) return response::Error(ctx, 400, kInvalidMode);
        product.inventoryMode = *mode;
        product.trackInventory = *mode == model::kInventoryModeTrack;
    }

    // This pointer leads into productVariants, so the vector must not grow or shrink once it is
    // set. The push_back below is fine because it runs only while the pointer is null.
    model::ProductVariant* variant = nullptr;
    for (auto& v : product.productVariants) {
        if (v.isDefault) {
            variant = &v;
            break;
        }
    }
    // A product without a default variant gets one here, priced from basePrice as possibly just
    // changed. A price in the request then overrides it: basePrice 300 with price 450 ends at a
    // selling price of 450.
    if (!variant) {
        product.productVariants.push_back(DefaultVariantConfig(product.basePrice, std::nullopt, std::nullopt,
                                                               std::nullopt, std::nullopt, std::nullopt, *license));
        variant = &product.productVariants.back();
    }
    if (price) variant->sellingPrice = *price;
    if (costPrice) variant->costPrice = *costPrice;
    // A blank unit is ignored and the old one stays, whereas a blank barcode just below clears the
    // stored one.
    if (unit && !Trim(*unit).empty()) variant->unit = Trim(*unit);
    if (barcode) {
        std::string b = Trim(*barcode);
        variant->barcode = b.empty() ? std::nullopt : std::optional<std::string>(b);
    }
    if (stock || minStockAlert) {
        // A variant without an inventory gets a new one tied to this store and variant. Otherwise
        // the loaded one is changed in place, so sending only minStockAlert keeps the stock figure
        // that was read.
        if (!variant->inventory) {
            model::Inventory inv;
            inv.licenseId = *license;
            inv.variantId = variant->id;
            variant->inventory = inv;
        }
        if (stock) variant->inventory->stock = *stock;
        if (minStockAlert) variant->inventory->minStockAlert = *minStockAlert;
    } else {
        // Only the variant whose stock the request sets goes through the ledger.
        for (auto& v : product.productVariants) v.inventory.reset();
    }
    if (stock || minStockAlert) {
        // The other variants lose their loaded inventory before the save, leaving just the default
        // variant's. They are compared by address because a variant added above has been given no
        // id here.
        for (auto& v : product.productVariants) {
            if (&v != variant) v.inventory.reset();
        }
    }

    service::StockAdjustment adjustment;
    // Without an authenticated staff member the adjustment keeps its default staffId. Reason and
    // note are passed along even when the request sets no stock.
    if (const auto* staff = ctx.GetAuthenticatedStaff()) adjustment.staffId = staff->id;
    adjustment.reason = Trim(stockReason.value_or(""));
    adjustment.note = Trim(stockNote.value_or(""));
    try {
        service_.UpdateWithStockAdjustment(product, adjustment);
    } catch (const std::exception& e) {
        return AnswerRefusal(ctx, e);
    }
    // The stored form, with the category as it now is.
    try {
        // The save has already succeeded, so a failed re-read does not turn the answer into an
        // error. product then keeps the form put together above, in which variants may lack their
        // inventory.
        product = service_.GetWithVariants(*license, id);
    } catch (const std::exception&) {
    }
    response::JSON(ctx, 200, model::ToJson(product));
}

void ProductHandler::DeleteProduct(Context& ctx) {
    const std::string id = ctx.Param("id");
    if (id.empty()) return response::Error(ctx, 400, "Product ID is required");
    auto license = RequireLicense(ctx);
    if (!license) return;
    try {
        service_.Delete(*license, id);
    } catch (const std::exception& e) {
        // Unlike DeletePart, this reports every standard exception as an internal failure and not
        // as a refusal.
        return AnswerInternalFailure(ctx, "deleting a product failed", e);
    }
    response::JSON(ctx, 200, json{{"message", "Product deleted successfully"}});
}

void ProductHandler::GetProductsByCategory(Context& ctx) {
    const std::string id = ctx.Param("categoryId");
    if (id.empty()) return response::Error(ctx, 400, "Category ID is required");
    auto license = RequireLicense(ctx);
    if (!license) return;
    try {
        SendProductList(ctx, service_.GetByCategory(*license, id));
    } catch (const std::exception& e) {
        AnswerInternalFailure(ctx, "listing a category's products failed", e);
    }
}

void ProductHandler::CreateVariant(Context& ctx) {
    // An optional `stock` is the new variant's opening stock, booked through the ledger.
    auto apply = [](JsonBody& body, model::ProductVariant& v, bool creating) {
        ApplyVariantBody(body, v, creating);
        // Presence decides, so a stock of 0 still attaches an inventory, while leaving the field
        // out attaches none. Only the figure is set here, not the store or variant id.
        if (auto stock = body.Int("stock")) {
            model::Inventory inventory;
            inventory.stock = *stock;
            v.inventory = inventory;
        }
    };
    CreatePart<model::ProductVariant>(ctx, apply, [this](int64_t store, auto& v) { service_.CreateVariant(store, v); });
}

void ProductHandler::UpdateVariant(Context& ctx) {
    // An optional `stock` sets the variant's stock through the ledger.
    std::optional<int64_t> stock;
    // UpdatePart knows only the record, so the stock travels beside it: this lambda writes the
    // local variable and the update callable reads it. That works because UpdatePart calls apply
    // before update and finishes both before returning. An absent stock reaches the service as an
    // empty optional.
    auto apply = [&stock](JsonBody& body, model::ProductVariant& v, bool creating) {
        ApplyVariantBody(body, v, creating);
        stock = body.Int("stock");
    };
    UpdatePart(
        ctx, "Variant", [this](int64_t store, const std::string& id) { return service_.GetVariantByID(store, id); },
        apply, [this, &stock](int64_t store, auto& v) { service_.UpdateVariant(store, v, stock); });
}

void ProductHandler::DeleteVariant(Context& ctx) {
    DeletePart(ctx, "Variant deleted successfully",
               [this](int64_t store, const std::string& id) { service_.DeleteVariant(store, id); });
}

void ProductHandler::CreateAddon(Context& ctx) {
    // ApplyAddonBody fits as it is, since an add-on has no extra value such as stock to carry
    // along.
    CreatePart<model::ProductAddon>(ctx, ApplyAddonBody,
                                    [this](int64_t store, auto& a) { service_.CreateAddon(store, a); });
}

void ProductHandler::UpdateAddon(Context& ctx) {
    UpdatePart(
        ctx, "Addon", [this](int64_t store, const std::string& id) { return service_.GetAddonByID(store, id); },
        ApplyAddonBody, [this](int64_t store, auto& a) { service_.UpdateAddon(store, a); });
}

void ProductHandler::DeleteAddon(Context& ctx) {
    DeletePart(ctx, "Addon deleted successfully",
               [this](int64_t store, const std::string& id) { service_.DeleteAddon(store, id); });
}

void RegisterProductRoutes(RouteGroup& g, ProductHandler& h, service::PermissionService& permissions) {
    // These three run only while routes are being added, and each use makes a guard of its own, so
    // capturing the parameters by reference is enough.
    auto read = [&] { return RequirePermission(permissions, kProductsReadKey); };
    auto write = [&] { return RequirePermission(permissions, kProductsWriteKey); };
    auto remove = [&] { return RequirePermission(permissions, kProductsDeleteKey); };
    // Wraps a member function pointer in a callable for the router. fn is copied because it is
    // gone once call returns, while h refers to the caller's handler and stays valid as long as
    // that object lives.
    auto call = [&h](void (ProductHandler::*fn)(Context&)) { return [&h, fn](Context& ctx) { (h.*fn)(ctx); }; };
    g.Get("/products", read(), call(&ProductHandler::ListProducts));
    // "/products/search" also fits the shape of "/products/:id" and is registered first; keep that
    // order unless the router is known to prefer fixed segments.
    g.Get("/products/search", read(), call(&ProductHandler::SearchProducts));
    g.Get("/products/:id", read(), call(&ProductHandler::GetProduct));
    g.Get("/products/:id/stock-movements", read(), call(&ProductHandler::GetStockMovements));
    // The declared 201 has to stay in step with the status CreateProduct sends; the variant and
    // add-on creation routes pair with CreatePart in the same way.
    g.Post("/products", write(), call(&ProductHandler::CreateProduct)).Answers(201);
    g.Post("/products/barcodes/generate", write(), call(&ProductHandler::GenerateMissingBarcodes));
    g.Post("/products/bulk/inventory-mode", write(), call(&ProductHandler::SetInventoryMode));
    g.Put("/products/:id", write(), call(&ProductHandler::UpdateProduct));
    g.Delete("/products/:id", remove(), call(&ProductHandler::DeleteProduct));
    g.Get("/products/category/:categoryId", read(), call(&ProductHandler::GetProductsByCategory));
    // Parameter names are part of the contract: CreatePart reads "productId", while UpdatePart and
    // DeletePart read "id". Renaming one in a path means changing the template too.
    g.Post("/products/:productId/variants", write(), call(&ProductHandler::CreateVariant)).Answers(201);
    g.Put("/products/variants/:id", write(), call(&ProductHandler::UpdateVariant));
    g.Delete("/products/variants/:id", remove(), call(&ProductHandler::DeleteVariant));
    g.Post("/products/:productId/addons", write(), call(&ProductHandler::CreateAddon)).Answers(201);
    g.Put("/products/addons/:id", write(), call(&ProductHandler::UpdateAddon));
    g.Delete("/products/addons/:id", remove(), call(&ProductHandler::DeleteAddon));
}

RouteRegistrar ProductRoutes(ProductHandler& handler, service::PermissionService& permissions) {
    // Nothing is registered until the returned function is called. It keeps references only, so
    // the handler and the permission service must still exist then.
    return [&handler, &permissions](RouteGroup& group) { RegisterProductRoutes(group, handler, permissions); };
}

}  // namespace kelvora::server::api
