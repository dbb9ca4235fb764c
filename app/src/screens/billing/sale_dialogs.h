#pragma once

#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/records/product_model.h"

class QAbstractButton;
class QPlainTextEdit;
class QPushButton;

namespace kelvora::app {

class Box;
class ModalSheet;

// The variant chooser: the product's name, "Select a variant" and a close button, then one row
// per variant in the product's order (name, a green "Default" badge, the unit, the price).
class VariantChooser : public QWidget {
    Q_OBJECT
public:
    VariantChooser(const POSProduct& product, const Box& configs, int maxHeight, QWidget* parent = nullptr);
    QList<QAbstractButton*> rows() const { return rows_; }
    QAbstractButton* closeButton() const { return close_; }

signals:
    void chosen(int index);
    void dismissed();

private:
    QList<QAbstractButton*> rows_;
    QAbstractButton* close_;
};

// Opens the chooser over the window of `from`; `done` gets the tapped variant, or none when the
// chooser was closed or dismissed; it is called once. Null (and `done` not called) without a
// window.
ModalSheet* chooseVariant(QWidget* from, const POSProduct& product, const Box& configs,
                          std::function<void(std::optional<POSProductVariant>)> done);

// "Order Notes": a four-line field holding the notes, "Cancel" and "Save".
class OrderNotesDialog : public QWidget {
    Q_OBJECT
public:
    OrderNotesDialog(const QString& notes, QWidget* parent = nullptr);
    QPlainTextEdit* field() const { return field_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* cancelButton() const { return cancel_; }

signals:
    void saved(const QString& trimmedText);
    void cancelled();

private:
    QPlainTextEdit* field_;
    QPushButton* save_;
    QPushButton* cancel_;
};

// Opens the notes dialog; `done` gets the trimmed text on "Save", none on "Cancel" or any other
// close; it is called once.
ModalSheet* editOrderNotes(QWidget* from, const QString& notes, std::function<void(std::optional<QString>)> done);

}  // namespace kelvora::app
