#include "api/financial_commit_request.h"

#include <charconv>
#include <cstdint>

#include "util/canonical_json.h"
#include "util/text.h"

namespace kelvora::server::api {
namespace {

using canonjson::Value;

std::optional<int64_t> Integer(const Value& v) {
    if (v.kind != Value::Kind::Number || v.text.find_first_of(".eE") != std::string::npos) return std::nullopt;
    int64_t out = 0;
    const char* last = v.text.data() + v.text.size();
    auto [ptr, ec] = std::from_chars(v.text.data(), last, out);
    if (ec != std::errc() || ptr != last) return std::nullopt;
    return out;
}

}  // namespace

std::optional<model::FinancialCommitEnvelope> ReadFinancialCommitRequest(std::string_view body) {
    Value doc;
    try {
        doc = canonjson::ParseLexemeJson(body);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!doc.isObject()) return std::nullopt;

    model::FinancialCommitEnvelope out;
    struct TextField {
        const char* key;
        std::string* target;
    };
    const TextField texts[] = {
        {"commitId", &out.commitId},         {"idempotencyKey", &out.idempotencyKey},
        {"payloadHash", &out.payloadHash},   {"eventType", &out.eventType},
        {"previousCommitHash", &out.previousCommitHash}, {"businessDate", &out.businessDate},
        {"occurredAt", &out.occurredAt},
    };
    for (const auto& m : doc.members) {
        const std::string key = text::Lower(m.key);
        const bool null = m.value.isNull();
        if (key == "payload") {
            out.payload = null ? std::string() : std::string(body.substr(m.value.begin, m.value.end - m.value.begin));
            continue;
        }
        if (key == "schemaversion" || key == "origindevicesequence") {
            if (null) continue;
            auto n = Integer(m.value);
            if (!n) return std::nullopt;
            (key == "schemaversion" ? out.schemaVersion : out.originDeviceSequence) = *n;
            continue;
        }
        const TextField* field = nullptr;
        for (const auto& t : texts) {
            if (text::Lower(t.key) == key) field = &t;
        }
        if (!field) return std::nullopt;
        if (null) continue;
        if (m.value.kind != Value::Kind::String) return std::nullopt;
        *field->target = m.value.text;
    }
    return out;
}

}  // namespace kelvora::server::api
