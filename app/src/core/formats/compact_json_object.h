#pragma once
// A JSON object held in one small block of bytes instead of a QJsonObject's tree: a store's
// catalogue carries a few such maps per product (metadata, stock rows, add-ons), and as
// QJsonObjects they cost more than all the rest of the product together.

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace kelvora::app {

class CompactJsonObject {
  public:
    CompactJsonObject() = default;
    // Implicit, so that a QJsonObject may be given wherever one of these is kept.
    CompactJsonObject(const QJsonObject& object);  // NOLINT(google-explicit-constructor)

    // The object in full, decoded anew on each call.
    QJsonObject toObject() const;
    operator QJsonObject() const { return toObject(); }  // NOLINT(google-explicit-constructor)

    // The member's value; undefined when there is none (as QJsonObject::value).
    QJsonValue value(QStringView key) const;
    QJsonValue value(QLatin1StringView key) const;
    QJsonValue value(const QString& key) const { return value(QStringView(key)); }
    QJsonValue operator[](QStringView key) const { return value(key); }
    bool contains(QStringView key) const;
    bool contains(QLatin1StringView key) const;
    bool contains(const QString& key) const { return contains(QStringView(key)); }
    // The member is present and not null.
    bool holds(QStringView key) const;
    QStringList keys() const;
    qsizetype size() const;
    qsizetype count() const { return size(); }
    bool isEmpty() const { return bytes_.isEmpty(); }

    // A change decodes the object, changes it and stores it again.
    void insert(const QString& key, const QJsonValue& value);
    void remove(const QString& key);

    friend bool operator==(const CompactJsonObject& a, const CompactJsonObject& b) { return a.bytes_ == b.bytes_; }
    friend bool operator!=(const CompactJsonObject& a, const CompactJsonObject& b) { return !(a == b); }

  private:
    QByteArray bytes_;  // the members in key order, empty for an empty object
};

}  // namespace kelvora::app
