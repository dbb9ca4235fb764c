#include "screens/billing/barcode_scanner.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QWidget>

#include "components/common/modal_sheet.h"

namespace kelvora::app {

BarcodeScanner::BarcodeScanner(QWidget* screen, std::function<void(const QString&)> onCode, Options options)
    : QObject(screen), screen_(screen), onCode_(std::move(onCode)), options_(std::move(options)) {
    idle_.setSingleShot(true);
    connect(&idle_, &QTimer::timeout, this, [this] { end(false); });
    qApp->installEventFilter(this);
}

BarcodeScanner::~BarcodeScanner() {
    if (qApp) qApp->removeEventFilter(this);
}

qint64 BarcodeScanner::now() const {
    if (options_.clock) return options_.clock();
    static QElapsedTimer steady = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return steady.elapsed();
}

bool BarcodeScanner::modalOpen(const QWidget* window) {
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget()) return true;
    if (!window) return false;
    for (const ModalSheet* sheet : window->findChildren<ModalSheet*>()) {
        if (!sheet->isClosing()) return true;
    }
    return false;
}

bool BarcodeScanner::listening() const { return screen_ && screen_->isVisible() && !modalOpen(screen_->window()); }

bool BarcodeScanner::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyRelease || !watched->isWidgetType()) return false;
    // A key event travels from the focused widget up to its parents (or goes to the window when
    // nothing has the focus); it is read once, at its first widget.
    auto* widget = static_cast<QWidget*>(watched);
    QWidget* focus = QApplication::focusWidget();
    if (focus ? widget != focus : !widget->isWindow()) return false;
    if (!screen_ || widget->window() != screen_->window()) return false;
    if (!listening()) {
        buffer_.clear();
        idle_.stop();
        return false;
    }
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->isAutoRepeat()) return false;
    const qint64 at = now();
    const bool stale = at - lastKeyAt_ > options_.gapMs;
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        if (stale) buffer_.clear();
        end(true);
        return false;
    }
    const QString text = key->text();
    if (text.isEmpty() || !text.at(0).isPrint()) return false;
    if (stale) buffer_.clear();
    buffer_ += text;
    lastKeyAt_ = at;
    idle_.start(options_.gapMs);
    return false;
}

void BarcodeScanner::end(bool byEnter) {
    idle_.stop();
    const QString code = buffer_;
    buffer_.clear();
    if (code.isEmpty() || (!byEnter && code.size() < options_.minTimedLength)) return;
    if (!listening()) return;  // a dialog opened while the code came in
    if (onCode_) onCode_(code);
}

}  // namespace kelvora::app
