/*
 * Shows short messages as pills over a top-level window. snack() picks the window, colour and
 * icon, then hands them to the host that ToastHost::of() finds or creates for that window. show()
 * builds the pill, place() sizes it and a single-shot timer dismisses it; a request for a window
 * not yet visible waits in pending_. The event filter on the window replays that request,
 * recentres the pill on resize and lifts it above children added later.
 */
#include "components/common/toast.h"

#include <QDebug>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include "theme/theme.h"

namespace kelvora::app {

namespace {

// Guarded pointer: it turns null when the window is destroyed, and a snack() without a widget then
// only logs.
QPointer<QWidget> gAppWindow;
constexpr const char* kHostName = "kelvoraToastHost";

// The pill: the colour as a rounded fill behind the icon and the message.
class ToastBody : public QWidget {
public:
    ToastBody(QColor color, QWidget* parent) : QWidget(parent), color_(std::move(color)) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_TranslucentBackground);
        setObjectName(QStringLiteral("toast"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        // Half the height rounds the ends fully, capped at 26 for tall pills: a widget 44 high
        // gives 43 / 2 = 21.5, one 80 high gives 26.
        path.addRoundedRect(r, r.height() / 2 < 26 ? r.height() / 2 : 26, r.height() / 2 < 26 ? r.height() / 2 : 26);
        p.fillPath(path, color_);
    }

private:
    QColor color_;
};

}  // namespace

namespace {

// A white ring on a clear 40 px square, with the mark inside it drawn by `drawMark` with a round-capped
// white pen.
template <typename DrawMark>
QIcon ringIcon(DrawMark drawMark) {
    QPixmap pm(40, 40);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 3.5));
    // The 3.5 pen reaches 1.75 beyond the ellipse, to 1.25 and 38.75, so the 40 px square does not
    // clip the ring.
    p.drawEllipse(QRectF(3, 3, 34, 34));
    QPen mark(Qt::white, 4);
    mark.setCapStyle(Qt::RoundCap);
    drawMark(p, mark);
    p.end();
    return QIcon(pm);
}

}  // namespace

QIcon checkCircleIcon() {
    return ringIcon([](QPainter& p, QPen tick) {
        tick.setJoinStyle(Qt::RoundJoin);
        p.setPen(tick);
        p.drawPolyline(QPolygonF({QPointF(12, 20.5), QPointF(17.5, 26), QPointF(28, 14.5)}));
    });
}

QIcon errorCircleIcon() {
    return ringIcon([](QPainter& p, const QPen& mark) {
        p.setPen(mark);
        p.drawLine(QPointF(20, 11), QPointF(20, 22.5));
        p.drawPoint(QPointF(20, 29));
    });
}

ToastHost::ToastHost(QWidget* window) : QObject(window), window_(window), timer_(new QTimer(this)) {
    // of() searches for this object name; without it, repeated calls would add more hosts to the
    // window.
    setObjectName(QLatin1String(kHostName));
    timer_->setSingleShot(true);
    timer_->setTimerType(Qt::PreciseTimer);
    timer_->setInterval(kDurationMs);
    connect(timer_, &QTimer::timeout, this, &ToastHost::dismiss);
    window->installEventFilter(this);
}

ToastHost* ToastHost::of(QWidget* window) {
    if (!window) return nullptr;
    window = window->window();
    // Direct children only: a dialog parented to this window may hold its own host deeper in the
    // tree.
    if (auto* host = window->findChild<ToastHost*>(QLatin1String(kHostName), Qt::FindDirectChildrenOnly)) return host;
    return new ToastHost(window);
}

void ToastHost::setAppWindow(QWidget* window) { gAppWindow = window; }

QWidget* ToastHost::appWindow() { return gAppWindow.data(); }

void ToastHost::show(const QString& message, const QColor& color, const QIcon& icon, int durationMs) {
    if (!window_) return;
    if (!window_->isVisible()) {
        // Not drawn yet: shown as soon as the window is (the newest request wins).
        pending_ = Pending{message, color, icon, durationMs};
        return;
    }
    pending_.reset();
    timer_->stop();
    dismiss();

    auto* body = new ToastBody(color, window_);
    color_ = color;
    icon_ = icon;
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(18, 12, 22, 12);
    row->setSpacing(10);
    auto* iconLabel = new QLabel(body);
    iconLabel->setPixmap(icon.pixmap(QSize(20, 20), window_->devicePixelRatioF()));
    iconLabel->setFixedSize(20, 20);
    row->addWidget(iconLabel, 0, Qt::AlignTop);
    label_ = new QLabel(message, body);
    label_->setTextFormat(Qt::PlainText);
    label_->setWordWrap(true);
    label_->setFont(theme::appFont(14, 600));
    QPalette palette = label_->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    label_->setPalette(palette);
    row->addWidget(label_, 1);
    auto* shadow = new QGraphicsDropShadowEffect(body);
    shadow->setBlurRadius(18);
    shadow->setOffset(0, 4);
    shadow->setColor(theme::withOpacity(Qt::black, 0.18));
    body->setGraphicsEffect(shadow);
    toast_ = body;
    // place() reads toast_ and label_, so both must be set by now.
    place();
    body->show();
    body->raise();
    timer_->start(durationMs);
}

