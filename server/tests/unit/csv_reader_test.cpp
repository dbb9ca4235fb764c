// The RFC 4180 reader: quoting, line ends, byte order mark, blank lines and limits.
#include <gtest/gtest.h>

#include "util/csv_reader.h"

using namespace kelvora::server::csv;

namespace {

TEST(CsvReader, ReadsRecordsAsWritten) {
    // A line break inside quotes is stored as a single \n even when the input has \r\n, and a
    // doubled quote becomes one. A line holding just a comma is a record of two empty fields,
    // unlike an empty line, which is skipped.
    struct Case {
        const char* name;
        std::string content;
        std::vector<CsvRecord> want;
    } cases[] = {
        {"bom and crlf", "\xEF\xBB\xBFName,Phone\r\nAnn,+971\r\n", {{"Name", "Phone"}, {"Ann", "+971"}}},
        {"bom before a quoted field", "\xEF\xBB\xBF\"Name\"\nAnn", {{"Name"}, {"Ann"}}},
        {"quotes, commas and line breaks inside",
         "\"a,b\",\"say \"\"hi\"\"\",\"two\r\nlines\"\n",
         {{"a,b", "say \"hi\"", "two\nlines"}}},
        {"blank lines are not records; fields vary", "a,b,c\n\n\r\nd\n,\n", {{"a", "b", "c"}, {"d"}, {"", ""}}},
        {"spaces are data", " x , y \n", {{" x ", " y "}}},
        {"no final line end", "a,\"b\"", {{"a", "b"}}},
        {"a lone CR is data", "a\rb,c\n", {{"a\rb", "c"}}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadCsv(c.content), c.want);
    }
}

TEST(CsvReader, RefusesLooseQuotingAndOversizedInput) {
    struct Case {
        const char* name;
        std::string content;
        CsvLimits limits;
        std::string message;
    } cases[] = {
        {"quote inside a plain field", "ok\nab\"c\n", {}, "line 2: a quote inside an unquoted field"},
        {"text after a closing quote", "\"ab\"c\n", {}, "line 1: text after the closing quote of a field"},
        {"unclosed quote", "a\n\"open\nstill\n", {}, "line 2: a quoted field is not closed"},
        {"records", "a\nb\nc\n", {.maxRecords = 2}, "line 3: more than 2 records"},
        {"fields per record", "a,b,c\n", {.maxFieldsPerRecord = 2}, "line 1: more than 2 fields in a record"},
        {"field size", "abcd\n", {.maxFieldBytes = 3}, "line 1: a field is longer than 3 bytes"},
        {"fields overall", "a,b\nc,d\n", {.maxFields = 3}, "line 2: more than 3 fields"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            ReadCsv(c.content, c.limits);
            // Reached only when the input was accepted, which is a failure for each of these
            // cases.
            ADD_FAILURE() << "no error";
        } catch (const CsvError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

}  // namespace
