#include "components/common/modal_sheet.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

#include "components/common/toast.h"
#include "theme/theme.h"

namespace kelvora::app {

ModalSheet::ModalSheet(QWidget* window, QWidget* content, Options options)
    : QWidget(window), window_(window), card_(new QWidget(this)), options_(options) {
    setObjectName(QStringLiteral("modalSheetBarrier"));
    setFocusPolicy(Qt::StrongFocus);
    card_->setObjectName(QStringLiteral("modalSheetCard"));
    card_->setAttribute(Qt::WA_StyledBackground);
    card_->setStyleSheet(QStringLiteral("#modalSheetCard { background: white; border-radius: %1px; }").arg(options.cornerRadius));
    auto* column = new QVBoxLayout(card_);
    column->setContentsMargins(0, 0, 0, 0);
    content->setParent(card_);
    column->addWidget(content);
    window->installEventFilter(this);
    place();
}

void ModalSheet::place() {
    if (!window_) return;
    setGeometry(window_->rect());
    if (options_.inset >= 0) {
        const QSize room = rect().size() - QSize(2 * options_.inset, 2 * options_.inset);
        const QSize wanted = card_->maximumSize().boundedTo(card_->sizeHint().expandedTo(room));
        card_->resize(wanted.boundedTo(room.expandedTo(QSize(1, 1))));
    } else {
        card_->adjustSize();
    }
    card_->move(std::max(0, (width() - card_->width()) / 2), std::max(0, (height() - card_->height()) / 2));
}

void ModalSheet::close(const QString& result) {
    if (closing_) return;
    closing_ = true;
    hide();
    emit closed(result);
    deleteLater();
}

void ModalSheet::dismissByUser() {
    if (dismissible_ && !dismissible_()) return;
    close();
}

bool ModalSheet::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Resize) place();
    if (watched == card_ && event->type() == QEvent::LayoutRequest) place();
    return QWidget::eventFilter(watched, event);
}

void ModalSheet::mousePressEvent(QMouseEvent* event) {
    if (!card_->geometry().contains(event->position().toPoint())) {
        dismissByUser();
        return;
    }
    QWidget::mousePressEvent(event);
}

void ModalSheet::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        dismissByUser();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ModalSheet::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), theme::withOpacity(Qt::black, options_.barrierOpacity));
}

ModalSheet* showModalSheet(QWidget* content, QWidget* from, ModalSheet::Options options) {
    QWidget* window = from ? from->window() : ToastHost::appWindow();
    if (!window) return nullptr;
    // The sheets already open step back while the new one is on top: only the newest shows, over
    // one barrier, and the one beneath comes back when it closes.
    QList<QPointer<ModalSheet>> beneath;
    for (ModalSheet* open : window->findChildren<ModalSheet*>(Qt::FindDirectChildrenOnly)) {
        if (!open->isClosing() && open->isVisible()) {
            open->hide();
            beneath << open;
        }
    }
    auto* sheet = new ModalSheet(window, content, options);
    sheet->card()->installEventFilter(sheet);
    QObject::connect(sheet, &ModalSheet::closed, window, [beneath] {
        for (const QPointer<ModalSheet>& open : beneath) {
            if (open && !open->isClosing()) {
                open->show();
                open->raise();
                open->setFocus();
            }
        }
    });
    sheet->show();
    sheet->raise();
    sheet->setFocus();
    return sheet;
}

}  // namespace kelvora::app
