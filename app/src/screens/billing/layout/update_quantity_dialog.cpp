/*
 * Lets the user change one quantity through minus and plus buttons, an on-screen keypad or the
 * keyboard. The text of the read-only field is the single state: the buttons parse it with
 * readQuantity, step it by one and write it back with quantityText, while the keypad edits it
 * directly. submit parses the text once more, closes the sheet and hands the number to the
 * callback. showUpdateQuantityDialog puts the widget into a sheet and must link the two with
 * setSheet, or submit would report the number without closing anything.
 */
#include "screens/billing/layout/update_quantity_dialog.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "components/common/line_icons.h"
#include "components/common/modal_sheet.h"
#include "components/common/numeric_keypad.h"
#include "components/widgets/submit_button.h"
#include "theme/theme.h"

namespace kelvora::app {

namespace {

const QColor kRed700{0xD3, 0x2F, 0x2F};
const QColor kGreen800{0x2E, 0x7D, 0x32};

// A small cart mark for the front of the field.
QPixmap cartMark(const QColor& colour) {
    // 48 device pixels at a ratio of 2 give a 24 by 24 logical canvas, so the drawing coordinates
    // below run from 0 to 24.
    QPixmap pm(48, 48);
    pm.setDevicePixelRatio(2);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(colour, 2);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.drawPolyline(QPolygonF({QPointF(2, 4), QPointF(6, 4), QPointF(9, 16), QPointF(20, 16), QPointF(22, 8), QPointF(7.5, 8)}));
    p.setBrush(colour);
    p.drawEllipse(QPointF(10, 20), 1.6, 1.6);
    p.drawEllipse(QPointF(19, 20), 1.6, 1.6);
    return pm;
}

}  // namespace

QString UpdateQuantityDialogWidget::quantityText(double quantity) {
    // The finite test and the 1e15 bound come before the cast, because converting NaN or a number
    // beyond the qint64 range is undefined. A quantity of 2 becomes "2.0"; 1e15 itself goes to the
    // loop below.
    if (std::isfinite(quantity) && quantity == std::floor(quantity) && std::abs(quantity) < 1e15) {
        return QString::number(qint64(quantity)) + QStringLiteral(".0");
    }
    // The shortest text that reads back as the same number.
    for (int digits = 1; digits <= 17; ++digits) {
        // Precision grows until the text parses back to the same double. For 2.5, one digit gives
        // a text that reads as another number, and two digits give "2.5", which is returned.
        const QString t = QString::number(quantity, 'g', digits);
        if (t.toDouble() == quantity) return t;
    }
    // 17 significant digits identify every finite double, so what gets here is NaN, which never
    // equals itself.
    return QString::number(quantity, 'g', 17);
}

std::optional<double> UpdateQuantityDialogWidget::readQuantity(const QString& text) {
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

QAbstractButton* countButton(const QColor& color, bool plus, std::function<void()> onPressed, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setFixedSize(52, 52);
    b->setIcon(lineIcon(plus ? LineIcon::Plus : LineIcon::Minus, Qt::white, 24));
    b->setIconSize(QSize(24, 24));
    b->setCursor(Qt::PointingHandCursor);
    b->setAccessibleName(plus ? QStringLiteral("Increase") : QStringLiteral("Decrease"));
    b->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: none; border-radius: 10px; }"
                                    " QToolButton:pressed { background: %2; }")
                         .arg(color.name(), color.darker(115).name()));
    // onPressed is called without a check, so callers must pass a real function. The button is the
    // connection's context, which ends the connection together with the button.
    QObject::connect(b, &QToolButton::clicked, b, [onPressed = std::move(onPressed)] { onPressed(); });
    return b;
}

