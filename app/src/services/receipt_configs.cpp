/*
 * Translates the print options kept in a box into a paper size, an encoder built for that size and
 * the default printer's description.
 */
#include "services/receipt_configs.h"

#include "core/storage/box.h"
#include "services/print_db.h"

namespace kelvora::app {

PaperSize ReceiptConfigs::getPaperSize(const Box& main) {
    const QString stored = PrintDB::getPaperSize(main);
    if (stored == QLatin1String("58mm")) return PaperSize::Mm58;
    if (stored == QLatin1String("80mm")) return PaperSize::Mm80;
    return PaperSize::Mm72;
}

EscPosEncoder ReceiptConfigs::getGenerator(const Box& main, std::optional<quint8> codePage) {
    EncoderSetup setup;
    setup.paper = getPaperSize(main);
    setup.codePage = codePage;
    return EscPosEncoder(setup);
}

std::optional<PrinterDevice> ReceiptConfigs::getDefaultPrinterDevice(const Box& main) {
    const QJsonValue stored = PrintDB::getDefaultPrinter(main);
    // Anything but an object, a missing value included, means no default printer; for an object,
    // the result of printerDeviceFromMap is passed on as it is.
    if (!stored.isObject()) return std::nullopt;
    return PrintConfigs::printerDeviceFromMap(main, stored.toObject());
}

}  // namespace kelvora::app
