/*
 * Helpers shared by the purchase screens: text for tax rates and failures, see-through scroll
 * areas, a round initial badge and icons drawn with QPainter. The functions keep no state, so they
 * can be called in any order; iconButton() builds on symbolIcon(). The icons are drawn in
 * fractions of the requested size, so one set of shapes serves all sizes.
 */
#include "screens/purchase/purchase_ui.h"

#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScrollArea>
#include <QToolButton>
#include <cmath>

#include "core/errors/user_facing_error.h"
#include "theme/theme.h"

namespace kelvora::app::purchase_ui {

// 5.0 gives "5" and 7.5 gives "7.5". The shortest form is the fewest digits that read back as the
// same number, so 0.1 does not turn into a long tail of digits.
QString formatRate(double rate) {
    // Infinity equals its own truncation, hence the finite test. The limit of 1e15 keeps the cast
    // to qint64 in range; larger whole rates take the second path.
    if (std::isfinite(rate) && std::trunc(rate) == rate && std::fabs(rate) < 1e15)
        return QString::number(static_cast<qint64>(rate));
    return QString::number(rate, 'f', QLocale::FloatingPointShortest);
}

// Prefers the message of a UserFacingError over what(). "Exception: Server down" becomes "Server
// down", while "Exception: " alone leaves nothing and gives the fallback. With a non-empty
// fallback the result is never empty, which PurchaseIndex::receive() relies on.
QString failureText(const std::exception& e, const QString& fallback) {
    QString text;
    if (const auto* shown = dynamic_cast<const UserFacingError*>(&e)) text = shown->message();
    else text = QString::fromUtf8(e.what());
    // 11 is the length of "Exception: " with its space; only one such prefix is removed.
    if (text.startsWith(QStringLiteral("Exception: "))) text = text.mid(11);
    // Trimming serves the test only: a text of mere blanks counts as none, any other is returned
    // with its blanks.
    return text.trimmed().isEmpty() ? fallback : text;
}

void transparentScroll(QScrollArea* scroll) {
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    // Null as long as setWidget() has not been called; then only the frame, style and viewport are
    // changed.
    if (QWidget* w = scroll->widget()) {
        w->setAutoFillBackground(false);
        w->setAttribute(Qt::WA_TranslucentBackground);
    }
}

NameAvatar::NameAvatar(const QString& name, int diameter, QWidget* parent)
    : QWidget(parent), letter_(name.isEmpty() ? QString() : name.left(1).toUpper()), diameter_(diameter) {
    setFixedSize(diameter, diameter);
}

void NameAvatar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // No pen for the disc, so it gets no outline; the pen set below is for the letter.
    p.setPen(Qt::NoPen);
    p.setBrush(theme::withOpacity(theme::kBrand, 0.12));
    p.drawEllipse(rect());
    p.setPen(theme::kBrand);
    // Multiplies before dividing, as 2 / 5 alone is 0 in integers: a diameter of 40 gives a font
    // size of 16.
    p.setFont(theme::appFont(diameter_ * 2 / 5, QFont::Bold));
    p.drawText(rect(), Qt::AlignCenter, letter_);
}

