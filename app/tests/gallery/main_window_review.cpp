// A review run of the main window and the shift dialogs (not a test and not a feature): starts
// the app as the runner does, with the test platform's fakes, signs the demo cashier in and
// walks to the asked-for screen, then saves a picture of the window. scripts/screenshot.sh runs
// it under Xvfb beside the cloud stand-in with the demo store.
//   main_window_review <main|open-shift|shift-sheet|shift-summary|tab-<Label>[-<module id>]> <output.png>
//                      <support directory>
// "tab-Wallet" signs the demo owner in and shows the Wallet tab; "tab-More-expenses" opens the
// More tab on its Expenses module.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <cstdio>

#include "app_main.h"
#include "components/common/glossy_button.h"
#include "controllers/session_controller.h"
#include "screens/home/index_page.h"
#include "screens/more/more_index.h"
#include "screens/login/login_page.h"
#include "screens/shift/cash_movement_dialog.h"
#include "screens/shift/open_shift_dialog.h"
#include "screens/shift/shift_sheet.h"
#include "screens/shift/shift_status_banner.h"
#include "screens/shift/shift_summary_dialog.h"
#include "screens/startup/app_loader.h"
#include "screens/startup/root_window.h"
#include "services/shift_service.h"
#include "support/fake_platform.h"
#include "theme/theme.h"
#include "utils/price.h"

using namespace kelvora::app;

namespace {

template <typename T>
T* shown(QWidget* window) {
    for (T* w : window->findChildren<T*>()) {
        if (w->isVisible() && !w->isFinished()) return w;
    }
    return nullptr;
}

void click(QWidget* w) {
    if (w) QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: main_window_review <main|open-shift|shift-sheet|shift-summary> <output.png> <support dir>\n");
        return 2;
    }
    const QString screen = QString::fromLocal8Bit(argv[1]);
    const QString output = QString::fromLocal8Bit(argv[2]);
    app.setQuitOnLastWindowClosed(false);
    theme::apply(app);
    QDir().mkpath(QString::fromLocal8Bit(argv[3]));

    testing::FakePlatform fake(QString::fromLocal8Bit(argv[3]));
    std::unique_ptr<AppContext> context = startApp(std::move(fake.registry), {});
    RootWindow& window = context->rootWindow();
    window.resize(1400, 900);

