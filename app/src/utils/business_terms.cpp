/*
 * Reads shop settings from the configuration box and derives from them the wording, opening hours
 * and business day the app uses. Values pass through one text conversion first, so a setting
 * stored as a string, number or boolean is handled alike. Missing shop types and unusable times
 * fall back to defaults, so callers get a usable answer without checking. The order helpers at the
 * end work on plain values and read no settings.
 */
#include "utils/business_terms.h"

#include <QRegularExpression>
#include <QTime>

#include "core/storage/box.h"

namespace kelvora::app {

namespace {

// A configuration value as text: strings as they are, numbers and booleans in their JSON form.
std::optional<QString> configText(const Box& configs, const char* key) {
    // A missing key, null, array or object ends as nullopt, which leaves the default to the
    // caller.
    const QJsonValue v = configs.value(QLatin1String(key));
    if (v.isString()) return v.toString();
    if (v.isBool()) return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    // 17 significant digits bring a double back exactly, and whole numbers stay short: 900 gives
    // "900".
    if (v.isDouble()) return QString::number(v.toDouble(), 'g', 17);
    return std::nullopt;
}

// "H:MM" or "HH:MM" on a 24-hour clock (blanks around it allowed).
std::optional<QTime> parseHoursMinutes(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^\\s*(\\d{1,2}):(\\d{2})\\s*$"));
    const auto match = pattern.match(text);
    if (!match.hasMatch()) return std::nullopt;
    const int hour = match.captured(1).toInt();
    const int minute = match.captured(2).toInt();
    // The pattern lets through up to 99 for both parts, so "24:00" and "12:75" are turned away
    // here; "9:5" already fails the pattern.
    if (hour > 23 || minute > 59) return std::nullopt;
    return QTime(hour, minute);
}

QTime timeOrDefault(const QString& text, const char* fallback) {
    // The fallback is parsed and dereferenced on every call, even when the text is good, so it
    // must itself be a valid time.
    return parseHoursMinutes(text).value_or(*parseHoursMinutes(QLatin1String(fallback)));
}

QString storeTime(const Box& configs, const char* key, const char* fallback) {
    const auto text = configText(configs, key);
    if (!text || !parseHoursMinutes(*text)) return QLatin1String(fallback);
    // Keeps the setting's own spelling apart from outer blanks: " 9:30 " gives "9:30", not
    // "09:30", so these texts do not sort or compare as times.
    return text->trimmed();
}

}  // namespace

QString enumText(OrderType type) {
    switch (type) {
        case OrderType::DineIn: return QStringLiteral("OrderType.dineIn");
        case OrderType::Takeaway: return QStringLiteral("OrderType.takeaway");
        case OrderType::Delivery: return QStringLiteral("OrderType.delivery");
    }
    return {};
}

QString BusinessTerms::shopType(const Box& configs) {
    // The default stands in for a missing value; an empty string that was stored is returned as it
    // is.
    return configText(configs, kShopTypeKey).value_or(QLatin1String(kDefaultShopType));
}

bool BusinessTerms::isEateryType(const QString& shopType) {
    return shopType == QLatin1String("cafe") || shopType == QLatin1String("restaurant");
}

QString BusinessTerms::tableFor(const QString& shopType) {
    return isEateryType(shopType) ? QStringLiteral("Table") : QStringLiteral("Area");
}

QString BusinessTerms::pickupFor(const QString& shopType) {
    return isEateryType(shopType) ? QStringLiteral("Takeaway") : QStringLiteral("Pickup");
}

QString BusinessTerms::inShopFor(const QString& shopType) {
    return isEateryType(shopType) ? QStringLiteral("Dine In") : QStringLiteral("In-Shop");
}

QString BusinessTerms::orderTypeLabel(OrderType type, const QString& shopType) {
    switch (type) {
        case OrderType::DineIn: return inShopFor(shopType);
        case OrderType::Takeaway: return pickupFor(shopType);
        case OrderType::Delivery: return QStringLiteral("Delivery");
    }
    return {};
}

bool isEatery(const Box& configs) { return BusinessTerms::isEateryType(BusinessTerms::shopType(configs)); }

bool isRetail(const Box& configs) {
    const QString kind = BusinessTerms::shopType(configs);
    // Exact, case-sensitive matches. A type outside both this list and the eatery one is neither
    // retail nor eatery.
    return kind == QStringLiteral("retail") || kind == QStringLiteral("grocery") || kind == QStringLiteral("supermarket");
}

QString StoreHours::openingTime(const Box& configs) { return storeTime(configs, kOpeningKey, kDefaultOpening); }

QString StoreHours::closingTime(const Box& configs) { return storeTime(configs, kClosingKey, kDefaultClosing); }

QDateTime StoreHours::workingTime(const QDateTime& moment, const QString& opening, const QString& closing) {
    const QTime open = timeOrDefault(opening, kDefaultOpening);
    const QTime close = timeOrDefault(closing, kDefaultClosing);
    // The date must be taken after the conversion, as a UTC moment near midnight can fall on
    // another local day.
    const QDateTime local = moment.toLocalTime();
    QDate date = local.date();
    const QTime at = local.time();
    const bool beforeClosing = at.hour() < close.hour() || (at.hour() == close.hour() && at.minute() < close.minute());
    // Open 18:00, close 02:30: 01:45 and 02:29 count for the day before, 02:30 for its own day.
    // With 09:00 to 21:00 the first test fails and the date stays.
    if (close.hour() < open.hour() && beforeClosing) date = date.addDays(-1);
    return QDateTime(date, QTime(0, 0));
}

QDateTime StoreHours::workingTime(const Box& configs, const QDateTime& moment) {
    return workingTime(moment, openingTime(configs), closingTime(configs));
}

bool PriceDiscountConfigs::allowManualPriceChange(const Box& configs) {
    // A stored boolean true counts too, since it is turned into "true"; the number 1 and "True" do
    // not.
    return configText(configs, "allow_manual_price_change") == QStringLiteral("true");
}

std::optional<QString> orderTableLabel(const std::optional<QString>& tableName, const QString& tableId) {
    if (tableName && !tableName->trimmed().isEmpty()) return tableName->trimmed();
    // Reached when the name is missing or blank; an empty id as well means the order has no table.
    if (!tableId.isEmpty()) return QStringLiteral("Deleted table");
    return std::nullopt;
}

std::optional<QString> orderActorName(const std::optional<QString>& name) {
    if (!name || name->trimmed().isEmpty()) return std::nullopt;
    return name->trimmed();
}

double orderBalanceDue(double reportedBalance, double netTotal, double paid) {
    // A reported 0 is not taken as settled but worked out again: net 50 with 20 paid gives 30,
    // with 50 paid 0.
    return reportedBalance > 0 ? reportedBalance : netTotal - paid;
}

}  // namespace kelvora::app
