#include "core/formats/json_value.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace kelvora::app {

QByteArray encodeJsonValue(const QJsonValue& value) {
    const QJsonValue v = value.isUndefined() ? QJsonValue(QJsonValue::Null) : value;
    QByteArray text = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
    // "[<value>]" -> "<value>"
    return text.mid(1, text.size() - 2);
}

std::optional<QJsonValue> decodeJsonValue(QByteArrayView text, QString* error) {
    if (text.trimmed().isEmpty()) {
        if (error) *error = QStringLiteral("empty text is not JSON");
        return std::nullopt;
    }
    // An object or a list (every reply of the server) is read where it lies: a list of tens of
    // thousands of orders is not copied first. Anything else, and a text that does not read,
    // goes the wrapped way below, which also words the error.
    const QByteArrayView start = text.trimmed();
    if (start.front() == '{' || start.front() == '[') {
        QJsonParseError parseError{};
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromRawData(text.data(), text.size()), &parseError);
        if (parseError.error == QJsonParseError::NoError) {
            if (doc.isObject()) return QJsonValue(doc.object());
            if (doc.isArray()) return QJsonValue(doc.array());
        }
    }
    // Wrapping in brackets lets QJsonDocument read scalars too; the wrapped
    // array must then hold exactly one element.
    QByteArray wrapped;
    wrapped.reserve(text.size() + 2);
    wrapped.append('[').append(text.data(), text.size()).append(']');
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(wrapped, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isArray()) {
        if (error) {
            *error = QStringLiteral("%1 at offset %2")
                         .arg(parseError.errorString())
                         .arg(qMax(0, parseError.offset - 1));
        }
        return std::nullopt;
    }
    const QJsonArray array = doc.array();
    if (array.size() != 1) {
        if (error) *error = QStringLiteral("text holds %1 JSON values, not one").arg(array.size());
        return std::nullopt;
    }
    return array.first();
}

}  // namespace kelvora::app
