#pragma once

#include <QStringList>
#include <map>
#include <memory>

#include "platform/device_info.h"
#include "platform/error_monitor.h"
#include "platform/file_dialogs.h"
#include "platform/printer_transport.h"
#include "platform/sound_player.h"
#include "platform/url_opener.h"
#include "platform/window_control.h"

namespace kelvora::app::platform {

// The facilities the runner provides to the app. The runner registers the real ones, tests
// register fakes; the app owns the registry for the whole run and looks facilities up here.
// A lookup of a facility nobody registered raises PlatformError naming it.
class PlatformRegistry {
public:
    PlatformRegistry();
    ~PlatformRegistry();
    PlatformRegistry(PlatformRegistry&&) noexcept;
    PlatformRegistry& operator=(PlatformRegistry&&) noexcept;
    PlatformRegistry(const PlatformRegistry&) = delete;
    PlatformRegistry& operator=(const PlatformRegistry&) = delete;

    // Registering again replaces the earlier facility. Printer transports are keyed by link().
    void registerPrinterTransport(std::unique_ptr<PrinterTransport> transport);
    void registerFileDialogs(std::unique_ptr<FileDialogs> dialogs);
    void registerSoundPlayer(std::unique_ptr<SoundPlayer> player);
    void registerUrlOpener(std::unique_ptr<UrlOpener> opener);
    void registerWindowControl(std::unique_ptr<WindowControl> window);
    void registerDeviceInfo(std::unique_ptr<DeviceInfo> info);
    void registerErrorMonitor(std::unique_ptr<ErrorMonitor> monitor);

    PrinterTransport& printerTransport(PrinterLink link) const;
    FileDialogs& fileDialogs() const;
    SoundPlayer& soundPlayer() const;
    UrlOpener& urlOpener() const;
    WindowControl& windowControl() const;
    DeviceInfo& deviceInfo() const;
    ErrorMonitor& errorMonitor() const;

    bool hasPrinterTransport(PrinterLink link) const;
    // Names of the facilities not registered ("window control", "printer transport usb", ...).
    QStringList missing() const;

private:
    std::map<PrinterLink, std::unique_ptr<PrinterTransport>> printers_;
    std::unique_ptr<FileDialogs> fileDialogs_;
    std::unique_ptr<SoundPlayer> soundPlayer_;
    std::unique_ptr<UrlOpener> urlOpener_;
    std::unique_ptr<WindowControl> windowControl_;
    std::unique_ptr<DeviceInfo> deviceInfo_;
    std::unique_ptr<ErrorMonitor> errorMonitor_;
};

}  // namespace kelvora::app::platform
