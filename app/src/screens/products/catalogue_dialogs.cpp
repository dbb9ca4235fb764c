/*
 * Builds two small dialogs for the catalogue: a confirmation that runs a callback, and a notice
 * with a Close button. Both delete themselves once closed, so callers must not keep their pointers
 * past that point. The confirmation is only constructed here and its creator opens it, while the
 * notice is already open when it is returned.
 */
#include "screens/products/catalogue_dialogs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kelvora::app {

ConfirmDialog::ConfirmDialog(QWidget* parent, const QString& title, const QString& text, const QString& confirmLabel,
                             bool destructive, std::function<void()> onConfirm)
    : QDialog(parent) {
    setWindowTitle(title);
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(title, this);
    QFont f = heading->font();
    f.setBold(true);
    f.setPixelSize(18);
    heading->setFont(f);
    auto* body = new QLabel(text, this);
    body->setWordWrap(true);
    layout->addWidget(heading);
    layout->addWidget(body);
    auto* row = new QHBoxLayout;
    row->addStretch();
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    confirm_ = new QPushButton(confirmLabel, this);
    if (destructive) confirm_->setStyleSheet(QStringLiteral("color: #D32F2F;"));
    row->addWidget(cancel_);
    row->addWidget(confirm_);
    layout->addLayout(row);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    // accept() comes first so the question is gone before the callback shows anything of its own.
    // Deletion on close is deferred to the event loop, so this lambda and its callback are still
    // alive for the second step.
    connect(confirm_, &QPushButton::clicked, this, [this, onConfirm = std::move(onConfirm)] {
        accept();
        if (onConfirm) onConfirm();
    });
    setMinimumWidth(360);
}

QDialog* openCataloguePlaceholder(QWidget* parent, const QString& title) {
    auto* d = new QDialog(parent);
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setWindowTitle(title);
    d->setObjectName(QStringLiteral("cataloguePlaceholder"));
    auto* layout = new QVBoxLayout(d);
    auto* label = new QLabel(title + QStringLiteral(" is not available in this version yet."), d);
    label->setWordWrap(true);
    layout->addWidget(label);
    auto* close = new QPushButton(QStringLiteral("Close"), d);
    QObject::connect(close, &QPushButton::clicked, d, &QDialog::reject);
    layout->addWidget(close, 0, Qt::AlignRight);
    d->setMinimumWidth(360);
    // open() returns at once, without waiting for an answer.
    d->open();
    return d;
}

}  // namespace kelvora::app
