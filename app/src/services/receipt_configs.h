#pragma once

#include <optional>

#include "core/formats/escpos_encoder.h"
#include "services/print_configs.h"

namespace kelvora::app {

class Box;

// What printing needs from the stored print options, read afresh on every call.
class ReceiptConfigs {
public:
    // "58mm" → 58 mm, "80mm" → 80 mm, anything else (none, "72mm", "A4", "A5") → 72 mm.
    static PaperSize getPaperSize(const Box& main);
    // A new encoder for the stored paper size: profile "default", the Windows-1252 code table
    // (selected by the job's init()), 5 dots of row spacing, left/plain/normal-size style.
    static EscPosEncoder getGenerator(const Box& main, std::optional<quint8> codePage = kCodePageWpc1252);
    // The default printer when one is stored as a map with a name and an address.
    static std::optional<PrinterDevice> getDefaultPrinterDevice(const Box& main);
};

}  // namespace kelvora::app
