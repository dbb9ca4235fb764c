#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

namespace kelvora::app {

// A tax of the branch's catalogue; `rate` is a percentage.
struct Tax {
    QString id;
    QString branchId;
    QString name;
    double rate = 0;
    bool isActive = true;

    // JsonReadError when "isActive" is present and not a bool.
    static Tax fromJson(const QJsonObject& map);
    QJsonObject toJson() const;
};

// One tax of a group; `tax` is set when the server embeds it (it is never written back).
struct TaxGroupMember {
    QString taxId;
    int sortOrder = 0;
    std::optional<Tax> tax;

    static TaxGroupMember fromJson(const QJsonObject& map);
    QJsonObject toJson() const;
};

struct TaxGroup {
    QString id;
    QString branchId;
    QString name;
    bool isActive = true;
    QList<TaxGroupMember> taxes;  // in the order received

    // JsonReadError when "isActive" is not a bool or "taxes" is not a list.
    static TaxGroup fromJson(const QJsonObject& map);
    QJsonObject toJson() const;
};

}  // namespace kelvora::app
