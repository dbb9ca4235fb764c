/*
 * Implements the desktop side of the platform services with Qt: control of the main window, file
 * dialogs, notification sounds, opening URLs and facts about the machine. The window control works
 * as an event filter on the attached window, so that a close request can go to a handler which
 * later calls closeNow(). The dialogs are coroutines that leave the event loop running while the
 * user chooses. The parts share no state with each other.
 */
#include "platform/desktop/desktop_facilities.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QCoroSignal>
#include <QDebug>
#include <QDesktopServices>
#include <QFileDialog>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QStandardPaths>
#include <QSysInfo>
#include <QWidget>

namespace kelvora::app::platform::desktop {

// ---- window control ----

QtWindowControl::QtWindowControl() = default;
QtWindowControl::~QtWindowControl() {
    if (window_) window_->removeEventFilter(this);
}

// Moves the filter from the old window to the new one; null just detaches. Resetting closing_
// makes close requests go to the handler again after an earlier closeNow().
void QtWindowControl::attach(QWidget* window) {
    if (window_) window_->removeEventFilter(this);
    window_ = window;
    closing_ = false;
    if (window_) window_->installEventFilter(this);
}

// Each dimension grows by itself: an 800x600 window given a minimum of 1024x500 becomes 1024x600.
// Without a window the size is not remembered for a later attach().
void QtWindowControl::setMinimumSize(QSize size) {
    if (!window_) return;
    window_->setMinimumSize(size);
    // A window already smaller than the new minimum grows to it.
    window_->resize(window_->size().expandedTo(size));
}

// Without a window this is an invalid size (-1 by -1), not 0 by 0.
QSize QtWindowControl::minimumSize() const { return window_ ? window_->minimumSize() : QSize(); }

void QtWindowControl::setTitle(const QString& title) {
    if (window_) window_->setWindowTitle(title);
}

void QtWindowControl::show() {
    if (window_) window_->show();
}

void QtWindowControl::hide() {
    if (window_) window_->hide();
}

void QtWindowControl::setCloseHandler(std::function<void()> handler) { closeHandler_ = std::move(handler); }

void QtWindowControl::closeNow() {
    if (!window_) return;
    // Must be set before close(), or the filter would catch this event too and call the handler
    // again instead of closing.
    closing_ = true;
    window_->close();
}

bool QtWindowControl::eventFilter(QObject* watched, QEvent* event) {
    // Without a handler the event passes through and the window closes as usual.
    if (watched == window_ && event->type() == QEvent::Close && !closing_ && closeHandler_) {
        // Ignoring the event refuses the close, and returning true below keeps it from the window
        // itself.
        event->ignore();
        // The handler may close or delete the window; run it after the event is done.
        QMetaObject::invokeMethod(this, [this] {
            // Tested again because the handler may have been cleared before the queued call runs.
            if (closeHandler_) closeHandler_();
        }, Qt::QueuedConnection);
        return true;
    }
    return QObject::eventFilter(watched, event);
}

// ---- file dialogs ----

namespace {

QCoro::Task<std::optional<QString>> runDialog(QPointer<QFileDialog> dialog) {
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    // The dialog may have been deleted along with its parent during the wait; that counts as no
    // choice, just like cancelling.
    if (!dialog) co_return std::nullopt;
    std::optional<QString> chosen;
    const QStringList files = dialog->selectedFiles();
    if (result == QDialog::Accepted && !files.isEmpty() && !files.front().isEmpty()) chosen = files.front();
    // The dialog may still be emitting finished() here, so its deletion is left to the event loop.
    dialog->deleteLater();
    co_return chosen;
}

QFileDialog* makeDialog(QWidget* parent, const FileDialogRequest& request) {
    auto* dialog = new QFileDialog(parent, request.title, request.directory);
    if (!request.nameFilters.isEmpty()) dialog->setNameFilters(request.nameFilters);
    // Window modality blocks the parent window; with no parent there is none to block, so the
    // whole application is blocked instead.
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    return dialog;
}

}  // namespace

QCoro::Task<std::optional<QString>> QtFileDialogs::openFile(QWidget* parent, FileDialogRequest request) {
    QPointer<QFileDialog> dialog = makeDialog(parent, request);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    co_return co_await runDialog(dialog);
}

QCoro::Task<std::optional<QString>> QtFileDialogs::saveFile(QWidget* parent, FileDialogRequest request) {
    QPointer<QFileDialog> dialog = makeDialog(parent, request);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    // Added when the typed name has no suffix: "report" with the suffix "csv" comes back as
    // "report.csv".
    if (!request.defaultSuffix.isEmpty()) dialog->setDefaultSuffix(request.defaultSuffix);
    if (!request.suggestedName.isEmpty()) dialog->selectFile(request.suggestedName);
    co_return co_await runDialog(dialog);
}

// ---- sound ----

QtSoundPlayer::QtSoundPlayer() = default;
QtSoundPlayer::~QtSoundPlayer() = default;

bool QtSoundPlayer::hasAudioOutput() const { return !QMediaDevices::audioOutputs().isEmpty(); }

// True means that playback was requested, not that it was heard: a sound still loading can fail
// later. Outputs are checked on each call, so a device plugged in later is used, but the
// missing-output message is logged once per player.
bool QtSoundPlayer::play(const QUrl& source) {
    if (!hasAudioOutput()) {
        if (!warnedNoOutput_) {
            qInfo().noquote() << "No audio output available; notification sounds are muted.";
            warnedNoOutput_ = true;
        }
        return false;
    }
    if (!source.isValid()) return false;
    if (!effect_) effect_ = std::make_unique<QSoundEffect>();
    // Setting the source again only when it differs spares reloading a repeated sound.
    if (effect_->source() != source) effect_->setSource(source);
    if (effect_->status() == QSoundEffect::Error) return false;
    effect_->play();  // a sound still loading starts once it is ready
    return true;
}

// ---- URLs ----

bool DesktopUrlOpener::open(const QUrl& url) {
    if (!url.isValid()) return false;
    return QDesktopServices::openUrl(url);
}

// ---- device ----

QString QtDeviceInfo::applicationSupportDirectory() const {
    // Qt builds this path from the organization and application names, so those must be set first.
    // Nothing here creates the directory.
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

DeviceDescription QtDeviceInfo::describe() const {
    DeviceDescription d;
    d.osName = QSysInfo::prettyProductName();
    d.osVersion = QSysInfo::productVersion();
    d.kernel = QSysInfo::kernelType() + QLatin1Char(' ') + QSysInfo::kernelVersion();
    d.cpuArch = QSysInfo::currentCpuArchitecture();
    d.hostName = QSysInfo::machineHostName();
    // May be empty where Qt cannot determine an id for the machine.
    d.machineId = QString::fromLatin1(QSysInfo::machineUniqueId());
    d.appVersion = QCoreApplication::applicationVersion();
    return d;
}

}  // namespace kelvora::app::platform::desktop
