/*
 * Converts a customer between JSON and POSCustomer. Reading accepts several spellings of a member,
 * such as "fullName", "full_name" and "name", and goes through the small helpers below, which
 * separate an absent member (a default or none) from one of the wrong type (a JsonReadError).
 * Writing uses the camelCase spellings, which fromJson also reads. The two name functions supply
 * the enum texts for writing, so their words must stay equal to those fromJson compares with.
 */
#include "core/records/customer_model.h"

#include <cmath>

#include "core/formats/json_reader.h"

namespace kelvora::app {
namespace {

std::optional<QJsonValue> firstOf(const QJsonObject& m, const QStringList& keys) { return json::first(m, keys); }

// Gives an empty text when none of the keys is found, and throws when the value found is not a
// text. The error names the first key of the list, whichever spelling held the value, so put the
// main spelling first.
QString textOf(const QJsonObject& m, const QStringList& keys) {
    const auto v = firstOf(m, keys);
    if (!v) return {};
    if (!v->isString()) throw JsonReadError(QStringLiteral("customer"), keys.first(), QStringLiteral("a text"));
    return v->toString();
}

// Only a value that is not a text throws here. What a text yields is left to parseIsoDateTime, and
// its result is passed on as it is.
std::optional<QDateTime> dateOf(const QJsonObject& m, const QStringList& keys) {
    const auto v = firstOf(m, keys);
    if (!v) return std::nullopt;
    if (!v->isString()) throw JsonReadError(QStringLiteral("customer"), keys.first(), QStringLiteral("a date-time text"));
    return json::parseIsoDateTime(v->toString());
}

// A missing time is written as an explicit null, so the key is present in the output either way.
QJsonValue orNull(const std::optional<QDateTime>& t) {
    return t ? QJsonValue(t->toString(Qt::ISODateWithMs)) : QJsonValue(QJsonValue::Null);
}

}  // namespace

QString customerTypeName(CustomerType type) {
    return type == CustomerType::Business ? QStringLiteral("business") : QStringLiteral("individual");
}

QString customerStatusName(CustomerStatus status) {
    switch (status) {
        case CustomerStatus::Inactive: return QStringLiteral("inactive");
        case CustomerStatus::Blacklisted: return QStringLiteral("blacklisted");
        // Active shares the default branch, so a new enum value without its own case would be
        // written as "active".
        default: return QStringLiteral("active");
    }
}

POSCustomer POSCustomer::fromJson(const QJsonObject& map, std::optional<qint64> licenseFallback) {
    POSCustomer c;
    // id stays none unless the map holds one, while a missing customerId becomes an empty text.
    if (json::holds(map, QStringLiteral("id"))) c.id = textOf(map, {QStringLiteral("id")});
    c.customerId = textOf(map, {QStringLiteral("customerId"), QStringLiteral("customer_id")});
    if (const auto v = firstOf(map, {QStringLiteral("licenseId"), QStringLiteral("license_id")})) {
        if (!v->isDouble()) throw JsonReadError(QStringLiteral("customer"), QStringLiteral("licenseId"), QStringLiteral("a number"));
        c.licenseId = static_cast<qint64>(v->toDouble());
    } else {
        // The caller's licence number counts only when neither spelling is found; a number in the
        // map wins over it.
        c.licenseId = licenseFallback;
    }
    c.fullName = textOf(map, {QStringLiteral("fullName"), QStringLiteral("full_name"), QStringLiteral("name")});
    c.phone = textOf(map, {QStringLiteral("phone")});
    c.email = textOf(map, {QStringLiteral("email")});
    c.billingAddress = textOf(map, {QStringLiteral("billingAddress"), QStringLiteral("billing_address"), QStringLiteral("address")});
    c.taxNumber = textOf(map, {QStringLiteral("taxNumber"), QStringLiteral("tax_number")});
    const QString type = textOf(map, {QStringLiteral("customerType"), QStringLiteral("customer_type")});
    // The comparison is exact and unknown words do not throw: "Business" with a capital gives
    // Individual, and below an unknown status gives Active. Writing such a record back replaces
    // the unknown word with the default one.
    c.customerType = type == QStringLiteral("business") ? CustomerType::Business : CustomerType::Individual;
    const QString status = textOf(map, {QStringLiteral("status")});
    c.status = status == QStringLiteral("inactive")      ? CustomerStatus::Inactive
               : status == QStringLiteral("blacklisted") ? CustomerStatus::Blacklisted
                                                         : CustomerStatus::Active;
    if (const auto v = firstOf(map, {QStringLiteral("usageCount"), QStringLiteral("usage_count")})) {
        if (!v->isDouble()) throw JsonReadError(QStringLiteral("customer"), QStringLiteral("usageCount"), QStringLiteral("a number"));
        // A fractional count is cut toward zero, so 3.9 becomes 3.
        c.usageCount = static_cast<qint64>(std::trunc(v->toDouble()));
    }
    // The order of the keys is the order of preference: "balance" comes before the "creditBalance"
    // that toJson writes.
    if (const auto v = firstOf(map, {QStringLiteral("balance"), QStringLiteral("creditBalance"), QStringLiteral("credit_balance")})) {
        if (!v->isDouble()) throw JsonReadError(QStringLiteral("customer"), QStringLiteral("balance"), QStringLiteral("a number"));
        c.creditBalance = v->toDouble();
    }
    c.createdAt = dateOf(map, {QStringLiteral("createdAt"), QStringLiteral("created_at")});
    c.updatedAt = dateOf(map, {QStringLiteral("updatedAt"), QStringLiteral("updated_at")});
    return c;
}

// Name and address go out under two keys each, with the same value, so a reader of either spelling
// finds them. A change to one of these fields has to reach both entries.
QJsonObject POSCustomer::toJson() const {
    return {{QStringLiteral("id"), id ? QJsonValue(*id) : QJsonValue(QJsonValue::Null)},
            {QStringLiteral("customerId"), customerId},
            {QStringLiteral("licenseId"), licenseId ? QJsonValue(*licenseId) : QJsonValue(QJsonValue::Null)},
            {QStringLiteral("fullName"), fullName},
            {QStringLiteral("name"), fullName},
            {QStringLiteral("phone"), phone},
            {QStringLiteral("email"), email},
            {QStringLiteral("billingAddress"), billingAddress},
            {QStringLiteral("address"), billingAddress},
            {QStringLiteral("taxNumber"), taxNumber},
            {QStringLiteral("customerType"), customerTypeName(customerType)},
            {QStringLiteral("status"), customerStatusName(status)},
            {QStringLiteral("usageCount"), usageCount},
            {QStringLiteral("creditBalance"), creditBalance},
            {QStringLiteral("createdAt"), orNull(createdAt)},
            {QStringLiteral("updatedAt"), orNull(updatedAt)}};
}

}  // namespace kelvora::app
