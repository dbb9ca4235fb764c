#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QCoroTask>
#include <chrono>
#include <optional>

namespace kelvora::app::platform {

enum class PrinterLink { Usb, Ble, Network };

QString linkName(PrinterLink link);  // "usb", "ble", "network"

// Where a network printer listens.
struct NetworkAddress {
    static constexpr quint16 kDefaultPort = 9100;

    QString host;
    quint16 port = kDefaultPort;

    // "host:port", with the host in brackets when it is an IPv6 address.
    QString text() const;
    bool operator==(const NetworkAddress&) const = default;
};

// Reads "host", "host:port", "[v6 address]" and "[v6 address]:port" (blanks around the parts
// are ignored); 9100 when no port is given. None for an empty host, a port that is not a whole
// number from 1 to 65535, or an IPv6 address without brackets.
std::optional<NetworkAddress> parseNetworkAddress(const QString& address);

// One printer as a transport sees it. What `address` holds depends on the link: the USB device
// address ("usb:<bus>:<port path>"), the Bluetooth device identifier, or "host[:port]".
struct PrinterEndpoint {
    QString address;
    QString name;
    PrinterLink link = PrinterLink::Network;
    bool connected = false;  // discovery only
    QString vendorId;        // USB: decimal text, else empty
    QString productId;

    bool operator==(const PrinterEndpoint&) const = default;
};

// Carries finished byte streams to printers of one link kind and discovers such printers.
// One instance per link kind lives for the whole run; discovery is shared by every caller.
class PrinterTransport : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual PrinterLink link() const = 0;

    // Discovery. Updates arrive through devicesChanged with the whole current list; a transport
    // that cannot discover (network) reports nothing.
    virtual void startDiscovery() {}
    virtual void stopDiscovery() {}
    virtual QList<PrinterEndpoint> devices() const { return {}; }

    // Links that need a connection before bytes can be written (BLE). Raises PlatformError on
    // failure; the time-out's text says that it timed out.
    virtual bool isConnected(const PrinterEndpoint& printer) const;
    virtual QCoro::Task<void> open(const PrinterEndpoint& printer, std::chrono::milliseconds timeout);

    // Hands the bytes to the printer. Complete delivery gives true; any failure after the
    // checks of the caller is logged and gives false, never an exception.
    virtual QCoro::Task<bool> send(const PrinterEndpoint& printer, QByteArray bytes) = 0;

signals:
    void devicesChanged(const QList<kelvora::app::platform::PrinterEndpoint>& devices);
    void discoveryFailed(const QString& message);
};

}  // namespace kelvora::app::platform
