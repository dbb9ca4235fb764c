#include "components/common/modal_card.h"

#include <QCoroSignal>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <memory>

#include "theme/theme.h"

namespace kelvora::app {

namespace {

// Relays the end of one dialog, however it comes.
class FinishRelay : public QObject {
    Q_OBJECT
  signals:
    void done(int result);
};

}  // namespace

ModalCard::ModalCard(QWidget* anyWidgetOfWindow, int maxWidth, bool dismissible)
    : QWidget(anyWidgetOfWindow ? anyWidgetOfWindow->window() : nullptr),
      window_(anyWidgetOfWindow ? anyWidgetOfWindow->window() : nullptr),
      maxWidth_(maxWidth),
      dismissible_(dismissible) {
    setAttribute(Qt::WA_StyledBackground, false);
    setFocusPolicy(Qt::StrongFocus);
    card_ = new QWidget(this);
    card_->setObjectName(QStringLiteral("modalCard"));
    card_->setAttribute(Qt::WA_StyledBackground, true);
    card_->setStyleSheet(QStringLiteral("#modalCard { background: white; border-radius: 20px; }"));
    auto* cardLayout = new QVBoxLayout(card_);
    cardLayout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(card_);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scrollBody_ = new QWidget();
    scrollBody_->setObjectName(QStringLiteral("modalBody"));
    scrollBody_->setStyleSheet(QStringLiteral("#modalBody { background: transparent; }"));
    content_ = new QVBoxLayout(scrollBody_);
    content_->setContentsMargins(24, 24, 24, 24);
    content_->setSpacing(14);
    scroll->setWidget(scrollBody_);
    scroll->viewport()->setAutoFillBackground(false);
    cardLayout->addWidget(scroll);
    if (window_) window_->installEventFilter(this);
    scrollBody_->installEventFilter(this);
    hide();
}

void ModalCard::present() {
    place();
    show();
    raise();
    setFocus();
    // As if tabbed into: a line edit selects its text, so that typing replaces it.
    if (initialFocus_) initialFocus_->setFocus(Qt::TabFocusReason);
}

void ModalCard::place() {
    if (!window_) return;
    setGeometry(window_->rect());
    const int width = std::min(maxWidth_, window_->width() - 2 * kWindowMargin);
    card_->setFixedWidth(width);
    const int wanted = scrollBody_->layout()->totalHeightForWidth(width);
    const int height = std::min(wanted > 0 ? wanted : scrollBody_->sizeHint().height(),
                                window_->height() - 2 * kWindowMargin);
    card_->setFixedHeight(std::max(height, 80));
    card_->move((this->width() - card_->width()) / 2, (this->height() - card_->height()) / 2);
}

void ModalCard::done(int result) {
    if (finished_) return;
    finished_ = true;
    result_ = result;
    hide();
    emit finished(result);
}

bool ModalCard::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Resize && isVisible()) place();
    if (watched == scrollBody_ && event->type() == QEvent::LayoutRequest && isVisible()) place();
    return QWidget::eventFilter(watched, event);
}

void ModalCard::mousePressEvent(QMouseEvent* event) {
    if (dismissible_ && !card_->geometry().contains(event->position().toPoint())) reject();
    event->accept();
}

void ModalCard::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        if (dismissible_) reject();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ModalCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 0x73));
}

QCoro::Task<int> openAndWait(ModalCard* dialog) {
    QPointer<ModalCard> guard(dialog);
    auto relay = std::make_unique<FinishRelay>();
    QObject::connect(dialog, &ModalCard::finished, relay.get(), &FinishRelay::done);
    QObject::connect(dialog, &QObject::destroyed, relay.get(), [r = relay.get()] { emit r->done(ModalCard::Rejected); });
    dialog->present();
    // The content may still grow once laid out.
    QMetaObject::invokeMethod(dialog, [guard] { if (guard && guard->isVisible()) guard->present(); }, Qt::QueuedConnection);
    const int result = co_await qCoro(relay.get(), &FinishRelay::done);
    if (guard) guard->deleteLater();
    co_return result;
}

QPushButton* textButton(const QString& label, QWidget* parent) {
    auto* button = new QPushButton(label, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(44);
    button->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; color: #0D6646;"
                                         " font-weight: 600; padding: 0 16px; }"
                                         "QPushButton:hover { background: rgba(13,102,70,0.08); border-radius: 10px; }"
                                         "QPushButton:disabled { color: #9E9E9E; }"));
    return button;
}

}  // namespace kelvora::app

#include "modal_card.moc"
