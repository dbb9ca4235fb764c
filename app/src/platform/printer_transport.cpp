#include "platform/printer_transport.h"

namespace kelvora::app::platform {

QString linkName(PrinterLink link) {
    switch (link) {
        case PrinterLink::Usb: return QStringLiteral("usb");
        case PrinterLink::Ble: return QStringLiteral("ble");
        case PrinterLink::Network: return QStringLiteral("network");
    }
    return QStringLiteral("unknown");
}

bool PrinterTransport::isConnected(const PrinterEndpoint&) const { return true; }

QCoro::Task<void> PrinterTransport::open(const PrinterEndpoint&, std::chrono::milliseconds) {
    co_return;
}

}  // namespace kelvora::app::platform
