#include "service/financial_payload.h"

#include <charconv>
#include <cstdint>
#include <vector>

#include "util/canonical_json.h"
#include "util/error.h"
#include "util/money_limits.h"
#include "util/text.h"

namespace kelvora::server::service {
namespace {

using canonjson::Value;

struct Field {
    const char* key;
    std::string* text = nullptr;
    int64_t* integer = nullptr;  // neither: any JSON value, not kept
    bool amount = false;         // the integer is an amount of money, within its bound
};

bool SameKey(std::string_view a, std::string_view b) { return text::Lower(a) == text::Lower(b); }

std::optional<int64_t> JsonInteger(const Value& v) {
    if (v.kind != Value::Kind::Number) return std::nullopt;
    if (v.text.find_first_of(".eE") != std::string::npos) return std::nullopt;
    int64_t out = 0;
    const char* first = v.text.data();
    const char* last = first + v.text.size();
    auto [ptr, ec] = std::from_chars(first, last, out);
    if (ec != std::errc() || ptr != last) return std::nullopt;
    return out;
}

void DecodeStrict(std::string_view payload, const std::vector<Field>& fields) {
    Value doc = canonjson::ParseLexemeJson(payload);
    if (doc.isNull()) return;
    if (!doc.isObject()) throw InvalidError("payload must be a JSON object");
    for (const auto& m : doc.members) {
        const Field* field = nullptr;
        for (const auto& f : fields) {
            if (SameKey(m.key, f.key)) {
                field = &f;
                break;
            }
        }
        if (!field) throw InvalidError("payload has an unknown member " + canonjson::QuoteCanonical(m.key));
        if (m.value.isNull()) continue;
        if (field->text) {
            if (m.value.kind != Value::Kind::String) {
                throw InvalidError(std::string("payload member \"") + field->key + "\" must be a text");
            }
            *field->text = m.value.text;
        } else if (field->integer) {
            auto n = JsonInteger(m.value);
            if (!n) throw InvalidError(std::string("payload member \"") + field->key + "\" must be an integer");
            if (field->amount && !money::AmountInRange(*n)) {
                throw InvalidError(money::OutOfRangeText(std::string("payload member \"") + field->key + "\""));
            }
            *field->integer = *n;
        }
    }
}

}  // namespace

void DecodeFinancialPayload(std::string_view payload, model::ImportedShiftOpened& out) {
    out = {};
    DecodeStrict(payload, {{"shiftId", &out.shiftId},
                           {"licenseId", nullptr, &out.licenseId},
                           {"originDeviceId", &out.originDeviceId},
                           {"staffId", &out.staffId},
                           {"openingCash", nullptr, &out.openingCash, true},
                           {"openedAt", &out.openedAt},
                           {"note", &out.note},
                           {"location"}});
}

void DecodeFinancialPayload(std::string_view payload, model::ImportedShiftClosed& out) {
    out = {};
    DecodeStrict(payload, {{"shiftId", &out.shiftId},
                           {"licenseId", nullptr, &out.licenseId},
                           {"originDeviceId", &out.originDeviceId},
                           {"staffId", &out.staffId},
                           {"expectedCash", nullptr, &out.expectedCash, true},
                           {"countedCash", nullptr, &out.countedCash, true},
                           {"varianceAmount", nullptr, &out.varianceAmount, true},
                           {"closedAt", &out.closedAt},
                           {"note", &out.note}});
}

void DecodeFinancialPayload(std::string_view payload, model::ImportedCashAdjusted& out) {
    out = {};
    DecodeStrict(payload, {{"movementId", &out.movementId},
                           {"shiftId", &out.shiftId},
                           {"licenseId", nullptr, &out.licenseId},
                           {"originDeviceId", &out.originDeviceId},
                           {"type", &out.type},
                           {"amount", nullptr, &out.amount, true},
                           {"createdById", &out.createdById},
                           {"reason", &out.reason},
                           {"occurredAt", &out.occurredAt}});
}

std::optional<std::string> PayloadTextMember(std::string_view payload, std::string_view key) {
    Value doc;
    try {
        doc = canonjson::ParseLexemeJson(payload);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!doc.isObject()) return std::nullopt;
    std::optional<std::string> out;
    for (const auto& m : doc.members) {
        if (!SameKey(m.key, key) || m.value.isNull()) continue;
        if (m.value.kind != Value::Kind::String) return std::nullopt;
        out = m.value.text;
    }
    return out;
}

}  // namespace kelvora::server::service
