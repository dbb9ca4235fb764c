// A review run of the Wallet tab (not a test and not a feature): signs in to a running local
// server as the demo owner, adds the demo customers when the store has none, shows the page or
// its update dialog in a plain window and saves a picture of it. scripts/screenshot.sh runs it
// under Xvfb against the real server and the cloud stand-in's demo store.
//   wallet_review <balances|transactions|add|use> <wide|narrow> <output.png> <server origin> <dir>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

#include "core/session/auth_repository.h"
#include "core/storage/box.h"
#include "core/net/server_client.h"
#include "gallery/demo_customers.h"
#include "screens/credits/credits_page.h"
#include "screens/credits/update_credit_dialog.h"
#include "theme/theme.h"
#include "support/review_session.h"

using namespace kelvora::app;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 6) {
        std::fprintf(stderr, "usage: wallet_review <balances|transactions|add|use> <wide|narrow> <output.png> <origin> <dir>\n");
        return 2;
    }
    const QString screen = QString::fromLocal8Bit(argv[1]);
    const bool narrow = QString::fromLocal8Bit(argv[2]) == QLatin1String("narrow");
    const QString output = QString::fromLocal8Bit(argv[3]);
    const QString origin = QString::fromLocal8Bit(argv[4]);
    const QString dir = QString::fromLocal8Bit(argv[5]);
    theme::apply(app);
    QDir().mkpath(dir);

    auto main = Box::open(dir, QStringLiteral("bMain"));
    auto configs = Box::open(dir, QStringLiteral("bConfigs"));
    test::ReviewSession session(*main, origin);
    AuthRepository& auth = *session.auth;
    POSServerService& server = *session.server;

    QWidget window;
    window.setObjectName(QStringLiteral("reviewWindow"));
    window.setWindowTitle(QStringLiteral("Wallet"));
    window.setStyleSheet(QStringLiteral("QWidget#reviewWindow { background: #F4F6F5; }"));
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    window.resize(narrow ? 900 : 1400, 860);

    int status = 1;
    auto run = [&]() -> QCoro::Task<void> {
        try {
            co_await auth.login(QStringLiteral("staff-owner-demo"), QStringLiteral("1234"));
            co_await review::seed(server);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "wallet_review: %s\n", e.what());
            app.exit(1);
            co_return;
        }
        CustomersContext context(server);
        context.licenseNumber = 42;
        context.configs = configs.get();
        context.dialogParent = &window;
        auto* page = new CreditsPage(context, &window);
        layout->addWidget(page);
        window.show();
        QTimer::singleShot(1200, &app, [&, page] {
            if (screen == QLatin1String("transactions")) page->selectTab(true);
            if (screen == QLatin1String("add") || screen == QLatin1String("use")) {
                const QList<POSCustomer> rows = page->shownBalances();
                // "add" shows a customer who owes (Receive payment); "use" one with wallet money.
                POSCustomer pick = rows.value(0);
                for (const POSCustomer& c : rows)
                    if ((screen == QLatin1String("add")) == (c.creditBalance < 0)) pick = c;
                UpdateCreditDialog* dialog = page->showUpdateDialog(pick);
                if (screen == QLatin1String("use")) {
                    dialog->setAddMode(false);
                    dialog->amountField()->setText(QStringLiteral("25"));
                }
            }
            QTimer::singleShot(1200, &app, [&] {
                status = window.grab().save(output) ? 0 : 1;
                std::printf("wallet_review: %s %s saved to %s\n", argv[1], argv[2], argv[3]);
                app.quit();
            });
        });
    };
    QTimer::singleShot(0, &app, [&] { run(); });
    app.exec();
    return status;
}
