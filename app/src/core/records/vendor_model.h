#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

namespace kelvora::app {

// A supplier of stock. `isActive` false is a vendor deleted in the back office.
struct Vendor {
    QString id, name, contactPerson, phone, email, address, taxNumber, notes;
    QDateTime createdAt;
    bool isActive = true;

    // "id", "name", "phone" and "createdAt" (ISO 8601) are required texts; the other texts
    // read "" when absent; "isActive" must be a boolean (true when absent). Anything else is a
    // JsonReadError naming the member.
    static Vendor fromMap(const QJsonObject& map);
    // A new vendor: a fresh ULID, created now, active.
    static Vendor create(QString name, QString contactPerson, QString phone, QString email, QString address,
                         QString taxNumber, QString notes);
    // The body of a vendor create or update.
    QJsonObject toMap() const;
};

}  // namespace kelvora::app
