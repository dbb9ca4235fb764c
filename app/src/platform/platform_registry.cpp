/*
 * Holds the app's platform facilities and gives them out by reference. Registration moves
 * ownership in, and the getters throw PlatformError when nothing is registered. Printer transports
 * are kept per link, while each other facility has a single slot. missing() allows a check for
 * gaps without running into those exceptions.
 */
#include "platform/platform_registry.h"

#include "platform/platform_error.h"

namespace kelvora::app::platform {

namespace {

// Turns an empty slot into an exception whose text includes name, so callers never receive a null
// reference.
template <typename T>
T& require(const std::unique_ptr<T>& facility, const char* name) {
    if (!facility) throw PlatformError(std::string("No ") + name + " is registered");
    return *facility;
}

// Sets which links missing() checks and in what order; a new PrinterLink value has to be added
// here to be reported.
constexpr PrinterLink kLinks[] = {PrinterLink::Usb, PrinterLink::Ble, PrinterLink::Network};

}  // namespace

PlatformRegistry::PlatformRegistry() = default;
PlatformRegistry::~PlatformRegistry() = default;
// Moving transfers the pointers, not the facilities themselves, so references obtained earlier
// stay valid.
PlatformRegistry::PlatformRegistry(PlatformRegistry&&) noexcept = default;
PlatformRegistry& PlatformRegistry::operator=(PlatformRegistry&&) noexcept = default;

void PlatformRegistry::registerPrinterTransport(std::unique_ptr<PrinterTransport> transport) {
    // A null transport has no link to be stored under, so it is ignored. A second one for the same
    // link destroys the first, and references to that one become invalid.
    if (!transport) return;
    const PrinterLink link = transport->link();
    printers_[link] = std::move(transport);
}
// These setters replace whatever the slot held; passing null empties it, and the matching getter
// throws from then on.
void PlatformRegistry::registerFileDialogs(std::unique_ptr<FileDialogs> d) { fileDialogs_ = std::move(d); }
void PlatformRegistry::registerSoundPlayer(std::unique_ptr<SoundPlayer> p) { soundPlayer_ = std::move(p); }
void PlatformRegistry::registerUrlOpener(std::unique_ptr<UrlOpener> o) { urlOpener_ = std::move(o); }
void PlatformRegistry::registerWindowControl(std::unique_ptr<WindowControl> w) { windowControl_ = std::move(w); }
void PlatformRegistry::registerDeviceInfo(std::unique_ptr<DeviceInfo> i) { deviceInfo_ = std::move(i); }
void PlatformRegistry::registerErrorMonitor(std::unique_ptr<ErrorMonitor> m) { errorMonitor_ = std::move(m); }

PrinterTransport& PlatformRegistry::printerTransport(PrinterLink link) const {
    auto it = printers_.find(link);
    if (it == printers_.end() || !it->second) {
        throw PlatformError("No printer transport is registered for " + linkName(link).toStdString());
    }
    return *it->second;
}
FileDialogs& PlatformRegistry::fileDialogs() const { return require(fileDialogs_, "file dialog facility"); }
SoundPlayer& PlatformRegistry::soundPlayer() const { return require(soundPlayer_, "sound player"); }
UrlOpener& PlatformRegistry::urlOpener() const { return require(urlOpener_, "URL opener"); }
WindowControl& PlatformRegistry::windowControl() const { return require(windowControl_, "window control"); }
DeviceInfo& PlatformRegistry::deviceInfo() const { return require(deviceInfo_, "device information facility"); }
ErrorMonitor& PlatformRegistry::errorMonitor() const { return require(errorMonitor_, "error monitor"); }

bool PlatformRegistry::hasPrinterTransport(PrinterLink link) const {
    auto it = printers_.find(link);
    return it != printers_.end() && it->second;
}

// An empty result means each getter will succeed for the links in kLinks. With just the USB
// transport absent, the list has one entry, "printer transport " followed by that link's name.
QStringList PlatformRegistry::missing() const {
    QStringList names;
    for (PrinterLink link : kLinks) {
        if (!hasPrinterTransport(link)) names << QStringLiteral("printer transport ") + linkName(link);
    }
    if (!fileDialogs_) names << QStringLiteral("file dialogs");
    if (!soundPlayer_) names << QStringLiteral("sound player");
    if (!urlOpener_) names << QStringLiteral("URL opener");
    if (!windowControl_) names << QStringLiteral("window control");
    if (!deviceInfo_) names << QStringLiteral("device information");
    if (!errorMonitor_) names << QStringLiteral("error monitor");
    return names;
}

}  // namespace kelvora::app::platform
