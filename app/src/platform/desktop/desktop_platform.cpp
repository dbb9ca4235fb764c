/*
 * Builds one desktop implementation of each facility and hands its ownership to the registry,
 * where calling code finds it by interface.
 */
#include "platform/desktop/desktop_platform.h"

#include "platform/desktop/ble_printer_transport.h"
#include "platform/desktop/desktop_facilities.h"
#include "platform/desktop/log_error_monitor.h"
#include "platform/desktop/tcp_printer_transport.h"
#include "platform/desktop/usb_printer_transport.h"

namespace kelvora::app::platform::desktop {

void registerDesktopPlatform(PlatformRegistry& registry) {
    registry.registerSoundPlayer(std::make_unique<QtSoundPlayer>());
    registry.registerWindowControl(std::make_unique<QtWindowControl>());
    registry.registerDeviceInfo(std::make_unique<QtDeviceInfo>());
    registry.registerFileDialogs(std::make_unique<QtFileDialogs>());
    // The printer transports share one register call and are stored under what link() returns, so
    // two with the same link would leave just the later one.
    registry.registerPrinterTransport(std::make_unique<BlePrinterTransport>());
    registry.registerPrinterTransport(std::make_unique<UsbPrinterTransport>());
    registry.registerPrinterTransport(std::make_unique<TcpPrinterTransport>());
    registry.registerErrorMonitor(std::make_unique<LogErrorMonitor>());
    registry.registerUrlOpener(std::make_unique<DesktopUrlOpener>());
}

}  // namespace kelvora::app::platform::desktop
