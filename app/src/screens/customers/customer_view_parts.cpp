/*
 * Supplies the small shared pieces of the customers screens: display texts, icons drawn from font
 * symbols, an eliding label, a round letter badge and an awaitable dialog close. Icon buttons get
 * their picture from glyphIcon(), which paints the symbol chosen for a Glyph. waitForClose()
 * suspends its coroutine until the dialog reports finished() and then returns the dialog's result
 * code.
 */
#include "screens/customers/customer_view_parts.h"

#include <QCoreApplication>
#include <QDialog>
#include <QPainter>
#include <QPointer>
#include <coroutine>
#include <memory>
#include <utility>
#include <QPixmap>
#include <QToolButton>

#include "core/records/customer_model.h"
#include "theme/theme.h"

namespace kelvora::app::customers_ui {

// Text of spaces alone counts as empty; other text is returned as it is, untrimmed.
QString orDash(const QString& text) { return text.trimmed().isEmpty() ? QStringLiteral("\u2014") : text; }

QString typeLabel(const POSCustomer& customer) {
    return customer.customerType == CustomerType::Business ? QStringLiteral("Business") : QStringLiteral("Individual");
}

QString badgeLetter(const QString& name) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) return QStringLiteral("?");
    // A whole character, also when it lies outside the basic plane.
    const int length = trimmed.at(0).isHighSurrogate() && trimmed.size() > 1 ? 2 : 1;
    return trimmed.left(length).toUpper();
}

namespace {

QString symbolOf(Glyph glyph) {
    switch (glyph) {
        case Glyph::Edit: return QStringLiteral("\u270E");
        case Glyph::ChevronLeft: return QStringLiteral("\u2039");
        case Glyph::ChevronRight: return QStringLiteral("\u203A");
        case Glyph::Close: return QStringLiteral("\u2715");
        case Glyph::Search: return QStringLiteral("\u2315");
        case Glyph::Upload: return QStringLiteral("\u2191");
        case Glyph::AddPerson: return QStringLiteral("+");
        case Glyph::People: return QStringLiteral("\u263A");
        case Glyph::File: return QStringLiteral("\u2637");
        case Glyph::Download: return QStringLiteral("\u2193");
        case Glyph::Delete: return QStringLiteral("\u2716");
        case Glyph::Error: return QStringLiteral("!");
    }
    return {};
}

}  // namespace

namespace {

// Resumes its awaiter once, after the dialog's first finished() has returned (queued, so that the
// dialog may be deleted by whoever resumes). Later signals are no-ops. Trivially destructible on
// purpose: GCC 12 may destroy a co_await temporary twice.
struct DialogClosed {
    QDialog* dialog;
    int result = QDialog::Rejected;

    // With no dialog there is nothing to wait for: the coroutine goes on at once with Rejected.
    bool await_ready() const { return dialog == nullptr; }
    void await_suspend(std::coroutine_handle<> handle) {
        // The flag is shared with the slot and not a member, because a later finished() can arrive
        // when this awaiter is already gone. The slot must therefore test it before it touches
        // `this`.
        auto done = std::make_shared<bool>(false);
        QObject::connect(dialog, &QDialog::finished, dialog, [this, done, handle](int r) {
            if (*done) return;
            *done = true;
            result = r;
            // Posted to the application object and not to the dialog, so the coroutine still
            // resumes if the dialog is deleted before the event is handled.
            QMetaObject::invokeMethod(QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
        });
    }
    int await_resume() const { return result; }
};

}  // namespace

QCoro::Task<int> waitForClose(QDialog* dialog) {
    // The slot writes the result through the awaiter's address, so the awaiter is a named local
    // that stays in the coroutine's frame for the whole wait.
    DialogClosed closed{dialog};
    co_return co_await closed;
}

QIcon glyphIcon(Glyph glyph, const QColor& color, int size) {
    // Drawn at double resolution for sharp dense screens: size 18 makes a pixmap of 36 by 36,
    // while the painter below still works in coordinates from 0 to 18.
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    QFont font(QStringLiteral("DejaVu Sans"));
    const bool chevron = glyph == Glyph::ChevronLeft || glyph == Glyph::ChevronRight;
    // Chevrons are small in their font box, so they are drawn larger and 2 higher: at size 18 they
    // get 22 pixels, the other symbols 15.
    font.setPixelSize(chevron ? size + 4 : size - 3);
    font.setBold(glyph == Glyph::AddPerson || glyph == Glyph::Upload || glyph == Glyph::Download || chevron);
    p.setFont(font);
    p.setPen(color);
    p.drawText(QRectF(0, chevron ? -2 : 0, size, size), Qt::AlignCenter, symbolOf(glyph));
    return QIcon(pixmap);
}

QToolButton* iconButton(Glyph glyph, const QString& tooltip, QWidget* parent, const QColor& color) {
    auto* button = new QToolButton(parent);
    // An invalid colour means the default grey.
    button->setIcon(glyphIcon(glyph, color.isValid() ? color : theme::kGrey700));
    button->setIconSize(QSize(18, 18));
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setFixedSize(34, 34);
    return button;
}

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    // The label's own text must not ask for width; the layout decides, and the text is cut to fit.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setFullText(text);
}

void ElidedLabel::setFullText(const QString& text) {
    full_ = text;
    setToolTip({});
    elide();
}

// Zero width lets the label shrink below the text it shows at the moment.
QSize ElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::elide() {
    const QString shown = fontMetrics().elidedText(full_, Qt::ElideRight, std::max(0, width()));
    // The text is set only when it differs, since setText() asks for a new layout, which could
    // resize the label and lead back here.
    if (text() != shown) setText(shown);
    // Screen readers get the whole text even when it is shown cut.
    setAccessibleName(full_);
}

CustomerBadge::CustomerBadge(const QString& name, int diameter, QWidget* parent)
    : QWidget(parent), letter_(badgeLetter(name)), diameter_(diameter) {
    setFixedSize(diameter, diameter);
    setAccessibleName(letter_);
}

void CustomerBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(theme::withOpacity(theme::kBrand, 0.12));
    p.drawEllipse(rect());
    p.setPen(theme::kBrand);
    // The letter's size is four tenths of the diameter, rounded down: 40 gives 16.
    p.setFont(theme::appFont(diameter_ * 4 / 10, QFont::Bold));
    p.drawText(rect(), Qt::AlignCenter, letter_);
}

}  // namespace kelvora::app::customers_ui
