// Reading request targets, multipart/form-data bodies and JSON bodies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/json_body.h"
#include "api/multipart.h"
#include "api/order_request.h"
#include "util/json_parse.h"
#include "util/url.h"

using namespace kelvora::server;

namespace {

// PercentDecode turns a plus into a space only when its second argument is true, so the same "a+b"
// has two right answers here. An escape that is cut short or not hexadecimal is no error: "100%"
// and "%zz%4" come back unchanged.
TEST(RequestParsingUrl, PercentDecodingAndQueries) {
    struct Case {
        std::string in;
        bool plus;
        std::string out;
    };
    // "h%C3%A9" becomes the two bytes C3 A9, the UTF-8 form of one letter, so decoding works on
    // bytes and not on characters. Hex digits count in either case, as "%2f%2F" gives "//".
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
    // Pairs keep their order and repeated names stay separate, so t appears twice. A name without
    // an equals sign gets an empty value, while an empty name ("=skipped") and an empty stretch
    // between two ampersands yield no pair. The escaped %3D ends up inside the value "c=d".
    EXPECT_EQ(url::ParseQuery("q=h%C3%A9&t=1&t=2&flag&empty=&=skipped&&a+b=c%3Dd"),
              (Pairs{{"q", "h\xC3\xA9"}, {"t", "1"}, {"t", "2"}, {"flag", ""}, {"empty", ""}, {"a b", "c=d"}}));
    EXPECT_TRUE(url::ParseQuery("").empty());
}

TEST(RequestParsingMultipart, PartsOfAWellFormedBody) {
    // The first part holds a semicolon inside its quoted filename and a content line that starts
    // with two dashes without being the boundary. The second has differently cased headers and an
    // unquoted name, and the third is a file field with nothing in it.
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
    // The boundary is quoted and follows another parameter, so it has to be looked up by name. A
    // failure stops the test here, because the parts are indexed below.
    ASSERT_TRUE(api::ParseMultipartFormData("multipart/form-data; charset=utf-8; boundary=\"XyZ\"", body, parts, error))
        << error;
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].name, "file");
    EXPECT_EQ(parts[0].filename, "customers; 2024.csv");
    EXPECT_EQ(parts[0].contentType, "text/csv");
    // The line break just before a boundary belongs to the boundary, so the content ends without
    // one while the breaks inside it stay.
    EXPECT_EQ(parts[0].content, "a,b\r\n1,2\r\n--not-the-boundary");
    EXPECT_EQ(parts[1].name, "note");
    EXPECT_EQ(parts[1].filename, "");
    EXPECT_EQ(parts[1].content, "hello");
    // A file field with an empty filename and no content is still reported as a part rather than
    // dropped.
    EXPECT_EQ(parts[2].name, "empty");
    EXPECT_EQ(parts[2].content, "");

    EXPECT_TRUE(api::IsMultipartFormData("Multipart/Form-Data; boundary=x"));
    EXPECT_FALSE(api::IsMultipartFormData("multipart/mixed; boundary=x"));
    EXPECT_FALSE(api::IsMultipartFormData("application/json"));
}