UpdateQuantityDialogWidget::UpdateQuantityDialogWidget(std::optional<QString> unit, double quantity,
                                                       std::function<void(double)> onSubmit, QWidget* parent)
    : QWidget(parent), onSubmit_(std::move(onSubmit)) {
    setObjectName(QStringLiteral("updateQuantityDialog"));
    setMinimumWidth(400);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(16);
    auto* title = new QLabel(QStringLiteral("Update Quantity"), this);
    title->setFont(theme::appFont(20, QFont::Bold));
    title->setStyleSheet(QStringLiteral("color: #1A1C1B;"));
    column->addWidget(title);

    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    minus_ = countButton(kRed700, false, [this] { decrease(); }, this);
    plus_ = countButton(kGreen800, true, [this] { increase(); }, this);
    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("quantityBox"));
    box->setAttribute(Qt::WA_StyledBackground);
    box->setFixedSize(150, 52);
    box->setStyleSheet(QStringLiteral("#quantityBox { background: white; border: 1px solid #BDBDBD; border-radius: 10px; }"));
    auto* inner = new QHBoxLayout(box);
    inner->setContentsMargins(8, 0, 8, 0);
    inner->setSpacing(4);
    auto* cart = new QLabel(box);
    cart->setPixmap(cartMark(theme::kGrey700));
    field_ = new QLineEdit(quantityText(quantity), box);
    field_->setObjectName(QStringLiteral("quantityField"));
    // Typing does not edit a read-only field; digits it leaves unhandled travel up to
    // keyPressEvent, which offers them to the keypad.
    field_->setReadOnly(true);
    field_->setFrame(false);
    field_->setAlignment(Qt::AlignCenter);
    field_->setFont(theme::appFont(22, QFont::Bold));
    field_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; color: #1A1C1B; }"));
    field_->setMinimumWidth(40);
    inner->addWidget(cart);
    inner->addWidget(field_, 1);
    if (unit && !unit->isEmpty()) {
        auto* unitLabel = new QLabel(*unit, box);
        // Plain text keeps a unit containing markup characters from being rendered as rich text.
        unitLabel->setTextFormat(Qt::PlainText);
        unitLabel->setFont(theme::appFont(12));
        unitLabel->setStyleSheet(QStringLiteral("color: #9E9E9E; background: transparent;"));
        inner->addWidget(unitLabel);
    }
    row->addStretch(1);
    row->addWidget(minus_);
    row->addWidget(box);
    row->addWidget(plus_);
    row->addStretch(1);
    column->addLayout(row);

    // The keypad works on field_, so the field has to exist first.
    keypad_ = new NumericKeypad(field_, this);
    // The shown quantity is replaced by what is typed: pressing 3 gives 3, never 1.03.
    keypad_->replaceOnNextKey();
    column->addWidget(keypad_, 0, Qt::AlignHCenter);
    update_ = new SubmitButton(QStringLiteral("Update"), [this] { submit(); }, this);
    update_->setFullWidth(true);
    column->addWidget(update_);
    setFocusPolicy(Qt::StrongFocus);
    field_->setFocus();
}

void UpdateQuantityDialogWidget::decrease() {
    // Unreadable text counts as 1, which fails the test below, so the field stays as it is. "3.0"
    // becomes "2.0", and values of 1 or less are left alone.
    const double v = readQuantity(field_->text()).value_or(1);
    if (v > 1) field_->setText(quantityText(v - 1));
    // After a step the next digit starts a new number instead of being appended to the stepped
    // one.
    keypad_->replaceOnNextKey();
}

void UpdateQuantityDialogWidget::increase() {
    // Here unreadable text also counts as 1, so plus turns it into "2.0"; "2.5" becomes "3.5".
    const double v = readQuantity(field_->text()).value_or(1);
    field_->setText(quantityText(v + 1));
    keypad_->replaceOnNextKey();
}

void UpdateQuantityDialogWidget::submit() {
    const std::optional<double> v = readQuantity(field_->text());
    // Zero, negative and unreadable input leaves the dialog open and the callback uncalled.
    if (!v || !(*v > 0)) return;
    ModalSheet* sheet = sheet_;
    const auto onSubmit = onSubmit_;  // the close below may end this widget
    // The sheet is closed before the callback runs, so from here on the code uses locals and no
    // members.
    if (sheet) sheet->close(QStringLiteral("updated"));
    if (onSubmit) onSubmit(*v);
}

void UpdateQuantityDialogWidget::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        submit();
        return;
    }
    // Keys the keypad does not take go to the base class, which lets them travel on to the parent.
    if (!keypad_->typeKey(*event)) QWidget::keyPressEvent(event);
}

ModalSheet* showUpdateQuantityDialog(QWidget* from, std::function<void(double)> onSubmit, std::optional<QString> unit,
                                     double quantity) {
    auto* dialog = new UpdateQuantityDialogWidget(std::move(unit), quantity, std::move(onSubmit));
    ModalSheet* sheet = showModalSheet(dialog, from, {});
    // Without a sheet the parentless dialog has no owner, so it is deleted here and the callback
    // is dropped with it.
    if (!sheet) {
        delete dialog;
        return nullptr;
    }
    dialog->setSheet(sheet);
    return sheet;
}

}  // namespace kelvora::app
