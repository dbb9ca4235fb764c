#pragma once

#include <QPointer>
#include <QStackedWidget>
#include <QTimer>
#include <functional>

namespace kelvora::app {

class BootstrapError;
class LoginPage;
class SessionController;
class SplashLoader;

// The root's home: picks the screen from the session controller. The splash while start-up
// runs and for at least 2 s after the first showing and after each retry; the start-up error
// with its retry; then the login page, or the main window while someone is signed in. The
// login page and the main window are made when they are shown and dropped when they go.
class AppLoader : public QStackedWidget {
    Q_OBJECT
public:
    using PageFactory = std::function<QWidget*(QWidget* parent)>;

    AppLoader(SessionController& session, PageFactory loginPage, PageFactory mainPage, QWidget* parent = nullptr);

    static constexpr int kMinimumSplashMs = 2000;

    bool minimumSplashElapsed() const { return minimumSplashElapsed_; }
    SplashLoader* splash() const { return splash_; }
    BootstrapError* errorView() const { return error_; }
    // The login page or main window on show, else null.
    QWidget* sessionPage() const { return sessionPage_; }
    bool showsLogin() const { return sessionPage_ && !showsMain_; }
    bool showsMain() const { return sessionPage_ && showsMain_; }

    void retry();

signals:
    void screenChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    void startMinimumSplash();

    SessionController& session_;
    PageFactory loginFactory_;
    PageFactory mainFactory_;
    SplashLoader* splash_;
    BootstrapError* error_;
    QPointer<QWidget> sessionPage_;
    bool showsMain_ = false;
    bool minimumSplashElapsed_ = false;
    bool timerStarted_ = false;
    QTimer minimumSplash_;
};

}  // namespace kelvora::app
