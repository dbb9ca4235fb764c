/*
 * Reads and writes the print options in the box, one key for each. The default printer and the
 * paper size share their keys with PrintConfigs, so what is saved here is what PrintConfigs reads
 * next.
 */
#include "services/print_db.h"

#include <QJsonObject>

#include "core/storage/box.h"
#include "services/print_configs.h"

namespace kelvora::app {

QJsonValue PrintDB::getDefaultPrinter(const Box& main) {
    return main.value(QLatin1String(PrintConfigs::kDefaultPrinterKey));
}

// Replaces the whole stored value, so ids of the former default do not linger. When an id is not
// given, PrintConfigs::printerDeviceFromMap can still take it from the saved printer of the same
// name.
void PrintDB::saveDefaultPrinter(Box& main, const QString& name, const QString& connectionType,
                                 const QString& address, const std::optional<QString>& productId,
                                 const std::optional<QString>& vendorId) {
    QJsonObject printer{
        {QStringLiteral("name"), name},
        {QStringLiteral("connectionType"), connectionType},
        {QStringLiteral("address"), address},
    };
    if (vendorId) printer.insert(QStringLiteral("vendorId"), *vendorId);
    if (productId) printer.insert(QStringLiteral("productId"), *productId);
    main.put(QLatin1String(PrintConfigs::kDefaultPrinterKey), printer);
}

QString PrintDB::getPaperSize(const Box& main) { return PrintConfigs::paperSize(main); }

void PrintDB::savePaperSize(Box& main, const QString& paperSize) {
    main.put(QLatin1String(PrintConfigs::kPaperSizeKey), paperSize);
}

bool PrintDB::getOpenDrawerAfterPrint(const Box& main) {
    const QJsonValue stored = main.value(QLatin1String(kOpenDrawerKey));
    // The type is tested first, so a stored 1 or "true" reads as false.
    return stored.isBool() && stored.toBool();
}

void PrintDB::saveOpenDrawerAfterPrint(Box& main, bool open) { main.put(QLatin1String(kOpenDrawerKey), open); }

}  // namespace kelvora::app
