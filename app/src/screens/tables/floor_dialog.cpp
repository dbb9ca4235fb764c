/*
 * Provides the common frame for the floor's dialogs and the snacks that report their results. The
 * constructor stacks a title, an empty body and a button row, which derived dialogs then fill. A
 * button's label doubles as its key: the same text adds it, finds it again and names the object.
 * Closing a dialog deletes it, so code that waits while one is open must guard its pointer.
 */
#include "screens/tables/floor_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

#include "components/common/form_helpers.h"
#include "components/common/glossy_button.h"
#include "components/common/toast.h"
#include "core/errors/user_facing_error.h"
#include "theme/theme.h"

namespace kelvora::app {

// Rethrows the stored exception so that the catch clauses can sort it by type. It must not be
// null, since rethrowing a null exception_ptr is undefined.
QString floorErrorText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const UserFacingError& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

void floorSnack(QWidget* screen, const QString& message, bool failure) {
    if (failure) {
        snack(message, kFloorFailure, std::nullopt, screen);
    } else {
        snack(message, kFloorSuccess, std::nullopt, screen);
    }
}

FloorDialog::FloorDialog(const QString& title, bool brandTitle, int width, QWidget* screen)
    : QDialog(screen), screen_(screen) {
    setWindowTitle(title);
    setFixedWidth(width);
    setAttribute(Qt::WA_DeleteOnClose);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 20, 24, 20);
    outer->setSpacing(16);
    title_ = new QLabel(title, this);
    title_->setFont(theme::appFont(20, QFont::Bold));
    title_->setStyleSheet(QStringLiteral("color: %1;").arg((brandTitle ? theme::kBrand : theme::kInk).name()));
    outer->addWidget(title_);
    body_ = new QVBoxLayout;
    body_->setSpacing(12);
    outer->addLayout(body_);
    buttons_ = new QHBoxLayout;
    buttons_->setSpacing(8);
    // The stretch comes first, which pushes the buttons added later to the right edge.
    buttons_->addStretch(1);
    outer->addLayout(buttons_);
}

void FloorDialog::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    // A thin outline, so that the card stands apart where the window manager draws no frame.
    QPainter p(this);
    p.setPen(theme::kGrey300);
    // A one-pixel outline reaches one pixel past the given size, so without this reduction the
    // right and bottom edges would be cut off.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

GlossyButton* FloorDialog::addButton(const QString& label, const QColor& background, std::function<void()> action,
                                     bool outline) {
    // For a repeated label the existing button keeps its action and colours, and the new arguments
    // are dropped.
    if (GlossyButton* existing = button(label)) return existing;
    auto* b = new GlossyButton(label, this);
    b->setObjectName(label);
    b->setBackgroundColor(background);
    if (outline) {
        b->setVariant(GlossyButtonVariant::outline);
        b->setForegroundColor(background);
    }
    b->setButtonHeight(40);
    b->setHorizontalInset(18);
    b->setAction(std::move(action));
    buttons_->addWidget(b);
    return b;
}

GlossyButton* FloorDialog::button(const QString& label) const {
    for (GlossyButton* b : findChildren<GlossyButton*>()) {
        if (b->label() == label) return b;
    }
    return nullptr;
}

QLineEdit* FloorDialog::addField(const QString& label, const QString& text, bool numeric) {
    auto* field = new QLineEdit(text, this);
    field->setObjectName(label);
    // This is a hint to input methods and does not stop other characters from being typed, so
    // whoever reads the field must still check its text.
    if (numeric) field->setInputMethodHints(Qt::ImhDigitsOnly);
    body_->addWidget(inputFieldDecoration(field, label));
    return field;
}

}  // namespace kelvora::app
