// Product import against the real server binary: a multipart workbook upload, the refused row in
// the server's log, and whole-file refusals.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "api_session.h"
#include "spreadsheet_fixtures.h"
#include "store_seed.h"

using nlohmann::json;

namespace {

const std::string kCatalog = kelvora::test::PermissionCatalog({"products.import"});
const std::string kRoleDefaults = kelvora::test::RoleAllows({{"owner", {"products.import"}}});
constexpr const char* kPin = "804613";

class ProductImportE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(server.Start({kCatalog, kRoleDefaults, {kelvora::test::PinStaff("owner-1", "Owner", "owner", kPin)}},
                                 &why))
            << why;
        ASSERT_FALSE(server.SignIn("owner-1", kPin).empty());
    }

    std::pair<int, json> Upload(const std::string& fileName, const std::string& content) {
        auto reply = server.Upload("/v1/products/import", fileName, content);
        return {reply.status, reply.body};
    }
    std::string Scalar(const std::string& sql) { return server.Scalar(sql); }

    kelvora::test::ApiServer server;
};

TEST_F(ProductImportE2E, UploadedWorkbookImportsItsGoodRowsAndLogsTheOthers) {
    const std::string book = kelvora::test::WriteXlsx(
        {{"Products", {{"Item Name", "Rate", "Category"}, {"Tea", "AED 1,250.50", "Drinks"}, {"Cake", "free"}}}});
    auto [status, body] = Upload("products.xlsx", book);
    ASSERT_EQ(status, 200) << body.dump();
    EXPECT_EQ(body["data"], json::parse(R"({"success":1,"failed":1})"));
    EXPECT_EQ(Scalar("SELECT v.selling_price || ' ' || c.name FROM products p JOIN product_variants v ON "
                     "v.product_id = p.id JOIN categories c ON c.id = p.category_id WHERE p.name = 'Tea'"),
              "125050 Drinks");
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM products"), "1");
    // The refused row's line is queued before the reply goes out.
    EXPECT_TRUE(server.process().outputContains("[IMPORT ERROR] Row 3: invalid price \"free\"", 5000))
        << server.process().output();

    auto [noPrice, refused] = Upload("products.xlsx", kelvora::test::WriteXlsx({{"S", {{"Name", "Cost"}, {"Jam", "1"}}}}));
    EXPECT_EQ(noPrice, 400);
    EXPECT_EQ(refused["error"]["message"], "mandatory 'Price' column missing");

    auto [csv, csvBody] = Upload("products.csv", "Name,Price\nJam,1\n");
    EXPECT_EQ(csv, 400);
    EXPECT_EQ(csvBody["error"]["message"].get<std::string>().rfind("failed to open excel: ", 0), 0u) << csvBody.dump();
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM products"), "1");
}

}  // namespace