void ToastHost::place() {
    if (!toast_ || !window_) return;
    const int width = std::min(kMaxWidth, std::max(120, window_->width() - 32));
    // Narrow messages give a narrow pill; long ones wrap at the maximum width.
    const QFontMetrics metrics(label_->font());
    // Adds what surrounds the text in show(): margins 18 and 22, icon 20, gap 10, plus 2 spare, so
    // change both together. In a window 400 wide, a text of 150 gives 222 and lands at x 89; a
    // text of 600 is held to 368 and wraps.
    const int natural = metrics.horizontalAdvance(label_->text()) + 18 + 20 + 10 + 22 + 2;
    const int w = std::min(width, natural);
    const int h = toast_->layout()->heightForWidth(w) > 0 ? toast_->layout()->heightForWidth(w) : toast_->sizeHint().height();
    toast_->setGeometry((window_->width() - w) / 2, kTopOffset, w, h);
}

// Runs from the timer and from show(), also with no toast up. label_ is a plain pointer to a child
// of the pill, so it is cleared together with toast_.
void ToastHost::dismiss() {
    if (toast_) {
        toast_->hide();
        toast_->deleteLater();
    }
    toast_ = nullptr;
    label_ = nullptr;
}

QWidget* ToastHost::current() const { return toast_.data(); }

QString ToastHost::currentMessage() const { return label_ && toast_ ? label_->text() : QString(); }
QColor ToastHost::currentColor() const { return toast_ ? color_ : QColor(); }

QImage ToastHost::currentIcon() const { return toast_ ? icon_.pixmap(QSize(40, 40)).toImage() : QImage(); }

int ToastHost::remainingMs() const { return toast_ && timer_->isActive() ? timer_->remainingTime() : -1; }

bool ToastHost::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_) {
        if (event->type() == QEvent::Resize) place();
        // The child is announced before its constructor has finished, and SidePanel::open() raises
        // its panel after that; the queued call runs later and puts the toast back on top.
        if (event->type() == QEvent::ChildAdded && toast_) {
            // Panels and dialogs opened after the toast do not cover it.
            QTimer::singleShot(0, this, [this] {
                if (toast_) toast_->raise();
            });
        }
        if (event->type() == QEvent::Show && pending_) {
            // After the first frame of the window.
            QTimer::singleShot(0, this, [this] {
                // By now the window may be hidden again, or a newer show() may have emptied
                // pending_.
                if (pending_ && window_ && window_->isVisible()) {
                    // Copied because show() resets pending_ while its reference arguments are
                    // still in use.
                    const Pending p = *pending_;
                    show(p.message, p.color, p.icon, p.durationMs);
                }
            });
        }
    }
    return QObject::eventFilter(watched, event);
}

ToastKind toastKindOf(const QColor& color) {
    // Red hues, saturated and not dark: red shades 400 to 900 and the like.
    const int hue = color.hsvHue();
    // Hue wraps round at 360, so red lies at both ends; greys have hue -1 and fail here. D32F2F
    // has hue 0, saturation 0.78 and value 0.83 and counts as a failure, while 388E3C has a hue
    // near 123 and does not.
    const bool red = hue >= 0 && (hue <= 15 || hue >= 345);
    return red && color.hsvSaturationF() >= 0.4 && color.valueF() >= 0.4 ? ToastKind::failure : ToastKind::other;
}

void snack(const QString& message, std::optional<QColor> color, std::optional<QIcon> icon, QWidget* from, int durationMs) {
    QWidget* window = from ? from->window() : ToastHost::appWindow();
    if (!window) {
        qDebug().noquote() << "Toast without a window:" << message;
        return;
    }
    const QColor shown = color.value_or(theme::kSuccess);
    // A failure never carries the check mark of a success.
    const QIcon mark = icon ? *icon : toastKindOf(shown) == ToastKind::failure ? errorCircleIcon() : checkCircleIcon();
    ToastHost::of(window)->show(message, shown, mark, durationMs);
}

}  // namespace kelvora::app
