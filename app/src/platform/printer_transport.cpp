/*
 * Converts network printer addresses between text and host with port, keeping brackets around an
 * IPv6 host both ways, and supplies the transport defaults for links that need no connection.
 */
#include "platform/printer_transport.h"

namespace kelvora::app::platform {

QString linkName(PrinterLink link) {
    switch (link) {
        case PrinterLink::Usb: return QStringLiteral("usb");
        case PrinterLink::Ble: return QStringLiteral("ble");
        case PrinterLink::Network: return QStringLiteral("network");
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return QStringLiteral("unknown");
}

QString NetworkAddress::text() const {
    const QString shown = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return shown + QLatin1Char(':') + QString::number(port);
}

std::optional<NetworkAddress> parseNetworkAddress(const QString& address) {
    const QString text = address.trimmed();
    NetworkAddress parsed;
    QString portText;
    bool hasPort = false;
    if (text.startsWith(QLatin1Char('['))) {
        const int close = text.indexOf(QLatin1Char(']'));
        if (close < 0) return std::nullopt;
        parsed.host = text.mid(1, close - 1).trimmed();
        const QString rest = text.mid(close + 1).trimmed();
        if (!rest.isEmpty()) {
            if (!rest.startsWith(QLatin1Char(':'))) return std::nullopt;
            hasPort = true;
            portText = rest.mid(1);
        }
    } else {
        // A bare "::1" splits into three parts and is refused, while "host:" gives two parts with
        // an empty port text, which then fails at toUInt.
        const QStringList parts = text.split(QLatin1Char(':'));
        if (parts.size() > 2) return std::nullopt;  // an IPv6 address needs its brackets
        parsed.host = parts.first().trimmed();
        if (parts.size() == 2) {
            hasPort = true;
            portText = parts.last();
        }
    }
    if (parsed.host.isEmpty()) return std::nullopt;
    if (hasPort) {
        bool ok = false;
        const uint port = portText.trimmed().toUInt(&ok);
        // The range is checked on the uint, before the cast to 16 bits would turn 65537 into 1.
        if (!ok || port < 1 || port > 65535) return std::nullopt;
        parsed.port = static_cast<quint16>(port);
    }
    return parsed;
}

// By default a link counts as ready and open() finishes at once; a transport that has to connect
// overrides both.
bool PrinterTransport::isConnected(const PrinterEndpoint&) const { return true; }

QCoro::Task<void> PrinterTransport::open(const PrinterEndpoint&, std::chrono::milliseconds) {
    co_return;
}

}  // namespace kelvora::app::platform
