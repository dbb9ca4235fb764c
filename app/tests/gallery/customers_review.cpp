// A review run of the Customers tab (not a test and not a feature): signs in to a running local
// server as the demo owner, adds a few demo customers when the store has none, shows the screen
// or one of its dialogs in a plain window and saves a picture of it. scripts/screenshot.sh runs
// it under Xvfb against the real server and the cloud stand-in's demo store.
//   customers_review <wide|narrow|details|details-orders|import> <output.png> <server origin> <dir>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

#include "core/session/auth_repository.h"
#include "core/storage/box.h"
#include "core/net/server_client.h"
#include "screens/customers/customer_details_dialog.h"
#include "screens/customers/customers_index.h"
#include "screens/customers/import_customers_dialog.h"
#include "services/pos_customers.h"
#include "services/pos_orders.h"
#include "services/pos_products.h"
#include "services/pos_shifts.h"
#include "support/fake_platform.h"
#include "gallery/demo_customers.h"
#include "theme/theme.h"
#include "support/review_session.h"

using namespace kelvora::app;

namespace {

using review::seed;

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: customers_review <wide|narrow|details|details-orders|import> <output.png> <origin> <dir>\n");
        return 2;
    }
    const QString screen = QString::fromLocal8Bit(argv[1]);
    const QString output = QString::fromLocal8Bit(argv[2]);
    const QString origin = QString::fromLocal8Bit(argv[3]);
    const QString dir = QString::fromLocal8Bit(argv[4]);
    theme::apply(app);
    QDir().mkpath(dir);

    auto main = Box::open(dir, QStringLiteral("bMain"));
    test::ReviewSession session(*main, origin);
    AuthRepository& auth = *session.auth;
    POSServerService& server = *session.server;
    testing::FakeFileDialogs dialogs;

    QWidget window;
    window.setWindowTitle(QStringLiteral("Customers"));
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    window.resize(screen == QLatin1String("narrow") ? 1000 : 1400, 860);
    window.setStyleSheet(QStringLiteral("QWidget#reviewWindow { background: #F4F6F5; }"));
    window.setObjectName(QStringLiteral("reviewWindow"));

    int status = 1;
    auto run = [&]() -> QCoro::Task<void> {
        try {
            co_await auth.login(QStringLiteral("staff-owner-demo"), QStringLiteral("1234"));
            co_await seed(server);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "customers_review: %s\n", e.what());
            app.exit(1);
            co_return;
        }
        CustomersContext context(server);
        context.licenseNumber = 42;
        context.fileDialogs = &dialogs;
        context.dialogParent = &window;
        auto* index = new CustomersIndex(context, &window);
        layout->addWidget(index);
        window.show();
        QTimer::singleShot(1500, &app, [&, index, context] {
            QWidget* shot = &window;
            if (screen == QLatin1String("details") || screen == QLatin1String("details-orders")) {
                // The demo customer with the orders: the first one added, last in the list.
                auto* details = new CustomerDetailsDialog(context, index->rows().value(index->rows().size() - 1), &window);
                details->open();
                if (screen == QLatin1String("details-orders")) details->tabs()->setCurrentIndex(1);
                shot = details;
            } else if (screen == QLatin1String("import")) {
                auto* import = new ImportCustomersDialog(context, [] () -> QCoro::Task<void> { co_return; }, &window);
                const QString csv = QDir(dir).filePath(QStringLiteral("review_customers.csv"));
                QFile f(csv);
                if (f.open(QIODevice::WriteOnly)) {
                    f.write("Name,Phone,Customer Type\nHana Review,+971 50 999 0001,Individual\n,+971 50 999 0002,\n"
                            "Ivo Review,+971 50 999 0003,Robot\nJade Review,+971 50 123 4501,\n");
                    f.close();
                }
                dialogs.answers.push_back(csv);
                import->open();
                import->pickFile();
                QTimer::singleShot(100, import, [import] { import->importFile(); });
                shot = import;
            }
            QTimer::singleShot(1500, &app, [&, shot] {
                status = shot->grab().save(output) ? 0 : 1;
                std::printf("customers_review: %s saved to %s\n", argv[1], argv[2]);
                app.quit();
            });
        });
    };
    QTimer::singleShot(0, &app, [&] { run(); });
    app.exec();
    return status;
}
