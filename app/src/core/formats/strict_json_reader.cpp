/*
 * Reads the members of one JSON object by exact type, reporting a wrong one through fail, which
 * throws JsonReadError with the record's name. The getters with a fallback rest on their optional
 * forms, and the integer getters rest on optionalReal, so the type test for numbers stands in one
 * place. Absence is decided by has, which treats null as missing.
 */
#include "core/formats/strict_json_reader.h"

#include <cmath>

namespace kelvora::app {
namespace {

// Kept a little below 2^63 (about 9.223e18), because converting a double outside the qint64 range
// is undefined behaviour.
constexpr double kInt64Limit = 9.2e18;

qint64 checkedInteger(double value, const JsonReader& reader, const QString& key) {
    // fail does not return, so the cast below is reached only with a finite value in range.
    if (!std::isfinite(value) || std::fabs(value) >= kInt64Limit) reader.fail(key, QStringLiteral("a whole number in range"));
    return static_cast<qint64>(value);
}

}  // namespace

qint64 roundHalfAway(double value) {
    // Has no record or key to report, so a value that is not finite or out of range gives 0 here,
    // where JsonReader::rounded throws.
    if (!std::isfinite(value) || std::fabs(value) >= kInt64Limit) return 0;
    return static_cast<qint64>(std::round(value));
}

void JsonReader::fail(const QString& key, const QString& expected) const { throw JsonReadError(record_, key, expected); }

QString JsonReader::textForm(const QString& key, const QString& fallback) const {
    // Takes a value of any type: the number 12 gives "12", where text() would fail.
    return has(key) ? json::textOf(map_.value(key)) : fallback;
}

QString JsonReader::text(const QString& key, const QString& fallback) const {
    return optionalText(key).value_or(fallback);
}

std::optional<QString> JsonReader::optionalText(const QString& key) const {
    if (!has(key)) return std::nullopt;
    const QJsonValue v = map_.value(key);
    if (!v.isString()) fail(key, QStringLiteral("a text"));
    return v.toString();
}

QString JsonReader::requiredText(const QString& key) const {
    const QJsonValue v = map_.value(key);
    // A missing key reads as undefined, which is no string, so this test also rejects absence and
    // null.
    if (!v.isString()) fail(key, QStringLiteral("a text"));
    return v.toString();
}

std::optional<double> JsonReader::optionalReal(const QString& key) const {
    if (!has(key)) return std::nullopt;
    const QJsonValue v = map_.value(key);
    if (!v.isDouble()) fail(key, QStringLiteral("a number"));
    return v.toDouble();
}

double JsonReader::real(const QString& key, double fallback) const { return optionalReal(key).value_or(fallback); }

double JsonReader::requiredReal(const QString& key) const {
    // Absence must fail here first: optionalReal gives none for it, and dereferencing that would
    // be undefined. A wrong type is left to optionalReal.
    if (!has(key)) fail(key, QStringLiteral("a number"));
    return *optionalReal(key);
}

std::optional<qint64> JsonReader::optionalTruncated(const QString& key) const {
    const auto v = optionalReal(key);
    if (!v) return std::nullopt;
    // The fraction is dropped before the range check, so 2.7 gives 2 and -2.7 gives -2.
    return checkedInteger(std::trunc(*v), *this, key);
}

qint64 JsonReader::truncated(const QString& key, qint64 fallback) const {
    return optionalTruncated(key).value_or(fallback);
}

std::optional<qint64> JsonReader::optionalRounded(const QString& key) const {
    const auto v = optionalReal(key);
    if (!v) return std::nullopt;
    // std::round moves halves away from zero: 2.5 gives 3 and -2.5 gives -3.
    return checkedInteger(std::round(*v), *this, key);
}

qint64 JsonReader::rounded(const QString& key, qint64 fallback) const { return optionalRounded(key).value_or(fallback); }

bool JsonReader::boolean(const QString& key, bool fallback) const {
    if (!has(key)) return fallback;
    const QJsonValue v = map_.value(key);
    if (!v.isBool()) fail(key, QStringLiteral("true or false"));
    return v.toBool();
}

QJsonObject JsonReader::objectOrEmpty(const QString& key) const {
    const QJsonValue v = map_.value(key);
    return v.isObject() ? v.toObject() : QJsonObject{};
}

QList<QJsonObject> JsonReader::objects(const QString& key, bool lenient) const {
    QList<QJsonObject> out;
    if (!has(key)) return out;
    const QJsonValue v = map_.value(key);
    if (!v.isArray()) {
        if (lenient) return out;
        fail(key, QStringLiteral("a list"));
    }
    for (const QJsonValue& e : v.toArray()) {
        // Elements that are not objects are skipped even without lenient, which concerns only the
        // member itself: [{"a":1}, 5] gives one object. Positions in the result may therefore
        // differ from those in the list.
        if (e.isObject()) out << e.toObject();
    }
    return out;
}

std::optional<QDateTime> JsonReader::lenientDateTime(const QString& key) const {
    const QJsonValue v = map_.value(key);
    if (!v.isString()) return std::nullopt;
    return json::parseIsoDateTime(v.toString());
}

QDateTime JsonReader::requiredDateTime(const QString& key) const {
    const QJsonValue v = map_.value(key);
    if (!v.isString()) fail(key, QStringLiteral("a date-time text"));
    const auto parsed = json::parseIsoDateTime(v.toString());
    // A text of the wrong form gets its own wording, apart from the wrong type above.
    if (!parsed) fail(key, QStringLiteral("an ISO 8601 date-time"));
    return *parsed;
}

}  // namespace kelvora::app
