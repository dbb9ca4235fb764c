// A review run of the Export screen (not a test and not a feature): starts the real local server
// with the devcloud as its backup server, signs in as the owner or a cashier, shows the screen in
// a window and saves a picture of it. scripts/screenshot.sh runs it under Xvfb.
//   export_review <export-owner|export-cashier|cloud-backups> <output.png>
#include <QApplication>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

#include "await_task.h"
#include "screens/more/export/export_data_addon.h"
#include "services/pos_backup_service.h"
#include "support/fake_platform.h"
#include "support/real_pos_server.h"
#include "support/signed_in_rig.h"
#include "test_support.h"
#include "theme/theme.h"

using namespace kelvora::app;
using namespace kelvora::app::test;

namespace {

constexpr const char* kPin = "804613";
// The two permissions known to this run's server. The role defaults below refer to them by the
// same keys.
constexpr const char* kCatalog = R"([
  {"permissionKey":"settings.device.read","module":"settings","label":"See backups","description":""},
  {"permissionKey":"settings.device.manage","module":"settings","label":"Run backups","description":""}
])";
// The owner may see and run backups, the cashier may only see them. That difference is what sets
// the export-owner and export-cashier pictures apart.
constexpr const char* kRoleDefaults = R"({"owner":{"settings.device.read":"allow","settings.device.manage":"allow"},
                                          "cashier":{"settings.device.read":"allow"}})";

}  // namespace

// Starts the devcloud, then the local server pointing at it, signs in, and only then builds the
// screen, because each step needs the one before. Returns 2 for wrong arguments, 1 when a start,
// the sign-in or the save fails, and 0 when the picture is saved.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: export_review <export-owner|export-cashier|cloud-backups> <output.png>\n");
        return 2;
    }
    const QString shot = QString::fromLocal8Bit(argv[1]);
    const QString output = QString::fromLocal8Bit(argv[2]);
    theme::apply(app);

    kelvora::test::TempDir cloudDir;
    int cloudPort = 0;
    // Registers one backup device. Its id and secret must equal the license_device_id and
    // backup_device_secret given to the local server below. The chosen port comes back through
    // cloudPort, which is still 0 if the start failed.
    auto cloud = kelvora::test::StartDevCloud(
        cloudDir, R"({"routes":{},"backup":{"devices":[{"deviceId":"term-A","secret":"secret-A","licenseId":42}]}})", cloudPort);
    if (cloudPort == 0) {
        std::fprintf(stderr, "export_review: the devcloud did not start\n");
        return 1;
    }
    RealPosServer real;
    std::string why;
    if (!real.start(kCatalog, kRoleDefaults, {{"owner-1", "Olga Owner", "owner", kPin}, {"clerk-1", "Cal Clerk", "cashier", kPin}},
                    {{"license_device_id", "term-A"},
                     {"backup_server_url", "http://127.0.0.1:" + std::to_string(cloudPort)},
                     {"backup_device_secret", "secret-A"}},
                    &why)) {
        std::fprintf(stderr, "export_review: the server did not start: %s\n", why.c_str());
        return 1;
    }
    SignedInRig rig(real.origin());
    testing::FakeFileDialogs dialogs;
    // The other two pictures, cloud-backups included, are taken as the owner.
    const bool cashier = shot == QLatin1String("export-cashier");
    try {
        awaitTask(rig.session->login(QString::fromLatin1(cashier ? "clerk-1" : "owner-1"), QString::fromLatin1(kPin)));
        if (shot == QLatin1String("cloud-backups")) {
            // Two backups on the backup server.
            PosBackupService service({*rig.server, *rig.manager, dialogs, rig.dir.path(), [](const QString&) { return true; }});
            for (int i = 0; i < 2; ++i) {
                // An unsuccessful reply is only reported and the run goes on, so the picture may
                // show fewer than two backups. An exception ends the run instead.
                const CloudBackupReply run = awaitTask(service.runCloudBackup());
                if (!run.success) std::fprintf(stderr, "export_review: backup run failed: %s\n", qPrintable(run.message));
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "export_review: %s\n", e.what());
        return 1;
    }

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    // Created without a parent; addWidget hands it to the window, which then deletes it.
    auto* screen = new ExportDataAddon({*rig.server, *rig.manager, dialogs, *rig.auth, *rig.session, rig.dir.path()});
    layout->addWidget(screen);
    window.move(0, 0);
    window.resize(1100, 820);
    window.show();

    int status = 1;
    int step = 0;
    QTimer poll;
    poll.setInterval(300);
    // One timer paces the run in 300 ms ticks: the backup list opens at tick 3 (900 ms) and the
    // picture is taken at tick 10 (3000 ms), leaving about 2100 ms for the list to load.
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        ++step;
        if (step == 3 && shot == QLatin1String("cloud-backups")) screen->showCloudBackups();
        if (step == 10) {
            // Grabs the whole screen and cuts out the window's frame, so a separate top-level
            // window lying over it is in the picture too. window.grab() would paint only the
            // window and its children.
            const QPixmap whole = QGuiApplication::primaryScreen()->grabWindow(0);
            status = whole.copy(window.frameGeometry()).save(output) ? 0 : 1;
            std::printf("export_review: %s saved to %s\n", qPrintable(shot), qPrintable(output));
            app.quit();
        }
    });
    poll.start();
    app.exec();
    return status;
}
