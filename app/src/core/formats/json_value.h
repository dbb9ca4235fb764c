#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonValue>
#include <QString>
#include <optional>

namespace kelvora::app {

// Compact JSON text of any JSON value, scalars included (QJsonDocument alone
// only takes objects and arrays). An undefined value gives "null".
QByteArray encodeJsonValue(const QJsonValue& value);

// The one JSON value of the text (leading and trailing white space allowed);
// none when the text is empty, malformed or holds more than one value. The
// reason goes to *error when given.
std::optional<QJsonValue> decodeJsonValue(QByteArrayView text, QString* error = nullptr);

}  // namespace kelvora::app
