/*
 * Shows who is signed in, with a button that starts the session's logout. The page does not react
 * to the logout's outcome: it changes nothing on itself afterwards, and a failure only reaches the
 * log.
 */
#include "screens/home/signed_in_page.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "controllers/session_controller.h"
#include "screens/startup/loader_views.h"
#include "theme/theme.h"

namespace kelvora::app {

SignedInPage::SignedInPage(SessionController& session, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("signedInPage"));
    auto* column = new QVBoxLayout(this);
    column->setAlignment(Qt::AlignCenter);
    column->setSpacing(16);
    // Read once while the page is built; with no current user the name stays empty.
    const QString name = session.currentUser() ? session.currentUser()->name : QString();
    auto* who = new QLabel(QStringLiteral("Signed in as %1").arg(name), this);
    who->setFont(theme::appFont(24, QFont::Bold));
    who->setAlignment(Qt::AlignCenter);
    auto* signOut = new QPushButton(QStringLiteral("Sign out"), this);
    signOut->setObjectName(QStringLiteral("signOut"));
    signOut->setMinimumSize(180, 48);
    signOut->setStyleSheet(theme::brandButtonStyle() + QStringLiteral("QPushButton { font-weight: bold; }"));
    connect(signOut, &QPushButton::clicked, this, [&session] {
        // The session is passed as a parameter because the lambda object is a temporary: a capture
        // would be gone once the coroutine resumes. Nobody awaits the task, so exceptions have to
        // be caught inside it.
        [](SessionController& s) -> QCoro::Task<void> {
            try {
                co_await s.logout();
            } catch (const std::exception& e) {
                qWarning("Sign-out failed: %s", e.what());
            }
        }(session);
    });
    column->addWidget(who);
    column->addWidget(signOut, 0, Qt::AlignHCenter);
}

void SignedInPage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgb(kLoaderGround));
}

}  // namespace kelvora::app
