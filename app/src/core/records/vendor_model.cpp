/*
 * Builds vendors from server JSON or from typed fields and writes them back as JSON. Reading goes
 * through the strict JsonReader, so a faulty member ends fromMap with an exception and no
 * half-filled vendor is returned.
 */
#include "core/records/vendor_model.h"

#include "core/formats/strict_json_reader.h"
#include "core/formats/ulid.h"

namespace kelvora::app {

Vendor Vendor::fromMap(const QJsonObject& map) {
    const JsonReader r(map, QStringLiteral("vendor"));
    Vendor v;
    v.id = r.requiredText(QStringLiteral("id"));
    v.name = r.requiredText(QStringLiteral("name"));
    v.phone = r.requiredText(QStringLiteral("phone"));
    v.contactPerson = r.text(QStringLiteral("contactPerson"));
    v.email = r.text(QStringLiteral("email"));
    v.address = r.text(QStringLiteral("address"));
    v.taxNumber = r.text(QStringLiteral("taxNumber"));
    v.notes = r.text(QStringLiteral("notes"));
    v.createdAt = r.requiredDateTime(QStringLiteral("createdAt"));
    v.isActive = r.boolean(QStringLiteral("isActive"), true);
    return v;
}

Vendor Vendor::create(QString name, QString contactPerson, QString phone, QString email, QString address, QString taxNumber,
                      QString notes) {
    // Filled by position, so this order must match the member declarations. Eight of the values
    // are strings, and the compiler would not notice two of them swapped.
    return {newUlid(),         std::move(name),  std::move(contactPerson), std::move(phone),
            std::move(email),  std::move(address), std::move(taxNumber), std::move(notes),
            QDateTime::currentDateTime(), true};
}

QJsonObject Vendor::toMap() const {
    // The time is converted to UTC first because the "Z" in the format is literal text: 14:30 at
    // UTC+2 is written as 12:30:00.000Z.
    return {{QStringLiteral("id"), id},
            {QStringLiteral("name"), name},
            {QStringLiteral("contactPerson"), contactPerson},
            {QStringLiteral("phone"), phone},
            {QStringLiteral("email"), email},
            {QStringLiteral("address"), address},
            {QStringLiteral("taxNumber"), taxNumber},
            {QStringLiteral("notes"), notes},
            {QStringLiteral("createdAt"), createdAt.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"))},
            {QStringLiteral("isActive"), isActive}};
}

}  // namespace kelvora::app
