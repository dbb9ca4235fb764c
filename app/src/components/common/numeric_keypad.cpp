#include "components/common/numeric_keypad.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

#include "theme/theme.h"

namespace kelvora::app {

namespace {

constexpr int kPadding = 12;
constexpr double kKeyRatio = 1.5;  // width : height

QIcon eraseIcon() {
    QPixmap pm(48, 36);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(theme::kInk, 3);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.drawPolygon(QPolygonF({QPointF(4, 18), QPointF(16, 4), QPointF(44, 4), QPointF(44, 32), QPointF(16, 32)}));
    p.drawLine(QPointF(23, 11), QPointF(36, 25));
    p.drawLine(QPointF(36, 11), QPointF(23, 25));
    return QIcon(pm);
}

}  // namespace

NumericKeypad::NumericKeypad(QLineEdit* field, QWidget* parent) : QWidget(parent), field_(field) {
    setObjectName(QStringLiteral("numericKeypad"));
    if (field_) field_->installEventFilter(this);
    setMaximumWidth(kMaxWidth);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    const QStringList labels{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"),
                             QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("7"), QStringLiteral("8"),
                             QStringLiteral("9"), QStringLiteral("."), QStringLiteral("0"), QStringLiteral("backspace")};
    for (const QString& label : labels) {
        auto* button = new QPushButton(this);
        button->setObjectName(QStringLiteral("key_") + label);
        button->setFocusPolicy(Qt::NoFocus);  // the field keeps the focus
        button->setFont(theme::appFont(22, 600));
        button->setStyleSheet(QStringLiteral(
            "QPushButton { background: #F5F5F5; border: 1px solid #E0E0E0; border-radius: 10px; color: #1A1C1B; }"
            "QPushButton:pressed { background: #E0E0E0; }"));
        if (label == QLatin1String("backspace")) {
            button->setIcon(eraseIcon());
            button->setIconSize(QSize(28, 21));
            button->setAccessibleName(QStringLiteral("Backspace"));
        } else {
            button->setText(label);
        }
        connect(button, &QPushButton::clicked, this, [this, label] { press(label); });
        keys_.append(button);
    }
}

QAbstractButton* NumericKeypad::key(const QString& key) const {
    return findChild<QAbstractButton*>(QStringLiteral("key_") + key, Qt::FindDirectChildrenOnly);
}

void NumericKeypad::setField(QLineEdit* field) {
    if (field_) field_->removeEventFilter(this);
    field_ = field;
    if (field_) field_->installEventFilter(this);
}

bool NumericKeypad::typeKey(const QKeyEvent& event) {
    if (event.key() == Qt::Key_Backspace) {
        press(QStringLiteral("backspace"));
        return true;
    }
    const QString text = event.text();
    if (text.size() != 1 || !((text.at(0) >= QLatin1Char('0') && text.at(0) <= QLatin1Char('9')) || text.at(0) == QLatin1Char('.')))
        return false;
    press(text);
    return true;
}

bool NumericKeypad::eventFilter(QObject* watched, QEvent* event) {
    // Only a field that takes no typing of its own (read-only, filled by the keypad) is typed into here.
    // Only key presses are looked at: other events also come while the field is being destroyed.
    if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
    if (field_ && watched == field_.data() && field_->isReadOnly() && typeKey(*static_cast<QKeyEvent*>(event)))
        return true;
    return QWidget::eventFilter(watched, event);
}

void NumericKeypad::press(const QString& key) {
    if (!field_) return;
    QString text = field_->text();
    if (replaceNext_) {
        replaceNext_ = false;
        text.clear();
    }
    if (key == QLatin1String("backspace")) {
        text.chop(1);
    } else if (key == QLatin1String(".")) {
        if (text.contains(QLatin1Char('.'))) return;
        text.append(QLatin1Char('.'));
    } else if (key.size() == 1 && key.at(0).isDigit()) {
        text.append(key);
    } else {
        return;
    }
    field_->setText(text);  // whole value replaced: no selection, cursor at the end
    field_->deselect();
    field_->setCursorPosition(static_cast<int>(text.size()));
}

int NumericKeypad::heightForWidth(int width) const {
    const int inner = std::min(width, kMaxWidth) - 2 * kPadding;
    const double keyWidth = (inner - 2 * kSpacing) / 3.0;
    return static_cast<int>(4 * (keyWidth / kKeyRatio) + 3 * kSpacing + 2 * kPadding);
}

QSize NumericKeypad::sizeHint() const { return {kMaxWidth, heightForWidth(kMaxWidth)}; }

void NumericKeypad::resizeEvent(QResizeEvent*) { layoutKeys(); }

void NumericKeypad::layoutKeys() {
    // Keys keep their 1.5 ratio; a box lower than its width asks for gets narrower keys.
    const double byHeight = (height() - 2 * kPadding - 3 * kSpacing) / 4.0 * kKeyRatio;
    const double keyWidth = std::max(1.0, std::min((std::min(width(), kMaxWidth) - 2 * kPadding - 2 * kSpacing) / 3.0, byHeight));
    const double keyHeight = keyWidth / kKeyRatio;
    const int w = static_cast<int>(3 * keyWidth + 2 * kSpacing + 2 * kPadding);
    const int left = (width() - w) / 2;
    for (int i = 0; i < keys_.size(); ++i) {
        const int row = i / 3;
        const int col = i % 3;
        keys_[i]->setGeometry(static_cast<int>(left + kPadding + col * (keyWidth + kSpacing)),
                              static_cast<int>(kPadding + row * (keyHeight + kSpacing)), static_cast<int>(keyWidth),
                              static_cast<int>(keyHeight));
    }
}

void NumericKeypad::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double byHeight = (height() - 2 * kPadding - 3 * kSpacing) / 4.0 * kKeyRatio;
    const double keyWidth = std::max(1.0, std::min((std::min(width(), kMaxWidth) - 2 * kPadding - 2 * kSpacing) / 3.0, byHeight));
    const int w = static_cast<int>(3 * keyWidth + 2 * kSpacing + 2 * kPadding);
    QPainterPath box;
    box.addRoundedRect(QRectF((width() - w) / 2.0, 0, w, height()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    p.fillPath(box, Qt::white);
    p.setPen(QPen(theme::kGrey300, 1));
    p.drawPath(box);
}

}  // namespace kelvora::app
