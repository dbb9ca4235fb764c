#pragma once

#include <QSize>
#include <QString>
#include <functional>

class QWidget;

namespace kelvora::app::platform {

// Control over the app's one desktop window: its minimum size, its title, showing it, and the
// user's request to close it. The app creates the window; the facility takes charge of it.
class WindowControl {
public:
    virtual ~WindowControl() = default;

    // Called once during start-up with the app's main window, before it is sized or shown.
    virtual void attach(QWidget* window) = 0;
    virtual void setMinimumSize(QSize size) = 0;
    virtual QSize minimumSize() const = 0;
    virtual void setTitle(const QString& title) = 0;
    virtual void show() = 0;
    virtual void hide() = 0;

    // The handler runs instead of closing when the user asks to close the window; the window
    // stays until closeNow(). Without a handler the window closes at once.
    virtual void setCloseHandler(std::function<void()> handler) = 0;
    // Closes the window without asking the handler.
    virtual void closeNow() = 0;
};

}  // namespace kelvora::app::platform
