/*
 * Builds the pieces of the staff sign-in screen: a painted avatar, a selectable staff card, an
 * error box and an on-screen keypad. The card lays out an avatar and text labels and paints its
 * own frame behind them. The keypad stores no digits: a key click goes through press(), which
 * edits the PIN field it was given and then emits changed(), so a listener reads the PIN from the
 * field. Initials and role wording come from the login text helpers, fonts and main colours from
 * the theme.
 */
#include "screens/login/login_widgets.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "screens/login/login_texts.h"
#include "screens/login/pin_field.h"
#include "theme/theme.h"

namespace kelvora::app {

namespace {

const QColor kBeige{0xF3, 0xEE, 0xE6};
const QColor kBeigeBorder{0xE9, 0xE2, 0xD6};

}  // namespace

// ---------------------------------------------------------------------------

StaffAvatar::StaffAvatar(int radius, QWidget* parent) : QWidget(parent), radius_(radius) {
    setFixedSize(2 * radius_, 2 * radius_);
    setAccessibleName(QString());
    setFocusPolicy(Qt::NoFocus);
}

void StaffAvatar::setName(const std::optional<QString>& name) {
    initials_ = login::initialsFor(name);
    update();
}

// The font size isn't stored: paintEvent() works it out from radius_, so the new size and one
// repaint are enough to scale the initials with the circle.
void StaffAvatar::setRadius(int radius) {
    radius_ = radius;
    setFixedSize(2 * radius_, 2 * radius_);
    update();
}

void StaffAvatar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(theme::withOpacity(theme::kBrand, 0.12));
    p.drawEllipse(rect());
    p.setPen(theme::kBrand);
    // The cast drops the fraction: the card's radius of 26 gives 0.65 * 26 = 16.9, so size 16.
    p.setFont(theme::appFont(static_cast<int>(0.65 * radius_), QFont::Bold));
    p.drawText(rect(), Qt::AlignCenter, initials_);
}

// ---------------------------------------------------------------------------

StaffCard::StaffCard(const AppUser& user, bool selected, QWidget* parent)
    : QAbstractButton(parent), user_(user), selected_(selected) {
    setObjectName(QStringLiteral("login-staff-") + user.id);
    setCheckable(true);
    // The frame and the tick follow selected_, which is set once in this constructor, and not the
    // button's checked state. Showing another selection therefore takes a new card.
    setChecked(selected);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(user.name);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);
    auto* top = new QHBoxLayout;
    avatar_ = new StaffAvatar(26, this);
    avatar_->setName(user.name);
    top->addWidget(avatar_);
    top->addStretch(1);
    if (selected) {
        auto* check = new QLabel(QStringLiteral("\u2714"), this);
        check->setAlignment(Qt::AlignCenter);
        check->setFixedSize(24, 24);
        check->setStyleSheet(QStringLiteral("background: %1; color: white; border-radius: 12px; font-weight: bold;")
                                 .arg(theme::kBrand.name()));
        top->addWidget(check, 0, Qt::AlignTop);
    }
    column->addLayout(top);
    name_ = new QLabel(this);
    name_->setWordWrap(true);
    name_->setFont(theme::appFont(17, QFont::Bold));
    name_->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(theme::kInk.name()));
    name_->setToolTip(user.name);
    // At most two lines, with an ellipsis.
    const QFontMetrics fm(name_->font());
    // The name is measured as one line against the room of two lines of 150 px, so a name wider
    // than 300 px is cut. Word wrap then breaks the result inside the label.
    const QString elided = fm.elidedText(user.name, Qt::ElideRight, 2 * 150);
    name_->setText(elided);
    name_->setMaximumHeight(2 * fm.lineSpacing() + 2);
    role_ = new QLabel(login::roleLabel(user.role), this);
    role_->setFont(theme::appFont(13));
    role_->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(theme::kGrey700.name()));
    column->addWidget(name_);
    column->addWidget(role_);
    column->addStretch(1);
    // Mouse events over these children go to the card beneath them, so a click on the name or the
    // avatar counts as a click on the button.
    for (QWidget* w : {static_cast<QWidget*>(name_), static_cast<QWidget*>(role_), static_cast<QWidget*>(avatar_)})
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Takes the larger value in each direction: a layout hint of 150 x 160 becomes 176 x 160, so short
// names still give a card of the usual size.
QSize StaffCard::sizeHint() const { return layout()->sizeHint().expandedTo(QSize(176, 140)); }

void StaffCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A pen is centred on its path, so the 2 px border of a selected card reaches 1 px outside the
    // box. The inset of 1 px keeps that half from being clipped at the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.setPen(QPen(selected_ ? theme::kBrand : kBeigeBorder, selected_ ? 2 : 1));
    p.setBrush(selected_ ? theme::withOpacity(theme::kBrand, 0.07) : QColor(Qt::white));
    p.drawRoundedRect(box, 18, 18);
    if (hasFocus()) {
        p.setPen(QPen(theme::withOpacity(theme::kBrand, 0.5), 1, Qt::DashLine));
        p.setBrush(Qt::NoBrush);
        // The corner radius shrinks by the same 3 px as the box (18 - 3 = 15), which keeps the
        // focus ring parallel to the border.
        p.drawRoundedRect(box.adjusted(3, 3, -3, -3), 15, 15);
    }
}

// ---------------------------------------------------------------------------

LoginMessage::LoginMessage(QWidget* parent) : QLabel(parent) {
    // The style sheet below selects by this object name, so the two must change together or the
    // box loses its colours and padding.
    setObjectName(QStringLiteral("loginMessage"));
    setWordWrap(true);
    setAlignment(Qt::AlignCenter);
    setFont(theme::appFont(13, QFont::DemiBold));
    setStyleSheet(QStringLiteral("QLabel#loginMessage { background: #FDECEA; color: #C62828; border-radius: 12px;"
                                 " padding: 10px 12px; }"));
    setAccessibleDescription(QStringLiteral("alert"));
}

// ---------------------------------------------------------------------------

namespace {

// A key is identified by label_ and not by its text: the delete key shows a symbol, yet key() and
// press() still know it as "delete".
class KeypadKey : public QPushButton {
public:
    KeypadKey(const QString& label, bool grounded, QWidget* parent) : QPushButton(parent), label_(label) {
        setObjectName(QStringLiteral("pin-key-") + label);
        // Clicking a key leaves the keyboard focus where it was, so a cashier can mix the keypad
        // with typing in the PIN field.
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        if (label == QLatin1String("delete")) {
            setText(QStringLiteral("\u232B"));
            setAccessibleName(QStringLiteral("Delete last digit"));
        } else {
            setText(label);
        }
        // One character means a digit; "Clear" and "delete" are longer and get the smaller,
        // lighter font.
        const bool digit = label.size() == 1;
        setFont(theme::appFont(digit ? 22 : 15, digit ? QFont::Bold : QFont::DemiBold));
        setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 14px; }"
                                     "QPushButton:pressed { background: %3; }"
                                     "QPushButton:disabled { color: #B8B8B8; }")
                          .arg(grounded ? kBeige.name() : QStringLiteral("transparent"), theme::kInk.name(),
                               kBeigeBorder.name()));
    }
    QString label_;
};

}  // namespace

// The field is kept as a plain pointer, so it must stay alive for as long as keys can be pressed.
PinKeypad::PinKeypad(PinField* field, QWidget* parent) : QWidget(parent), field_(field) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(12);
    const QStringList labels{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"),
                             QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("7"), QStringLiteral("8"),
                             QStringLiteral("9"), QStringLiteral("Clear"), QStringLiteral("0"), QStringLiteral("delete")};
    for (int i = 0; i < labels.size(); ++i) {
        const QString& label = labels[i];
        auto* key = new KeypadKey(label, label.size() == 1, this);
        keys_ << key;
        // Three keys to a row: index 9 ("Clear") lands in row 3, column 0, with "0" and "delete"
        // to its right.
        grid->addWidget(key, i / 3, i % 3);
        // The lambda holds its own copy of the label, because the list it comes from ends with
        // this constructor.
        connect(key, &QPushButton::clicked, this, [this, label] { press(label); });
    }
    // Has to come after the loop, since it sets the height of the keys already in keys_.
    setDense(false);
}

void PinKeypad::setDense(bool dense) {
    for (QAbstractButton* key : keys_) key->setFixedHeight(dense ? 52 : 64);
}

QAbstractButton* PinKeypad::key(const QString& label) const {
    for (QAbstractButton* key : keys_) {
        // The cast holds because the constructor puts nothing but KeypadKey objects into keys_.
        // The match is exact, so "clear" finds no key and gives null.
        if (static_cast<KeypadKey*>(key)->label_ == label) return key;
    }
    return nullptr;
}

// Also callable directly, hence the check for a disabled keypad. The label must not be empty, as
// its first character is read when it is neither "Clear" nor "delete".
void PinKeypad::press(const QString& label) {
    if (!isEnabled()) return;
    if (label == QLatin1String("Clear")) {
        field_->clear();
    } else if (label == QLatin1String("delete")) {
        field_->removeLastDigit();
    } else if (!field_->appendDigit(label.at(0))) {
        // A refused digit, such as a seventh one, leaves the field as it was, so changed() is not
        // emitted. "Clear" and "delete" emit it even when the field was already empty.
        return;
    }
    field_->setCursorPosition(field_->text().size());
    emit changed();
}

}  // namespace kelvora::app
