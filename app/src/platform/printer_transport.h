#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QCoroTask>
#include <chrono>

namespace kelvora::app::platform {

enum class PrinterLink { Usb, Ble, Network };

QString linkName(PrinterLink link);  // "usb", "ble", "network"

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
