/*
 * Finds USB printers through libusb and writes jobs to them. A timer drives enumerate(), which
 * rebuilds the endpoint list and announces it when it differs from the last one. The ids and
 * address stored in an endpoint are what send() later uses to find the device again, since no
 * libusb device is kept between calls. Jobs run in writeToPrinter() on a worker thread and share
 * ownership of the libusb context with the transport.
 */
#include "platform/desktop/usb_printer_transport.h"

#include <libusb.h>

#include <QCoroFuture>
#include <QDebug>
#include <QtConcurrent/QtConcurrentRun>

namespace kelvora::app::platform::desktop {

namespace {

constexpr int kPollIntervalMs = 2'000;
constexpr unsigned kTransferTimeoutMs = 5'000;
constexpr int kChunk = 4096;

struct PrinterInterface {
    // A negative number means no suitable interface was found; zero is a valid interface number.
    int number = -1;
    unsigned char outEndpoint = 0;
};

// The first interface of class printer with a bulk OUT endpoint.
PrinterInterface findPrinterInterface(libusb_device* device) {
    PrinterInterface found;
    libusb_config_descriptor* config = nullptr;
    // A device may have no active configuration, for instance when it is unconfigured; its first
    // configuration is then read instead.
    if (libusb_get_active_config_descriptor(device, &config) != LIBUSB_SUCCESS &&
        libusb_get_config_descriptor(device, 0, &config) != LIBUSB_SUCCESS) {
        return found;
    }
    for (int i = 0; i < config->bNumInterfaces && found.number < 0; ++i) {
        const libusb_interface& iface = config->interface[i];
        for (int a = 0; a < iface.num_altsetting && found.number < 0; ++a) {
            const libusb_interface_descriptor& alt = iface.altsetting[a];
            if (alt.bInterfaceClass != LIBUSB_CLASS_PRINTER) continue;
            for (int e = 0; e < alt.bNumEndpoints; ++e) {
                const libusb_endpoint_descriptor& ep = alt.endpoint[e];
                // Transfer type and direction are packed in with other bits, so each is masked out
                // before comparing.
                const bool bulk = (ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) == LIBUSB_TRANSFER_TYPE_BULK;
                const bool out = (ep.bEndpointAddress & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_OUT;
                if (bulk && out) {
                    found.number = alt.bInterfaceNumber;
                    found.outEndpoint = ep.bEndpointAddress;
                    break;
                }
            }
        }
    }
    libusb_free_config_descriptor(config);
    return found;
}

// Builds an address from the bus and the chain of hub ports, so it stays the same when the printer
// is replugged into the same socket. Bus 1, ports 2 and 3 give "usb:1:2.3". With no port path, the
// device address is used: bus 1, device 5 gives "usb:1:5".
QString deviceAddress(libusb_device* device) {
    uint8_t ports[8];
    const int n = libusb_get_port_numbers(device, ports, sizeof ports);
    QString address = QStringLiteral("usb:%1").arg(libusb_get_bus_number(device));
    QStringList path;
    for (int i = 0; i < n; ++i) path << QString::number(ports[i]);
    return address + QLatin1Char(':') + (path.isEmpty() ? QString::number(libusb_get_device_address(device)) : path.join(QLatin1Char('.')));
}

// Reading the product string requires opening the device, which can fail, for example for lack of
// permission. The name then comes from the ids as four-digit hex: 0x1a2b and 0x3c give "USB
// printer 1a2b:003c".
QString productName(libusb_device* device, const libusb_device_descriptor& desc) {
    QString name;
    libusb_device_handle* handle = nullptr;
    if (desc.iProduct != 0 && libusb_open(device, &handle) == LIBUSB_SUCCESS) {
        unsigned char text[256];
        const int n = libusb_get_string_descriptor_ascii(handle, desc.iProduct, text, sizeof text);
        if (n > 0) name = QString::fromLatin1(reinterpret_cast<const char*>(text), n).trimmed();
        libusb_close(handle);
    }
    if (name.isEmpty()) {
        name = QStringLiteral("USB printer %1:%2")
                   .arg(desc.idVendor, 4, 16, QLatin1Char('0'))
                   .arg(desc.idProduct, 4, 16, QLatin1Char('0'));
    }
    return name;
}

// Runs on a worker thread: the device that matches the ids (and the address, when one of
// several identical printers is meant), its printer interface, then bulk writes.
bool writeToPrinter(std::shared_ptr<libusb_context> context, uint16_t vendor, uint16_t product, QString address,
                    QByteArray bytes) {
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context.get(), &list);
    if (count < 0) return false;
    libusb_device* chosen = nullptr;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor desc{};
        if (libusb_get_device_descriptor(list[i], &desc) != LIBUSB_SUCCESS) continue;
        if (desc.idVendor != vendor || desc.idProduct != product) continue;
        // The first device with the right ids is kept as a fallback, and one whose address also
        // matches replaces it. The ids alone thus suffice when the printer has moved to another
        // port.
        if (!chosen || deviceAddress(list[i]) == address) chosen = list[i];
    }
    bool ok = false;
    libusb_device_handle* handle = nullptr;
    PrinterInterface iface;
    if (chosen) iface = findPrinterInterface(chosen);
    if (chosen && iface.number >= 0 && libusb_open(chosen, &handle) == LIBUSB_SUCCESS) {
        // Lets libusb detach a kernel driver that holds the interface when it is claimed, and
        // reattach it on release.
        libusb_set_auto_detach_kernel_driver(handle, 1);
        if (libusb_claim_interface(handle, iface.number) == LIBUSB_SUCCESS) {
            ok = true;
            // Advances by what the device actually took, not by what was offered. A 10,000-byte
            // job taken in full goes out as 4096, 4096 and 1808 bytes; an empty job writes nothing
            // and succeeds.
            for (qsizetype offset = 0; offset < bytes.size() && ok;) {
                const int len = static_cast<int>(std::min<qsizetype>(kChunk, bytes.size() - offset));
                int sent = 0;
                const int rc = libusb_bulk_transfer(handle, iface.outEndpoint,
                                                    reinterpret_cast<unsigned char*>(bytes.data() + offset), len,
                                                    &sent, kTransferTimeoutMs);
                // Stopping on zero bytes sent also keeps the loop from repeating the same offset
                // forever.
                if (rc != LIBUSB_SUCCESS || sent <= 0) {
                    qWarning().noquote() << "USB printer write failed:" << libusb_error_name(rc);
                    ok = false;
                }
                offset += sent;
            }
            libusb_release_interface(handle, iface.number);
        }
        libusb_close(handle);
    } else if (chosen == nullptr) {
        qWarning().noquote() << "USB printer not found:" << address;
    }
    // Drops the list's reference on each device, so chosen must not be used after this; the open
    // above had to come first.
    libusb_free_device_list(list, 1);
    return ok;
}

}  // namespace

