/*
 * Collects key presses into codes through an event filter on the whole application. Printable keys
 * gather in buffer_, and each one restarts the idle_ timer; Enter or gapMs without a key ends the
 * burst. The focused widget decides how the burst is treated: scan fields, search fields and the
 * plain screen each have their own rules, and other editable inputs are left alone. Finished codes
 * go through deliver, which checks once more that the screen is listening before it calls onCode_.
 */
#include "screens/billing/barcode_scanner.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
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
    // qApp is null once the application object is gone, so a late destruction skips this.
    if (qApp) qApp->removeEventFilter(this);
}

qint64 BarcodeScanner::now() const {
    if (options_.clock) return options_.clock();
    // One monotonic timer, started on first use, serves all instances, so changes to the system
    // clock cannot distort the gaps between keys.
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
        // A sheet that is already closing does not count, so scanning resumes before it is gone.
        if (!sheet->isClosing()) return true;
    }
    return false;
}

namespace {

constexpr const char* kScanRole = "kelvoraScanRole";

}  // namespace

void BarcodeScanner::markScanField(QWidget* field) { field->setProperty(kScanRole, QStringLiteral("scan")); }

void BarcodeScanner::markSearchField(QWidget* field) { field->setProperty(kScanRole, QStringLiteral("search")); }

// The marked role is looked up before the widget's class, otherwise a marked line edit would count
// as OtherField. Read-only text widgets and non-editable combo boxes take no typing, so they count
// as Screen.
BarcodeScanner::Target BarcodeScanner::targetOf(const QWidget* focus) {
    if (!focus) return Target::Screen;
    const QString role = focus->property(kScanRole).toString();
    if (role == QLatin1String("scan")) return Target::ScanField;
    if (role == QLatin1String("search")) return Target::SearchField;
    if (const auto* line = qobject_cast<const QLineEdit*>(focus)) return line->isReadOnly() ? Target::Screen : Target::OtherField;
    if (const auto* text = qobject_cast<const QTextEdit*>(focus)) return text->isReadOnly() ? Target::Screen : Target::OtherField;
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(focus))
        return plain->isReadOnly() ? Target::Screen : Target::OtherField;
    if (qobject_cast<const QAbstractSpinBox*>(focus)) return Target::OtherField;
    if (const auto* combo = qobject_cast<const QComboBox*>(focus)) return combo->isEditable() ? Target::OtherField : Target::Screen;
    return Target::Screen;
}

bool BarcodeScanner::listening() const { return screen_ && screen_->isVisible() && !modalOpen(screen_->window()); }

bool BarcodeScanner::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
    // A key event travels from the focused widget up to its parents (or goes to the window when
    // nothing has the focus); it is read once, at its first widget.
    auto* widget = static_cast<QWidget*>(watched);
    QWidget* focus = QApplication::focusWidget();
    if (focus ? widget != focus : !widget->isWindow()) return false;
    if (!screen_ || widget->window() != screen_->window()) return false;
    const Target target = targetOf(focus);
    if (!listening() || target == Target::OtherField) {
        // Drops the partial burst, so keys from before a dialog or a change of field cannot join
        // later ones.
        buffer_.clear();
        idle_.stop();
        return false;
    }
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->isAutoRepeat()) return false;
    const qint64 at = now();
    // With a gapMs of 50, a key 50 ms after the last one continues the burst and one at 51 ms
    // starts over. Screen targets are stored as null, so focus moving between them does not break
    // a burst.
    const bool stale = at - lastKeyAt_ > options_.gapMs || bufferField_ != (target == Target::Screen ? nullptr : focus);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        if (stale) buffer_.clear();
        if (target == Target::ScanField) {
            // Whatever the field holds, typed by hand or scanned, is the code.
            auto* field = qobject_cast<QLineEdit*>(focus);
            // Reading the field rather than the buffer lets slow typing work, although stale has
            // just emptied the buffer.
            buffer_ = field ? field->text().trimmed() : buffer_;
        }
        if (target == Target::Screen) {
            end(true);
            return false;
        }
        idle_.stop();
        const QString code = buffer_;
        buffer_.clear();
        if (code.isEmpty()) return false;  // a search field's own Enter
        // Earlier characters were passed on to the field as they came, so it is emptied before the
        // callback runs.
        if (auto* field = qobject_cast<QLineEdit*>(focus)) field->clear();
        deliver(code);
        return true;
    }
    const QString text = key->text();
    // Keys without printable text, such as Shift within a code, are ignored and neither end nor
    // extend the burst.
    if (text.isEmpty() || !text.at(0).isPrint()) return false;
    if (stale) buffer_.clear();
    buffer_ += text;
    bufferTarget_ = target;
    bufferField_ = target == Target::Screen ? nullptr : focus;
    lastKeyAt_ = at;
    idle_.start(options_.gapMs);
    return false;
}

// The minimum length applies only to bursts ended by the timer: with minTimedLength at 6, five
// characters are dropped on timeout but delivered on Enter. The buffer is emptied before delivery,
// so keys handled during the callback start a new code.
void BarcodeScanner::end(bool byEnter) {
    idle_.stop();
    const QString code = buffer_;
    buffer_.clear();
    if (code.isEmpty() || (!byEnter && code.size() < options_.minTimedLength)) return;
    // A search field keeps what was typed into it unless Enter ended a burst.
    if (!byEnter && bufferTarget_ == Target::SearchField) return;
    if (!byEnter && bufferTarget_ == Target::ScanField) {
        // Uses the field that received the burst, since the focus may have moved after the last
        // key.
        if (auto* field = qobject_cast<QLineEdit*>(bufferField_.data())) field->clear();
    }
    deliver(code);
}

void BarcodeScanner::deliver(const QString& code) {
    if (!listening()) return;  // a dialog opened while the code came in
    if (onCode_) onCode_(code);
}

}  // namespace kelvora::app
