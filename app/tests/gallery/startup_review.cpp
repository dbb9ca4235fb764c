// A review run of the app's start-up screens (not a test and not a feature): starts the app as
// the runner does, with the test platform's fakes, and saves a picture of its window once the
// asked-for screen shows. scripts/screenshot.sh runs it under Xvfb.
//   startup_review <splash|error|login|login-compact|login-wrong-pin|login-reclick> <output.png> <support directory>
// login-reclick: the login page after a click on the chosen staff card and "12" typed (the PIN box
// keeps the keyboard).
// login-wrong-pin: the login page after the demo cashier typed a wrong PIN.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <cstdio>

#include "app_main.h"
#include "screens/login/login_page.h"
#include "screens/login/pin_field.h"
#include "screens/startup/app_loader.h"
#include "screens/startup/loader_views.h"
#include "screens/startup/root_window.h"
#include "support/fake_platform.h"
#include "theme/theme.h"

using namespace kelvora::app;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: startup_review <splash|error|login|login-compact|login-wrong-pin|login-reclick> <output.png> <support dir>\n");
        return 2;
    }
    const QString screen = QString::fromLocal8Bit(argv[1]);
    const QString output = QString::fromLocal8Bit(argv[2]);
    const QString support = QString::fromLocal8Bit(argv[3]);
    app.setQuitOnLastWindowClosed(false);
    theme::apply(app);
    QDir().mkpath(support);

    testing::FakePlatform fake(support);
    std::unique_ptr<AppContext> context = startApp(std::move(fake.registry), {});
    RootWindow& window = context->rootWindow();
    if (screen == QLatin1String("login-compact")) {
        window.setMinimumSize(0, 0);  // the review only: the app's window never gets this narrow
        window.resize(800, 900);
    } else {
        window.resize(1400, 900);
    }

    QElapsedTimer clock;
    clock.start();
    qint64 seenAt = -1;
    int status = 1;
    bool typedWrongPin = false;
    bool reclicked = false;
    QTimer poll;
    poll.setInterval(100);
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        AppLoader* loader = window.loader();
        bool showing = false;
        qint64 settle = 300;
        if (screen == QLatin1String("splash")) {
            showing = loader->currentWidget() == loader->splash();
            settle = 1200;  // after the logo's growth
        } else if (screen == QLatin1String("error")) {
            showing = loader->currentWidget() == loader->errorView();
        } else {
            auto* page = qobject_cast<LoginPage*>(loader->sessionPage());
            showing = loader->showsLogin() && page && !page->isLoading();
            settle = 600;
            if (showing && screen == QLatin1String("login-wrong-pin")) {
                if (!typedWrongPin) {
                    for (const AppUser& user : page->users()) {
                        if (user.id == QLatin1String("staff-cashier-demo")) page->selectUser(user);
                    }
                    page->pinField()->setText(QStringLiteral("1111"));
                    page->submit();
                    typedWrongPin = true;
                }
                showing = page->pinError().has_value();
            }
            if (showing && screen == QLatin1String("login-reclick")) {
                if (!reclicked && page->selectedUser()) {
                    // Under a bare X server the window gets the keyboard only when asked.
                    QApplication::setActiveWindow(&window);
                    for (QAbstractButton* card : page->staffCards()) {
                        if (card->accessibleName() == page->selectedUser()->name) QTest::mouseClick(card, Qt::LeftButton);
                    }
                    QTest::keyClicks(QApplication::focusWidget() ? QApplication::focusWidget() : &window, QStringLiteral("12"));
                    reclicked = true;
                }
                showing = reclicked && page->pinField()->text() == QLatin1String("12");
            }
        }
        if (!showing) {
            seenAt = -1;
            if (clock.elapsed() > 90000) {
                std::fprintf(stderr, "startup_review: the %s screen never showed\n", argv[1]);
                poll.stop();
                context->quit();
            }
            return;
        }
        if (seenAt < 0) seenAt = clock.elapsed();
        if (clock.elapsed() - seenAt < settle) return;
        poll.stop();
        status = window.grab().save(output) ? 0 : 1;
        std::printf("startup_review: %s saved to %s\n", argv[1], argv[2]);
        context->quit();
    });
    QObject::connect(context.get(), &AppContext::quitFinished, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    poll.start();
    app.exec();
    context.reset();
    return status;
}
