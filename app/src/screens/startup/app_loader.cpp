/*
 * Switches a widget stack between splash, start-up error and session page. Session signals and the
 * splash timer all lead to rebuild(), which works out the screen afresh from the session state and
 * the elapsed flag, so the order in which they arrive does not matter.
 */
#include "screens/startup/app_loader.h"

#include "controllers/session_controller.h"
#include "screens/startup/loader_views.h"

namespace kelvora::app {

AppLoader::AppLoader(SessionController& session, PageFactory loginPage, PageFactory mainPage, QWidget* parent)
    : QStackedWidget(parent),
      session_(session),
      loginFactory_(std::move(loginPage)),
      mainFactory_(std::move(mainPage)),
      splash_(new SplashLoader(this)),
      error_(new BootstrapError(this)) {
    setObjectName(QStringLiteral("appLoader"));
    addWidget(splash_);
    addWidget(error_);
    minimumSplash_.setSingleShot(true);
    // A coarse timer may fire up to 5% early; the splash promises its full time.
    minimumSplash_.setTimerType(Qt::PreciseTimer);
    minimumSplash_.setInterval(kMinimumSplashMs);
    connect(&minimumSplash_, &QTimer::timeout, this, [this] {
        minimumSplashElapsed_ = true;
        rebuild();
    });
    // The braced list deduces a single type, so a signal added here needs the same signature as
    // the others.
    for (auto signal : {&SessionController::phaseChanged, &SessionController::statusMessageChanged,
                        &SessionController::errorMessageChanged, &SessionController::currentUserChanged}) {
        connect(&session_, signal, this, &AppLoader::rebuild);
    }
    connect(error_, &BootstrapError::retryRequested, this, &AppLoader::retry);
    rebuild();
}

// Only the first showing starts the timer; hiding and showing again does not replay the splash.
void AppLoader::showEvent(QShowEvent* event) {
    QStackedWidget::showEvent(event);
    if (!timerStarted_) {
        timerStarted_ = true;
        startMinimumSplash();
    }
}

void AppLoader::startMinimumSplash() {
    minimumSplashElapsed_ = false;
    minimumSplash_.start();
    rebuild();
}

// The splash starts first, so even an immediate failure shows its error only after the 2000 ms.
void AppLoader::retry() {
    startMinimumSplash();
    session_.bootstrap(true);
}

void AppLoader::rebuild() {
    using Phase = SessionController::Phase;
    const Phase phase = session_.phase();
    splash_->setStatus(session_.statusMessage());
    QWidget* target = nullptr;
    bool main = false;
    if (phase == Phase::Idle || phase == Phase::Loading || !minimumSplashElapsed_) {
        target = splash_;
    } else if (phase == Phase::Error) {
        error_->setMessage(session_.errorMessage().value_or(QStringLiteral("App startup failed")));
        target = error_;
    } else {
        main = session_.isAuthenticated();
        // The page is kept while its kind stays the same, so a new status text does not recreate
        // it.
        if (!sessionPage_ || showsMain_ != main) {
            if (sessionPage_) {
                removeWidget(sessionPage_);
                // Deletion is deferred because the page's own code may still be on the call stack.
                sessionPage_->deleteLater();
            }
            sessionPage_ = main ? mainFactory_(this) : loginFactory_(this);
            showsMain_ = main;
            addWidget(sessionPage_);
        }
        target = sessionPage_;
    }
    // The splash and the error view drop the page, so the next session screen starts with a new
    // one.
    if (target != sessionPage_ && sessionPage_) {
        removeWidget(sessionPage_);
        sessionPage_->deleteLater();
        sessionPage_ = nullptr;
    }
    if (currentWidget() != target) {
        setCurrentWidget(target);
        emit screenChanged();
    }
}

}  // namespace kelvora::app
