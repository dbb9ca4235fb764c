/*
 * Runs the app from start-up to its exit status, around one context that owns the rest. A quit
 * signal reaches AppContext::quit, and its quitFinished ends the event loop, after which the
 * context is destroyed. Signals take a detour through a socket pair because a signal handler must
 * not run Qt code: the handler writes one byte, and a notifier in the event loop reads it and
 * starts the quit.
 */
#include "app_main.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDebug>
#include <QSocketNotifier>
#include <csignal>

#include "theme/theme.h"

namespace kelvora::app {

namespace {

// The notifier reads end 0 and the handler writes end 1. It is global because a signal handler
// gets no pointer to its owner; -1 marks that no pair is open.
int gSignalPipe[2] = {-1, -1};

// Runs in signal context, so it is limited to async-signal-safe calls such as write. SIGTERM, for
// instance, travels as the single byte 15.
extern "C" void forwardSignal(int signal) {
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &byte, 1);
}

// SIGTERM, SIGINT and SIGHUP become an orderly quit: the server runs in a process group of its
// own, so a signal meant for the app would never reach it and it would outlive the app.
class QuitSignals {
public:
    explicit QuitSignals(AppContext& context) {
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, gSignalPipe) != 0) {
            qWarning().noquote() << "Quit signals are not handled: no socket pair.";
            return;
        }
        notifier_ = std::make_unique<QSocketNotifier>(gSignalPipe[0], QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, &context, [&context] {
            char byte = 0;
            [[maybe_unused]] const ssize_t n = ::read(gSignalPipe[0], &byte, 1);
            qInfo().noquote() << "Signal" << int(byte) << "received; quitting.";
            context.quit();
        });
        // Handlers are installed last, once the pair and its reader exist, so a signal finds an
        // open descriptor to write to.
        struct sigaction action {};
        action.sa_handler = forwardSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int s : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(s, &action, nullptr);
    }
    ~QuitSignals() {
        if (gSignalPipe[0] < 0) return;
        struct sigaction action {};
        // Default actions come back before the descriptors close; otherwise a late signal would
        // write to a closed or reused descriptor.
        action.sa_handler = SIG_DFL;
        for (int s : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(s, &action, nullptr);
        notifier_.reset();
        ::close(gSignalPipe[0]);
        ::close(gSignalPipe[1]);
        gSignalPipe[0] = gSignalPipe[1] = -1;
    }

private:
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace

std::unique_ptr<AppContext> startApp(platform::PlatformRegistry platform, StartupOptions options) {
    return std::make_unique<AppContext>(std::move(platform), std::move(options));
}

int runApp(platform::PlatformRegistry platform, StartupOptions options) {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) {
        qCritical().noquote() << "App start-up failed: no QApplication.";
        return 1;
    }
    // The window's close is held back until the server has stopped; the app ends on quitFinished.
    app->setQuitOnLastWindowClosed(false);
    theme::apply(*app);

    std::unique_ptr<AppContext> context;
    try {
        context = startApp(std::move(platform), std::move(options));
    } catch (const std::exception& e) {
        qCritical().noquote() << "App start-up failed:" << e.what();
        return 1;
    }
    // Created after start-up, so a signal arriving earlier keeps the action it had before.
    QuitSignals quitSignals(*context);
    QObject::connect(context.get(), &AppContext::quitFinished, app, &QCoreApplication::quit, Qt::QueuedConnection);
    const int status = app->exec();
    // The context is destroyed before quitSignals. It is also the receiver of the notifier's
    // connection, so that connection ends with it and its lambda cannot run on a dead context.
    context.reset();
    return status;
}

}  // namespace kelvora::app
