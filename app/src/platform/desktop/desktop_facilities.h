#pragma once

#include <QObject>
#include <QPointer>
#include <memory>

#include "platform/device_info.h"
#include "platform/file_dialogs.h"
#include "platform/sound_player.h"
#include "platform/url_opener.h"
#include "platform/window_control.h"

class QSoundEffect;
class QWidget;

namespace kelvora::app::platform::desktop {

// Window control over a QWidget: the minimum size is the widget's, and a close request (window
// manager button, Alt+F4, QWidget::close) is held back and handed to the close handler.
class QtWindowControl : public QObject, public WindowControl {
    Q_OBJECT
public:
    QtWindowControl();
    ~QtWindowControl() override;

    void attach(QWidget* window) override;
    void setMinimumSize(QSize size) override;
    QSize minimumSize() const override;
    void setTitle(const QString& title) override;
    void show() override;
    void hide() override;
    void setCloseHandler(std::function<void()> handler) override;
    void closeNow() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> window_;
    std::function<void()> closeHandler_;
    bool closing_ = false;
};

// QFileDialog opened window-modally with open(), awaited through its finished signal.
class QtFileDialogs : public FileDialogs {
public:
    QCoro::Task<std::optional<QString>> openFile(QWidget* parent, FileDialogRequest request) override;
    QCoro::Task<std::optional<QString>> saveFile(QWidget* parent, FileDialogRequest request) override;
};

// QSoundEffect. A machine without an audio output plays silently without any error from Qt, so
// the output list is checked first.
class QtSoundPlayer : public SoundPlayer {
public:
    QtSoundPlayer();
    ~QtSoundPlayer() override;
    bool hasAudioOutput() const override;
    bool play(const QUrl& source) override;

private:
    std::unique_ptr<QSoundEffect> effect_;
    bool warnedNoOutput_ = false;
};

class DesktopUrlOpener : public UrlOpener {
public:
    bool open(const QUrl& url) override;
};

// QStandardPaths' application data location (set by the runner's organisation and application
// names) and QSysInfo.
class QtDeviceInfo : public DeviceInfo {
public:
    QString applicationSupportDirectory() const override;
    DeviceDescription describe() const override;
};

}  // namespace kelvora::app::platform::desktop
