#pragma once

#include <QJsonValue>
#include <QString>
#include <optional>

namespace kelvora::app {

class Box;

// The print options of box bMain as stored values: the default receipt printer, the paper size
// and whether the drawer opens after each sale receipt.
class PrintDB {
public:
    static constexpr const char* kOpenDrawerKey = "openDrawerAfterPrint";

    // The stored default printer as it is (a map, or whatever else was stored; undefined when none).
    static QJsonValue getDefaultPrinter(const Box& main);
    // Writes {name, connectionType, address[, vendorId][, productId]}; the ids only when given.
    static void saveDefaultPrinter(Box& main, const QString& name, const QString& connectionType,
                                   const QString& address, const std::optional<QString>& productId = std::nullopt,
                                   const std::optional<QString>& vendorId = std::nullopt);

    // The stored paper size, "72mm" when none is stored.
    static QString getPaperSize(const Box& main);
    static void savePaperSize(Box& main, const QString& paperSize);

    // False when nothing (or no boolean) is stored.
    static bool getOpenDrawerAfterPrint(const Box& main);
    static void saveOpenDrawerAfterPrint(Box& main, bool open);
};

}  // namespace kelvora::app
