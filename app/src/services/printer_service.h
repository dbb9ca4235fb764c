#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QCoroTask>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "core/errors/user_facing_error.h"
#include "services/print_configs.h"
#include "services/printer_lanes.h"

namespace kelvora::app {

namespace platform {
class PlatformRegistry;
}

// A print could not be delivered. The text shown to the user is "Bad state: " and the reason.
class PrinterStateError : public UserFacingError {
public:
    explicit PrinterStateError(const QString& reason)
        : UserFacingError(QStringLiteral("Bad state: ") + reason), reason_(reason) {}
    const QString& reason() const noexcept { return reason_; }

private:
    QString reason_;
};

// How long the print path waits for a USB printer to show up in discovery and for a Bluetooth
// printer to connect. (The network printer's connection limit belongs to its transport.)
struct PrinterTimings {
    std::chrono::milliseconds usbResolve{6'000};
    std::chrono::milliseconds bleConnect{10'000};
};

// What every print of one run shares: the printer transports of the platform, the limits, the
// lanes that keep jobs to one printer in turn, and the discovery that several scans share (it
// runs while any scan wants it).
class PrinterHub : public QObject {
    Q_OBJECT
public:
    explicit PrinterHub(platform::PlatformRegistry& platform, PrinterTimings timings = {}, QObject* parent = nullptr);
    ~PrinterHub() override;

    platform::PrinterTransport& transport(PrinterConnectionType link) const;
    const PrinterTimings& timings() const { return timings_; }
    void setTimings(PrinterTimings timings) { timings_ = timings; }
    PrinterLanes& lanes() { return lanes_; }

    void holdDiscovery(PrinterConnectionType link);
    void releaseDiscovery(PrinterConnectionType link);
    int discoveryHolds(PrinterConnectionType link) const;

private:
    platform::PlatformRegistry& platform_;
    PrinterTimings timings_;
    PrinterLanes lanes_;
    std::map<PrinterConnectionType, int> holds_;
};

// Carries finished ESC/POS bytes to a printer of any kind and runs printer discovery. Made per
// job or per screen on the run's hub; it must outlive the calls it started.
class PrinterService {
public:
    using ErrorCallback = std::function<void(const QString&)>;
    using DevicesCallback = std::function<void(const QList<PrinterDevice>&)>;

    explicit PrinterService(PrinterHub& hub);
    ~PrinterService();
    PrinterService(const PrinterService&) = delete;
    PrinterService& operator=(const PrinterService&) = delete;

    // The single print entry for every kind of printer. Completes once every byte was handed
    // to the printer's link; raises PrinterStateError when the printer cannot be found,
    // reached or written to. Jobs to one printer run in turn.
    QCoro::Task<void> printUSB(QByteArray bytes, PrinterDevice printer);
    // Connect, send everything, close. PrinterStateError "Could not reach printer host:port"
    // when the connection or the write fails.
    QCoro::Task<void> printNetwork(QByteArray bytes, QString host, quint16 port);
    // A USB printer without usable ids looked up in discovery (by address, then by name) for
    // at most the USB limit; other descriptions come back unchanged. None when not found.
    QCoro::Task<std::optional<PrinterDevice>> resolveUsbPrinter(PrinterDevice printer);

    // Subscribes to discovery of the given kinds: every update hands over the whole current
    // list of those kinds; failures go to onError as text. Replaces this service's earlier scan.
    void startScan(ErrorCallback onError, DevicesCallback onDevices, QList<PrinterConnectionType> kinds);
    // Ends this service's scan; discovery stops once no scan wants it. Never fails.
    void stopScan();
    bool isScanning() const { return scan_ != nullptr; }

    static bool hasUsbIds(const PrinterDevice& printer);

private:
    struct Scan;

    QCoro::Task<void> ensureBleConnected(const PrinterDevice& printer);
    QCoro::Task<void> deliverNetwork(QByteArray bytes, platform::NetworkAddress address);

    PrinterHub& hub_;
    std::unique_ptr<Scan> scan_;
};

}  // namespace kelvora::app
