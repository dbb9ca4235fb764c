/*
 * Builds a JSON value as a tree and writes it with object members in insertion order. kind_
 * decides which of the three stores (scalar, members, elements) the two output methods read, and
 * both walk the tree by calling themselves on each child. Members live in a plain list, so lookups
 * by key are linear and suit small objects.
 */
#include "core/formats/ordered_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace kelvora::app {
namespace {

// A scalar's JSON text, written by Qt (escapes and number forms as every other body).
QByteArray scalarText(const QJsonValue& v) {
    // QJsonDocument takes no bare scalar, so the value is wrapped in a one-element array and the
    // two brackets are cut off again: [12] gives 12.
    QByteArray text = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
    return text.mid(1, text.size() - 2);
}

}  // namespace

OrderedJson& OrderedJson::insert(const QString& key, OrderedJson value) {
    for (auto& m : members_) {
        if (m.first == key) {
            // Replacing in place keeps the member's position and the keys unique; after a, b, a
            // second insert of a still writes a first.
            m.second = std::move(value);
            return *this;
        }
    }
    members_.append({key, std::move(value)});
    return *this;
}

void OrderedJson::remove(const QString& key) {
    // A key removed and then inserted again goes to the end, not back to its old place.
    members_.removeIf([&](const std::pair<QString, OrderedJson>& m) { return m.first == key; });
}

bool OrderedJson::contains(const QString& key) const {
    for (const auto& m : members_) {
        if (m.first == key) return true;
    }
    return false;
}

QStringList OrderedJson::keys() const {
    QStringList out;
    for (const auto& m : members_) out << m.first;
    return out;
}

OrderedJson& OrderedJson::append(OrderedJson value) {
    elements_.append(std::move(value));
    return *this;
}

QByteArray OrderedJson::toJson() const {
    switch (kind_) {
        case Kind::Scalar: return scalarText(scalar_);
        case Kind::Array: {
            QByteArray out = "[";
            for (qsizetype i = 0; i < elements_.size(); ++i) {
                if (i) out += ',';
                out += elements_[i].toJson();
            }
            return out + ']';
        }
        case Kind::Object: {
            QByteArray out = "{";
            for (qsizetype i = 0; i < members_.size(); ++i) {
                if (i) out += ',';
                // The key goes through scalarText too, so that quotes and control characters in it
                // are escaped.
                out += scalarText(members_[i].first) + ':' + members_[i].second.toJson();
            }
            return out + '}';
        }
    }
    return {};
}

QJsonValue OrderedJson::toJsonValue() const {
    switch (kind_) {
        case Kind::Scalar: return scalar_;
        case Kind::Array: {
            QJsonArray a;
            for (const OrderedJson& e : elements_) a.append(e.toJsonValue());
            return a;
        }
        case Kind::Object: {
            QJsonObject o;
            for (const auto& m : members_) o.insert(m.first, m.second.toJsonValue());
            return o;
        }
    }
    return {};
}

}  // namespace kelvora::app
