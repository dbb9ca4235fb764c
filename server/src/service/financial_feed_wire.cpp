#include "service/financial_feed_wire.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "util/canonical_json.h"
#include "util/error.h"
#include "util/text.h"

namespace kelvora::server::service {
namespace {

using canonjson::Value;

int64_t Integer(const Value& v, const char* key) {
    if (v.kind == Value::Kind::Number && v.text.find_first_of(".eE") == std::string::npos) {
        int64_t out = 0;
        const char* last = v.text.data() + v.text.size();
        auto [ptr, ec] = std::from_chars(v.text.data(), last, out);
        if (ec == std::errc() && ptr == last) return out;
    }
    throw InvalidError(std::string("financial member \"") + key + "\" must be an integer");
}

const std::string& Text(const Value& v, const char* key) {
    if (v.kind != Value::Kind::String) throw InvalidError(std::string("financial member \"") + key + "\" must be a text");
    return v.text;
}

model::FinancialCommit CommitOf(const Value& v, std::string_view source) {
    if (!v.isObject()) throw InvalidError("financial commit must be a JSON object");
    model::FinancialCommit c;
    for (const auto& m : v.members) {
        if (m.value.isNull()) continue;
        const std::string& k = m.key;
        if (k == "payload") c.payload = std::string(source.substr(m.value.begin, m.value.end - m.value.begin));
        else if (k == "schemaVersion") c.schemaVersion = Integer(m.value, "schemaVersion");
        else if (k == "originDeviceSequence") c.originDeviceSequence = Integer(m.value, "originDeviceSequence");
        else if (k == "serverSequence") c.serverSequence = Integer(m.value, "serverSequence");
        else if (k == "commitId") c.commitId = Text(m.value, "commitId");
        else if (k == "idempotencyKey") c.idempotencyKey = Text(m.value, "idempotencyKey");
        else if (k == "payloadHash") c.payloadHash = Text(m.value, "payloadHash");
        else if (k == "eventType") c.eventType = Text(m.value, "eventType");
        else if (k == "previousCommitHash") c.previousCommitHash = Text(m.value, "previousCommitHash");
        else if (k == "businessDate") c.businessDate = Text(m.value, "businessDate");
        else if (k == "occurredAt") c.occurredAt = Text(m.value, "occurredAt");
        else if (k == "originDeviceId") c.originDeviceId = Text(m.value, "originDeviceId");
        else if (k == "status") c.status = Text(m.value, "status");
        else if (k == "acceptedAt") c.acceptedAt = Text(m.value, "acceptedAt");
    }
    return c;
}

void WriteEnvelopeMembers(std::string& out, const model::FinancialCommitEnvelope& e) {
    using nlohmann::json;
    out += "\"schemaVersion\":" + std::to_string(e.schemaVersion);
    out += ",\"commitId\":" + json(e.commitId).dump();
    out += ",\"idempotencyKey\":" + json(e.idempotencyKey).dump();
    out += ",\"payloadHash\":" + json(e.payloadHash).dump();
    out += ",\"eventType\":" + json(e.eventType).dump();
    out += ",\"originDeviceSequence\":" + std::to_string(e.originDeviceSequence);
    out += ",\"previousCommitHash\":" + json(e.previousCommitHash).dump();
    out += ",\"businessDate\":" + json(e.businessDate).dump();
    out += ",\"occurredAt\":" + json(e.occurredAt).dump();
    out += ",\"payload\":" + (e.payload.empty() ? std::string("null") : canonjson::CompactPreservingJson(e.payload));
}

}  // namespace

FinancialFeedPage ReadFinancialFeedPage(std::string_view body) {
    FinancialFeedPage page;
    if (text::Trim(body).empty()) return page;
    const Value doc = canonjson::ParseLexemeJson(body);
    if (!doc.isObject()) throw InvalidError("financial feed reply must be a JSON object");
    for (const auto& m : doc.members) {
        if (m.key == "success") page.success = m.value.kind == Value::Kind::Bool && m.value.boolean;
        if (m.key != "data" || !m.value.isObject()) continue;
        for (const auto& d : m.value.members) {
            if (d.value.isNull()) continue;
            if (d.key == "after") page.after = Integer(d.value, "after");
            else if (d.key == "nextServerSequence") page.nextServerSequence = Integer(d.value, "nextServerSequence");
            else if (d.key == "hasMore") page.hasMore = d.value.kind == Value::Kind::Bool && d.value.boolean;
            else if (d.key == "items") {
                if (d.value.kind != Value::Kind::Array) throw InvalidError("financial member \"items\" must be an array");
                page.items.clear();
                for (const auto& item : d.value.items) page.items.push_back(CommitOf(item, body));
            }
        }
    }
    return page;
}

model::FinancialCommit ReadFinancialCommitJson(std::string_view body) {
    return CommitOf(canonjson::ParseLexemeJson(body), body);
}

std::string WriteFinancialEnvelopeJson(const model::FinancialCommitEnvelope& e) {
    std::string out = "{";
    WriteEnvelopeMembers(out, e);
    return out + "}";
}

std::string WriteFinancialFeedCommitJson(const model::FinancialCommit& c) {
    using nlohmann::json;
    std::string out = "{";
    WriteEnvelopeMembers(out, c);
    out += ",\"originDeviceId\":" + json(c.originDeviceId).dump();
    out += ",\"serverSequence\":" + std::to_string(c.serverSequence);
    out += ",\"status\":" + json(c.status).dump();
    out += ",\"acceptedAt\":" + json(c.acceptedAt).dump();
    return out + "}";
}

}  // namespace kelvora::server::service
