/*
 * Reads taxes and tax groups from JSON and writes them back. A group reads its members, and a
 * member may in turn read a whole embedded tax. Several keys are accepted in camel case or snake
 * case, but writing uses camel case only. Flags are strict, while rates and sort orders fall back
 * to 0 when they cannot be read.
 */
#include "core/records/tax_records.h"

#include <QJsonArray>
#include <limits>

#include "core/formats/json_reader.h"

namespace kelvora::app {
namespace {

bool readActive(const QJsonObject& map, const QString& record) {
    // The camel-case key is tried first and settles the matter: if it holds something other than a
    // bool, this throws without looking at the snake-case key.
    for (const QString& key : {QStringLiteral("isActive"), QStringLiteral("is_active")}) {
        if (!json::holds(map, key)) continue;
        const QJsonValue v = map.value(key);
        if (!v.isBool()) throw JsonReadError(record, key, QStringLiteral("true or false"));
        return v.toBool();
    }
    return true;
}

double readRate(const QJsonObject& map) {
    if (!json::holds(map, QStringLiteral("rate"))) return 0;
    const QJsonValue v = map.value(QStringLiteral("rate"));
    if (v.isDouble()) return v.toDouble();
    // A rate sent as text is accepted, so "7.5" reads as 7.5; text that does not parse gives 0
    // instead of an error.
    return json::parseReal(json::textOf(v)).value_or(0);
}

}  // namespace

Tax Tax::fromJson(const QJsonObject& map) {
    Tax t;
    t.id = json::textOr(map, {QStringLiteral("id")});
    t.branchId = json::textOr(map, {QStringLiteral("branchId"), QStringLiteral("branch_id")});
    t.name = json::textOr(map, {QStringLiteral("name")});
    t.rate = readRate(map);
    t.isActive = readActive(map, QStringLiteral("tax"));
    return t;
}

QJsonObject Tax::toJson() const {
    return {{QStringLiteral("id"), id},
            {QStringLiteral("branchId"), branchId},
            {QStringLiteral("name"), name},
            {QStringLiteral("rate"), rate},
            {QStringLiteral("isActive"), isActive}};
}

TaxGroupMember TaxGroupMember::fromJson(const QJsonObject& map) {
    TaxGroupMember m;
    m.taxId = json::textOr(map, {QStringLiteral("taxId"), QStringLiteral("tax_id")});
    if (auto text = json::text(map, {QStringLiteral("sortOrder"), QStringLiteral("sort_order")})) {
        const auto n = json::parseInteger(*text);
        // Checked before narrowing to int. A value such as 3000000000 is above the int limit of
        // 2147483647, so the member keeps its default order 0.
        if (n && *n >= std::numeric_limits<int>::min() && *n <= std::numeric_limits<int>::max())
            m.sortOrder = static_cast<int>(*n);
    }
    if (auto tax = json::objectAt(map, QStringLiteral("tax"))) m.tax = Tax::fromJson(*tax);
    return m;
}

QJsonObject TaxGroupMember::toJson() const {
    return {{QStringLiteral("taxId"), taxId}, {QStringLiteral("sortOrder"), sortOrder}};
}

TaxGroup TaxGroup::fromJson(const QJsonObject& map) {
    TaxGroup g;
    g.id = json::textOr(map, {QStringLiteral("id")});
    g.branchId = json::textOr(map, {QStringLiteral("branchId"), QStringLiteral("branch_id")});
    g.name = json::textOr(map, {QStringLiteral("name")});
    g.isActive = readActive(map, QStringLiteral("tax group"));
    for (const QJsonValue& entry : json::listAt(map, QStringLiteral("taxes"), QStringLiteral("tax group"))) {
        // Entries that are not objects are skipped without an error, and the rest keep their
        // order.
        if (entry.isObject()) g.taxes << TaxGroupMember::fromJson(entry.toObject());
    }
    return g;
}

QJsonObject TaxGroup::toJson() const {
    QJsonArray members;
    for (const TaxGroupMember& m : taxes) members.append(m.toJson());
    return {{QStringLiteral("id"), id},
            {QStringLiteral("branchId"), branchId},
            {QStringLiteral("name"), name},
            {QStringLiteral("isActive"), isActive},
            {QStringLiteral("taxes"), members}};
}

}  // namespace kelvora::app
