#pragma once

#include <QDialog>
#include <QString>
#include <functional>

class QPushButton;

namespace kelvora::app {

// A yes/no question in a small dialog: `onConfirm` runs when the confirming button is pressed.
class ConfirmDialog : public QDialog {
    Q_OBJECT
public:
    ConfirmDialog(QWidget* parent, const QString& title, const QString& text, const QString& confirmLabel,
                  bool destructive, std::function<void()> onConfirm);
    QPushButton* confirmButton() const { return confirm_; }
    QPushButton* cancelButton() const { return cancel_; }

private:
    QPushButton* confirm_;
    QPushButton* cancel_;
};

// Stands in for a catalogue piece that is not part of this build yet.
QDialog* openCataloguePlaceholder(QWidget* parent, const QString& title);

// The colours of the catalogue's snack bars.
inline const QColor kCatalogueFailure{0xD3, 0x2F, 0x2F};
inline const QColor kCatalogueSuccess{0x38, 0x8E, 0x3C};

}  // namespace kelvora::app
