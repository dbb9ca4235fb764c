// The product list at scale: read from one snapshot beside the writer, a pass per table, written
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

// Serialises the way the list must match: the product becomes a JSON tree first and is then
// dumped. Text below must give the same bytes without building that tree.
std::string Tree(const model::Product& p) { return api::DumpJson(model::ToJson(p)); }

// Starts a fresh writer on each call, so nothing kept from an earlier product can colour the
// result. Reuse of one writer is tested separately, in the rounds at the end of the first test.
std::string Text(const model::Product& p) {
    model::ProductJsonText writer;
    std::string out;
    writer.Append(out, p);
    return out;
}

// Builds a product whose values are awkward to serialise: quotes and control bytes, multi-byte
// text, negative amounts, a time that cannot be parsed and nested records. Callers get a fresh
// copy and alter it for their own case.
model::Product Full() {
    model::Product p;
    p.id = "p-1";
    p.licenseId = 7;
    p.categoryId = "c-1";
    p.name = "Grüße \"Tea\" \\ 1/2";
    // JSON demands an escape for bytes below 0x20 but not for 0x7f, so both writers have to agree
    // on either side of that limit.
    p.description = "line\nbreak\ttab\x01\x1f\x7f";
    p.imageUrl = "https://img/1.png";
    p.basePrice = -5;
    p.isFavorite = true;
    // This is 2^53 + 1, which a double cannot hold: a writer that went through floating point
    // would print 9007199254740992.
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
    // The keys are not in alphabetical order and the text holds an escape. A parse into
    // nlohmann::json sorts the keys and decodes the escape, so copying this raw text would give
    // other bytes than dumping its parsed form.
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
    // A stored time that does not parse. The text writer has to treat it as the tree does,
    // whatever the tree makes of it.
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
    // A second variant with little more than an id, an empty name and no inventory. It follows a
    // full one, so values left over from the first variant would show up here, as would a missing
    // separator.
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
    // The same add-on twice: both copies must be written, since the list is output as it stands
    // and not reduced to distinct ids.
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
    // A default-constructed product leaves its optional members unset, which shows whether the
    // text omits, nulls or empties them just as the tree does.
    cases.push_back({"every optional member absent", model::Product{}});
    auto noAddons = Full();
    // The two add-ons from Full() stay in the vector; just the flag changes. The bytes must
    // therefore follow the flag in the same way as the tree, not merely the vector's contents.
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
    // The product's own reference moves to c-9 together with the record. Under the old id c-1, the
    // shared writer below could answer with the category text it kept from Full(), whose metadata
    // differs.
    broken.categoryId = "c-9";
    cases.push_back({"invalid UTF-8 and unreadable category metadata", broken});
    for (const auto& c : cases) EXPECT_EQ(Text(c.product), Tree(c.product)) << c.what;

    // One writer over many products: the category and times it keeps give the same bytes again.
    model::ProductJsonText writer;
    // The first round meets each category and time for the first time, the later ones meet them
    // again. Round 1 also starts with category c-1 straight after c-9, so a kept text that was not
    // tied to its id would be caught.
    for (int i = 0; i < 3; ++i) {
        for (const auto& c : cases) {
            std::string out;
            writer.Append(out, c.product);
            EXPECT_EQ(out, Tree(c.product)) << c.what << " round " << i;
        }
    }
}

