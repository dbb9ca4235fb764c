/*
 * Supplies the visual pieces of the orders screens: status chips, message panels, detail cards and
 * rows, and icons drawn in code. A chip exists both as a widget and as a static paint routine for
 * callers that already hold a painter, and the two share font, padding and tint so they look
 * alike. The builder functions return new widgets owned by the parent they are given; without one,
 * the caller must place or delete them. The icons are drawn on a 48 by 48 canvas.
 */
#include "screens/orders/order_widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "components/widgets/currency.h"
#include "core/storage/box.h"
#include "theme/theme.h"

namespace kelvora::app {
namespace {

// Used for both the chip widget's size hint and the painted chip, so a change here moves both
// together.
constexpr int kChipHeight = 24;
constexpr int kChipPad = 10;

QFont chipFont() { return theme::appFont(11, QFont::Bold); }

// The drawing function runs before this returns, so it may safely capture locals by reference. Its
// coordinates are in the 48 by 48 canvas.
QIcon drawnIcon(const std::function<void(QPainter&)>& draw) {
    QPixmap pm(48, 48);
    // A new pixmap holds undefined pixels; without this fill they would show around the strokes.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    draw(p);
    return QIcon(pm);
}

}  // namespace

// The text is put in upper case once, so the size hint measures exactly the letters that are
// drawn. The fixed policy keeps layouts from stretching the pill beyond that size.
OrderChip::OrderChip(const QString& label, const QColor& color, const QIcon& icon, QWidget* parent)
    : QWidget(parent), text_(label.toUpper()), color_(color), icon_(icon) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(text_);
}

QSize OrderChip::sizeHint() const {
    const int iconWidth = icon_.isNull() ? 0 : 16;
    // The 16 px for an icon must match the step in paintEvent: text 50 px wide with an icon needs
    // 50 + 20 + 16 = 86 px.
    return {QFontMetrics(chipFont()).horizontalAdvance(text_) + 2 * kChipPad + iconWidth, kChipHeight};
}

int OrderChip::paint(QPainter& painter, int left, const QRect& row, const QString& label, const QColor& color) {
    const QString upper = label.toUpper();
    // The painter belongs to the caller, so its font, pen, brush and hints are put back by the
    // restore at the end.
    painter.save();
    painter.setFont(chipFont());
    // Measured after the chip font is set, otherwise the width would follow the caller's font. The
    // returned width lets the caller place what comes next.
    const int width = painter.fontMetrics().horizontalAdvance(upper) + 2 * kChipPad;
    // In a row from y 0 with height 48 the centre is 23, so the pill starts at 11 and spans 24 px.
    const QRect pill(left, row.center().y() - kChipHeight / 2, width, kChipHeight);
    painter.setRenderHint(QPainter::Antialiasing);
    // No pen while filling, so the pill gets no outline; the pen is set afterwards for the text.
    painter.setPen(Qt::NoPen);
    painter.setBrush(theme::withOpacity(color, 0.12));
    painter.drawRoundedRect(pill, kChipHeight / 2.0, kChipHeight / 2.0);
    painter.setPen(color);
    painter.drawText(pill, Qt::AlignCenter, upper);
    painter.restore();
    return width;
}

void OrderChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(theme::withOpacity(color_, 0.12));
    p.drawRoundedRect(rect(), height() / 2.0, height() / 2.0);
    int x = kChipPad;
    if (!icon_.isNull()) {
        // The 14 px icon starts 2 px inside the padding, at 8, and ends at 22; the text then
        // starts at 26, which leaves a gap of 4.
        icon_.paint(&p, QRect(x - 2, (height() - 14) / 2, 14, 14));
        x += 16;
    }
    p.setFont(chipFont());
    p.setPen(color_);
    // The 2 px added to the width give the last letter some slack against clipping at the right.
    p.drawText(QRect(x, 0, width() - x - kChipPad + 2, height()), Qt::AlignVCenter | Qt::AlignLeft, text_);
}

