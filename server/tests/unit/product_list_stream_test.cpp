// The product list at scale: read a batch at a time from one snapshot beside the writer, written
// straight as text with the same bytes as the JSON tree, and sent gzipped to clients that ask.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <set>

#include "api/handlers/product_handler.h"
#include "api/reply_stream.h"
#include "api/response.h"
#include "api/router.h"
#include "api/router_builder.h"
#include "catalog_fixture.h"
#include "db/read_pool.h"
#include "gunzip.h"
#include "model/product_json_text.h"
#include "route_fakes.h"

using namespace kelvora::server;
using kelvora::test::CatalogFixture;
using nlohmann::json;

namespace {

std::string Tree(const model::Product& p) { return api::DumpJson(model::ToJson(p)); }

std::string Text(const model::Product& p) {
    model::ProductJsonText writer;
    std::string out;
    writer.Append(out, p);
    return out;
}

model::Product Full() {
    model::Product p;
    p.id = "p-1";
    p.licenseId = 7;
    p.categoryId = "c-1";
    p.name = "Grüße \"Tea\" \\ 1/2";
    p.description = "line\nbreak\ttab\x01\x1f\x7f";
    p.imageUrl = "https://img/1.png";
    p.basePrice = -5;
    p.isFavorite = true;
    p.usageCount = 9007199254740993;
    p.isVeg = true;
    p.trackInventory = true;
    p.inventoryMode = "track";
    p.taxGroupId = "g-1";
    p.metadata = R"({"barcode":"123"})";
    p.tags = R"(["hot"])";
    p.allergens = "nuts";
    p.createdAt = "2026-03-01 08:00:00.123456789+00:00";
    p.updatedAt = "2026-03-01T09:30:00Z";
    model::Category c;
    c.id = "c-1";
    c.licenseId = 7;
    c.parentId = "c-0";
    c.name = "Drinks ☕";
    c.metadata = model::JSONRaw(R"({"z":1,"a":[true,null],"m":"\u00e9"})");
    c.printer = "bar";
    c.createdAt = c.updatedAt = "2026-01-01 00:00:00+00:00";
    p.category = c;
    model::ProductVariant v;
    v.id = "v-1";
    v.licenseId = 7;
    v.productId = "p-1";
    v.name = "Large 😀";
    v.sku = "SKU-1";
    v.barcode = "0042";
    v.imageUrl = "x";
    v.sellingPrice = 250;
    v.costPrice = 120;
    v.wholesalePrice = 200;
    v.discountPrice = 0;
    v.isDefault = true;
    v.unit = "kg";
    v.unitValue = 3;
    v.createdAt = v.updatedAt = "not a time";
    model::Inventory inv;
    inv.id = "i-1";
    inv.licenseId = 7;
    inv.variantId = "v-1";
    inv.stock = -2;
    inv.reservedStock = 1;
    inv.minStockAlert = 5;
    inv.trackInventory = false;
    inv.locationId = "shelf";
    inv.createdAt = inv.updatedAt = "2026-03-01 08:00:00+00:00";
    v.inventory = inv;
    p.productVariants.push_back(v);
    model::ProductVariant bare;
    bare.id = "v-2";
    bare.name = "";
    p.productVariants.push_back(bare);
    model::ProductAddon a;
    a.id = "a-1";
    a.productId = "p-1";
    a.name = "Milk";
    a.description = "oat";
    a.price = 50;
    a.isActive = false;
    a.displayOrder = 2;
    a.createdAt = a.updatedAt = "2026-03-01 08:00:00+00:00";
    p.productAddons = {a, a};
    return p;
}

TEST(ProductJsonText, WritesTheBytesOfTheJsonTree) {
    struct Case {
        const char* what;
        model::Product product;
    };
    std::vector<Case> cases;
    cases.push_back({"every member set", Full()});
    cases.push_back({"every optional member absent", model::Product{}});
    auto noAddons = Full();
    noAddons.addonsLoaded = false;
    noAddons.category.reset();
    noAddons.categoryId.reset();
    cases.push_back({"add-ons not loaded, no category", noAddons});
    auto broken = Full();
    broken.name = "bad \xff\xfe bytes \xc3";                 // invalid and cut-off UTF-8
    broken.productVariants[0].name = "\xed\xa0\x80 \xe0\x80\x80";  // a surrogate and an overlong form
    broken.productVariants[0].sku = "\xf4\x90\x80\x80";         // above U+10FFFF
    broken.category->metadata = model::JSONRaw("not json");
    broken.category->id = "c-9";  // one writer takes a category id to stand for one record
    broken.categoryId = "c-9";
    cases.push_back({"invalid UTF-8 and unreadable category metadata", broken});
    for (const auto& c : cases) EXPECT_EQ(Text(c.product), Tree(c.product)) << c.what;

    // One writer over many products: the category and times it keeps give the same bytes again.
    model::ProductJsonText writer;
    for (int i = 0; i < 3; ++i) {
        for (const auto& c : cases) {
            std::string out;
            writer.Append(out, c.product);
            EXPECT_EQ(out, Tree(c.product)) << c.what << " round " << i;
        }
    }
}

TEST(ReplyStream, AcceptEncodingAndGzipRoundTrip) {
    struct Case {
        const char* header;
        bool gzip;
    } cases[] = {{"", false},          {"gzip", true},         {"deflate, gzip;q=0.5", true}, {"GZIP", true},
                 {"x-gzip", true},     {"gzip;q=0", false},    {"gzip; q=0.000", false},      {"br, identity", false},
                 {"gzipx", false},     {" gzip ;q=1", true},   {"gzip;q=0.01", true}};
    for (const auto& c : cases) EXPECT_EQ(api::AcceptsGzip(c.header), c.gzip) << c.header;

    struct Collect : api::StreamWriter {
        std::string bytes;
        size_t writes = 0;
        bool Write(std::string_view chunk) override {
            bytes.append(chunk);
            ++writes;
            return true;
        }
        bool Writable() override { return true; }
    };
    std::string input;
    for (int i = 0; i < 40000; ++i) input += R"({"id":")" + std::to_string(i * 7919) + R"(","name":"Product"},)";
    for (bool gzip : {false, true}) {
        Collect sink;
        {
            api::ReplyStream out(sink, gzip);
            for (size_t at = 0; at < input.size(); at += 1000) ASSERT_TRUE(out.Write(std::string_view(input).substr(at, 1000)));
            ASSERT_TRUE(out.Finish());
        }
        EXPECT_GT(sink.writes, 1u) << "sent in chunks";
        if (!gzip) {
            EXPECT_EQ(sink.bytes, input);
            continue;
        }
        EXPECT_LT(sink.bytes.size(), input.size() / 4);
        z_stream zs{};
        ASSERT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
        std::string plain(input.size() + 16, '\0');
        zs.next_in = reinterpret_cast<Bytef*>(sink.bytes.data());
        zs.avail_in = static_cast<uInt>(sink.bytes.size());
        zs.next_out = reinterpret_cast<Bytef*>(plain.data());
        zs.avail_out = static_cast<uInt>(plain.size());
        EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
        plain.resize(plain.size() - zs.avail_out);
        inflateEnd(&zs);
        EXPECT_EQ(plain, input);
    }
}

// A store of more products than one batch holds, seeded straight into the tables.
class ProductListAtScale : public CatalogFixture {
  protected:
    static constexpr int kProducts = 1300;

