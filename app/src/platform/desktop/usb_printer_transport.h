#pragma once

#include <QTimer>
#include <memory>

#include "platform/printer_transport.h"

struct libusb_context;

namespace kelvora::app::platform::desktop {

// USB printers (interface class 7) through libusb. Discovery lists them every 2 s while it
// runs; a job opens the device by vendor and product id, claims its printer interface and
// writes the bytes to the bulk OUT endpoint on a worker thread.
class UsbPrinterTransport : public PrinterTransport {
    Q_OBJECT
public:
    explicit UsbPrinterTransport(QObject* parent = nullptr);
    ~UsbPrinterTransport() override;

    PrinterLink link() const override { return PrinterLink::Usb; }
    void startDiscovery() override;
    void stopDiscovery() override;
    QList<PrinterEndpoint> devices() const override { return devices_; }
    QCoro::Task<bool> send(const PrinterEndpoint& printer, QByteArray bytes) override;

    bool isAvailable() const { return context_ != nullptr; }

private:
    void enumerate();

    std::shared_ptr<libusb_context> context_;
    QTimer pollTimer_;
    QList<PrinterEndpoint> devices_;
};

}  // namespace kelvora::app::platform::desktop