OrdersMessageState::OrdersMessageState(const QIcon& icon, const QString& title, const QString& message,
                                       const QString& actionLabel, std::function<void()> action, QWidget* parent)
    : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    // This stretch and the one at the end share the spare height, which holds the column in the
    // vertical middle.
    outer->addStretch();
    auto* column = new QWidget(this);
    column->setMaximumWidth(360);
    auto* v = new QVBoxLayout(column);
    v->setSpacing(8);
    auto* iconLabel = new QLabel(column);
    iconLabel->setPixmap(icon.pixmap(48, 48));
    iconLabel->setAlignment(Qt::AlignCenter);
    v->addWidget(iconLabel);
    title_ = new QLabel(title, column);
    title_->setFont(theme::appFont(16, QFont::Bold));
    title_->setAlignment(Qt::AlignCenter);
    title_->setWordWrap(true);
    v->addWidget(title_);
    message_ = new QLabel(message, column);
    message_->setStyleSheet(QStringLiteral("color: #757575;"));
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    v->addWidget(message_);
    // Both a label and a callable action are needed; otherwise no button is made and
    // actionButton() stays null.
    if (!actionLabel.isEmpty() && action) {
        auto* button = new QPushButton(actionLabel, column);
        button->setStyleSheet(QStringLiteral(
            "QPushButton { border: 1px solid #0D6646; color: #0D6646; background: white; border-radius: 8px; padding: 6px 18px; }"));
        // The connection holds its own copy of the action and ends with this widget. Whatever the
        // action captures by reference must live as long as the widget does.
        connect(button, &QPushButton::clicked, this, [action] { action(); });
        v->addWidget(button, 0, Qt::AlignCenter);
        button_ = button;
    }
    outer->addWidget(column, 0, Qt::AlignHCenter);
    outer->addStretch();
}

QString OrdersMessageState::title() const { return title_->text(); }
QString OrdersMessageState::message() const { return message_->text(); }

QWidget* inlineNotice(const QString& message, QWidget* parent) {
    auto* label = new QLabel(message, parent);
    label->setObjectName(QStringLiteral("inlineNotice"));
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral(
        "QLabel#inlineNotice { background: #FDECEA; color: #D32F2F; border: 1px solid #F5C2C0; border-radius: 8px; padding: 8px 12px; }"));
    return label;
}

QFrame* detailsSection(const QString& title, QVBoxLayout** body, QWidget* parent) {
    auto* card = new QFrame(parent);
    card->setObjectName(QStringLiteral("detailsSection"));
    // The selector by object name matters because QLabel is itself a QFrame: a plain QFrame rule
    // would also paint the labels inside the card.
    card->setStyleSheet(QStringLiteral("QFrame#detailsSection { background: #F5F5F5; border-radius: 12px; }"));
    auto* v = new QVBoxLayout(card);
    v->setContentsMargins(14, 12, 14, 12);
    v->setSpacing(6);
    auto* heading = new QLabel(title, card);
    heading->setFont(theme::appFont(14, QFont::Bold));
    v->addWidget(heading);
    // Callers that add no rows may pass null. The layout belongs to the card and already holds the
    // heading, so rows added to it land below, and the pointer is good only while the card lives.
    if (body) *body = v;
    return card;
}

QWidget* detailRow(const QString& label, const QString& value, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 2, 0, 2);
    auto* l = new QLabel(label, row);
    l->setFixedWidth(92);
    l->setStyleSheet(QStringLiteral("color: #757575;"));
    auto* v = new QLabel(value, row);
    v->setFont(theme::appFont(13, QFont::DemiBold));
    v->setWordWrap(true);
    h->addWidget(l);
    // The stretch gives the value all the width beside the fixed label, so long text wraps in its
    // own column.
    h->addWidget(v, 1);
    return row;
}

