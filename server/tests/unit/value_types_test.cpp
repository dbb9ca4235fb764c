/*
 * Checks how two loosely typed model values are read from JSON text and database values and how
 * they are written back. Each test builds values with the From functions and compares them through
 * value(), raw(), ToJson or ToDb; input that cannot be read has to throw Error.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "model/value_types.h"
#include "util/error.h"

using namespace kelvora::server;
using model::FlexibleInt;
using model::JSONRaw;
using nlohmann::json;

TEST(ValueTypesFlexibleInt, ReadsNumbersAndDecimalTextOnly) {
    // Unquoted input must be a plain integer: 4e2 is refused although it equals 400. The largest
    // int64 value passes and one more is refused, not wrapped.
    struct Case {
        const char* raw;
        int64_t want;
        const char* error;  // prefix of the error text, or nullptr
    } cases[] = {
        {"4", 4, nullptr},
        {"\"4\"", 4, nullptr},
        {"\"-12\"", -12, nullptr},
        {"\"\"", 0, nullptr},
        {"null", 0, nullptr},
        {"9223372036854775807", INT64_MAX, nullptr},
        {"\"four\"", 0, "flexibleInt: cannot convert string \"four\" to int: "},
        {"\"99999999999999999999\"", 0, "flexibleInt: cannot convert string \"99999999999999999999\" to int: "},
        {"4.5", 0, "flexibleInt: cannot unmarshal 4.5 into int or string"},
        {"4e2", 0, "flexibleInt: cannot unmarshal 4e2 into int or string"},
        {"9223372036854775808", 0, "flexibleInt: cannot unmarshal 9223372036854775808 into int or string"},
        {"true", 0, "flexibleInt: cannot unmarshal true into int or string"},
        {"[1]", 0, "flexibleInt: cannot unmarshal [1] into int or string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        if (c.error) {
            try {
                FlexibleInt::FromJsonText(c.raw, 0);
                ADD_FAILURE() << "expected an error";
            } catch (const Error& e) {
                // rfind with position 0 matches only at the start, so the cause after "to int: "
                // may vary.
                EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << e.what();
            }
        } else {
            EXPECT_EQ(FlexibleInt::FromJsonText(c.raw, 0).value(), c.want);
        }
    }
    EXPECT_EQ(FlexibleInt::FromJsonText("", 7).value(), 7);  // an absent member keeps the value
    EXPECT_EQ(FlexibleInt(5).ToJson(), json(5));
}

TEST(ValueTypesFlexibleInt, ReadsDatabaseValues) {
    EXPECT_EQ(FlexibleInt::FromDb(nullptr).value(), 0);
    EXPECT_EQ(FlexibleInt::FromDb(int64_t{42}).value(), 42);
    // Bytes are parsed as decimal text, while the same kind of text as a std::string is refused
    // below.
    EXPECT_EQ(FlexibleInt::FromDb(db::Blob{"17"}).value(), 17);
    EXPECT_THROW(FlexibleInt::FromDb(db::Blob{"x"}), Error);
    try {
        FlexibleInt::FromDb(std::string("42"));
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "failed to scan FlexibleInt: 42");
    }
}

TEST(ValueTypesJSONRaw, EmptyMeansObjectAndTextIsKept) {
    EXPECT_EQ(JSONRaw().ToJson(), json::object());
    EXPECT_EQ(std::get<db::Blob>(JSONRaw().ToDb()).bytes, "{}");
    // A JSON null is a value of its own: it stays "null", whereas a database null reads as unset
    // and gives {}.
    JSONRaw fromNull = JSONRaw::FromJson(json(nullptr));
    EXPECT_EQ(fromNull.raw(), "null");
    EXPECT_EQ(std::get<db::Blob>(fromNull.ToDb()).bytes, "null");
    EXPECT_EQ(JSONRaw::FromDb(nullptr).ToJson(), json::object());
    EXPECT_EQ(JSONRaw::FromDb(std::string("[1,2]")).ToJson(), json::parse("[1,2]"));
    EXPECT_EQ(JSONRaw::FromDb(db::Blob{"{\"a\":1}"}).raw(), "{\"a\":1}");
    try {
        JSONRaw::FromDb(int64_t{3});
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "JSONRaw: unsupported Scan type int64");
    }
}
