#include "screens/products/inline_edit_cell.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>

#include "components/common/spinner.h"

namespace kelvora::app {

InlineEditCell::InlineEditCell(QString value, Commit commit, QString placeholder, std::optional<QColor> textColor,
                               QWidget* parent)
    : QWidget(parent), value_(std::move(value)), commit_(std::move(commit)), color_(textColor) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 6, 8, 6);
    row->setSpacing(4);
    field_ = new QLineEdit(value_, this);
    field_->setPlaceholderText(placeholder);
    field_->installEventFilter(this);
    row->addWidget(field_, 1);
    spinner_ = new Spinner(14, 2, this);
    spinner_->setVisible(false);
    row->addWidget(spinner_);
    applyStyle();
}

void InlineEditCell::applyStyle() {
    const QString color = color_ ? QStringLiteral("color: %1;").arg(color_->name()) : QString();
    field_->setStyleSheet(QStringLiteral("QLineEdit { border: 1.5px solid transparent; border-radius: 8px; background: "
                                         "transparent; padding: 4px 6px; %1 }"
                                         "QLineEdit:focus { border-color: #0D6646; background: white; }")
                              .arg(color));
}

void InlineEditCell::setTextColor(std::optional<QColor> color) {
    color_ = color;
    applyStyle();
}

void InlineEditCell::setValue(const QString& value) {
    value_ = value;
    if (!field_->hasFocus() && !saving_) field_->setText(value);
}

bool InlineEditCell::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_) {
        if (event->type() == QEvent::FocusOut) {
            submit(false);
        } else if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                submit(true);
                return true;  // the table must not close the cell before its commit ends
            }
            if (key == Qt::Key_Escape) {
                field_->setText(value_);
                field_->clearFocus();
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

QCoro::Task<void> InlineEditCell::submit(bool reportUnchanged) {
    if (saving_) co_return;
    const QString text = field_->text().trimmed();
    if (text == value_) {
        field_->setText(value_);
        if (reportUnchanged) emit committed(true);
        co_return;
    }
    QPointer<InlineEditCell> self(this);
    saving_ = true;
    field_->setReadOnly(true);
    spinner_->setVisible(true);
    bool ok = false;
    try {
        auto run = commit_(text);
        ok = co_await std::move(run);
    } catch (const std::exception&) {
        ok = false;
    }
    if (!self) co_return;
    saving_ = false;
    field_->setReadOnly(false);
    spinner_->setVisible(false);
    if (ok) {
        value_ = text;
        field_->setText(text);
    } else {
        field_->setText(value_);
    }
    emit committed(ok);
}

}  // namespace kelvora::app