TEST(ReplyStream, AcceptEncodingAndGzipRoundTrip) {
    // The coding name is matched whole and without regard to case, so GZIP passes and gzipx does
    // not. A weight of zero refuses gzip however many decimals it has, while 0.01 still accepts
    // it. An empty header means no gzip.
    struct Case {
        const char* header;
        bool gzip;
    } cases[] = {{"", false},          {"gzip", true},         {"deflate, gzip;q=0.5", true}, {"GZIP", true},
                 {"x-gzip", true},     {"gzip;q=0", false},    {"gzip; q=0.000", false},      {"br, identity", false},
                 {"gzipx", false},     {" gzip ;q=1", true},   {"gzip;q=0.01", true}};
    for (const auto& c : cases) EXPECT_EQ(api::AcceptsGzip(c.header), c.gzip) << c.header;

    // Keeps what the stream sends and counts the calls. It always reports success and readiness,
    // so the test exercises chunking and compression but not a slow or closed client.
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
    // Each record takes about 36 bytes, so the input is roughly 1.4 MB, enough to need several
    // chunks. The changing ids keep it from being one repeated string.
    for (int i = 0; i < 40000; ++i) input += R"({"id":")" + std::to_string(i * 7919) + R"(","name":"Product"},)";
    for (bool gzip : {false, true}) {
        Collect sink;
        {
            api::ReplyStream out(sink, gzip);
            // Pieces of 1000 bytes cut through the middle of records, so the stream cannot rely on
            // whole objects. The last substr is shortened by string_view to what remains.
            for (size_t at = 0; at < input.size(); at += 1000) ASSERT_TRUE(out.Write(std::string_view(input).substr(at, 1000)));
            // Finish must come after the last Write and before the sink is examined: a gzip stream
            // is complete once its trailer is written, and inflate below insists on reaching that
            // end.
            ASSERT_TRUE(out.Finish());
        }
        EXPECT_GT(sink.writes, 1u) << "sent in chunks";
        if (!gzip) {
            EXPECT_EQ(sink.bytes, input);
            continue;
        }
        EXPECT_LT(sink.bytes.size(), input.size() / 4);
        z_stream zs{};
        // Window bits of 15 allow the largest window, and adding 16 makes zlib accept a gzip
        // wrapper alone. Raw deflate or zlib framing would therefore fail here.
        ASSERT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
        // The 16 spare bytes let output that is slightly too long show up as a difference.
        // Z_FINISH does the work in one call, which needs the whole result to fit in this buffer.
        std::string plain(input.size() + 16, '\0');
        zs.next_in = reinterpret_cast<Bytef*>(sink.bytes.data());
        zs.avail_in = static_cast<uInt>(sink.bytes.size());
        zs.next_out = reinterpret_cast<Bytef*>(plain.data());
        zs.avail_out = static_cast<uInt>(plain.size());
        EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
        // avail_out is the space left unused, so subtracting it cuts the buffer to the bytes
        // really produced.
        plain.resize(plain.size() - zs.avail_out);
        inflateEnd(&zs);
        EXPECT_EQ(plain, input);
    }
}

// A store of more products than one batch holds, seeded straight into the tables.
class ProductListAtScale : public CatalogFixture {
  protected:
    // Several tests rest on this number: the first one expects at least three batches from it, and
    // its counts and last id are derived from it.
    static constexpr int kProducts = 1300;

    void SetUp() override {
        // The base fixture has to run first, since the lines after it use its database and its
        // MakeCategory.
        CatalogFixture::SetUp();
        category = MakeCategory("Drinks");
        // One transaction spans the 2600 inserts; SQLite would otherwise commit each of them by
        // itself, which is far slower.
        db::Transaction tx(*db);
        for (int i = 0; i < kProducts; ++i) {
            // Starting at 100000 gives each id six digits, from p-100000 to p-101299, so text
            // order and insertion order agree.
            const std::string id = "p-" + std::to_string(100000 + i);
            db->execute("INSERT INTO products (id, license_id, category_id, name, base_price) VALUES (?, ?, ?, ?, ?)",
                        {id, kStore, category.id, "Product " + std::to_string(i), int64_t{i}});
            db->execute("INSERT INTO product_variants (id, license_id, product_id, name, selling_price, is_default) "
                        "VALUES (?, ?, ?, 'Default', ?, 1)",
                        {"v-" + id, kStore, id, int64_t{i}});
        }
        db->execute("INSERT INTO products (id, license_id, name, base_price) VALUES ('other', ?, 'Other store', 0)", {kOtherStore});
        // Soft-deletes the product with i = 5, and the line before adds one of another store.
        // Neither may be listed, which leaves 1299 live products for kStore.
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
    // Declared outside the callback because a future from std::async waits in its destructor. As a
    // local of the callback, a blocked write would hang there instead of being reported by the
    // timed wait.
    std::future<void> write;
    reading.WriteAllAsText(kStore, [&](std::string& piece) {
        if (batches++ == 0) {
            // The list is held here, between its pieces: a product write must still go through.
            write = std::async(std::launch::async, [&] { MakeProduct("Written during the list"); });
            // A failed ASSERT inside this lambda leaves the lambda alone, not the test, so the
            // list goes on and the checks after it still run.
            ASSERT_EQ(write.wait_for(std::chrono::seconds(30)), std::future_status::ready)
                << "the write waited for the list";
        }
        // A piece holds whole objects with commas between them but no enclosing brackets, so
        // adding brackets makes each one a document that can be parsed by itself.
        for (const auto& p : json::parse("[" + piece + "]")) {
            ids.push_back(p["id"].get<std::string>());
            ASSERT_EQ(p["productVariants"].size(), 1u) << p["id"];
            ASSERT_TRUE(p["category"].is_object()) << p["id"];
        }
    });
    // Waits for the write and rethrows an exception that MakeProduct may have thrown on the other
    // thread.
    write.get();
    // The write happened during the first piece, so at least two more pieces were delivered after
    // it. With a single batch the snapshot would not be put to the test.
    EXPECT_GE(batches, 3u);
    // The live products of the store as they stood when the list began, in storage order, each once.
    ASSERT_EQ(ids.size(), static_cast<size_t>(kProducts - 1));
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
    EXPECT_EQ(ids.front(), "p-100000");
    // The last id is p-101299, the last one seeded, so the product added while the list was
    // running did not slip in at the end.
    EXPECT_EQ(ids.back(), "p-" + std::to_string(100000 + kProducts - 1));
    // The total matches kProducts by arithmetic: 1299 live seeded products plus the one written
    // during the list. A new read sees the write that the earlier snapshot left out.
    EXPECT_EQ(reading.GetAll(kStore).size(), static_cast<size_t>(kProducts));
}

// The list route's reply bytes (gunzipped when asked with `accept`), and the envelope of the JSON
// tree of every product as loaded one by one with their rows: the bytes the list must send.
class ProductListRoute : public ProductListAtScale {
  protected:
    // Sends one GET through a newly built router. The fakes and the handler are locals that the
    // router refers to, so the reply is drained into bytes before this function returns.
    std::string ListBytes(const char* accept, bool* gzipped = nullptr) {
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
        api::Request req;
        req.method = "GET";
        req.path = "/v1/products";
        req.headers.emplace("Authorization", "Bearer tok");
        // An empty string sends no Accept-Encoding header at all, rather than a header with an
        // empty value.
        if (*accept) req.headers.emplace("Accept-Encoding", accept);
        auto reply = router->Handle(std::move(req));
        EXPECT_EQ(reply.status, 200);
        std::string bytes = kelvora::test::ReplyBytes(reply);
        // Compression is judged by the reply's own header and not by what was asked, so the caller
        // can check the two against each other.
        const bool gzip = reply.headers.count("Content-Encoding") == 1;
        if (gzipped) *gzipped = gzip;
        return gzip ? kelvora::test::Gunzip(bytes, 64u << 20) : bytes;
    }