QWidget* currencyDetailRow(const Box& configs, const QString& label, double amount, bool emphasis,
                           std::optional<QColor> color, const QString& signPrefix, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setAccessibleName(label);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 2, 0, 2);
    auto* l = new QLabel(label, row);
    l->setFont(theme::appFont(emphasis ? 15 : 13, emphasis ? QFont::Bold : QFont::Normal));
    h->addWidget(l);
    h->addStretch();
    // The sign is a label of its own, so the amount reaches the money widget unchanged and a minus
    // can be shown before a positive figure.
    if (!signPrefix.isEmpty()) {
        auto* sign = new QLabel(signPrefix, row);
        if (color) sign->setStyleSheet(QStringLiteral("color: %1;").arg(color->name()));
        h->addWidget(sign);
    }
    auto* money = new Currency(&configs, row);
    money->setObjectName(QStringLiteral("amount"));
    money->setFontSize(emphasis ? 16 : 13);
    if (emphasis) money->setFontWeight(QFont::Bold);
    if (color) money->setColor(*color);
    money->setAmount(QVariant(amount));
    // The amount may not grow past its size hint, so the spare width goes to the stretch and the
    // figure stays at the right edge.
    money->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    h->addWidget(money, 0, Qt::AlignRight | Qt::AlignVCenter);
    return row;
}

QLabel* tinyBadge(const QString& text, const QColor& color, QWidget* parent) {
    auto* badge = new QLabel(text.toUpper(), parent);
    badge->setFont(theme::appFont(10, QFont::Bold));
    // The background needs the form with alpha; the plain colour name drops it and would give a
    // solid fill in the text's own colour.
    badge->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 6px; padding: 1px 6px; }")
                             .arg(color.name(), theme::withOpacity(color, 0.12).name(QColor::HexArgb)));
    return badge;
}

QIcon orderTypeIcon(DeliveryType type) {
    return drawnIcon([type](QPainter& p) {
        p.setPen(QPen(Qt::black, 4));
        p.setBrush(Qt::NoBrush);
        switch (type) {
            case DeliveryType::Delivery:  // a van
                // The body and the cab both end at y 32, and the wheels are centred 4 px below
                // that edge.
                p.drawRect(4, 14, 26, 18);
                p.drawRect(30, 20, 12, 12);
                p.drawEllipse(QPoint(12, 36), 4, 4);
                p.drawEllipse(QPoint(36, 36), 4, 4);
                break;
            case DeliveryType::Pickup:  // a bag
                p.drawRect(8, 16, 32, 26);
                // Qt counts arc angles in sixteenths of a degree, so 180 * 16 is a half turn.
                // Starting at three o'clock and running anticlockwise, it draws the upper half,
                // the handle.
                p.drawArc(16, 4, 16, 22, 0, 180 * 16);
                break;
            case DeliveryType::InShop:  // a shop front
                p.drawRect(8, 20, 32, 22);
                p.drawLine(4, 20, 44, 20);
                p.drawLine(8, 8, 40, 8);
                p.drawLine(8, 8, 4, 20);
                p.drawLine(40, 8, 44, 20);
                break;
        }
    });
}

QIcon inboxIcon() {
    return drawnIcon([](QPainter& p) {
        p.setPen(QPen(QColor(0x9E, 0x9E, 0x9E), 3));
        p.drawRoundedRect(6, 10, 36, 30, 4, 4);
        // An open line across the box that dips from y 28 to 33 in the middle, forming the tray.
        p.drawPolyline(QPolygon({QPoint(6, 28), QPoint(16, 28), QPoint(19, 33), QPoint(29, 33), QPoint(32, 28), QPoint(42, 28)}));
    });
}

QIcon errorIcon() {
    return drawnIcon([](QPainter& p) {
        p.setPen(QPen(QColor(0xD3, 0x2F, 0x2F), 3));
        p.drawEllipse(6, 6, 36, 36);
        p.drawLine(24, 14, 24, 28);
        // A point takes its size from the pen, so the 3 px width makes it a visible dot under the
        // stroke.
        p.drawPoint(24, 34);
    });
}

}  // namespace kelvora::app
