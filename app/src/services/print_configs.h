#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "platform/printer_transport.h"

namespace kelvora::app {

class Box;

// A printer as the print path sees it (from discovery, a saved entry or the default printer).
using PrinterDevice = platform::PrinterEndpoint;
using PrinterConnectionType = platform::PrinterLink;

// What adding or updating a saved printer takes. Absent optional fields are written as ""
// (address copies) or left out (ids) on a new entry, and keep the stored value on an update.
struct PrinterEntryInput {
    QString name;
    QString connectionType;
    QString address;
    std::optional<QString> deviceId;
    std::optional<QString> ipAddress;
    std::optional<QString> macAddress;
    std::optional<QString> productId;
    std::optional<QString> vendorId;
};

// The saved printers of box bMain ("printerList") and what is derived from them. Nothing is
// cached: every call reads the box, so the next print sees the last change.
class PrintConfigs {
public:
    static constexpr const char* kPrinterListKey = "printerList";
    static constexpr const char* kDefaultPrinterKey = "defaultPrinter";
    static constexpr const char* kPaperSizeKey = "paperSize";
    static constexpr const char* kDefaultPaperSize = "72mm";

    // The stored entries in the order they were added; elements that are not maps are skipped.
    static QList<QJsonObject> printerList(const Box& main);
    static void setPrinterList(Box& main, const QList<QJsonObject>& entries);

    // The first entry whose name is exactly `name`.
    static std::optional<QJsonObject> getPrinterDetails(const Box& main, const QString& name);

    // The description of an entry or default-printer map: none without a name or an address.
    // Ids the map lacks are taken from the saved entry of the same name.
    static std::optional<PrinterDevice> printerDeviceFromMap(const Box& main, const std::optional<QJsonObject>& map);

    // "ble"/"bluetooth" → ble, "network"/"wifi" → network (any case, blanks trimmed); anything
    // else → usb.
    static PrinterConnectionType connectionTypeFromString(const QString& text);

    // Ignored with an empty name or kind, or when the name is already saved.
    static void addNewPrinter(Box& main, const PrinterEntryInput& input);
    // The entry named exactly input.name; ignored when there is none.
    static void updatePrinter(Box& main, const PrinterEntryInput& input);
    // Adds the printer or, when its name is saved, updates that entry with the new address.
    static void saveDiscoveredPrinter(Box& main, const QString& address, const QString& connectionType,
                                      const QString& name, const std::optional<QString>& productId,
                                      const std::optional<QString>& vendorId);
    // Drops every entry of that name; when it was the default printer, the default goes too.
    static void removePrinter(Box& main, const QString& name);

    // The default printer's name ("" when none is set).
    static QString defaultPrinter(const Box& main);
    // An empty name removes the default printer; other names are not written here.
    static void setDefaultPrinter(Box& main, const QString& name);

    // The stored paper size, "72mm" when none is stored (what the print path prints at).
    static QString paperSize(const Box& main);

    static QList<QJsonObject> getEnabledPrinters(const Box& main);
    static QStringList enabledPrinterNames(const Box& main);

    // Text form of a stored value: texts as they are, numbers and booleans as written, "" for
    // absent and null.
    static QString textOf(const QJsonValue& value);
};

}  // namespace kelvora::app
