#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "core/formats/json_reader.h"

namespace kelvora::app {

// The strict reader of one JSON object for records whose members must have one JSON type.
// "Absent" means missing or null; a member of another type is a JsonReadError naming the
// record and the member, so a malformed reply never turns into a silent zero.
class JsonReader {
  public:
    JsonReader(QJsonObject map, QString record) : map_(std::move(map)), record_(std::move(record)) {}

    const QJsonObject& map() const { return map_; }
    const QString& record() const { return record_; }
    bool has(const QString& key) const { return json::holds(map_, key); }

    // The text form of any value; "" (or the fallback) when absent.
    QString textForm(const QString& key, const QString& fallback = {}) const;
    // Must be a JSON text when present.
    QString text(const QString& key, const QString& fallback = {}) const;
    std::optional<QString> optionalText(const QString& key) const;
    // Must be a JSON text; absence fails too.
    QString requiredText(const QString& key) const;

    // Must be a number: cut toward zero; absent gives the fallback.
    qint64 truncated(const QString& key, qint64 fallback = 0) const;
    std::optional<qint64> optionalTruncated(const QString& key) const;
    // Must be a number: rounded to the nearest integer, halves away from zero.
    qint64 rounded(const QString& key, qint64 fallback = 0) const;
    std::optional<qint64> optionalRounded(const QString& key) const;
    double real(const QString& key, double fallback = 0) const;
    std::optional<double> optionalReal(const QString& key) const;
    double requiredReal(const QString& key) const;

    // Must be a JSON boolean when present.
    bool boolean(const QString& key, bool fallback) const;
    // True only for the JSON value true; anything else is false.
    bool isTrue(const QString& key) const { return map_.value(key) == QJsonValue(true); }

    // The object under the key when it is one; an empty object otherwise.
    QJsonObject objectOrEmpty(const QString& key) const;
    // The object elements of a list; absent gives empty. A non-list fails unless
    // `lenient`, when it reads as empty.
    QList<QJsonObject> objects(const QString& key, bool lenient = false) const;

    // ISO 8601 text, local time; none when absent or unparsable.
    std::optional<QDateTime> lenientDateTime(const QString& key) const;
    // ISO 8601 text that must parse.
    QDateTime requiredDateTime(const QString& key) const;

    [[noreturn]] void fail(const QString& key, const QString& expected) const;

  private:
    QJsonObject map_;
    QString record_;
};

// Halves away from zero, with a range check before the conversion.
qint64 roundHalfAway(double value);

}  // namespace kelvora::app
