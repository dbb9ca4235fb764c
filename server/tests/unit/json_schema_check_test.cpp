// The schema checker the API document tests rely on: it must report each way a reply can depart
// from the document, or a drift would pass unseen.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "json_schema_check.h"

using nlohmann::json;

namespace {

const json kDocument = json::parse(R"({
  "definitions": {
    "Line": {"type": "object", "additionalProperties": false, "required": ["id", "qty"],
             "properties": {"id": {"type": "string"}, "qty": {"type": "integer"},
                            "note": {"type": "string"},
                            "end": {"type": "string", "format": "date-time", "x-nullable": true},
                            "kind": {"type": "string", "enum": ["a", "b"]}}},
    "Order": {"type": "object", "additionalProperties": false, "required": ["lines"],
              "properties": {"lines": {"type": "array", "items": {"$ref": "#/definitions/Line"}},
                             "tags": {"type": "object", "additionalProperties": {"type": "string"}}}}
  }
})");

TEST(JsonSchemaCheck, ReportsEachDepartureFromTheDocument) {
    const json schema = {{"$ref", "#/definitions/Order"}};
    struct Case {
        const char* value;
        const char* mismatch;  // "" when it conforms
    };
    const Case cases[] = {
        {R"({"lines":[{"id":"x","qty":2,"end":null,"kind":"a"}],"tags":{"k":"v"}})", ""},
        {R"({"lines":[{"id":"x","qty":2,"end":"2026-12-17T03:44:00+04:00"}]})", ""},
        {R"({"lines":[{"id":"x"}]})", "reply.lines[0]: missing qty"},
        {R"({"lines":[{"id":"x","qty":2.5}]})", "reply.lines[0].qty: expected integer, got number"},
        {R"({"lines":[{"id":"x","qty":2,"extra":1}]})", "reply.lines[0].extra: not in the document"},
        {R"({"lines":[{"id":null,"qty":2}]})", "reply.lines[0].id: null not allowed"},
        {R"({"lines":[{"id":"x","qty":2,"kind":"c"}]})", R"(reply.lines[0].kind: "c" is not one of ["a","b"])"},
        {R"({"lines":[{"id":"x","qty":2,"end":"2026-12-17 03:44"}]})",
         R"(reply.lines[0].end: "2026-12-17 03:44" is not a date-time)"},
        {R"({"lines":[],"tags":{"k":1}})", "reply.tags.k: expected string, got integer"},
        {R"({"lines":{}})", "reply.lines: expected array, got object"},
    };
    for (const auto& c : cases) {
        const auto found = kelvora::test::SchemaMismatches(kDocument, schema, json::parse(c.value));
        if (*c.mismatch) {
            ASSERT_EQ(found.size(), 1u) << c.value;
            EXPECT_EQ(found[0], c.mismatch);
        } else {
            EXPECT_TRUE(found.empty()) << c.value << ": " << found.front();
        }
    }
    EXPECT_EQ(kelvora::test::SchemaMismatches(kDocument, {{"$ref", "#/definitions/Nope"}}, json::object()),
              std::vector<std::string>{"reply: unresolved $ref #/definitions/Nope"});
}

}  // namespace