QIcon symbolIcon(Symbol symbol, const QColor& color, int size) {
    const qreal dpr = 2;
    // Twice the pixels with a ratio of 2 keeps lines sharp on dense screens while the coordinates
    // still run from 0 to size.
    QPixmap pix(QSize(size, size) * dpr);
    pix.setDevicePixelRatio(dpr);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    // The line grows with the icon but not below 1.4: size 24 gives 2.0, size 18 gives 1.5, and
    // size 12 stays at 1.4 instead of 1.0.
    QPen pen(color, std::max<qreal>(1.4, s / 12.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // There is no default branch: a new Symbol without a case here yields a fully transparent
    // icon.
    switch (symbol) {
        case Symbol::Search:
            p.drawEllipse(QRectF(s * 0.18, s * 0.18, s * 0.5, s * 0.5));
            p.drawLine(QPointF(s * 0.6, s * 0.6), QPointF(s * 0.85, s * 0.85));
            break;
        case Symbol::Plus:
            p.drawLine(QPointF(s * 0.5, s * 0.2), QPointF(s * 0.5, s * 0.8));
            p.drawLine(QPointF(s * 0.2, s * 0.5), QPointF(s * 0.8, s * 0.5));
            break;
        case Symbol::Close:
            p.drawLine(QPointF(s * 0.25, s * 0.25), QPointF(s * 0.75, s * 0.75));
            p.drawLine(QPointF(s * 0.75, s * 0.25), QPointF(s * 0.25, s * 0.75));
            break;
        case Symbol::Delete:
            p.drawLine(QPointF(s * 0.2, s * 0.28), QPointF(s * 0.8, s * 0.28));
            p.drawLine(QPointF(s * 0.4, s * 0.28), QPointF(s * 0.42, s * 0.16));
            p.drawLine(QPointF(s * 0.42, s * 0.16), QPointF(s * 0.58, s * 0.16));
            p.drawLine(QPointF(s * 0.58, s * 0.16), QPointF(s * 0.6, s * 0.28));
            p.drawRoundedRect(QRectF(s * 0.28, s * 0.28, s * 0.44, s * 0.56), s * 0.06, s * 0.06);
            p.drawLine(QPointF(s * 0.44, s * 0.4), QPointF(s * 0.44, s * 0.72));
            p.drawLine(QPointF(s * 0.56, s * 0.4), QPointF(s * 0.56, s * 0.72));
            break;
        case Symbol::Business:
            p.drawRect(QRectF(s * 0.2, s * 0.2, s * 0.35, s * 0.62));
            p.drawRect(QRectF(s * 0.55, s * 0.42, s * 0.25, s * 0.4));
            p.drawLine(QPointF(s * 0.3, s * 0.34), QPointF(s * 0.45, s * 0.34));
            p.drawLine(QPointF(s * 0.3, s * 0.48), QPointF(s * 0.45, s * 0.48));
            p.drawLine(QPointF(s * 0.3, s * 0.62), QPointF(s * 0.45, s * 0.62));
            break;
        case Symbol::Back:
            p.drawLine(QPointF(s * 0.2, s * 0.5), QPointF(s * 0.8, s * 0.5));
            p.drawLine(QPointF(s * 0.2, s * 0.5), QPointF(s * 0.45, s * 0.25));
            p.drawLine(QPointF(s * 0.2, s * 0.5), QPointF(s * 0.45, s * 0.75));
            break;
        case Symbol::Box:
            p.drawRect(QRectF(s * 0.2, s * 0.3, s * 0.6, s * 0.5));
            p.drawLine(QPointF(s * 0.15, s * 0.3), QPointF(s * 0.85, s * 0.3));
            p.drawLine(QPointF(s * 0.42, s * 0.45), QPointF(s * 0.58, s * 0.45));
            break;
        case Symbol::Scanner:
            p.drawLine(QPointF(s * 0.15, s * 0.3), QPointF(s * 0.15, s * 0.15));
            p.drawLine(QPointF(s * 0.15, s * 0.15), QPointF(s * 0.3, s * 0.15));
            p.drawLine(QPointF(s * 0.7, s * 0.15), QPointF(s * 0.85, s * 0.15));
            p.drawLine(QPointF(s * 0.85, s * 0.15), QPointF(s * 0.85, s * 0.3));
            p.drawLine(QPointF(s * 0.15, s * 0.7), QPointF(s * 0.15, s * 0.85));
            p.drawLine(QPointF(s * 0.15, s * 0.85), QPointF(s * 0.3, s * 0.85));
            p.drawLine(QPointF(s * 0.7, s * 0.85), QPointF(s * 0.85, s * 0.85));
            p.drawLine(QPointF(s * 0.85, s * 0.85), QPointF(s * 0.85, s * 0.7));
            p.drawLine(QPointF(s * 0.3, s * 0.5), QPointF(s * 0.7, s * 0.5));
            break;
        // The braces give path its own scope; without them the later case labels would jump over
        // its initialisation, which C++ forbids.
        case Symbol::Tag: {
            QPainterPath path;
            path.moveTo(s * 0.15, s * 0.15);
            path.lineTo(s * 0.5, s * 0.15);
            path.lineTo(s * 0.85, s * 0.5);
            path.lineTo(s * 0.5, s * 0.85);
            path.lineTo(s * 0.15, s * 0.5);
            path.closeSubpath();
            p.drawPath(path);
            p.drawEllipse(QPointF(s * 0.33, s * 0.33), s * 0.05, s * 0.05);
            break;
        }
        case Symbol::Barcode:
            for (int i = 0; i < 6; ++i) {
                // Six bars from 0.2 to 0.2 + 5 * 0.12 = 0.8, so they are centred in the icon.
                const qreal x = s * (0.2 + i * 0.12);
                p.drawLine(QPointF(x, s * 0.2), QPointF(x, s * 0.8));
            }
            break;
        case Symbol::Check:
            p.drawLine(QPointF(s * 0.2, s * 0.52), QPointF(s * 0.42, s * 0.74));
            p.drawLine(QPointF(s * 0.42, s * 0.74), QPointF(s * 0.8, s * 0.3));
            break;
    }
    return QIcon(pix);
}

QToolButton* iconButton(Symbol symbol, const QString& tooltip, const QColor& color, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setIcon(symbolIcon(symbol, color, 18));
    b->setIconSize(QSize(18, 18));
    b->setToolTip(tooltip);
    // The button has no text, so a screen reader needs this name to announce it.
    b->setAccessibleName(tooltip);
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setFixedSize(34, 34);
    // A radius of 17 is half of the 34 px side, which turns the hover background into a circle.
    b->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 17px; background: transparent; }"
                                    "QToolButton:hover { background: rgba(0,0,0,0.06); }"));
    return b;
}

}  // namespace kelvora::app::purchase_ui
