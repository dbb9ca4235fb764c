#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <utility>

namespace kelvora::app {

// A JSON value whose object members keep the order they were inserted in (QJsonObject sorts
// its keys). For request bodies whose key order is part of their agreed form.
class OrderedJson {
  public:
    OrderedJson() : kind_(Kind::Object) {}  // an empty object
    OrderedJson(QJsonValue scalar) : kind_(Kind::Scalar), scalar_(std::move(scalar)) {}  // NOLINT: implicit on purpose
    static OrderedJson object() { return OrderedJson(); }
    static OrderedJson array() {
        OrderedJson a;
        a.kind_ = Kind::Array;
        return a;
    }

    // Objects: sets the member in place when the key is present, else appends it.
    OrderedJson& insert(const QString& key, OrderedJson value);
    void remove(const QString& key);
    bool contains(const QString& key) const;
    QStringList keys() const;
    // Arrays.
    OrderedJson& append(OrderedJson value);
    qsizetype size() const { return kind_ == Kind::Array ? elements_.size() : members_.size(); }

    // Compact JSON text, members in their order.
    QByteArray toJson() const;
    // The same value as Qt JSON (object keys then sorted).
    QJsonValue toJsonValue() const;

  private:
    enum class Kind { Scalar, Object, Array };
    Kind kind_;
    QJsonValue scalar_;
    QList<std::pair<QString, OrderedJson>> members_;
    QList<OrderedJson> elements_;
};

}  // namespace kelvora::app
