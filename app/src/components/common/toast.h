#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

class QTimer;
class QWidget;
class QLabel;

namespace kelvora::app {

// The toast of one top-level window: a rounded pill near the top, centred, at most 520 wide,
// that lets clicks through to what lies below. At most one is visible; a newer one replaces the
// older and runs its own full 1800 ms. Asked for before the window is shown, it appears once
// the window is shown.
class ToastHost : public QObject {
    Q_OBJECT
public:
    static constexpr int kDurationMs = 1800;
    static constexpr int kTopOffset = 18;
    static constexpr int kMaxWidth = 520;

    // The host of a window, made on first use (owned by the window).
    static ToastHost* of(QWidget* window);

    // The window whose host `snack` uses when given no widget (the main window sets itself).
    static void setAppWindow(QWidget* window);
    static QWidget* appWindow();

    void show(const QString& message, const QColor& color, const QIcon& icon, int durationMs = kDurationMs);

    // The toast on show, or null.
    QWidget* current() const;
    QString currentMessage() const;
    QColor currentColor() const;  // invalid when none is on show
    QImage currentIcon() const;   // the icon as drawn; null when none is on show
    int remainingMs() const;  // -1 when none is on show

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit ToastHost(QWidget* window);
    void place();
    void dismiss();

    QPointer<QWidget> window_;
    QPointer<QWidget> toast_;
    QLabel* label_ = nullptr;
    QColor color_;
    QIcon icon_;
    QTimer* timer_;
    struct Pending {
        QString message;
        QColor color;
        QIcon icon;
        int durationMs = kDurationMs;
    };
    std::optional<Pending> pending_;
};

// What a toast tells, by its colour: any red (the shades screens use for failures) is a failure.
enum class ToastKind { failure, other };
ToastKind toastKindOf(const QColor& color);

// Shows a toast on the window of `from` (or the app's window when null); green unless a colour
// is given (a red for failures, orange for warnings); unless an icon is given, an exclamation mark
// in a circle on a failure toast and a check-circle on any other; on show for durationMs (1800
// unless given).
// Returns at once; with no window to show it on it is logged and dropped.
void snack(const QString& message, std::optional<QColor> color = std::nullopt, std::optional<QIcon> icon = std::nullopt,
           QWidget* from = nullptr, int durationMs = ToastHost::kDurationMs);

// The toast's default icon: a white check in a circle.
QIcon checkCircleIcon();
// A failure toast's default icon: a white exclamation mark in a circle.
QIcon errorCircleIcon();

}  // namespace kelvora::app
