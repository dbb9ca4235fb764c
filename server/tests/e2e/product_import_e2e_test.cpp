// Product import against the real server binary: a multipart workbook upload, the refused row in
// the server's log, and whole-file refusals.
#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "security/security.h"
#include "spreadsheet_fixtures.h"
#include "test_support.h"

using kelvora::test::FreePort;
using kelvora::test::Process;
using kelvora::test::TempDir;
using nlohmann::json;
namespace srv = kelvora::server;

namespace {

constexpr const char* kCatalog = R"([
  {"permissionKey":"products.import","module":"products","label":"Import products","description":""}
])";
constexpr const char* kRoleDefaults = R"({"owner":{"products.import":"allow"}})";
constexpr const char* kPin = "804613";

class ProductImportE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string output;
        ASSERT_TRUE(kelvora::test::RunServerOnce(dir, {}, &output)) << output;
        kelvora::test::SeedStore(dir,
                                 {{"license_id", "42"},
                                  {"permission_catalog_json", kCatalog},
                                  {"permission_default_role_policies_json", kRoleDefaults}},
                                 42, {{"owner-1", "Owner", "owner", srv::security::MakePortablePinVerifier(kPin, 10000)}});
        port = FreePort();
        server = std::make_unique<Process>(
            KELVORA_SERVER_BINARY, std::vector<std::string>{}, dir.str(),
            std::map<std::string, std::string>{{"PORT", std::to_string(port)},
                                               {"CLOUD_API_URL", "http://127.0.0.1:" + std::to_string(FreePort())}});
        ASSERT_TRUE(kelvora::test::WaitForHttp(port, "/health", 30000)) << server->output();
        httplib::Client cli("127.0.0.1", port);
        auto login = cli.Post("/v1/auth/login", json{{"staffId", "owner-1"}, {"pin", kPin}}.dump(), "application/json");
        ASSERT_TRUE(login && login->status == 200) << (login ? login->body : httplib::to_string(login.error()));
        token = json::parse(login->body)["data"]["accessToken"];
    }

    std::pair<int, json> Upload(const std::string& fileName, const std::string& content) {
        httplib::Client cli("127.0.0.1", port);
        cli.set_bearer_token_auth(token);
        httplib::MultipartFormDataItems items = {{"file", content, fileName, "application/octet-stream"}};
        auto res = cli.Post("/v1/products/import", items);
        if (!res) {
            ADD_FAILURE() << httplib::to_string(res.error());
            return {0, json()};
        }
        return {res->status, json::parse(res->body, nullptr, false)};
    }
    std::string Scalar(const std::string& sql) {
        return kelvora::test::QueryScalar((dir.path() / "data" / "pos.db").string(), sql);
    }

    TempDir dir;
    int port = 0;
    std::unique_ptr<Process> server;
    std::string token;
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
    // The refused row's line is written before the reply goes out.
    EXPECT_NE(server->output().find("[IMPORT ERROR] Row 3: invalid price \"free\""), std::string::npos)
        << server->output();

    auto [noPrice, refused] = Upload("products.xlsx", kelvora::test::WriteXlsx({{"S", {{"Name", "Cost"}, {"Jam", "1"}}}}));
    EXPECT_EQ(noPrice, 400);
    EXPECT_EQ(refused["error"]["message"], "mandatory 'Price' column missing");

    auto [csv, csvBody] = Upload("products.csv", "Name,Price\nJam,1\n");
    EXPECT_EQ(csv, 400);
    EXPECT_EQ(csvBody["error"]["message"].get<std::string>().rfind("failed to open excel: ", 0), 0u) << csvBody.dump();
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM products"), "1");
}

}  // namespace