UsbPrinterTransport::UsbPrinterTransport(QObject* parent) : PrinterTransport(parent) {
    libusb_context* raw = nullptr;
    if (libusb_init(&raw) == LIBUSB_SUCCESS) {
        // Jobs hold copies of this pointer, so libusb_exit runs only after the last job and the
        // transport have let go of it.
        context_ = std::shared_ptr<libusb_context>(raw, [](libusb_context* c) { libusb_exit(c); });
    } else {
        qWarning().noquote() << "USB printers unavailable: libusb could not be initialised.";
    }
    pollTimer_.setInterval(kPollIntervalMs);
    connect(&pollTimer_, &QTimer::timeout, this, &UsbPrinterTransport::enumerate);
}

UsbPrinterTransport::~UsbPrinterTransport() = default;

void UsbPrinterTransport::startDiscovery() {
    if (!context_) {
        // No USB stack or bus: there is nothing to list, which is not an error.
        emit devicesChanged(devices_);
        return;
    }
    // Lists at once instead of waiting for the first timer tick. The signal after it reaches a new
    // listener even when the list has not changed.
    enumerate();
    emit devicesChanged(devices_);
    pollTimer_.start();
}

void UsbPrinterTransport::stopDiscovery() { pollTimer_.stop(); }

// Needs a non-null context_, which startDiscovery() ensures before it calls this or starts the
// timer.
void UsbPrinterTransport::enumerate() {
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context_.get(), &list);
    if (count < 0) {
        if (count == LIBUSB_ERROR_NO_DEVICE || count == LIBUSB_ERROR_NOT_FOUND) return;  // no bus
        emit discoveryFailed(QString::fromLatin1(libusb_error_name(static_cast<int>(count))));
        return;
    }
    QList<PrinterEndpoint> found;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor desc{};
        if (libusb_get_device_descriptor(list[i], &desc) != LIBUSB_SUCCESS) continue;
        if (findPrinterInterface(list[i]).number < 0) continue;
        PrinterEndpoint p;
        p.link = PrinterLink::Usb;
        p.address = deviceAddress(list[i]);
        p.name = productName(list[i], desc);
        p.connected = true;
        // Ids are stored as decimal text, which is how send() parses them: 0x1a2b becomes "6699".
        p.vendorId = QString::number(desc.idVendor);
        p.productId = QString::number(desc.idProduct);
        found << p;
    }
    libusb_free_device_list(list, 1);
    if (found != devices_) {
        // Stored before the signal, so a slot that calls devices() sees the new list.
        devices_ = found;
        emit devicesChanged(devices_);
    }
}

QCoro::Task<bool> UsbPrinterTransport::send(const PrinterEndpoint& printer, QByteArray bytes) {
    bool vendorOk = false;
    bool productOk = false;
    const uint vendor = printer.vendorId.toUInt(&vendorOk);
    const uint product = printer.productId.toUInt(&productOk);
    // toUInt() fails on empty or non-numeric text, and the range check keeps the casts to 16 bits
    // from silently cutting an id short.
    if (!context_ || !vendorOk || !productOk || vendor > 0xFFFF || product > 0xFFFF) {
        qWarning().noquote() << "USB printer" << printer.name << "has no usable vendor and product id.";
        co_return false;
    }
    co_return co_await QtConcurrent::run(writeToPrinter, context_, static_cast<uint16_t>(vendor),
                                         static_cast<uint16_t>(product), printer.address, std::move(bytes));
}

}  // namespace kelvora::app::platform::desktop
