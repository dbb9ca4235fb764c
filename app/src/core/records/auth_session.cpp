/*
 * Reads the expiry out of a JSON web token: the second dot-separated part is decoded from
 * base64url, parsed as JSON and asked for a numeric "exp". A step that fails gives none instead of
 * an exception.
 */
#include "core/records/auth_session.h"

#include <QByteArray>
#include <QJsonObject>
#include <cmath>

#include "core/formats/json_value.h"

namespace kelvora::app {

std::optional<QDateTime> decodeJwtExpiry(const QString& token) {
    const QStringList parts = token.split(u'.');
    if (parts.size() < 2) return std::nullopt;
    // Tokens leave out the "=" padding, so it is put back up to a multiple of four: 6 characters
    // become 8.
    QByteArray payload = parts.at(1).toLatin1();
    while (payload.size() % 4 != 0) payload.append('=');
    const auto decoded = QByteArray::fromBase64Encoding(
        payload, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    const auto value = decodeJsonValue(*decoded);
    if (!value || !value->isObject()) return std::nullopt;
    const QJsonValue exp = value->toObject().value(QStringLiteral("exp"));
    if (!exp.isDouble()) return std::nullopt;
    const double seconds = exp.toDouble();
    // Beyond the range QDateTime can hold, or not a moment at all.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1.0e11) return std::nullopt;
    return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(seconds), Qt::UTC).toLocalTime();
}

}  // namespace kelvora::app
