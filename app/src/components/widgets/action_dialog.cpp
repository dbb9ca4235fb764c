/*
 * Puts a confirmation card over a dimmed window and reports the choice. The dialog is a child
 * widget covering the whole window, and an event filter on that window keeps it covering and the
 * card centred. Cancel, Escape and a press outside the card all end in dismiss(), which hides the
 * dialog, emits its signal once and schedules deletion. Confirm runs the given action with the
 * dialog as argument and leaves closing to that action.
 */
#include "components/widgets/action_dialog.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "components/common/glossy_button.h"
#include "components/common/toast.h"
#include "theme/text_styles.h"
#include "theme/theme.h"

namespace kelvora::app {

namespace {

QIcon checkIcon() {
    QPixmap pm(36, 36);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(Qt::white, 4);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.drawPolyline(QPolygonF({QPointF(7, 19), QPointF(14, 26), QPointF(29, 10)}));
    return QIcon(pm);
}

}  // namespace

// The window must not be null, since the event filter is installed on it. The content is
// reparented to the card and so is destroyed with the dialog.
ActionDialog::ActionDialog(QWidget* window, QWidget* content, std::function<void(ActionDialog*)> confirm)
    : QWidget(window), window_(window), card_(new QWidget(this)) {
    setObjectName(QStringLiteral("actionDialogBarrier"));
    setFocusPolicy(Qt::StrongFocus);
    card_->setObjectName(QStringLiteral("actionDialog"));
    card_->setFixedWidth(kWidth);
    card_->setAttribute(Qt::WA_StyledBackground);
    card_->setStyleSheet(QStringLiteral("#actionDialog { background: white; border-radius: 16px; }"));
    auto* column = new QVBoxLayout(card_);
    column->setContentsMargins(24, 24, 24, 20);
    column->setSpacing(0);
    column->addWidget(title(QStringLiteral("Confirm Delivery"), theme::kInk, 700, 25));
    column->addWidget(br(15));
    content->setParent(card_);
    column->addWidget(content);
    column->addWidget(br(12));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), card_);
    cancel->setFlat(true);
    cancel->setCursor(Qt::PointingHandCursor);
    cancel->setStyleSheet(QStringLiteral("QPushButton { color: #0D6646; font-weight: 600; padding: 8px 14px; border: none; }"));
    connect(cancel, &QPushButton::clicked, this, &ActionDialog::dismiss);
    cancel_ = cancel;
    buttons->addWidget(cancel);
    buttons->addSpacing(10);
    // The action must call dismiss() itself when done. Until then the dialog stays open, which
    // leaves room for work that finishes later or fails.
    confirm_ = primaryButton(checkIcon(), QStringLiteral("Confirm"), [this, confirm = std::move(confirm)] {
        if (confirm) confirm(this);
    });
    confirm_->setParent(card_);
    buttons->addWidget(confirm_);
    buttons->addStretch(1);
    column->addLayout(buttons);
    window->installEventFilter(this);
    place();
}

void ActionDialog::place() {
    if (!window_) return;
    setGeometry(window_->rect());
    card_->adjustSize();
    // A card taller than the window starts at the top instead of above it: a height of 900 in a
    // window of 700 gives -100, raised to 0.
    card_->move((width() - card_->width()) / 2, std::max(0, (height() - card_->height()) / 2));
}

// The flag keeps a second call from emitting the signal again. Deletion is deferred because this
// runs inside the dialog's own event and click handlers.
void ActionDialog::dismiss() {
    if (closing_) return;
    closing_ = true;
    hide();
    emit dismissed();
    deleteLater();
}

// The resize is observed, not consumed, so the window still handles it.
bool ActionDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Resize) place();
    return QWidget::eventFilter(watched, event);
}

void ActionDialog::mousePressEvent(QMouseEvent* event) {
    if (!card_->geometry().contains(event->position().toPoint())) {
        dismiss();
        return;
    }
    QWidget::mousePressEvent(event);
}

void ActionDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        dismiss();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ActionDialog::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The barrier paints just the dimming; the card is a child widget and is drawn on top of it.
    p.fillRect(rect(), theme::withOpacity(Qt::black, 0.4));
}

// Returns null when there is no window to show on. The content has not been reparented then and
// remains the caller's.
ActionDialog* showActionDialog(QWidget* content, std::function<void(ActionDialog*)> confirm, QWidget* from) {
    QWidget* window = from ? from->window() : ToastHost::appWindow();
    if (!window) return nullptr;
    auto* dialog = new ActionDialog(window, content, std::move(confirm));
    dialog->show();
    dialog->raise();
    // Escape reaches keyPressEvent() through the keyboard focus, so the dialog takes it as soon as
    // it is shown.
    dialog->setFocus();
    return dialog;
}

}  // namespace kelvora::app
