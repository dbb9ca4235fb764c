#pragma once

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <deque>
#include <optional>

#include "platform/platform_registry.h"

namespace kelvora::app::testing {

using namespace kelvora::app::platform;

// Applies the size to the real widget (so a test can resize it) and lets the test play the
// user closing the window.
class FakeWindowControl : public WindowControl {
public:
    void attach(QWidget* window) override { window_ = window; }
    void setMinimumSize(QSize size) override;
    QSize minimumSize() const override { return window_ ? window_->minimumSize() : QSize(); }
    void setTitle(const QString& title) override { title_ = title; }
    void show() override;
    void hide() override;
    void setCloseHandler(std::function<void()> handler) override { closeHandler_ = std::move(handler); }
    void closeNow() override;

    // The user's close request: the handler when there is one, else closeNow().
    void requestClose();

    QWidget* window() const { return window_; }
    const QString& title() const { return title_; }
    bool isShown() const { return shown_; }
    int closeRequests = 0;

private:
    QPointer<QWidget> window_;
    QString title_;
    bool shown_ = false;
    std::function<void()> closeHandler_;
};

class FakeFileDialogs : public FileDialogs {
public:
    QCoro::Task<std::optional<QString>> openFile(QWidget* parent, FileDialogRequest request) override;
    QCoro::Task<std::optional<QString>> saveFile(QWidget* parent, FileDialogRequest request) override;

    std::deque<std::optional<QString>> answers;  // next answer first; none when empty
    QList<FileDialogRequest> requests;
};

class FakeSoundPlayer : public SoundPlayer {
public:
    bool hasAudioOutput() const override { return hasOutput; }
    bool play(const QUrl& source) override;

    bool hasOutput = true;
    QList<QUrl> played;
};

class FakeUrlOpener : public UrlOpener {
public:
    bool open(const QUrl& url) override;

    bool result = true;
    QList<QUrl> opened;
};

class FakeDeviceInfo : public DeviceInfo {
public:
    explicit FakeDeviceInfo(QString supportDirectory) : supportDirectory_(std::move(supportDirectory)) {}
    QString applicationSupportDirectory() const override { return supportDirectory_; }
    DeviceDescription describe() const override { return description; }

    DeviceDescription description{"Test OS", "1", "linux 6", "x86_64", "test-host", "test-machine", "0.0.0"};

private:
    QString supportDirectory_;
};

class FakeErrorMonitor : public ErrorMonitor {
public:
    void start(const QString& address, const DeviceDescription&) override;
    bool isStarted() const override { return started; }
    void capture(const ErrorEvent& event) override { events << event; }

    bool started = false;
    QString address;
    QList<ErrorEvent> events;
};

// Records what it is sent. Devices, connection and failures are set by the test.
class FakePrinterTransport : public PrinterTransport {
    Q_OBJECT
public:
    explicit FakePrinterTransport(PrinterLink link) : link_(link) {}

    PrinterLink link() const override { return link_; }
    void startDiscovery() override;
    void stopDiscovery() override { discovering = false; }
    QList<PrinterEndpoint> devices() const override { return deviceList; }
    bool isConnected(const PrinterEndpoint& printer) const override;
    QCoro::Task<void> open(const PrinterEndpoint& printer, std::chrono::milliseconds timeout) override;
    QCoro::Task<bool> send(const PrinterEndpoint& printer, QByteArray bytes) override;

    // Replaces the list and reports it, as a discovery update would.
    void setDevices(QList<PrinterEndpoint> devices);

    struct Job {
        PrinterEndpoint printer;
        QByteArray bytes;
    };
    QList<Job> jobs;
    QList<PrinterEndpoint> deviceList;
    QStringList connectedAddresses;
    bool discovering = false;
    bool sendSucceeds = true;
    std::optional<QString> openError;  // open() raises PlatformError with it
    bool openTimesOut = false;         // open() raises PlatformTimeout
    // The printer never answers: open() waits out the limit it is given, then times out.
    bool openHangs = false;
    // startDiscovery() reports this failure instead of the list.
    std::optional<QString> discoveryError;
    // send() takes this long (a slow printer), recording the job when it is done.
    std::chrono::milliseconds sendDelay{0};
    int opens = 0;
    int discoveryStarts = 0;
    int inFlight = 0;     // sends under way
    int maxInFlight = 0;  // the most sends that were under way at once

private:
    PrinterLink link_;
};

// A registry full of fakes, with handles to each for the test.
struct FakePlatform {
    explicit FakePlatform(const QString& supportDirectory);

    PlatformRegistry registry;  // move it into the app; the handles stay valid while it lives
    FakeWindowControl* window;
    FakeFileDialogs* fileDialogs;
    FakeSoundPlayer* sound;
    FakeUrlOpener* urls;
    FakeDeviceInfo* device;
    FakeErrorMonitor* errors;
    FakePrinterTransport* usb;
    FakePrinterTransport* ble;
    FakePrinterTransport* network;
};

}  // namespace kelvora::app::testing
