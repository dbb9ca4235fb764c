// The canonical JSON reader and writers, and the commit hash over them. The fixture file is shared
// with the independent checker (canonical_json_check.py), which must give the same results.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "model/financial.h"
#include "security/security.h"
#include "service/financial_commit.h"
#include "util/canonical_json.h"
#include "util/error.h"

namespace {

namespace srv = kelvora::server;
namespace cj = kelvora::server::canonjson;

nlohmann::json Fixtures() {
    std::ifstream in(KELVORA_CANONICAL_FIXTURES, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(text.str());
}

std::string FromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

std::string Canonical(const std::string& text) { return cj::WriteCanonical(cj::ParseLexemeJson(text)); }

srv::model::FinancialCommit CommitOf(const nlohmann::json& c) {
    srv::model::FinancialCommit out;
    out.schemaVersion = c["schemaVersion"];
    out.commitId = c["commitId"];
    out.idempotencyKey = c["idempotencyKey"];
    out.eventType = c["eventType"];
    out.originDeviceSequence = c["originDeviceSequence"];
    out.previousCommitHash = c["previousCommitHash"];
    out.businessDate = c["businessDate"];
    out.occurredAt = c["occurredAt"];
    out.payload = c["payload"];
    return out;
}

TEST(CanonicalJson, EveryPayloadFixture) {
    auto fixtures = Fixtures();
    ASSERT_GT(fixtures["payloads"].size(), 30u);
    for (const auto& c : fixtures["payloads"]) {
        const std::string name = c["name"];
        const std::string input = c.contains("inputHex") ? FromHex(c["inputHex"]) : c["input"].get<std::string>();
        if (c.value("error", false)) {
            EXPECT_THROW(Canonical(input), srv::InvalidError) << name;
        } else {
            EXPECT_EQ(Canonical(input), c["canonical"].get<std::string>()) << name;
        }
    }
}

TEST(CanonicalJson, EveryCommitFixtureHashesToItsVector) {
    auto fixtures = Fixtures();
    for (const auto& c : fixtures["commits"]) {
        const std::string canonical = c["canonical"];
        EXPECT_EQ(srv::security::Sha256Hex(canonical), c["hash"].get<std::string>()) << c["name"];
        EXPECT_EQ(srv::service::FinancialCommitHash(CommitOf(c["commit"])), c["hash"].get<std::string>()) << c["name"];
    }
}

TEST(CanonicalJson, CommitHashRules) {
    auto fixtures = Fixtures();
    const auto base = CommitOf(fixtures["commits"][0]["commit"]);
    const std::string hash = srv::service::FinancialCommitHash(base);
    auto with = [&](auto change) {
        auto c = base;
        change(c);
        return srv::service::FinancialCommitHash(c);
    };
    // Key order and white space do not matter; number spelling and the raw '<' do.
    EXPECT_EQ(with([](auto& c) { c.payload = "{ \"a\" : \"x<y\" ,\n \"b\" : 1.50 }"; }), hash);
    EXPECT_EQ(with([](auto& c) { c.payload = R"({"a":"x\u003cy","b":1.50})"; }), hash);
    EXPECT_NE(with([](auto& c) { c.payload = R"({"b":1.5,"a":"x<y"})"; }), hash);
    EXPECT_EQ(with([](auto& c) { c.payload = R"({"b":1.50,"a":"\u0078<\u0079"})"; }), hash);
    // The transport's fields take no part; the previous hash is hashed in lower case.
    EXPECT_EQ(with([](auto& c) {
                  c.payloadHash = "ff";
                  c.originDeviceId = "dev-9";
                  c.serverSequence = 12;
                  c.status = "accepted";
                  c.acceptedAt = "2025-01-01T00:00:00Z";
              }),
              hash);
    auto seq2 = base;
    seq2.previousCommitHash = "ABC";
    auto lower = seq2;
    lower.previousCommitHash = "abc";
    EXPECT_EQ(srv::service::FinancialCommitHash(seq2), srv::service::FinancialCommitHash(lower));
    EXPECT_NE(srv::service::FinancialCommitHash(seq2), hash);
    // Envelope texts are taken as they stand.
    EXPECT_NE(with([](auto& c) { c.commitId = " c-1"; }), hash);
    EXPECT_THROW(with([](auto& c) { c.payload = "{\"a\":"; }), srv::InvalidError);
}

TEST(CanonicalJson, NumbersAndPositionsAreKept) {
    auto v = cj::ParseLexemeJson(R"( {"n": -1.250e+3, "s": "a\"b", "n": 7} )");
    ASSERT_TRUE(v.isObject());
    ASSERT_EQ(v.members.size(), 3u);  // repeats kept in input order
    EXPECT_EQ(v.members[0].value.text, "-1.250e+3");
    EXPECT_EQ(v.members[1].value.text, "a\"b");
    EXPECT_EQ(v.begin, 1u);
    const std::string text = R"({"p": [1, {"x":2}] })";
    auto doc = cj::ParseLexemeJson(text);
    const auto& p = doc.members[0].value;
    EXPECT_EQ(text.substr(p.begin, p.end - p.begin), R"([1, {"x":2}])");
}

TEST(CanonicalJson, NestingIsBounded) {
    const std::string ok(cj::kMaxDepth, '[');
    EXPECT_NO_THROW(cj::ParseLexemeJson(ok + std::string(cj::kMaxDepth, ']')));
    const std::string deep(100000, '[');
    EXPECT_THROW(cj::ParseLexemeJson(deep + std::string(100000, ']')), srv::InvalidError);
}

TEST(CanonicalJson, CompactKeepsOrderSpellingAndEscapes) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {" { \"b\" : 1.50 , \"a\" : [ true , null ] , \"b\" : 2 } ", R"({"b":1.50,"a":[true,null],"b":2})"},
        {R"({"t":"x<y>&z \u0041 \" \\ "})", R"({"t":"x\u003cy\u003e\u0026z \u0041 \" \\ "})"},
        {"\"\xE2\x80\xA8\xE2\x80\xA9 \xE2\x82\xAC \xFF\"", R"("\u2028\u2029 )" "\xE2\x82\xAC" R"( \ufffd")"},
        {"\"a b\"\n", "\"a b\""},
    };
    for (const auto& c : cases) EXPECT_EQ(cj::CompactPreservingJson(c.in), c.out) << c.in;
    EXPECT_THROW(cj::CompactPreservingJson("{\"a\" 1}"), srv::InvalidError);
}

TEST(CanonicalJson, StoredEnvelopeHasElevenMembersInByteOrder) {
    srv::model::FinancialCommit c;
    c.schemaVersion = 1;
    c.commitId = "c-1";
    c.idempotencyKey = "k-1";
    c.payloadHash = "ABCDEF";
    c.eventType = "shift_opened";
    c.originDeviceSequence = 3;
    c.previousCommitHash = "0A";
    c.businessDate = "2025-03-01";
    c.occurredAt = "2025-03-01T09:00:00+04:00";
    c.payload = " {\"z\": 1.50, \"a\": \"<\"} ";
    c.originDeviceId = "dev-1";
    EXPECT_EQ(srv::service::StoredEnvelopeJson(c),
              R"({"businessDate":"2025-03-01","commitId":"c-1","eventType":"shift_opened","idempotencyKey":"k-1",)"
              R"("occurredAt":"2025-03-01T09:00:00+04:00","originDeviceId":"dev-1","originDeviceSequence":3,)"
              R"("payload":{"z":1.50,"a":"\u003c"},"payloadHash":"abcdef","previousCommitHash":"0a","schemaVersion":1})");
}

}  // namespace
