/*
 * Finds Bluetooth LE printers, connects to them and writes print data to them. Discovery fills a
 * list of devices, while connections are kept apart in a map under the same address text that
 * identifier() gives a device. open() connects and has findWritableCharacteristic() fill in the
 * map entry, and send() needs that entry to be complete. The coroutines give up control at each
 * wait, so an entry may be gone when they resume; a connection that failed is dropped so that the
 * next open() starts afresh.
 */
#include "platform/desktop/ble_printer_transport.h"

#include <QBluetoothAddress>
#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothLocalDevice>
#include <QCoroSignal>
#include <QDebug>
#include <QDeadlineTimer>
#include <QLowEnergyController>

#include "platform/desktop/signal_waiter.h"
#include "platform/platform_error.h"

namespace kelvora::app::platform::desktop {

namespace {
// Applies to each piece of a job by itself, not to the whole job.
constexpr std::chrono::milliseconds kWriteAckTimeout{5'000};

// Never returns less than 1 ms, because a negative timeout means no limit to QCoro. With 10 s
// given and 3 s used this yields about 7000; once the time is up it yields 1, so the next wait
// ends almost at once.
std::chrono::milliseconds remaining(const QDeadlineTimer& deadline) {
    return std::chrono::milliseconds(std::max<qint64>(1, deadline.remainingTime()));
}
}  // namespace

BlePrinterTransport::BlePrinterTransport(QObject* parent) : PrinterTransport(parent) {}

BlePrinterTransport::~BlePrinterTransport() {
    for (auto& [address, connection] : connections_) {
        // The service goes while its controller still exists; the controllers are children of this
        // object and are deleted later by QObject.
        connection.service.reset();
        if (connection.controller) connection.controller->disconnectFromDevice();
    }
}

QString BlePrinterTransport::identifier(const QBluetoothDeviceInfo& info) {
    // Linux reports addresses, macOS device UUIDs.
    return info.address().isNull() ? info.deviceUuid().toString(QUuid::WithoutBraces) : info.address().toString();
}

void BlePrinterTransport::startDiscovery() {
    if (QBluetoothLocalDevice::allDevices().isEmpty()) {  // no adapter: nothing to find, no error
        emit devicesChanged(devices());
        return;
    }
    // The agent is made once and kept, so its signals are connected a single time however often
    // discovery is started.
    if (!agent_) {
        agent_ = new QBluetoothDeviceDiscoveryAgent(this);
        agent_->setLowEnergyDiscoveryTimeout(0);  // until stopped
        connect(agent_, &QBluetoothDeviceDiscoveryAgent::deviceDiscovered, this, [this](const QBluetoothDeviceInfo& info) {
            // Drops devices that speak classic Bluetooth alone; one that supports both kinds
            // passes.
            if (!(info.coreConfigurations() & QBluetoothDeviceInfo::LowEnergyCoreConfiguration)) return;
            // A device reported again replaces its entry in place, so the list keeps its order,
            // holds no duplicates and picks up a name that arrives late.
            for (auto& known : found_) {
                if (identifier(known) == identifier(info)) {
                    known = info;
                    emit devicesChanged(devices());
                    return;
                }
            }
            found_ << info;
            emit devicesChanged(devices());
        });
        connect(agent_, &QBluetoothDeviceDiscoveryAgent::errorOccurred, this, [this] {
            emit discoveryFailed(agent_->errorString());
        });
    }
    if (!agent_->isActive()) agent_->start(QBluetoothDeviceDiscoveryAgent::LowEnergyMethod);
}

void BlePrinterTransport::stopDiscovery() {
    if (agent_ && agent_->isActive()) agent_->stop();
}

QList<PrinterEndpoint> BlePrinterTransport::devices() const {
    QList<PrinterEndpoint> list;
    for (const auto& info : found_) {
        PrinterEndpoint p;
        p.link = PrinterLink::Ble;
        p.address = identifier(info);
        p.name = info.name();
        // Worked out at the time of the call, so a list handed out earlier does not follow later
        // connects or drops.
        p.connected = isConnected(p);
        list << p;
    }
    return list;
}

// An open link is not enough: the controller must have finished service discovery and a
// characteristic to write to must have been found. While open() is still under way this is
// therefore false.
bool BlePrinterTransport::isConnected(const PrinterEndpoint& printer) const {
    auto it = connections_.find(printer.address);
    return it != connections_.end() && it->second.controller &&
           it->second.controller->state() == QLowEnergyController::DiscoveredState && it->second.characteristic.isValid();
}

QBluetoothDeviceInfo BlePrinterTransport::deviceFor(const PrinterEndpoint& printer) const {
    for (const auto& info : found_) {
        if (identifier(info) == printer.address) return info;
    }
    // A printer that discovery has not listed is built from its address text, which must then
    // parse as a Bluetooth address. It is marked as low energy by hand, since no scan has filled
    // that in.
    QBluetoothDeviceInfo info(QBluetoothAddress(printer.address), printer.name, 0);
    info.setCoreConfigurations(QBluetoothDeviceInfo::LowEnergyCoreConfiguration);
    return info;
}

void BlePrinterTransport::drop(const QString& address) {
    auto it = connections_.find(address);
    if (it == connections_.end()) return;
    it->second.service.reset();
    // Deletion waits for the event loop, so a controller that is still delivering a signal is not
    // destroyed in the middle of it.
    if (it->second.controller) it->second.controller->deleteLater();
    connections_.erase(it);
}

QCoro::Task<void> BlePrinterTransport::open(const PrinterEndpoint& printer, std::chrono::milliseconds timeout) {
    if (isConnected(printer)) co_return;
    drop(printer.address);
    // One deadline covers connecting and service discovery together: with a timeout of 10 s, a
    // connect that takes 4 s leaves 6 s for the services.
    const QDeadlineTimer deadline(timeout);

    Connection& connection = connections_[printer.address];
    connection.controller = QLowEnergyController::createCentral(deviceFor(printer), this);
    QPointer<QLowEnergyController> controller = connection.controller;

    // Success and failure both end in this one waiter, so a single wait covers either. As the
    // receiver it also ends both connections when it goes out of scope.
    SignalWaiter waiter;
    connect(controller, &QLowEnergyController::connected, &waiter, &SignalWaiter::succeed);
    connect(controller, &QLowEnergyController::errorOccurred, &waiter,
            [&waiter, controller] { waiter.fail(controller ? controller->errorString() : QString()); });
    controller->connectToDevice();
    auto outcome = co_await qCoro(&waiter, &SignalWaiter::done, remaining(deadline));
    if (!outcome) {
        drop(printer.address);
        throw PlatformTimeout("Bluetooth connection timed out");
    }
    if (!std::get<0>(*outcome)) {
        drop(printer.address);
        throw PlatformError(std::get<1>(*outcome).toStdString());
    }
    // The pointer turns null if the controller was deleted during the wait.
    if (!controller) throw PlatformError("Bluetooth connection was closed");

    // The entry is looked up again because it may have been dropped during the wait.
    auto it = connections_.find(printer.address);
    if (it == connections_.end() || !co_await findWritableCharacteristic(it->second, remaining(deadline))) {
        drop(printer.address);
        // The search reports just true or false, so the deadline tells a timeout from a device
        // without a fitting characteristic.
        if (deadline.hasExpired()) throw PlatformTimeout("Bluetooth connection timed out");
        throw PlatformError("The Bluetooth device offers no writable characteristic");
    }
}

QCoro::Task<bool> BlePrinterTransport::findWritableCharacteristic(Connection& connection,
                                                                   std::chrono::milliseconds timeout) {
    QPointer<QLowEnergyController> controller = connection.controller;
    const QDeadlineTimer deadline(timeout);
    controller->discoverServices();
    if (!co_await qCoro(controller.data(), &QLowEnergyController::discoveryFinished, remaining(deadline))) co_return false;
    if (!controller) co_return false;
    // Services are tried in the order the controller lists them, and the first writable
    // characteristic ends the search. A service that does not fit is freed at the end of its
    // round.
    for (const QBluetoothUuid& uuid : controller->services()) {
        std::unique_ptr<QLowEnergyService> service(controller->createServiceObject(uuid));
        if (!service) continue;
        service->discoverDetails();
        // The state passes through intermediate values, so one change is not enough. A timeout or
        // an error leaves the loop, and the check after it skips the service.
        while (service->state() != QLowEnergyService::RemoteServiceDiscovered) {
            auto state = co_await qCoro(service.get(), &QLowEnergyService::stateChanged, remaining(deadline));
            if (!state || service->error() != QLowEnergyService::NoError) break;
        }
        if (service->state() != QLowEnergyService::RemoteServiceDiscovered) continue;
        for (const QLowEnergyCharacteristic& c : service->characteristics()) {
            const auto props = c.properties();
            if (props & (QLowEnergyCharacteristic::Write | QLowEnergyCharacteristic::WriteNoResponse)) {
                connection.characteristic = c;
                // Writing without response is preferred: a characteristic that offers both ways
                // gets false here, and send() then waits for no confirmation.
                connection.withResponse = !(props & QLowEnergyCharacteristic::WriteNoResponse);
                // The service object must be kept with the connection, as writes go through it.
                connection.service = std::move(service);
                co_return true;
            }
        }
        if (deadline.hasExpired()) break;
    }
    co_return false;
}

QCoro::Task<bool> BlePrinterTransport::send(const PrinterEndpoint& printer, QByteArray bytes) {
    const QString address = printer.address;
    // Empty data returns true without looking at the connection.
    for (qsizetype offset = 0; offset < bytes.size();) {
        // Looked up again after every wait: the connection may have been dropped meanwhile.
        auto it = connections_.find(address);
        if (it == connections_.end() || !isConnected(printer)) {
            qWarning().noquote() << "Bluetooth printer" << address << "is not connected.";
            co_return false;
        }
        Connection& connection = it->second;
        QPointer<QLowEnergyService> service = connection.service.get();
        // A write spends 3 bytes of the MTU on its header. An MTU of 185 gives pieces of 182, so
        // 500 bytes go out as 182, 182 and 136. The floor of 20 fits the smallest LE MTU of 23 and
        // also covers an MTU that is not known yet.
        const int chunk = std::max(20, connection.controller->mtu() - 3);
        const bool withResponse = connection.withResponse;
        service->writeCharacteristic(connection.characteristic, bytes.mid(offset, chunk),
                                     withResponse ? QLowEnergyService::WriteWithResponse
                                                  : QLowEnergyService::WriteWithoutResponse);
        offset += chunk;
        if (withResponse && !co_await qCoro(service.data(), &QLowEnergyService::characteristicWritten, kWriteAckTimeout)) {
            qWarning().noquote() << "Bluetooth printer" << address << "did not confirm a write.";
            drop(address);  // the next job connects afresh
            co_return false;
        }
        // The service may have been deleted during the wait, so the pointer is tested before its
        // error is read.
        if (!service || service->error() == QLowEnergyService::CharacteristicWriteError) {
            qWarning().noquote() << "Bluetooth printer" << address << "refused a write.";
            drop(address);
            co_return false;
        }
    }
    co_return true;
}

}  // namespace kelvora::app::platform::desktop
