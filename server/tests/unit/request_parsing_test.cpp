// Reading request targets and multipart/form-data bodies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/multipart.h"
#include "util/url.h"

using namespace kelvora::server;

namespace {

TEST(RequestParsingUrl, PercentDecodingAndQueries) {
    struct Case {
        std::string in;
        bool plus;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"/echo/Ab%20C", false, "/echo/Ab C"},
        {"a+b", false, "a+b"},
        {"a+b", true, "a b"},
        {"h%C3%A9", true, "h\xC3\xA9"},
        {"%2f%2F", false, "//"},
        {"100%", true, "100%"},
        {"%zz%4", true, "%zz%4"},
    };
    for (const auto& c : cases) EXPECT_EQ(url::PercentDecode(c.in, c.plus), c.out) << c.in;

    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(url::ParseQuery("q=h%C3%A9&t=1&t=2&flag&empty=&=skipped&&a+b=c%3Dd"),
              (Pairs{{"q", "h\xC3\xA9"}, {"t", "1"}, {"t", "2"}, {"flag", ""}, {"empty", ""}, {"a b", "c=d"}}));
    EXPECT_TRUE(url::ParseQuery("").empty());
}

TEST(RequestParsingMultipart, PartsOfAWellFormedBody) {
    const std::string body =
        "preamble to ignore\r\n"
        "--XyZ\r\n"
        "Content-Disposition: form-data; name=\"file\"; filename=\"customers; 2024.csv\"\r\n"
        "Content-Type: text/csv\r\n"
        "\r\n"
        "a,b\r\n1,2\r\n--not-the-boundary\r\n"
        "--XyZ\r\n"
        "content-disposition: FORM-DATA; name=note\r\n"
        "\r\n"
        "hello\r\n"
        "--XyZ\r\n"
        "Content-Disposition: form-data; name=\"empty\"; filename=\"\"\r\n"
        "\r\n"
        "\r\n"
        "--XyZ--\r\n"
        "epilogue";
    std::vector<api::UploadedFile> parts;
    std::string error;
    ASSERT_TRUE(api::ParseMultipartFormData("multipart/form-data; charset=utf-8; boundary=\"XyZ\"", body, parts, error))
        << error;
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].name, "file");
    EXPECT_EQ(parts[0].filename, "customers; 2024.csv");
    EXPECT_EQ(parts[0].contentType, "text/csv");
    EXPECT_EQ(parts[0].content, "a,b\r\n1,2\r\n--not-the-boundary");
    EXPECT_EQ(parts[1].name, "note");
    EXPECT_EQ(parts[1].filename, "");
    EXPECT_EQ(parts[1].content, "hello");
    EXPECT_EQ(parts[2].name, "empty");
    EXPECT_EQ(parts[2].content, "");

    EXPECT_TRUE(api::IsMultipartFormData("Multipart/Form-Data; boundary=x"));
    EXPECT_FALSE(api::IsMultipartFormData("multipart/mixed; boundary=x"));
    EXPECT_FALSE(api::IsMultipartFormData("application/json"));
}

TEST(RequestParsingMultipart, MalformedBodiesAreRefused) {
    const std::string part = "Content-Disposition: form-data; name=\"f\"\r\n\r\nx\r\n";
    struct Case {
        std::string name, contentType, body;
    };
    const std::vector<Case> cases = {
        {"no boundary", "multipart/form-data", "--b\r\n" + part + "--b--"},
        {"no opening boundary", "multipart/form-data; boundary=b", "just text"},
        {"no closing boundary", "multipart/form-data; boundary=b", "--b\r\n" + part},
        {"headers never end", "multipart/form-data; boundary=b", "--b\r\nContent-Disposition: form-data"},
        {"part without a name", "multipart/form-data; boundary=b",
         "--b\r\nContent-Disposition: form-data\r\n\r\nx\r\n--b--"},
        {"header line without a colon", "multipart/form-data; boundary=b", "--b\r\nnonsense\r\n\r\nx\r\n--b--"},
        {"garbage after a boundary", "multipart/form-data; boundary=b", "--bogus\r\n" + part + "--b--"},
    };
    for (const auto& c : cases) {
        std::vector<api::UploadedFile> parts;
        std::string error;
        EXPECT_FALSE(api::ParseMultipartFormData(c.contentType, c.body, parts, error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
}

}  // namespace
