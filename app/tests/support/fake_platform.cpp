/*
 * Answers the platform interfaces from plain fields, so a test sets the outcomes beforehand and
 * afterwards reads what the app asked for. Window calls reach a real widget while one is attached;
 * file dialogs, sounds, URLs and print jobs are only recorded. The printer transport reports
 * device lists and discovery failures by signal, and connection failures as exceptions from a
 * coroutine. The FakePlatform constructor builds the set and hands it to the registry.
 */
#include "support/fake_platform.h"

#include <QCoroTimer>
#include <algorithm>

#include "platform/platform_error.h"

namespace kelvora::app::testing {

void FakeWindowControl::setMinimumSize(QSize size) {
    if (window_) window_->setMinimumSize(size);
}

void FakeWindowControl::show() {
    shown_ = true;
    if (window_) window_->show();
}

void FakeWindowControl::hide() {
    shown_ = false;
    if (window_) window_->hide();
}

void FakeWindowControl::closeNow() {
    shown_ = false;
    if (window_) window_->close();
}

void FakeWindowControl::requestClose() {
    ++closeRequests;
    // With a handler set, the window stays open and shown_ stays true unless the handler itself
    // closes it.
    if (closeHandler_) {
        closeHandler_();
    } else {
        closeNow();
    }
}

QCoro::Task<std::optional<QString>> FakeFileDialogs::openFile(QWidget*, FileDialogRequest request) {
    requests << request;
    std::optional<QString> answer;
    // An empty queue gives the same result as a queued nullopt.
    if (!answers.empty()) {
        answer = answers.front();
        answers.pop_front();
    }
    co_return answer;
}

QCoro::Task<std::optional<QString>> FakeFileDialogs::saveFile(QWidget* parent, FileDialogRequest request) {
    // Saving draws on the same answers and requests as opening, so a test queues both in the order
    // the app asks.
    co_return co_await openFile(parent, std::move(request));
}

bool FakeSoundPlayer::play(const QUrl& source) {
    if (!hasOutput) return false;
    played << source;
    return true;
}

bool FakeUrlOpener::open(const QUrl& url) {
    opened << url;
    return result;
}

void FakeErrorMonitor::start(const QString& a, const DeviceDescription&) {
    started = true;
    address = a;
}

void FakePrinterTransport::startDiscovery() {
    discovering = true;
    ++discoveryStarts;
    // discovering stays true after a failure, until stopDiscovery().
    if (discoveryError) {
        emit discoveryFailed(*discoveryError);
        return;
    }
    emit devicesChanged(deviceList);
}

bool FakePrinterTransport::isConnected(const PrinterEndpoint& printer) const {
    // USB and network printers always count as connected; only Ble looks at the addresses that
    // open() adds.
    return link_ != PrinterLink::Ble || connectedAddresses.contains(printer.address);
}

QCoro::Task<void> FakePrinterTransport::open(const PrinterEndpoint& printer, std::chrono::milliseconds timeout) {
    // Failed attempts count too. When several failures are set, a hang wins over a timeout, and a
    // timeout over openError.
    ++opens;
    if (openHangs) {
        co_await QCoro::sleepFor(timeout);
        throw PlatformTimeout("Bluetooth connection timed out");
    }
    if (openTimesOut) throw PlatformTimeout("Bluetooth connection timed out");
    if (openError) throw PlatformError(openError->toStdString());
    if (!connectedAddresses.contains(printer.address)) connectedAddresses << printer.address;
    co_return;
}

QCoro::Task<bool> FakePrinterTransport::send(const PrinterEndpoint& printer, QByteArray bytes) {
    // Counted before the wait, so overlapping sends show: a second send starting during the first
    // one's delay takes inFlight to 2, and maxInFlight keeps that 2.
    maxInFlight = std::max(maxInFlight, ++inFlight);
    if (sendDelay.count() > 0) co_await QCoro::sleepFor(sendDelay);
    --inFlight;
    // The job is recorded even when sendSucceeds is false. printer is a reference read after the
    // delay, so it must outlive the send.
    jobs << Job{printer, std::move(bytes)};
    co_return sendSucceeds;
}

void FakePrinterTransport::setDevices(QList<PrinterEndpoint> devices) {
    deviceList = std::move(devices);
    emit devicesChanged(deviceList);
}

FakePlatform::FakePlatform(const QString& supportDirectory) {
    auto w = std::make_unique<FakeWindowControl>();
    auto f = std::make_unique<FakeFileDialogs>();
    auto s = std::make_unique<FakeSoundPlayer>();
    auto u = std::make_unique<FakeUrlOpener>();
    auto d = std::make_unique<FakeDeviceInfo>(supportDirectory);
    auto e = std::make_unique<FakeErrorMonitor>();
    auto pu = std::make_unique<FakePrinterTransport>(PrinterLink::Usb);
    auto pb = std::make_unique<FakePrinterTransport>(PrinterLink::Ble);
    auto pn = std::make_unique<FakePrinterTransport>(PrinterLink::Network);
    // The handles are taken before the moves below, which leave the unique_ptrs null.
    window = w.get();
    fileDialogs = f.get();
    sound = s.get();
    urls = u.get();
    device = d.get();
    errors = e.get();
    usb = pu.get();
    ble = pb.get();
    network = pn.get();
    registry.registerWindowControl(std::move(w));
    registry.registerFileDialogs(std::move(f));
    registry.registerSoundPlayer(std::move(s));
    registry.registerUrlOpener(std::move(u));
    registry.registerDeviceInfo(std::move(d));
    registry.registerErrorMonitor(std::move(e));
    registry.registerPrinterTransport(std::move(pu));
    registry.registerPrinterTransport(std::move(pb));
    registry.registerPrinterTransport(std::move(pn));
}

}  // namespace kelvora::app::testing
