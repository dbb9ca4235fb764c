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
#include <set>
#include <string>
#include <vector>

#include "test_support.h"

using nlohmann::json;

namespace {

// The suite starts one server process and fetches its document once into text_, which the tests
// then share. Tests parse that text afresh or write it to a file of their own, so none depends on
// another having run first. SetUpTestSuite has to finish before text_, dir_ and port_ mean
// anything.
class ApiDocument : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new kelvora::test::TempDir();
        port_ = kelvora::test::FreePort();
        // release() moves ownership out of the smart pointer into the static raw pointer;
        // TearDownTestSuite deletes it.
        server_ = kelvora::test::StartOfflineServer(*dir_, port_).release();
        // The document is requested after /health answers, so a slow start is not taken for a
        // missing document. If the wait fails, the server's own output is printed as the reason.
        ASSERT_TRUE(kelvora::test::WaitForHttp(port_, "/health", 30000)) << server_->output();
        httplib::Client client("127.0.0.1", port_);
        auto reply = client.Get("/v1/swagger/doc.json");
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->status, 200);
        text_ = new std::string(reply->body);
    }
    static void TearDownTestSuite() {
        // The server object goes before the directory it was started with. Deleting a null pointer
        // does nothing, so a set-up that stopped early is torn down by the same lines.
        delete server_;
        delete dir_;
        delete text_;
    }

    static kelvora::test::TempDir* dir_;
    static kelvora::test::Process* server_;
    // The body exactly as served, kept unparsed so that the outside validators read the server's
    // own text and not a re-serialised copy.
    static std::string* text_;
    static int port_;
};
kelvora::test::TempDir* ApiDocument::dir_ = nullptr;
kelvora::test::Process* ApiDocument::server_ = nullptr;
std::string* ApiDocument::text_ = nullptr;
int ApiDocument::port_ = 0;

TEST_F(ApiDocument, PassesASwagger2Validator) {
    const std::filesystem::path validator = KELVORA_SWAGGER_VALIDATOR_DIR;
    // The package's own package.json is looked for, so an empty or half-made node_modules
    // directory skips the test instead of failing it.
    if (!std::filesystem::exists(validator / "node_modules/@apidevtools/swagger-parser/package.json")) {
        GTEST_SKIP() << "the Swagger 2.0 validator was not installed (npm offline at configure time)";
    }
    const auto doc = std::filesystem::path(dir_->str()) / "doc.json";
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before node opens it.
    std::ofstream(doc) << *text_;
    const auto script = std::filesystem::path(dir_->str()) / "validate.js";
    // The validator answers through a promise, so the script turns both outcomes into an exit
    // code: 0 when it resolves, 1 with the error's message when it rejects.
    std::ofstream(script) << "const parser = require('@apidevtools/swagger-parser');\n"
                             "parser.validate(process.argv[2]).then(() => { console.log('valid'); process.exit(0); },\n"
                             "  (e) => { console.log(e.message); process.exit(1); });\n";
    const auto out = std::filesystem::path(dir_->str()) / "validator.txt";
    // The script lies in the temporary directory, outside the validator's tree, so NODE_PATH tells
    // require() where to find the package. The redirection to the file comes before 2>&1, which
    // sends node's error output there too.
    const std::string command = "NODE_PATH='" + (validator / "node_modules").string() + "' node '" + script.string() +
                                "' '" + doc.string() + "' > '" + out.string() + "' 2>&1";
    // std::system returns after the command has ended, so the output file is complete when it is
    // read below.
    const int rc = std::system(command.c_str());
    std::ifstream read(out);
    const std::string said((std::istreambuf_iterator<char>(read)), std::istreambuf_iterator<char>());
    EXPECT_EQ(rc, 0) << said;
    EXPECT_NE(said.find("valid"), std::string::npos) << said;
}

