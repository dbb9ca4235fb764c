/*
 * Keeps the saved printers as a list of maps under one key of the box, and derives print devices,
 * enabled names and the default printer from it. A change reads the whole list through
 * printerList, edits that copy and writes it back through setPrinterList; until then the box is
 * unchanged. The name ties things together: adding, updating, removing and filling in missing ids
 * all look entries up by it. saveDiscoveredPrinter sits on top and chooses between adding and
 * updating. The default printer and the paper size have keys of their own.
 */
#include "services/print_configs.h"

#include <QDateTime>
#include <QJsonArray>
#include <cmath>

#include "core/storage/box.h"

namespace kelvora::app {

namespace {

QString lower(const QString& text) { return text.trimmed().toLower(); }

qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

// Only an absent value takes the fallback; a blank one that was given becomes "".
QString trimmedOr(const std::optional<QString>& value, const QString& fallback) {
    return value ? value->trimmed() : fallback;
}

}  // namespace

QString PrintConfigs::textOf(const QJsonValue& value) {
    switch (value.type()) {
        case QJsonValue::String: return value.toString();
        case QJsonValue::Bool: return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        case QJsonValue::Double: {
            const double d = value.toDouble();
            // Whole numbers below 9.0e15 are held exactly by a double and fit a qint64, so 1208.0
            // becomes "1208".
            if (std::trunc(d) == d && std::abs(d) < 9.0e15) return QString::number(static_cast<qint64>(d));
            // Seventeen significant digits are enough to read the same double back, at the price
            // of long texts: 0.1 becomes "0.10000000000000001".
            return QString::number(d, 'g', 17);
        }
        case QJsonValue::Array:
        case QJsonValue::Object:
        case QJsonValue::Null:
        case QJsonValue::Undefined: return QString();
    }
    return QString();
}

QList<QJsonObject> PrintConfigs::printerList(const Box& main) {
    QList<QJsonObject> entries;
    const QJsonValue stored = main.value(QLatin1String(kPrinterListKey));
    if (!stored.isArray()) return entries;
    for (const QJsonValue& element : stored.toArray()) {
        if (element.isObject()) entries << element.toObject();
    }
    return entries;
}

// Replaces the whole stored list. Elements that printerList skipped are not in the entries it
// returned, so writing those back drops them from the box.
void PrintConfigs::setPrinterList(Box& main, const QList<QJsonObject>& entries) {
    QJsonArray list;
    for (const QJsonObject& entry : entries) list.append(entry);
    main.put(QLatin1String(kPrinterListKey), list);
}

std::optional<QJsonObject> PrintConfigs::getPrinterDetails(const Box& main, const QString& name) {
    for (const QJsonObject& entry : printerList(main)) {
        // The isString test matters for an empty name: a missing name also reads as "" and would
        // match it.
        if (entry.value(QLatin1String("name")).isString() && entry.value(QLatin1String("name")).toString() == name) {
            return entry;
        }
    }
    return std::nullopt;
}

// The text is trimmed and lower-cased first, so " WiFi " gives Network, while an empty or unknown
// text gives Usb.
PrinterConnectionType PrintConfigs::connectionTypeFromString(const QString& text) {
    const QString kind = lower(text);
    if (kind == QLatin1String("ble") || kind == QLatin1String("bluetooth")) return PrinterConnectionType::Ble;
    if (kind == QLatin1String("network") || kind == QLatin1String("wifi")) return PrinterConnectionType::Network;
    return PrinterConnectionType::Usb;
}

std::optional<PrinterDevice> PrintConfigs::printerDeviceFromMap(const Box& main,
                                                                const std::optional<QJsonObject>& map) {
    if (!map) return std::nullopt;
    PrinterDevice device;
    device.name = textOf(map->value(QLatin1String("name"))).trimmed();
    // The first key with a non-blank value wins, so "address" goes before the copies kept per kind
    // of link. With a blank "address" and "deviceId" and a filled "macAddress", the third pass
    // sets the address and the loop ends.
    for (const char* key : {"address", "deviceId", "macAddress", "ipAddress"}) {
        device.address = textOf(map->value(QLatin1String(key))).trimmed();
        if (!device.address.isEmpty()) break;
    }
    if (device.name.isEmpty() || device.address.isEmpty()) return std::nullopt;
    device.link = connectionTypeFromString(textOf(map->value(QLatin1String("connectionType"))));

    // A null counts as lacking, but an empty text counts as present and so keeps the saved id from
    // being used.
    const auto has = [](const QJsonObject& m, const char* key) {
        const QJsonValue v = m.value(QLatin1String(key));
        return !v.isUndefined() && !v.isNull();
    };
    std::optional<QJsonObject> saved;
    // The saved entry is looked up only when at least one id is lacking. Each id is then chosen on
    // its own: a map with just a vendorId keeps it and takes the productId from the saved entry.
    if (!has(*map, "vendorId") || !has(*map, "productId")) saved = getPrinterDetails(main, device.name);
    const auto idOf = [&](const char* key) {
        if (has(*map, key)) return textOf(map->value(QLatin1String(key)));
        return saved ? textOf(saved->value(QLatin1String(key))) : QString();
    };
    device.vendorId = idOf("vendorId");
    device.productId = idOf("productId");
    return device;
}

void PrintConfigs::addNewPrinter(Box& main, const PrinterEntryInput& input) {
    const QString name = input.name.trimmed();
    const QString kind = lower(input.connectionType);
    if (name.isEmpty() || kind.isEmpty()) return;
    QList<QJsonObject> entries = printerList(main);
    for (const QJsonObject& entry : entries) {
        // Names are unique among entries added here; a second add under the same name changes
        // nothing, not even the address.
        if (entry.value(QLatin1String("name")).toString() == name) return;
    }
    QJsonObject entry{
        {QStringLiteral("name"), name},
        {QStringLiteral("connectionType"), kind},
        {QStringLiteral("address"), input.address.trimmed()},
        {QStringLiteral("ipAddress"), trimmedOr(input.ipAddress, QString())},
        {QStringLiteral("macAddress"), trimmedOr(input.macAddress, QString())},
        {QStringLiteral("deviceId"), trimmedOr(input.deviceId, QString())},
        {QStringLiteral("isEnabled"), true},
        {QStringLiteral("addedDate"), nowMs()},
    };
    // The ids are left out when absent instead of being written as "", so has() in
    // printerDeviceFromMap can tell that a map lacks them.
    if (input.vendorId) entry.insert(QStringLiteral("vendorId"), input.vendorId->trimmed());
    if (input.productId) entry.insert(QStringLiteral("productId"), input.productId->trimmed());
    entries << entry;
    setPrinterList(main, entries);
}

void PrintConfigs::updatePrinter(Box& main, const PrinterEntryInput& input) {
    QList<QJsonObject> entries = printerList(main);
    // The loop takes each entry by reference so that the inserts change the list that is written
    // back. Only the first match is updated, and keys not set here, such as "addedDate", stay as
    // they were.
    for (QJsonObject& entry : entries) {
        if (entry.value(QLatin1String("name")).toString() != input.name) continue;
        entry.insert(QStringLiteral("connectionType"), lower(input.connectionType));
        entry.insert(QStringLiteral("address"), input.address.trimmed());
        const auto setWhenGiven = [&entry](const char* key, const std::optional<QString>& value) {
            if (value) entry.insert(QLatin1String(key), value->trimmed());
        };
        setWhenGiven("ipAddress", input.ipAddress);
        setWhenGiven("macAddress", input.macAddress);
        setWhenGiven("deviceId", input.deviceId);
        setWhenGiven("vendorId", input.vendorId);
        setWhenGiven("productId", input.productId);
        // An update also turns a disabled printer back on.
        entry.insert(QStringLiteral("isEnabled"), true);
        entry.insert(QStringLiteral("lastModified"), nowMs());
        setPrinterList(main, entries);
        return;
    }
}

void PrintConfigs::saveDiscoveredPrinter(Box& main, const QString& address, const QString& connectionType,
                                         const QString& name, const std::optional<QString>& productId,
                                         const std::optional<QString>& vendorId) {
    const QString trimmedName = name.trimmed();
    const QString trimmedAddress = address.trimmed();
    const QString kind = lower(connectionType);
    if (trimmedName.isEmpty() || trimmedAddress.isEmpty() || kind.isEmpty()) return;
    const PrinterConnectionType link = connectionTypeFromString(kind);
    // Gives the address copy for one kind of link: the new address when the printer was found over
    // that link, otherwise what the saved entry holds, or "" without one. A saved printer now
    // found over "wifi" gets a new ipAddress and keeps its deviceId and macAddress.
    const auto copyFor = [&](PrinterConnectionType of, const std::optional<QJsonObject>& saved,
                             const char* key) -> QString {
        if (link == of) return trimmedAddress;
        return saved ? textOf(saved->value(QLatin1String(key))) : QString();
    };

    // Looked up by the trimmed name, the same one that goes into the input, so updatePrinter finds
    // the entry that was found here.
    const std::optional<QJsonObject> saved = getPrinterDetails(main, trimmedName);
    PrinterEntryInput input;
    input.name = trimmedName;
    input.connectionType = kind;
    input.address = trimmedAddress;
    input.deviceId = copyFor(PrinterConnectionType::Usb, saved, "deviceId");
    input.ipAddress = copyFor(PrinterConnectionType::Network, saved, "ipAddress");
    input.macAddress = copyFor(PrinterConnectionType::Ble, saved, "macAddress");
    input.productId = productId;
    input.vendorId = vendorId;
    if (saved) {
        updatePrinter(main, input);
    } else {
        addNewPrinter(main, input);
    }
}

void PrintConfigs::removePrinter(Box& main, const QString& name) {
    QList<QJsonObject> entries = printerList(main);
    entries.removeIf([&name](const QJsonObject& entry) { return entry.value(QLatin1String("name")).toString() == name; });
    setPrinterList(main, entries);
    // The empty name makes setDefaultPrinter remove the key, so the default does not go on naming
    // a printer that was just removed.
    if (defaultPrinter(main) == name) setDefaultPrinter(main, QString());
}

QString PrintConfigs::defaultPrinter(const Box& main) {
    const QJsonValue stored = main.value(QLatin1String(kDefaultPrinterKey));
    // The default may be stored as a map, as PrintDB::saveDefaultPrinter writes it, or as a plain
    // value; both come out as a name.
    if (stored.isObject()) return textOf(stored.toObject().value(QLatin1String("name")));
    return textOf(stored);
}

void PrintConfigs::setDefaultPrinter(Box& main, const QString& name) {
    if (name.isEmpty()) main.remove(QLatin1String(kDefaultPrinterKey));
}

QString PrintConfigs::paperSize(const Box& main) {
    const QJsonValue stored = main.value(QLatin1String(kPaperSizeKey));
    // Only a value that is not a text gives the default size; a stored empty text is returned as
    // it is.
    return stored.isString() ? stored.toString() : QString::fromLatin1(kDefaultPaperSize);
}

QList<QJsonObject> PrintConfigs::getEnabledPrinters(const Box& main) {
    QList<QJsonObject> enabled;
    for (const QJsonObject& entry : printerList(main)) {
        const QJsonValue flag = entry.value(QLatin1String("isEnabled"));
        // Only a boolean true counts: an entry without the flag, or with the text "true", is left
        // out.
        if (flag.isBool() && flag.toBool()) enabled << entry;
    }
    return enabled;
}

QStringList PrintConfigs::enabledPrinterNames(const Box& main) {
    QStringList names;
    for (const QJsonObject& entry : getEnabledPrinters(main)) names << textOf(entry.value(QLatin1String("name")));
    return names;
}

}  // namespace kelvora::app
