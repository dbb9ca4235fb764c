#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <optional>

namespace kelvora::app {

enum class CustomerType { Individual, Business };
enum class CustomerStatus { Active, Inactive, Blacklisted };

QString customerTypeName(CustomerType type);
QString customerStatusName(CustomerStatus status);

struct POSCustomer {
    std::optional<QString> id;
    QString customerId;
    std::optional<qint64> licenseId;
    QString fullName;
    QString phone;
    QString email;
    QString billingAddress;
    QString taxNumber;
    CustomerType customerType = CustomerType::Individual;
    CustomerStatus status = CustomerStatus::Active;
    qint64 usageCount = 0;
    double creditBalance = 0;  // minor units as the server sends "balance"
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> updatedAt;

    // A member of another JSON type than its field's is a JsonReadError.
    static POSCustomer fromJson(const QJsonObject& map, std::optional<qint64> licenseFallback = std::nullopt);
    QJsonObject toJson() const;
};

}  // namespace kelvora::app
