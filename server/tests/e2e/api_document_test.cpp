// The API document the real server serves, checked by a Swagger 2.0 validator that is not ours
// (npm's @apidevtools/swagger-parser, installed at configure time beside the Swagger UI files),
// and read for what each route really asks and answers.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "test_support.h"

using nlohmann::json;

namespace {

class ApiDocument : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new kelvora::test::TempDir();
        port_ = kelvora::test::FreePort();
        server_ = kelvora::test::StartOfflineServer(*dir_, port_).release();
        ASSERT_TRUE(kelvora::test::WaitForHttp(port_, "/health", 30000)) << server_->output();
        httplib::Client client("127.0.0.1", port_);
        auto reply = client.Get("/v1/swagger/doc.json");
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->status, 200);
        text_ = new std::string(reply->body);
    }
    static void TearDownTestSuite() {
        delete server_;
        delete dir_;
        delete text_;
    }

    static kelvora::test::TempDir* dir_;
    static kelvora::test::Process* server_;
    static std::string* text_;
    static int port_;
};
kelvora::test::TempDir* ApiDocument::dir_ = nullptr;
kelvora::test::Process* ApiDocument::server_ = nullptr;
std::string* ApiDocument::text_ = nullptr;
int ApiDocument::port_ = 0;

TEST_F(ApiDocument, PassesASwagger2Validator) {
    const std::filesystem::path validator = KELVORA_SWAGGER_VALIDATOR_DIR;
    if (!std::filesystem::exists(validator / "node_modules/@apidevtools/swagger-parser/package.json")) {
        GTEST_SKIP() << "the Swagger 2.0 validator was not installed (npm offline at configure time)";
    }
    const auto doc = std::filesystem::path(dir_->str()) / "doc.json";
    std::ofstream(doc) << *text_;
    const auto script = std::filesystem::path(dir_->str()) / "validate.js";
    std::ofstream(script) << "const parser = require('@apidevtools/swagger-parser');\n"
                             "parser.validate(process.argv[2]).then(() => { console.log('valid'); process.exit(0); },\n"
                             "  (e) => { console.log(e.message); process.exit(1); });\n";
    const auto out = std::filesystem::path(dir_->str()) / "validator.txt";
    const std::string command = "NODE_PATH='" + (validator / "node_modules").string() + "' node '" + script.string() +
                                "' '" + doc.string() + "' > '" + out.string() + "' 2>&1";
    const int rc = std::system(command.c_str());
    std::ifstream read(out);
    const std::string said((std::istreambuf_iterator<char>(read)), std::istreambuf_iterator<char>());
    EXPECT_EQ(rc, 0) << said;
    EXPECT_NE(said.find("valid"), std::string::npos) << said;
}

TEST_F(ApiDocument, DescribesEachRoutesSecurityContentAndStatuses) {
    const json doc = json::parse(*text_);
    EXPECT_EQ(doc["swagger"], "2.0");
    EXPECT_FALSE(doc.contains("basePath"));  // an empty base path is written by leaving it out
    const json& paths = doc["paths"];

    // Signing in is public; what comes after it needs the bearer token.
    const json& login = paths["/v1/auth/login"]["post"];
    EXPECT_FALSE(login.contains("security"));
    EXPECT_FALSE(login["responses"].contains("401"));
    const json& order = paths["/v1/orders/{id}"]["get"];
    EXPECT_EQ(order["security"], json::parse(R"([{"BearerAuth":[]}])"));
    for (const char* status : {"200", "401", "403", "404", "500"}) EXPECT_TRUE(order["responses"].contains(status)) << status;

    // A creation answers 201, an upload takes a multipart file.
    EXPECT_TRUE(paths["/v1/orders"]["post"]["responses"].contains("201"));
    EXPECT_FALSE(paths["/v1/orders"]["post"]["responses"].contains("200"));
    const json& import = paths["/v1/products/import"]["post"];
    EXPECT_EQ(import["consumes"], json::array({"multipart/form-data"}));
    EXPECT_EQ(import["parameters"][0]["in"], "formData");
    EXPECT_EQ(import["parameters"][0]["type"], "file");

    // The online-order stream is served as server-sent events, and documented so.
    int streams = 0;
    for (const auto& [path, methods] : paths.items()) {
        for (const auto& [method, op] : methods.items()) {
            const auto produces = op["produces"].get<std::vector<std::string>>();
            EXPECT_NE(produces.front(), "application/x-ndjson") << path;
            if (produces.front() == "text/event-stream") ++streams;
        }
    }
    EXPECT_GE(streams, 1);
}

}  // namespace
