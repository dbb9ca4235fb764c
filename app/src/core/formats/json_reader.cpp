/*
 * Turns loosely typed JSON members into texts, numbers, lists and local date-times. Lookups over a
 * key list go through holds, so a null member counts as missing and the next key gets its turn;
 * the value found is then put into words by textOf, which alone fixes the text form that the
 * number and text readers build on. Unusable input gives none or the caller's fallback, except in
 * listAt, which throws JsonReadError. Nothing is kept between calls but the compiled patterns.
 */
#include "core/formats/json_reader.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QTimeZone>
#include <cmath>
#include <limits>

namespace kelvora::app {

// The base class is initialised before the members, so the message is built from record and field
// while they still hold their text; only afterwards are they moved into the members.
JsonReadError::JsonReadError(QString record, QString field, const QString& expected)
    : UserFacingError(QStringLiteral("The server sent an unreadable %1: \"%2\" must be %3.")
                          .arg(record, field, expected)),
      record_(std::move(record)),
      field_(std::move(field)) {}

namespace json {

bool holds(const QJsonObject& map, const QString& key) {
    // An empty text, 0 and false all count as held; only a missing or null member does not.
    const auto it = map.constFind(key);
    return it != map.constEnd() && !it->isNull() && !it->isUndefined();
}

std::optional<QJsonValue> first(const QJsonObject& map, const QStringList& keys) {
    for (const QString& key : keys) {
        if (holds(map, key)) return map.value(key);
    }
    return std::nullopt;
}

QString textOf(const QJsonValue& value) {
    switch (value.type()) {
        case QJsonValue::String:
            return value.toString();
        case QJsonValue::Bool:
            return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        case QJsonValue::Double: {
            const double d = value.toDouble();
            // Below 9.0e15 a double still represents each whole number exactly (the limit is 2^53,
            // about 9.007e15), and the cast to qint64 cannot overflow. So 12.0 gives "12", while
            // 12.5 and 1e20 go on to the general form below.
            if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.0e15)
                return QString::number(static_cast<qint64>(d));
            return QString::number(d, 'g', QLocale::FloatingPointShortest);
        }
        case QJsonValue::Array:
            return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
        case QJsonValue::Object:
            return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
        case QJsonValue::Null:
        case QJsonValue::Undefined:
            break;
    }
    return {};
}

std::optional<QString> text(const QJsonObject& map, const QStringList& keys) {
    if (auto v = first(map, keys)) return textOf(*v);
    return std::nullopt;
}

QString textOr(const QJsonObject& map, const QStringList& keys, const QString& fallback) {
    return text(map, keys).value_or(fallback);
}

std::optional<QString> nonBlankText(const QJsonObject& map, const QStringList& keys) {
    for (const QString& key : keys) {
        if (!holds(map, key)) continue;
        // Unlike text(), a key that holds only white space is passed over: with {"a": "  ", "b":
        // "x"} and the keys a, b this gives "x", where text() would give the two spaces.
        const QString t = textOf(map.value(key)).trimmed();
        if (!t.isEmpty()) return t;
    }
    return std::nullopt;
}

std::optional<double> parseReal(const QString& text) {
    static const QRegularExpression kReal(
        QStringLiteral("^[+-]?(\\d+(\\.\\d*)?|\\.\\d+)([eE][+-]?\\d+)?$"));
    const QString t = text.trimmed();
    if (!kReal.match(t).hasMatch()) return std::nullopt;
    bool ok = false;
    const double d = t.toDouble(&ok);
    // A text can fit the pattern and still be out of range, such as "1e999"; it gives none rather
    // than infinity.
    if (!ok || !std::isfinite(d)) return std::nullopt;
    return d;
}

std::optional<qint64> parseInteger(const QString& text) {
    static const QRegularExpression kInteger(QStringLiteral("^[+-]?\\d+$"));
    const QString t = text.trimmed();
    if (!kInteger.match(t).hasMatch()) return std::nullopt;
    bool ok = false;
    const qint64 n = t.toLongLong(&ok);
    // Digits alone do not make the number fit: "9223372036854775808" is one above the largest
    // qint64 and gives none.
    if (!ok) return std::nullopt;
    return n;
}

double asDouble(const QJsonValue& value, double fallback) {
    if (value.isNull() || value.isUndefined()) return fallback;
    if (value.isDouble()) return value.toDouble();
    // A text member "12.5" reads as 12.5; true becomes the text "true", which is no number, and
    // gives the fallback.
    return parseReal(textOf(value)).value_or(fallback);
}

std::optional<QJsonObject> objectAt(const QJsonObject& map, const QString& key) {
    const QJsonValue v = map.value(key);
    if (v.isObject()) return v.toObject();
    return std::nullopt;
}

QJsonArray listAt(const QJsonObject& map, const QString& key, const QString& record) {
    const QJsonValue v = map.value(key);
    // A missing key comes back from value() as undefined, so this one test covers both absence and
    // null.
    if (v.isNull() || v.isUndefined()) return {};
    if (v.isArray()) return v.toArray();
    throw JsonReadError(record, key, QStringLiteral("a list"));
}

std::optional<QDateTime> parseIsoDateTime(const QString& input) {
    // Groups 1 to 3 are the date, 4 to 7 the time with optional seconds and fraction, 8 the zone.
    // The zone sits inside the optional time part, so a date alone cannot carry one.
    static const QRegularExpression kIso(QStringLiteral(
        "^(\\d{4})-(\\d{2})-(\\d{2})"
        "(?:[Tt ](\\d{2}):(\\d{2})(?::(\\d{2})(?:[.,](\\d{1,9}))?)?"
        "\\s*([Zz]|[+-]\\d{2}(?::?\\d{2})?)?)?$"));
    const auto m = kIso.match(input.trimmed());
    if (!m.hasMatch()) return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    // The pattern checks only the number of digits; a day such as 2024-02-30 is turned away here.
    if (!date.isValid()) return std::nullopt;
    QTime time(0, 0);
    if (m.hasCaptured(4) && !m.captured(4).isEmpty()) {
        const QString fraction = m.captured(7);
        // The fraction is cut or padded to three digits before it is read: "123456" gives 123 ms
        // and "5" becomes "500", so 500 ms. Without the padding ".5" would count as 5 ms.
        const int ms = fraction.isEmpty() ? 0 : fraction.left(3).leftJustified(3, u'0').toInt();
        time = QTime(m.captured(4).toInt(), m.captured(5).toInt(),
                     m.captured(6).isEmpty() ? 0 : m.captured(6).toInt(), ms);
        if (!time.isValid()) return std::nullopt;
    }
    const QString zone = m.captured(8);
    QDateTime result;
    if (zone.isEmpty()) {
        result = QDateTime(date, time, Qt::LocalTime);
    } else if (zone.compare(QStringLiteral("z"), Qt::CaseInsensitive) == 0) {
        result = QDateTime(date, time, Qt::UTC);
    } else {
        QString digits = zone.mid(1);
        // With the sign and colon gone, "+04:00" and "+0400" both read as "0400", and "+04" as
        // "04" with no minutes.
        digits.remove(u':');
        const int hours = digits.left(2).toInt();
        const int minutes = digits.size() > 2 ? digits.mid(2, 2).toInt() : 0;
        if (hours > 23 || minutes > 59) return std::nullopt;
        // The sign applies to hours and minutes together: "-03:30" gives -(10800 + 1800) = -12600
        // seconds.
        const int offset = (hours * 3600 + minutes * 60) * (zone.startsWith(u'-') ? -1 : 1);
        result = QDateTime(date, time, Qt::OffsetFromUTC, offset);
    }
    if (!result.isValid()) return std::nullopt;
    // The instant stays the same and only its presentation changes: 10:00Z reads as 14:00 on a
    // machine four hours ahead of UTC.
    return result.toLocalTime();
}

QString localIsoText(const QDateTime& time) {
    // Since no offset is written, parseIsoDateTime takes this text as local time of the machine
    // that reads it, which need not be the zone it was written in.
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

}  // namespace json
}  // namespace kelvora::app
