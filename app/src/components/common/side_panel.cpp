/*
 * Covers a top-level window with a dimmed barrier and slides a framed content widget in from the
 * right edge. open() builds, shows and focuses the barrier, then starts the slide; from then on
 * the event filter calls place() to keep barrier and panel matched to the window. The close
 * button, Escape and a press on the barrier end in closeWith(), which emits closed() once and
 * schedules deletion. showSidebar() wraps this in a coroutine that resumes on that signal.
 */
#include "components/common/side_panel.h"

#include <QCoroSignal>
#include <QEvent>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QToolButton>
#include <QVBoxLayout>

#include "theme/text_styles.h"
#include "theme/theme.h"

namespace kelvora::app {

namespace {

QIcon closeIcon() {
    QPixmap pm(40, 40);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(theme::kGrey700, 3.5);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.drawLine(QPointF(11, 11), QPointF(29, 29));
    p.drawLine(QPointF(29, 11), QPointF(11, 29));
    return QIcon(pm);
}

}  // namespace

// slide_ animates panel_, so panel_ must stay declared before slide_ in the class: members are
// initialised in declaration order.
SidePanel::SidePanel(QWidget* window, QWidget* content, const QString& title, int width)
    : QWidget(window), window_(window), panel_(new QFrame(this)), content_(content), width_(width),
      slide_(new QPropertyAnimation(panel_, "pos", this)) {
    setObjectName(QStringLiteral("sidePanelBarrier"));
    setAccessibleName(title);  // the barrier is named by the title
    setFocusPolicy(Qt::StrongFocus);

    panel_->setObjectName(QStringLiteral("sidePanel"));
    panel_->setAutoFillBackground(true);
    QPalette palette = panel_->palette();
    palette.setColor(QPalette::Window, Qt::white);
    panel_->setPalette(palette);
    auto* shadow = new QGraphicsDropShadowEffect(panel_);
    shadow->setBlurRadius(24);
    shadow->setOffset(-2, 0);
    shadow->setColor(theme::withOpacity(Qt::black, 0.2));
    panel_->setGraphicsEffect(shadow);

    auto* column = new QVBoxLayout(panel_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(20, 14, 12, 14);
    title_ = kelvora::app::title(title, theme::kBrand, 700, 23);
    header->addWidget(title_, 1);
    auto* close = new QToolButton(panel_);
    close->setObjectName(QStringLiteral("sidePanelClose"));
    close->setAccessibleName(QStringLiteral("Close"));
    close->setAutoRaise(true);
    close->setIcon(closeIcon());
    close->setIconSize(QSize(20, 20));
    connect(close, &QToolButton::clicked, this, [this] { closeWith(); });
    header->addWidget(close);
    column->addLayout(header);
    auto* divider = new QFrame(panel_);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: #E0E0E0;"));
    column->addWidget(divider);
    auto* body = new QVBoxLayout;
    body->setContentsMargins(20, 20, 20, 20);
    // Reparenting makes the content a child of the panel, so it is destroyed with the panel after
    // closing.
    content->setParent(panel_);
    body->addWidget(content, 1);
    column->addLayout(body, 1);

    window->installEventFilter(this);
    // place() gives this widget the window's size, which the positions below read. this->width()
    // is that size, while plain width is the panel's parameter: with 1000 and 400 the slide runs
    // from x 1000 to x 600.
    place();
    panel_->move(this->width(), 0);  // one panel width to the right, off the edge
    slide_->setDuration(kSlideMs);
    slide_->setEasingCurve(QEasingCurve::OutCubic);
    slide_->setStartValue(QPoint(this->width(), 0));
    slide_->setEndValue(QPoint(this->width() - width_, 0));
}

SidePanel* SidePanel::open(QWidget* window, QWidget* content, const QString& title, int width) {
    window = window->window();
    auto* panel = new SidePanel(window, content, title, width);
    panel->show();
    panel->raise();
    panel->setFocus();
    panel->slide_->start();
    return panel;
}

SidePanel* SidePanel::of(QWidget* inside) {
    for (QWidget* w = inside; w; w = w->parentWidget()) {
        if (auto* panel = qobject_cast<SidePanel*>(w)) return panel;
    }
    return nullptr;
}

QString SidePanel::title() const { return title_->text(); }

void SidePanel::place() {
    if (!window_) return;
    setGeometry(window_->rect());
    const int w = std::min(width_, window_->width());
    panel_->resize(w, window_->height());
    // While the slide runs, the animation owns the position and only the size is updated.
    // Otherwise the panel rests against the right edge: a window 1000 wide with width_ 400 gives x
    // 600, and one 300 wide narrows the panel to 300 at x 0.
    if (slide_->state() != QAbstractAnimation::Running) panel_->move(closing_ ? width() : width() - w, 0);
}

// closing_ is set before the signal, so a second close, even from a slot of closed(), does
// nothing. deleteLater() keeps the object alive while those slots run.
void SidePanel::closeWith(const QVariant& result) {
    if (closing_) return;
    closing_ = true;
    slide_->stop();
    hide();
    emit closed(result);
    deleteLater();
}

bool SidePanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Resize) place();
    return QWidget::eventFilter(watched, event);
}

// A press that the panel's children leave unhandled also arrives here, so the geometry test keeps
// a click on blank panel space from closing it.
void SidePanel::mousePressEvent(QMouseEvent* event) {
    if (!panel_->geometry().contains(event->position().toPoint())) {
        closeWith();
        return;
    }
    QWidget::mousePressEvent(event);
}

// Sees Escape when the barrier has the focus or the focused child passes the key up; a child that
// accepts Escape keeps the panel open.
void SidePanel::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        closeWith();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SidePanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), theme::withOpacity(Qt::black, 0.32));
}

QCoro::Task<QVariant> showSidebar(QWidget* window, QWidget* content, const QString& title, int width) {
    SidePanel* panel = SidePanel::open(window, content, title, width);
    QVariant result = co_await qCoro(panel, &SidePanel::closed);
    co_return result;
}

}  // namespace kelvora::app
