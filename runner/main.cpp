// The desktop runner: names the application (for its data directories), creates it, registers
// the real platform facilities and runs the app. Nothing else lives here.
#include <QApplication>

#include "app_main.h"
#include "platform/desktop/desktop_platform.h"

int main(int argc, char** argv) {
    QApplication::setOrganizationName(QStringLiteral("Kelvora"));
    QApplication::setApplicationName(QStringLiteral("Kelvora POS"));
    QApplication::setApplicationDisplayName(QStringLiteral("Kelvora"));
    QApplication::setApplicationVersion(QStringLiteral(KELVORA_VERSION));
    QApplication app(argc, argv);

    kelvora::app::platform::PlatformRegistry platform;
    kelvora::app::platform::desktop::registerDesktopPlatform(platform);
    return kelvora::app::runApp(std::move(platform));
}