// A refusal has to return false and also fill in the error text.
TEST(RequestParsingMultipart, MalformedBodiesAreRefused) {
    // One complete part, so that a body built from it is broken only in the way its case name
    // says.
    const std::string part = "Content-Disposition: form-data; name=\"f\"\r\n\r\nx\r\n";
    struct Case {
        std::string name, contentType, body;
    };
    // In the last case "--bogus" begins with the delimiter "--b", but what follows is neither a
    // line end nor the closing dashes, so it must not pass as a boundary.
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

// JSON nested past the bound is malformed wherever a body is read, however deep it goes (tens of
// thousands of levels would overflow the stack when written out again).
TEST(RequestParsingJson, NestingPastTheBoundIsRefused) {
    // Builds text of the given depth: two levels of arrays give [[]], two levels of objects give
    // {"a":{"a":1}}. Objects need the innermost 1 because a member must have a value.
    auto nested = [](size_t levels, char open, char close) {
        std::string inner = open == '{' ? "1" : "";
        std::string s;
        for (size_t i = 0; i < levels; ++i) s += open == '{' ? std::string(R"({"a":)") : std::string(1, open);
        s += inner;
        for (size_t i = 0; i < levels; ++i) s += close;
        return s;
    };
    // The depths are derived from the parser's own constant, so the cases on either side of the
    // bound move with it.
    const size_t bound = static_cast<size_t>(jsonparse::kMaxDepth);
    struct Case {
        std::string name, text;
        bool readable;
    } cases[] = {
        {"arrays at the bound", nested(bound, '[', ']'), true},
        {"arrays one past the bound", nested(bound + 1, '[', ']'), false},
        {"objects at the bound", nested(bound, '{', '}'), true},
        {"objects one past the bound", nested(bound + 1, '{', '}'), false},
        {"47,500 arrays", nested(47500, '[', ']'), false},
        {"47,500 unclosed arrays", std::string(47500, '['), false},
        {"malformed", "{\"a\":", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(!jsonparse::Parse(c.text).is_discarded(), c.readable);
        if (c.readable) {
            EXPECT_NO_THROW(jsonparse::ParseOrThrow(c.text));
        } else {
            EXPECT_THROW(jsonparse::ParseOrThrow(c.text), std::invalid_argument);
        }
        // The wrapper adds a level of its own, which takes a text at the bound one past it. The
        // check therefore demands a refusal just for texts that were unreadable by themselves.
        EXPECT_FALSE(api::JsonBody("{\"x\":" + c.text + "}").ok() && !c.readable);
    }
    // The order and payment readers get the nesting inside an object, whereas ParseOrderItems
    // takes the array directly.
    const std::string deep = R"({"items":)" + nested(47500, '[', ']') + "}";
    EXPECT_THROW(api::ParseCreateOrderRequest(deep), std::invalid_argument);
    EXPECT_THROW(api::ParseUpdateOrderRequest(deep), std::invalid_argument);
    EXPECT_THROW(api::ParseOrderItems(nested(47500, '[', ']')), std::invalid_argument);
    EXPECT_THROW(api::ParseCreatePaymentRequest(deep), std::invalid_argument);
}

// Amounts past their bounds are refused where an order body is read, with the member named
// (quantities have the order rules' own bound).
TEST(RequestParsingJson, OrderAmountsAndQuantitiesAreBounded) {
    // One more than the largest accepted amount of 1,000,000,000,000. The larger literals in the
    // cases still fit a signed 64-bit integer, so it is the range check that has to refuse them.
    const int64_t past = 1'000'000'000'001;
    struct Case {
        std::string body, message;
    } cases[] = {
        {R"({"roundingAmount":4611686018427387904})", "roundingAmount is out of range"},
        {R"({"discountAmount":)" + std::to_string(-past) + "}", "discountAmount is out of range"},
        {R"({"deliveryFee":)" + std::to_string(past) + "}", "deliveryFee is out of range"},
        {R"({"items":[{"productId":"p","quantity":1,"price":)" + std::to_string(past) + "}]}",
         "items[0].price is out of range"},
        {R"({"payments":[{"amount":9223372036854775807}]})", "payments[0].amount is out of range"},
        {R"({"payments":[{"amount":1,"tenderAmount":)" + std::to_string(past) + "}]}",
         "payments[0].tenderAmount is out of range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // Returning normally reaches ADD_FAILURE. An exception of another type is not caught here
        // and fails the test as well.
        try {
            api::ParseCreateOrderRequest(c.body);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    // At the bounds: read as given.
    auto r = api::ParseCreateOrderRequest(R"({"roundingAmount":-1000000000000,"items":[{"productId":"p","price":1000000000000}]})");
    // The bound is inclusive on the negative side too.
    EXPECT_EQ(*r.roundingAmount, -1'000'000'000'000);
    EXPECT_EQ(r.items.at(0).price, 1'000'000'000'000);
}

}  // namespace