// A second validator, where the machine has it: Python's openapi-spec-validator, for Swagger 2.0.
TEST_F(ApiDocument, PassesTheOpenApiSpecValidator) {
    // The import is tried for its exit status alone. A machine without python3 also gives a
    // non-zero status and skips here.
    if (std::system("python3 -c 'import openapi_spec_validator' > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "openapi-spec-validator is not installed for python3";
    }
    // The file names differ from those of the test above, as both tests write into the same
    // directory.
    const auto doc = std::filesystem::path(dir_->str()) / "doc-spec.json";
    std::ofstream(doc) << *text_;
    const auto out = std::filesystem::path(dir_->str()) / "spec-validator.txt";
    // The program stands in single quotes for the shell, so the Python text uses double quotes
    // only. With -c, sys.argv[1] is the first argument after the program, here the document's
    // path. An exception from validate ends Python with a non-zero status before "valid" is
    // printed.
    const std::string command =
        "python3 -c 'import json, sys\n"
        "from openapi_spec_validator import validate\n"
        "from openapi_spec_validator.validation import OpenAPIV2SpecValidator\n"
        "validate(json.load(open(sys.argv[1])), cls=OpenAPIV2SpecValidator)\n"
        "print(\"valid\")' '" +
        doc.string() + "' > '" + out.string() + "' 2>&1";
    const int rc = std::system(command.c_str());
    std::ifstream read(out);
    const std::string said((std::istreambuf_iterator<char>(read)), std::istreambuf_iterator<char>());
    EXPECT_EQ(rc, 0) << said;
    EXPECT_NE(said.find("valid"), std::string::npos) << said;
}

namespace {
// Every "$ref" in `node`, with where it stands.
void CollectRefs(const json& node, const std::string& at, std::vector<std::pair<std::string, std::string>>& out) {
    // Objects and arrays are walked depth first and any other value ends the branch. `at` grows by
    // one step per level and is meant for failure messages: keys are not escaped, so the route
    // "/v1/orders" shows up as "/paths//v1/orders/get".
    if (node.is_object()) {
        for (const auto& [key, value] : node.items()) {
            // A "$ref" that is not a string is not recorded, but is still descended into like any
            // other member.
            if (key == "$ref" && value.is_string()) out.emplace_back(at, value.get<std::string>());
            CollectRefs(value, at + "/" + key, out);
        }
    } else if (node.is_array()) {
        for (size_t i = 0; i < node.size(); ++i) CollectRefs(node[i], at + "/" + std::to_string(i), out);
    }
}
}  // namespace

// The document's own structure, checked without any validator: every reference names a record
// that is there, every schema names a JSON type or a reference, and each operation lists the
// statuses the frame answers for every route.
TEST_F(ApiDocument, ReferencesResolveAndEachOperationListsTheFramesStatuses) {
    const json doc = json::parse(*text_);
    std::vector<std::pair<std::string, std::string>> refs;
    CollectRefs(doc, "", refs);
    // Without a floor, a document that had lost its references would pass the loop below by having
    // nothing to check.
    EXPECT_GT(refs.size(), 100u);
    const std::string prefix = "#/definitions/";
    for (const auto& [at, ref] : refs) {
        // rfind with position 0 tests for a prefix. It is an ASSERT because the next line cuts the
        // prefix off: "#/definitions/Order" loses 14 characters and leaves "Order".
        ASSERT_EQ(ref.rfind(prefix, 0), 0u) << at << ": " << ref;
        EXPECT_TRUE(doc["definitions"].contains(ref.substr(prefix.size()))) << at << ": " << ref;
    }
    const std::set<std::string> types = {"object", "array", "string", "integer", "number", "boolean"};
    for (const auto& [name, def] : doc["definitions"].items()) {
        EXPECT_EQ(def["type"], "object") << name;
        for (const auto& [key, member] : def["properties"].items()) {
            const bool typed = member.contains("type") && types.count(member["type"].get<std::string>());
            // A member with neither a known type nor a reference still passes if it has a
            // description, which leaves room for values of free form.
            EXPECT_TRUE(typed || member.contains("$ref") || member.contains("description")) << name << "." << key;
            // The default "" lets a member that is only a reference pass through without an
            // exception. Swagger 2.0 requires "items" on an array.
            if (member.value("type", "") == "array") EXPECT_TRUE(member.contains("items")) << name << "." << key;
        }
        for (const auto& required : def.value("required", json::array())) {
            EXPECT_TRUE(def["properties"].contains(required.get<std::string>())) << name << " requires " << required;
        }
    }
    int operations = 0;
    for (const auto& [path, methods] : doc["paths"].items()) {
        for (const auto& [method, op] : methods.items()) {
            SCOPED_TRACE(method + " " + path);
            ++operations;
            for (const char* status : {"431", "500", "503"}) EXPECT_TRUE(op["responses"].contains(status)) << status;
            bool body = false;
            for (const auto& p : op.value("parameters", json::array())) {
                EXPECT_TRUE(p.contains("name") && p.contains("in")) << p.dump();
                // A path parameter named "id" has to appear as "{id}" in the route itself.
                if (p["in"] == "path") EXPECT_NE(path.find("{" + p["name"].get<std::string>() + "}"), std::string::npos);
                // In Swagger 2.0 a query parameter carries its type directly; only a body
                // parameter has a schema.
                if (p["in"] == "query") EXPECT_TRUE(p.contains("type")) << p.dump();
                // The right-hand side is evaluated whole before |=, so one body or form parameter
                // is enough and later ones cannot clear the flag.
                body |= p["in"] == "body" || p["in"] == "formData";
            }
            // The comparison holds both ways: an operation that takes a body must list 413, and
            // one that takes none must not.
            EXPECT_EQ(op["responses"].contains("413"), body);
        }
    }
    // An exact count of method and path pairs, so a path with GET and POST adds two. Adding or
    // removing a route means changing this number.
    EXPECT_EQ(operations, 138);
}

// The base address is the server that serves the document; routes public only to this machine
// are listed as needing the token, as they do from any other address; query parameters and the
// throttle's status are named.
TEST_F(ApiDocument, NamesItsServerPublicRoutesQueriesAndThrottles) {
    const json doc = json::parse(*text_);
    EXPECT_FALSE(doc.contains("host"));
    EXPECT_FALSE(doc.contains("schemes"));
    // Lookups through a const reference insert nothing, so the routes named below have to be in
    // the document.
    const json& paths = doc["paths"];
    for (const char* route : {"/v1/configs", "/v1/staff"}) {
        const json& op = paths[route]["get"];
        // The whole list is compared: one requirement, with an empty scope list.
        EXPECT_EQ(op["security"], json::parse(R"([{"BearerAuth":[]}])")) << route;
        EXPECT_TRUE(op["responses"].contains("401")) << route;
    }
    for (const char* route : {"/v1/auth/login", "/v1/staff/validate-pin"}) {
        const json& op = paths[route]["post"];
        EXPECT_FALSE(op.contains("security")) << route;
        EXPECT_TRUE(op["responses"].contains("429")) << route;
    }
    EXPECT_FALSE(paths["/health"]["get"].contains("security"));
    // A route that reads no body lists none.
    for (const auto& p : paths["/v1/auth/logout"]["post"].value("parameters", json::array())) EXPECT_NE(p["in"], "body");

    // Finds a GET route's query parameter by name and returns a copy. With no match it returns
    // null; indexing that temporary gives another null, so the comparisons below fail instead of
    // throwing.
    auto query = [&](const char* route, const char* name) {
        for (const auto& p : paths[route]["get"].value("parameters", json::array())) {
            if (p["in"] == "query" && p["name"] == name) return p;
        }
        return json();
    };
    EXPECT_EQ(query("/v1/orders", "startDate")["format"], "date-time");
    EXPECT_EQ(query("/v1/customers/page", "pageSize")["type"], "integer");
    EXPECT_EQ(query("/v1/reports/dashboard", "from")["required"], true);
    EXPECT_EQ(query("/v1/kds/tickets", "status")["enum"].size(), 5u);
    // "required" must be written out as false here; leaving it out would give null and fail.
    EXPECT_EQ(query("/v1/audit/logs", "limit")["required"], false);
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
    // 201 has to stand in place of 200, not beside it.
    EXPECT_FALSE(paths["/v1/orders"]["post"]["responses"].contains("200"));
    const json& import = paths["/v1/products/import"]["post"];
    EXPECT_EQ(import["consumes"], json::array({"multipart/form-data"}));
    // The file is expected as the first parameter. Swagger 2.0 allows the type "file" only for
    // form data.
    EXPECT_EQ(import["parameters"][0]["in"], "formData");
    EXPECT_EQ(import["parameters"][0]["type"], "file");

    // The online-order stream is served as server-sent events, and documented so.
    int streams = 0;
    for (const auto& [path, methods] : paths.items()) {
        for (const auto& [method, op] : methods.items()) {
            const auto produces = op["produces"].get<std::vector<std::string>>();
            // Newline-delimited JSON as the leading content type is refused on every route, so a
            // stream has to be described as server-sent events.
            EXPECT_NE(produces.front(), "application/x-ndjson") << path;
            if (produces.front() == "text/event-stream") ++streams;
        }
    }
    EXPECT_GE(streams, 1);
}

}  // namespace