    void SetUp() override {
        CatalogFixture::SetUp();
        category = MakeCategory("Drinks");
        db::Transaction tx(*db);
        for (int i = 0; i < kProducts; ++i) {
            const std::string id = "p-" + std::to_string(100000 + i);
            db->execute("INSERT INTO products (id, license_id, category_id, name, base_price) VALUES (?, ?, ?, ?, ?)",
                        {id, kStore, category.id, "Product " + std::to_string(i), int64_t{i}});
            db->execute("INSERT INTO product_variants (id, license_id, product_id, name, selling_price, is_default) "
                        "VALUES (?, ?, ?, 'Default', ?, 1)",
                        {"v-" + id, kStore, id, int64_t{i}});
        }
        db->execute("INSERT INTO products (id, license_id, name, base_price) VALUES ('other', ?, 'Other store', 0)", {kOtherStore});
        db->execute("UPDATE products SET deleted_at = '2026-01-01 00:00:00+00:00' WHERE id = 'p-100005'");
        tx.commit();
    }

    model::Category category;
};

TEST_F(ProductListAtScale, AListInProgressLeavesTheWriterFreeAndReadsOneSnapshot) {
    db::ReadPool pool(*db, 2);
    repository::SqlProductRepository reading(*db, &pool);
    std::vector<std::string> ids;
    size_t batches = 0;
    std::future<void> write;
    reading.ForEachOfAll(kStore, [&](std::vector<model::Product>& batch) {
        if (batches++ == 0) {
            // The list is held here, between its batches: a product write must still go through.
            write = std::async(std::launch::async, [&] { MakeProduct("Written during the list"); });
            ASSERT_EQ(write.wait_for(std::chrono::seconds(30)), std::future_status::ready)
                << "the write waited for the list";
        }
        for (const auto& p : batch) {
            ids.push_back(p.id);
            ASSERT_EQ(p.productVariants.size(), 1u) << p.id;
            ASSERT_TRUE(p.category.has_value()) << p.id;
        }
    });
    write.get();
    EXPECT_GE(batches, 3u);
    // The live products of the store as they stood when the list began, in storage order, each once.
    ASSERT_EQ(ids.size(), static_cast<size_t>(kProducts - 1));
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
    EXPECT_EQ(ids.front(), "p-100000");
    EXPECT_EQ(ids.back(), "p-" + std::to_string(100000 + kProducts - 1));
    EXPECT_EQ(reading.GetAll(kStore).size(), static_cast<size_t>(kProducts));
}

TEST_F(ProductListAtScale, TheListRouteSendsTheEnvelopeOfTheTreeAndGzipWhenAsked) {
    MakeProduct("Tea", 5, kStore, category.id);
    kelvora::test::StaffTokens auth{kStore, {{"tok", "staff-1"}}, model::kRoleOwner};
    kelvora::test::AllPermissions permissions;
    api::ProductHandler handler(*service);
    api::RouterDeps deps;
    deps.database = db.get();
    deps.authService = &auth;
    deps.permissionService = &permissions;
    deps.requestLog = [](std::string_view) {};
    deps.families.push_back(api::ProductRoutes(handler, permissions));
    auto router = api::BuildRouter(deps);

    json expected = json::array();
    for (const auto& p : service->GetAll(kStore)) expected.push_back(model::ToJson(p));
    const std::string tree = api::DumpJson(json{{"success", true}, {"data", std::move(expected)}});

    for (const char* accept : {"", "gzip, deflate"}) {
        api::Request req;
        req.method = "GET";
        req.path = "/v1/products";
        req.headers.emplace("Authorization", "Bearer tok");
        if (*accept) req.headers.emplace("Accept-Encoding", accept);
        auto reply = router->Handle(std::move(req));
        ASSERT_EQ(reply.status, 200);
        std::string bytes = kelvora::test::ReplyBytes(reply);
        const bool gzip = *accept != '\0';
        EXPECT_EQ(reply.headers.count("Content-Encoding"), gzip ? 1u : 0u) << accept;
        if (gzip) {
            bytes = kelvora::test::Gunzip(bytes, tree.size() + 16);
        }
        EXPECT_EQ(bytes.size(), tree.size()) << accept;
        EXPECT_TRUE(bytes == tree) << accept;
    }
}

}  // namespace
