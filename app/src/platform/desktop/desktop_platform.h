#pragma once

#include "platform/platform_registry.h"

namespace kelvora::app::platform::desktop {

// Registers the real Linux/Qt facilities: Qt window control and file dialogs, QSoundEffect,
// QDesktopServices, QSysInfo/QStandardPaths, the logging error monitor, and the TCP, USB
// (libusb) and Bluetooth LE (QtBluetooth) printer transports.
void registerDesktopPlatform(PlatformRegistry& registry);

}  // namespace kelvora::app::platform::desktop
