/*
 * Shows start-up progress while polling the local server's health address once a second. Each
 * probe is a coroutine that sends one GET, judges the JSON answer and hands the verdict and the
 * running version to setHealth, which updates the labels and signals a change. Session changes
 * take a shorter path, straight to refreshStatus. Both paths meet in healthy_, which together with
 * the session phase decides whether the progress bar shows.
 */
#include "screens/startup/loader_screen.h"

#include <QCoroNetworkReply>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>

#include "controllers/session_controller.h"
#include "theme/theme.h"

namespace kelvora::app {

namespace {
constexpr int kPollIntervalMs = 1000;
// Longer than the poll interval, so ticks can arrive while a probe is still open. With a silent
// server, a probe sent at 0 s times out at about 2 s, and the tick at 1 s is dropped by the
// probing_ check.
constexpr int kProbeTimeoutMs = 2000;
}  // namespace

LoaderScreen::LoaderScreen(SessionController& session, LoaderInfo info, QWidget* parent)
    : QWidget(parent), session_(session), info_(std::move(info)), network_(new QNetworkAccessManager(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setAlignment(Qt::AlignCenter);
    layout->setSpacing(18);

    auto* brand = new QLabel(QStringLiteral("Kelvora"), this);
    QFont brandFont = brand->font();
    brandFont.setPointSize(40);
    brandFont.setBold(true);
    brand->setFont(brandFont);
    QPalette brandPalette = brand->palette();
    brandPalette.setColor(QPalette::WindowText, theme::kBrand);
    brand->setPalette(brandPalette);
    brand->setAlignment(Qt::AlignCenter);

    progress_ = new QProgressBar(this);
    // A minimum and maximum of 0 turn the bar into a busy indicator without a percentage.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedWidth(320);

    status_ = new QLabel(this);
    status_->setAlignment(Qt::AlignCenter);
    QFont statusFont = status_->font();
    statusFont.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
    status_->setFont(statusFont);

    health_ = new QLabel(this);
    health_->setAlignment(Qt::AlignCenter);
    versions_ = new QLabel(this);
    versions_->setAlignment(Qt::AlignCenter);
    QPalette grey = versions_->palette();
    grey.setColor(QPalette::WindowText, QColor(0x6B, 0x72, 0x6F));
    versions_->setPalette(grey);

    layout->addWidget(brand, 0, Qt::AlignHCenter);
    layout->addWidget(progress_, 0, Qt::AlignHCenter);
    layout->addWidget(status_, 0, Qt::AlignHCenter);
    layout->addSpacing(12);
    layout->addWidget(health_, 0, Qt::AlignHCenter);
    layout->addWidget(versions_, 0, Qt::AlignHCenter);

    connect(&session_, &SessionController::statusMessageChanged, this, &LoaderScreen::refreshStatus);
    connect(&session_, &SessionController::phaseChanged, this, &LoaderScreen::refreshStatus);
    // Both calls write to the labels or the bar, so they must come after those exist. setHealth
    // also uses up its first-report case here, so a first probe that fails emits no further
    // signal.
    refreshStatus();
    setHealth(false, QString());

    pollTimer_.setInterval(kPollIntervalMs);
    connect(&pollTimer_, &QTimer::timeout, this, [this] { probe(); });
    pollTimer_.start();
    // Runs the first probe as soon as the event loop turns, instead of a full interval later.
    QTimer::singleShot(0, this, [this] { probe(); });
}

LoaderScreen::~LoaderScreen() = default;

QString LoaderScreen::healthText() const { return health_->text(); }

void LoaderScreen::refreshStatus() {
    status_->setText(session_.statusMessage().toUpper());
    // The bar hides once the session is Ready and the server is healthy; a server that drops out
    // later brings it back.
    progress_->setVisible(session_.phase() != SessionController::Phase::Ready || !healthy_);
}

QCoro::Task<void> LoaderScreen::probe() {
    if (probing_) co_return;  // one probe at a time
    probing_ = true;
    // The screen can be destroyed during the await, so this pointer is checked before any member
    // is touched again.
    QPointer<LoaderScreen> self(this);
    QNetworkRequest request{QUrl(info_.healthUrl)};
    request.setTransferTimeout(kProbeTimeoutMs);
    // The reply belongs to network_, so it goes away with this screen.
    QPointer<QNetworkReply> reply = network_->get(request);
    co_await reply.data();
    if (!self || !reply) co_return;
    probing_ = false;
    reply->deleteLater();
    // An error or a timeout needs no branch of its own: without a response the status converts to
    // 0 and the body to an empty object, so the test below fails.
    const QJsonObject body = QJsonDocument::fromJson(reply->readAll()).object();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QJsonObject data = body.value(QStringLiteral("data")).toObject();
    const bool ok = status == 200 && body.value(QStringLiteral("success")).toBool() &&
                    data.value(QStringLiteral("status")).toString() == QLatin1String("ok");
    setHealth(ok, ok ? data.value(QStringLiteral("serverVersion")).toString() : QString());
}

void LoaderScreen::setHealth(bool healthy, const QString& runningVersion) {
    // Must be worked out before healthy_ and probedOnce_ are overwritten below.
    const bool changed = healthy != healthy_ || !probedOnce_;
    healthy_ = healthy;
    runningVersion_ = runningVersion;
    probedOnce_ = true;
    health_->setText(healthy ? QStringLiteral("Local POS server: healthy") : QStringLiteral("Local POS server: not answering yet"));
    QPalette palette = health_->palette();
    palette.setColor(QPalette::WindowText, healthy ? theme::kBrand : QColor(0xB2, 0x6A, 0x00));
    health_->setPalette(palette);

    QString versions = QStringLiteral("App ") + info_.appVersion + QStringLiteral("  ·  Server ") +
                       (info_.carriedServerVersion.isEmpty() ? QStringLiteral("none carried") : info_.carriedServerVersion);
    if (!runningVersion.isEmpty()) versions += QStringLiteral(" (running build: ") + runningVersion + QLatin1Char(')');
    versions_->setText(versions);
    // The bar depends on healthy_, so this has to follow the assignment above.
    refreshStatus();
    if (changed) {
        qInfo().noquote() << (healthy ? "Loader: local POS server is healthy." : "Loader: local POS server is not answering yet.");
        emit serverHealthChanged(healthy);
    }
}

}  // namespace kelvora::app
