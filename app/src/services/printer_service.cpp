/*
 * Delivers finished print jobs to USB, Bluetooth and network printers, and lets several scans
 * share one discovery per connection type. A print first waits its turn in the hub's lane for that
 * printer, then looks up missing USB ids or opens the Bluetooth link, and last hands the bytes to
 * the transport. Network jobs take a lane of their own by host and port. A scan holds discovery
 * through counters in the hub, and each service keeps at most one scan, which the USB lookup also
 * uses.
 */
#include "services/printer_service.h"

#include <QCoroTimer>
#include <QDebug>
#include <QTimer>

#include "core/async/task_scope.h"
#include "platform/platform_error.h"
#include "platform/platform_registry.h"

namespace kelvora::app {

using platform::NetworkAddress;
using platform::PlatformError;
using platform::PlatformTimeout;

namespace {

QString shownName(const PrinterDevice& printer) { return printer.name.isEmpty() ? printer.address : printer.name; }

// Jobs with equal keys wait for one another. The address wins over the name; a printer known only
// as Bar gets a key ending in "|name:Bar", so a name cannot be taken for an address with the same
// text.
QString laneKey(const PrinterDevice& printer) {
    const QString where = printer.address.isEmpty() ? QStringLiteral("name:") + printer.name : printer.address;
    return platform::linkName(printer.link) + QLatin1Char('|') + where;
}

// Reads base 10 with outer spaces allowed: " 1208 " passes, while an empty text or "0x04b8" does
// not.
bool isWholeNumber(const QString& text) {
    bool ok = false;
    text.trimmed().toULongLong(&ok);
    return ok;
}

// The first device in list order that fits by address or by name wins. Devices without usable ids
// are passed over, so a match can be printed to without another lookup. Empty saved fields are not
// compared, since an unnamed entry would otherwise fit any unnamed device.
std::optional<PrinterDevice> matchUsbPrinter(const PrinterDevice& saved, const QList<PrinterDevice>& devices) {
    for (const PrinterDevice& device : devices) {
        if (device.link != PrinterConnectionType::Usb || !PrinterService::hasUsbIds(device)) continue;
        if (!saved.address.isEmpty() && saved.address == device.address) return device;
        if (!saved.name.isEmpty() && saved.name == device.name) return device;
    }
    return std::nullopt;
}

}  // namespace

// ---- PrinterHub ----

PrinterHub::PrinterHub(platform::PlatformRegistry& platform, PrinterTimings timings, QObject* parent)
    : QObject(parent), platform_(platform), timings_(timings) {}

PrinterHub::~PrinterHub() = default;

platform::PrinterTransport& PrinterHub::transport(PrinterConnectionType link) const {
    return platform_.printerTransport(link);
}

// The count rises before the start, so a start that throws still leaves a hold that must be given
// back.
void PrinterHub::holdDiscovery(PrinterConnectionType link) {
    platform::PrinterTransport& t = transport(link);
    if (holds_[link]++ == 0) t.startDiscovery();
}

// With two holds the first release only lowers the count to 1, and the second stops discovery. A
// release without a hold is ignored, so the count cannot go below zero.
void PrinterHub::releaseDiscovery(PrinterConnectionType link) {
    auto it = holds_.find(link);
    if (it == holds_.end() || it->second == 0) return;
    if (--it->second == 0) transport(link).stopDiscovery();
}

int PrinterHub::discoveryHolds(PrinterConnectionType link) const {
    auto it = holds_.find(link);
    return it == holds_.end() ? 0 : it->second;
}

// ---- PrinterService ----

struct PrinterService::Scan {
    QList<PrinterConnectionType> kinds;  // those whose discovery this scan holds
    // Receiver object of the scan's connections; deleting it disconnects them all at once.
    std::unique_ptr<QObject> subscription = std::make_unique<QObject>();
};

PrinterService::PrinterService(PrinterHub& hub) : hub_(hub) {}

// Gives the holds back to the hub, which must therefore still exist at this point.
PrinterService::~PrinterService() { stopScan(); }

bool PrinterService::hasUsbIds(const PrinterDevice& printer) {
    return isWholeNumber(printer.vendorId) && isWholeNumber(printer.productId);
}

// Callbacks can already run inside this call, while a discovery is being started, and may stop the
// scan. That is why scan_ is compared with raw before raw is used again after a hold.
void PrinterService::startScan(ErrorCallback onError, DevicesCallback onDevices, QList<PrinterConnectionType> kinds) {
    stopScan();
    auto scan = std::make_unique<Scan>();
    Scan* raw = scan.get();
    scan_ = std::move(scan);
    const auto report = [onError](const QString& message) {
        if (onError) onError(message);
    };
    // Covers only the kinds held so far: when USB and Bluetooth are asked for, an update during
    // the USB step lists USB printers alone.
    const auto currentList = [this, raw] {
        QList<PrinterDevice> all;
        for (PrinterConnectionType kind : raw->kinds) all += hub_.transport(kind).devices();
        return all;
    };
    try {
        for (PrinterConnectionType kind : kinds) {
            // A repeated kind would be connected twice and its devices would appear twice in the
            // list.
            if (raw->kinds.contains(kind)) continue;
            platform::PrinterTransport& t = hub_.transport(kind);
            // Connected before discovery is held, so signals raised during the start are not lost.
            QObject::connect(&t, &platform::PrinterTransport::devicesChanged, raw->subscription.get(),
                             [currentList, onDevices] {
                                 if (onDevices) onDevices(currentList());
                             });
            QObject::connect(&t, &platform::PrinterTransport::discoveryFailed, raw->subscription.get(),
                             [report](const QString& message) {
                                 qWarning().noquote() << "Printer scan error:" << message;
                                 report(message);
                             });
            // Must be read before this scan adds its own hold, which would make the count positive
            // in every case.
            const bool alreadyRunning = hub_.discoveryHolds(kind) > 0;
            // Noted before the hold, so that stopScan also gives back a hold whose start threw.
            raw->kinds << kind;
            hub_.holdDiscovery(kind);
            // A discovery that another scan started has its list already; hand it over now.
            if (alreadyRunning && scan_.get() == raw && onDevices && !t.devices().isEmpty()) onDevices(currentList());
            if (scan_.get() != raw) return;  // a callback ended this scan
        }
    } catch (const std::exception& e) {
        // The remaining kinds are not started, but those already held stay held and the scan stays
        // set until stopScan.
        const QString message = QString::fromUtf8(e.what());
        qWarning().noquote() << "Error starting scan:" << message;
        report(message);
    }
}

void PrinterService::stopScan() {
    if (!scan_) return;
    // Emptying scan_ first makes a nested call return at once, so no hold is given back twice. The
    // subscription goes before the holds, so stopping discovery cannot reach the callbacks.
    std::unique_ptr<Scan> scan = std::move(scan_);
    scan->subscription.reset();
    for (PrinterConnectionType kind : scan->kinds) {
        // Caught per kind, so one failing release does not keep the others from being given back.
        try {
            hub_.releaseDiscovery(kind);
        } catch (const std::exception& e) {
            qWarning().noquote() << "Error stopping scan:" << e.what();
        }
    }
}

// Runs as this service's own scan and so ends one that was already running. The callbacks refer to
// locals of this coroutine, so the scan has to be stopped before it returns.
QCoro::Task<std::optional<PrinterDevice>> PrinterService::resolveUsbPrinter(PrinterDevice printer) {
    if (printer.link != PrinterConnectionType::Usb || hasUsbIds(printer)) co_return printer;

    std::optional<PrinterDevice> match;
    bool finished = false;
    TaskScope& scope = TaskScope::current();
    // The address of match tells this wait apart from other lookups running at the same time.
    const TaskScope::Key found{&match, 0};
    const auto finish = [&finished, &scope, found] {
        finished = true;
        scope.wake(found);
    };
    startScan([&finish](const QString&) { finish(); },
              [&match, &finish, &printer](const QList<PrinterDevice>& devices) {
                  // Updates can still arrive before the waiting coroutine resumes; the first match
                  // is kept.
                  if (match) return;
                  match = matchUsbPrinter(printer, devices);
                  if (match) finish();
              },
              {PrinterConnectionType::Usb});
    // A callback may have finished inside startScan, before anyone waited, and then there is
    // nothing to wait for. A discovery error also ends the wait early, with match still empty if
    // nothing was found.
    if (!finished) co_await scope.waitFor(found, hub_.timings().usbResolve, {});
    stopScan();
    co_return match;
}

// Leaves the link open, so a later job skips the connect step while the transport still reports
// the printer as connected. Platform errors from opening become PrinterStateError with a text for
// the user.
QCoro::Task<void> PrinterService::ensureBleConnected(const PrinterDevice& printer) {
    if (printer.address.isEmpty()) {
        throw PrinterStateError(
            QStringLiteral("Bluetooth printer \"%1\" has no address. Re-scan and re-select it in Settings.")
                .arg(printer.name.isEmpty() ? QStringLiteral("?") : printer.name));
    }
    platform::PrinterTransport& ble = hub_.transport(PrinterConnectionType::Ble);
    if (ble.isConnected(printer)) co_return;
    const QString shown = shownName(printer);
    try {
        co_await ble.open(printer, hub_.timings().bleConnect);
    } catch (const PlatformTimeout&) {
        throw PrinterStateError(
            QStringLiteral("Connection to \"%1\" timed out. Make sure the printer is on and in range.").arg(shown));
    } catch (const PlatformError& e) {
        QString detail = QString::fromUtf8(e.what());
        if (detail.isEmpty()) detail = QStringLiteral("Bluetooth error");
        throw PrinterStateError(QStringLiteral("Failed to connect to \"%1\": %2").arg(shown, detail));
    }
}

QCoro::Task<void> PrinterService::printUSB(QByteArray bytes, PrinterDevice printer) {
    // Leaves before a lane is taken, because printNetwork enters one itself.
    if (printer.link == PrinterConnectionType::Network) {
        const auto address = platform::parseNetworkAddress(printer.address);
        if (!address) throw PrinterStateError(QStringLiteral("The network printer address is invalid"));
        co_await printNetwork(std::move(bytes), address->host, address->port);
        co_return;
    }

    PrinterHub& hub = hub_;
    // Held to the end of the job, so lookup, connect and send all fall within one turn. The key
    // comes from the saved entry, before any lookup changes the target.
    PrinterLanes::Ticket turn = co_await hub.lanes().enter(laneKey(printer));
    PrinterDevice target = printer;
    if (target.link == PrinterConnectionType::Usb && !hasUsbIds(target)) {
        const std::optional<PrinterDevice> found = co_await resolveUsbPrinter(target);
        if (!found) {
            throw PrinterStateError(
                QStringLiteral("USB printer \"%1\" is missing valid vendorId/productId. Re-scan and re-select the "
                               "printer in Settings, or pick a Bluetooth/Network printer instead.")
                    .arg(shownName(printer)));
        }
        target = *found;  // for this print only; the saved entry stays as it is
    }
    if (target.link == PrinterConnectionType::Ble) co_await ensureBleConnected(target);

    if (!co_await hub.transport(target.link).send(target, std::move(bytes))) {
        throw PrinterStateError(
            QStringLiteral("Printing to \"%1\" failed. Check that the printer is on and connected.").arg(shownName(printer)));
    }
}

// The host is trimmed before the check and the lane key, so " kitchen " and "kitchen" with the
// same port share a lane. A blank host or port 0 is refused before any waiting.
QCoro::Task<void> PrinterService::printNetwork(QByteArray bytes, QString host, quint16 port) {
    NetworkAddress address{host.trimmed(), port};
    if (address.host.isEmpty() || address.port == 0) {
        throw PrinterStateError(QStringLiteral("The network printer address is invalid"));
    }
    PrinterLanes::Ticket turn = co_await hub_.lanes().enter(QStringLiteral("network|") + address.text());
    co_await deliverNetwork(std::move(bytes), address);
}

// Expects the caller to hold the printer's lane. The transport takes a PrinterDevice, so one is
// built from the address alone, which also serves as its name.
QCoro::Task<void> PrinterService::deliverNetwork(QByteArray bytes, NetworkAddress address) {
    PrinterDevice endpoint;
    endpoint.link = PrinterConnectionType::Network;
    endpoint.address = address.text();
    endpoint.name = endpoint.address;
    if (!co_await hub_.transport(PrinterConnectionType::Network).send(endpoint, std::move(bytes))) {
        throw PrinterStateError(QStringLiteral("Could not reach printer ") + address.text());
    }
}

}  // namespace kelvora::app
