#include "components/common/form_helpers.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QVBoxLayout>

namespace kelvora::app {

bool isRectangularPos(int windowWidth) { return windowWidth > kRectangularPosWidth; }

bool isRectangularPos(const QWidget* anyWidgetOfTheWindow) {
    return anyWidgetOfTheWindow && isRectangularPos(anyWidgetOfTheWindow->window()->width());
}

FormItem::FormItem(QWidget* view, std::optional<int> width, QWidget* parent) : QWidget(parent), view_(view), width_(width) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, kGapBelow);
    column->setSpacing(0);
    column->addWidget(view);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    follow();
}

int FormItem::boxWidth() const {
    if (width_) return *width_;
    return static_cast<int>(window()->width() * 0.3);
}

void FormItem::follow() {
    QWidget* top = window();
    if (top != watched_) {
        if (watched_) watched_->removeEventFilter(this);
        watched_ = top != this ? top : nullptr;
        if (watched_) watched_->installEventFilter(this);
    }
    setFixedWidth(std::max(0, boxWidth()));
}

bool FormItem::event(QEvent* event) {
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) follow();
    return QWidget::event(event);
}

bool FormItem::eventFilter(QObject* watched, QEvent* event) {
    if (watched == watched_ && event->type() == QEvent::Resize && !width_) follow();
    return QWidget::eventFilter(watched, event);
}

FormItem* formItem(QWidget* view, std::optional<int> width) { return new FormItem(view, width); }

QWidget* inputFieldDecoration(QLineEdit* field, const QString& label, const QString& hint) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* caption = new QLabel(label, box);
    caption->setProperty("role", QStringLiteral("fieldLabel"));
    caption->setBuddy(field);
    column->addWidget(caption);
    field->setParent(box);
    field->setPlaceholderText(hint);
    field->setAccessibleName(label);
    column->addWidget(field);
    auto* error = new QLabel(box);
    error->setObjectName(QStringLiteral("fieldError"));
    error->setStyleSheet(QStringLiteral("color: #D32F2F; font-size: 12px;"));
    error->hide();
    column->addWidget(error);
    field->setProperty("kelvoraFieldError", QVariant::fromValue(static_cast<QObject*>(error)));
    return box;
}

void setFieldError(QLineEdit* field, const QString& error) {
    field->setProperty("error", !error.isEmpty());
    field->style()->unpolish(field);
    field->style()->polish(field);
    if (auto* label = qobject_cast<QLabel*>(field->property("kelvoraFieldError").value<QObject*>())) {
        label->setText(error);
        label->setVisible(!error.isEmpty());
    }
}

}  // namespace kelvora::app