    // Call this after the last change to the rows, because it reads them at once. nlohmann::json
    // sorts object keys, so data precedes success in the bytes although it is named second here.
    std::string TreeOfAll() {
        json expected = json::array();
        for (const auto& p : service->GetAll(kStore)) expected.push_back(model::ToJson(p));
        return api::DumpJson(json{{"success", true}, {"data", std::move(expected)}});
    }
};

TEST_F(ProductListRoute, TheListRouteSendsTheEnvelopeOfTheTreeAndGzipWhenAsked) {
    MakeProduct("Tea", 5, kStore, category.id);
    const std::string tree = TreeOfAll();
    for (const char* accept : {"", "gzip, deflate"}) {
        bool gzip = false;
        const std::string bytes = ListBytes(accept, &gzip);
        EXPECT_EQ(gzip, *accept != '\0') << accept;
        // The sizes are compared first, and the contents through EXPECT_TRUE, so that a mismatch
        // prints two numbers rather than two texts of more than a thousand products.
        EXPECT_EQ(bytes.size(), tree.size()) << accept;
        EXPECT_TRUE(bytes == tree) << accept;
    }
}

// Each table is read in one pass and joined by product: rows stored out of their products' order,
// rows that must not be joined and texts that must be written with care give the same bytes as
// the products loaded one by one.
TEST_F(ProductListRoute, RowsOutOfOrderAndAwkwardRowsGiveTheBytesOfTheTree) {
    // The a- products point at no category, a deleted one, one of store 8 and an odd one. Variants
    // of a-3 are stored around that of a-2, and its add-ons likewise. Deleted rows and rows of
    // store 8 hang on products of store 7, so a join by product id alone would pick up too much.
    // The name of a-1 ends in byte ff, which is not valid UTF-8.
    db->exec(R"sql(
INSERT INTO categories (id, license_id, name, metadata, created_at, deleted_at) VALUES
  ('c-gone', 7, 'Gone', '{}', '2026-01-01 00:00:00Z', '2026-02-01 00:00:00Z'),
  ('c-other', 8, 'Elsewhere', '{}', '2026-01-01 00:00:00Z', NULL),
  ('c-odd', 7, 'Odd "quoted"', 'not json', '2026-01-01 10:00:00.123456789+05:30', NULL);
INSERT INTO products (id, license_id, name, base_price, category_id, description, metadata, tags, allergens,
                      created_at, updated_at) VALUES
  ('a-1', 7, 'Bare', 1, NULL, NULL, '', '', NULL, '2026-03-01 08:00:00.000000001+00:00', NULL),
  ('a-2', 7, 'Gone category', 2, 'c-gone', 'line
break', '{"k":1}', 'x,y', 'nuts', 'not a time', '2026-03-01 08:00:00Z'),
  ('a-3', 7, 'Other store''s category', 3, 'c-other', NULL, '{}', '', NULL, '2026-03-01 08:00:00-03:00', ''),
  ('a-4', 7, 'Odd ' || char(233) || ' ' || char(1), 4, 'c-odd', NULL, '{}', '', NULL, '2026-03-01 08:00:00Z', NULL),
  ('a-5', 8, 'Other store', 5, NULL, NULL, '{}', '', NULL, '2026-03-01 08:00:00Z', NULL);
UPDATE products SET name = CAST(X'42616420ff' AS TEXT) WHERE id = 'a-1';
INSERT INTO product_variants (id, license_id, product_id, name, selling_price, is_default, sku, unit_value,
                              discount_price, created_at) VALUES
  ('av-3b', 7, 'a-3', 'Second', 30, 0, 'SKU-3B', 2, 25, '2026-03-01 08:00:00.5Z'),
  ('av-2', 7, 'a-2', 'Default', 20, 1, NULL, NULL, NULL, '2026-03-01 08:00:00Z'),
  ('av-3a', 7, 'a-3', 'First', 30, 1, NULL, NULL, NULL, '2026-03-01 08:00:00Z'),
  ('av-gone', 7, 'a-2', 'Deleted', 20, 0, NULL, NULL, NULL, '2026-03-01 08:00:00Z'),
  ('av-5', 8, 'a-5', 'Default', 50, 1, NULL, NULL, NULL, '2026-03-01 08:00:00Z'),
  ('av-x', 8, 'a-4', 'Of another store', 50, 1, NULL, NULL, NULL, '2026-03-01 08:00:00Z');
UPDATE product_variants SET deleted_at = '2026-03-02 00:00:00Z' WHERE id = 'av-gone';
INSERT INTO inventories (id, license_id, variant_id, stock, location_id, created_at, deleted_at) VALUES
  ('ai-3a', 7, 'av-3a', 4, 'shelf', '2026-03-01 08:00:00.25Z', NULL),
  ('ai-2', 7, 'av-2', 9, NULL, '2026-03-01 08:00:00Z', '2026-03-02 00:00:00Z'),
  ('ai-x', 8, 'av-3b', 1, NULL, '2026-03-01 08:00:00Z', NULL),
  ('ai-gone', 7, 'av-gone', 1, NULL, '2026-03-01 08:00:00Z', NULL);
INSERT INTO product_addons (id, license_id, product_id, name, description, price, display_order, created_at,
                            deleted_at) VALUES
  ('aa-3', 7, 'a-3', 'Later', NULL, 5, 2, '2026-03-01 08:00:00Z', NULL),
  ('aa-2', 7, 'a-2', 'Wrap', 'With "ribbon"', 5, 1, '2026-03-01 08:00:00Z', NULL),
  ('aa-3a', 7, 'a-3', 'Earlier', NULL, 5, 1, '2026-03-01 08:00:00Z', NULL),
  ('aa-gone', 7, 'a-3', 'Deleted', NULL, 5, 3, '2026-03-01 08:00:00Z', '2026-03-02 00:00:00Z'),
  ('aa-x', 8, 'a-2', 'Of another store', NULL, 5, 1, '2026-03-01 08:00:00Z', NULL);
)sql");
    const std::string tree = TreeOfAll();
    // Makes sure that the awkward rows reached the reference, since two texts that both lacked
    // them would also be equal.
    ASSERT_NE(tree.find("\"Other store's category\""), std::string::npos);
    // The closing quote matters: without it the search would also hit the product called Other
    // store's category. The name belongs to two products of the other store, one from SetUp and
    // a-5.
    ASSERT_EQ(tree.find("\"Other store\""), std::string::npos);
    for (const char* accept : {"", "gzip"}) {
        const std::string bytes = ListBytes(accept);
        EXPECT_EQ(bytes.size(), tree.size()) << accept;
        EXPECT_TRUE(bytes == tree) << accept;
    }
}

}  // namespace
