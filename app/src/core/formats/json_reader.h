#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <optional>

#include "core/errors/user_facing_error.h"

namespace kelvora::app {

// A server reply held a member of a type its reader cannot use (a list given as a map, a
// number given as text where only a number will do). The message names the record and the
// member; UI actions catch it like every other UserFacingError.
class JsonReadError : public UserFacingError {
  public:
    JsonReadError(QString record, QString field, const QString& expected);

    const QString& record() const noexcept { return record_; }
    const QString& field() const noexcept { return field_; }

  private:
    QString record_;
    QString field_;
};

// The tolerant readers shared by the app's records of server data. "Holds a value" means
// present and not null; key lists are tried from left to right and the first key that holds
// a value wins.
namespace json {

bool holds(const QJsonObject& map, const QString& key);

// The value of the first key that holds one; none when no key does.
std::optional<QJsonValue> first(const QJsonObject& map, const QStringList& keys);

// The standard text form of a value: a text as it is, a whole number without decimals
// (12 gives "12"), other numbers in their shortest exact form, true/false, compact JSON for
// lists and maps, "" for null or undefined.
QString textOf(const QJsonValue& value);

// The text form of the first key that holds a value; none when no key does.
std::optional<QString> text(const QJsonObject& map, const QStringList& keys);
QString textOr(const QJsonObject& map, const QStringList& keys, const QString& fallback = {});

// The first key whose text form, trimmed, is not empty; that trimmed text, else none.
std::optional<QString> nonBlankText(const QJsonObject& map, const QStringList& keys);

// A decimal real number from text, with leading and trailing white space allowed; none for
// anything else (blank, "null", "12abc", "nan", "inf").
std::optional<double> parseReal(const QString& text);
// A decimal integer from text (white space allowed around it); none for anything else.
std::optional<qint64> parseInteger(const QString& text);

// A number as it is; anything else through its text form; 0 when that does not parse.
double asDouble(const QJsonValue& value, double fallback = 0);

// The map under the key when it holds a map; none otherwise.
std::optional<QJsonObject> objectAt(const QJsonObject& map, const QString& key);

// The list under the key: empty when the key is absent or null, the list when it is one; any
// other kind of value is a JsonReadError naming the record and the key.
QJsonArray listAt(const QJsonObject& map, const QString& key, const QString& record);

// An ISO 8601 date-time text ("2024-05-01T10:00:00Z", "2024-05-01T10:00:00.123456+04:00",
// "2024-05-01T10:00:00" as local time, or a date alone), in local time; none when it does not
// parse.
std::optional<QDateTime> parseIsoDateTime(const QString& text);

// Local time as ISO 8601 text without a zone designator.
QString localIsoText(const QDateTime& time);

}  // namespace json
}  // namespace kelvora::app