    // The walk: sign in (the demo cashier, or the manager for the drawer), open a shift of 100 (or stop at the form), record a cash in of 25,
    // open the sheet, close the shift 5 short.
    enum class Step { SignIn, OpenForm, Opened, Sheet, CashIn, CloseForm, Summary, Tab, Module, Done };
    const bool tabShot = screen.startsWith(QLatin1String("tab-"));
    const QString tabLabel = screen.section(QLatin1Char('-'), 1, 1);
    const QString moduleId = screen.section(QLatin1Char('-'), 2);
    Step step = Step::SignIn;
    QElapsedTimer clock;
    clock.start();
    qint64 settleFrom = -1;
    int status = 1;
    QTimer poll;
    poll.setInterval(150);
    auto save = [&](const char* what) {
        if (settleFrom < 0) settleFrom = clock.elapsed();
        if (clock.elapsed() - settleFrom < 700) return false;
        status = window.grab().save(output) ? 0 : 1;
        std::printf("main_window_review: %s saved to %s\n", what, argv[2]);
        poll.stop();
        context->quit();
        return true;
    };
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (clock.elapsed() > 120000) {
            std::fprintf(stderr, "main_window_review: the %s screen never showed (step %d)\n", argv[1], int(step));
            poll.stop();
            context->quit();
            return;
        }
        AppLoader* loader = window.loader();
        SessionController& session = context->sessionController();
        switch (step) {
        case Step::SignIn: {
            auto* login = qobject_cast<LoginPage*>(loader->sessionPage());
            if (!loader->showsLogin() || !login || login->isLoading()) return;
            // The demo cashier may not move drawer cash; the sheet and the summary are the
            // manager's.
            const bool drawer = screen == QLatin1String("shift-sheet") || screen == QLatin1String("shift-summary");
            if (tabShot) session.login(QStringLiteral("staff-owner-demo"), QStringLiteral("1234"));
            else session.login(drawer ? QStringLiteral("staff-manager-demo") : QStringLiteral("staff-cashier-demo"),
                               drawer ? QStringLiteral("5678") : QStringLiteral("2468"));
            step = Step::OpenForm;
            return;
        }
        case Step::OpenForm: {
            auto* form = shown<OpenShiftDialog>(&window);
            if (!form) return;
            if (screen == QLatin1String("open-shift")) {
                // As it opens: empty with its hint, the keyboard on it (under a bare X server the
                // window gets the keyboard only when asked).
                QApplication::setActiveWindow(&window);
                save("open-shift");
                return;
            }
            form->cashField()->setText(QStringLiteral("100"));
            click(form->openButton());
            step = Step::Opened;
            return;
        }
        case Step::Opened: {
            if (!context->shiftService().currentShift() || shown<OpenShiftDialog>(&window)) return;
            if (screen == QLatin1String("main")) {
                save("main");
                return;
            }
            auto* page = qobject_cast<IndexPage*>(loader->sessionPage());
            if (tabShot) {
                const int index = page->tabLabels().indexOf(tabLabel);
                if (index < 0) {
                    std::fprintf(stderr, "main_window_review: no tab %s\n", qPrintable(tabLabel));
                    poll.stop();
                    context->quit();
                    return;
                }
                page->selectTab(index);
                step = moduleId.isEmpty() ? Step::Tab : Step::Module;
                return;
            }
            click(page->shiftBanner());
            step = Step::Sheet;
            return;
        }
        case Step::Sheet: {
            auto* sheet = shown<ShiftSheet>(&window);
            if (!sheet) return;
            click(sheet->button(QStringLiteral("Cash In")));
            step = Step::CashIn;
            return;
        }
        case Step::CashIn: {
            if (auto* dialog = shown<CashMovementDialog>(&window)) {
                dialog->amountField()->setText(QStringLiteral("25"));
                click(dialog->saveButton());
                return;
            }
            const auto& shift = context->shiftService().currentShift();
            if (!shift || shift->displayCashIn() <= 0) return;
            auto* sheet = shown<ShiftSheet>(&window);
            if (!sheet) return;
            if (screen == QLatin1String("shift-sheet")) {
                save("shift-sheet");
                return;
            }
            // The sheet has just been rebuilt with the new totals: let it be laid out first.
            if (settleFrom < 0) settleFrom = clock.elapsed();
            if (clock.elapsed() - settleFrom < 500) return;
            settleFrom = -1;
            click(sheet->button(QStringLiteral("Close Shift")));
            step = Step::CloseForm;
            return;
        }
        case Step::CloseForm: {
            auto* closing = shown<CloseShiftDialog>(&window);
            if (!closing) return;
            const qint64 multiplier = context->shiftService().priceMultiplier();
            const double expected = context->shiftService().currentShift()->expectedCash;
            closing->countedField()->setText(toDisplayPrice(expected - 5.0 * multiplier, multiplier));
            closing->notesField()->setPlainText(QStringLiteral("Two notes short, checked twice."));
            click(closing->closeButton());
            step = Step::Summary;
            return;
        }
        case Step::Summary:
            if (shown<ShiftSummaryDialog>(&window)) save("shift-summary");
            return;
        case Step::Module: {
            auto* page = qobject_cast<IndexPage*>(loader->sessionPage());
            auto* more = page ? page->currentPage()->findChild<MoreIndex*>() : nullptr;
            if (!more && page) more = qobject_cast<MoreIndex*>(page->currentPage());
            if (!more) return;
            more->select(moduleId);
            step = Step::Tab;
            return;
        }
        case Step::Tab:
            if (settleFrom < 0) settleFrom = clock.elapsed();
            if (clock.elapsed() - settleFrom < 2500) return;
            save(argv[1]);
            return;
        case Step::Done:
            return;
        }
    });
    QObject::connect(context.get(), &AppContext::quitFinished, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    poll.start();
    app.exec();
    context.reset();
    return status;
}
