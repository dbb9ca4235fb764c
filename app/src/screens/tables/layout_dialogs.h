#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

#include "core/records/table_records.h"
#include "screens/tables/floor_dialog.h"

class QLineEdit;

namespace kelvora::app {

class TableDB;

// A confirmation: a title, a line of text, "Cancel" and a red confirming button that runs the
// action (which decides when the dialog closes).
class FloorConfirmDialog : public FloorDialog {
    Q_OBJECT
  public:
    FloorConfirmDialog(const QString& title, const QString& text, const QString& confirmLabel,
                       std::function<void(FloorConfirmDialog*)> confirm, QWidget* screen);
    GlossyButton* confirmButton() const { return confirm_; }

  private:
    GlossyButton* confirm_;
};

// What the section and the table dialogs share: the buttons of an add or an edit form, and one
// change that shows the loading button, says how it went and closes when it worked. Adding a
// section and deleting one do not go through `runChange` on purpose: they move the screen's
// selection and close whatever the outcome.
class LayoutDialog : public FloorDialog {
    Q_OBJECT
  protected:
    using FloorDialog::FloorDialog;

    // An edit form: Delete, Cancel and Save; an add form: Cancel and Add.
    void addFormButtons(bool edit, std::function<void()> remove, std::function<void()> save, std::function<void()> add);
    // Runs `work` unless a change is running; `buttonLabel` loads meanwhile. Success: `applied`,
    // the `done` snack and the dialog closes; failure: `failedPrefix` and the error's text.
    QCoro::Task<void> runChange(QString buttonLabel, std::function<QCoro::Task<void>()> work, std::function<void()> applied,
                                QString done, QString failedPrefix);

    bool busy_ = false;
};

// Add Section (no section given) and Edit Section. `select` is how the dialog moves the
// screen's selection: after a create to the last section, after a delete to the first (or none).
class SectionDialog : public LayoutDialog {
    Q_OBJECT
  public:
    using Select = std::function<void(std::optional<QString> sectionId)>;

    // `displayOrder`: what a new section gets (the number of active sections now).
    SectionDialog(TableDB& tables, std::optional<Section> section, qint64 displayOrder, Select select, QWidget* screen);

    QLineEdit* nameField() const { return name_; }
    bool isEdit() const { return section_.has_value(); }
    // The Delete Section confirmation while it is open, else null.
    FloorConfirmDialog* deleteConfirmation() const { return confirm_; }

  private:
    // The typed name, or none (and the snack that says so) when it is empty.
    std::optional<QString> typedName() const;
    QCoro::Task<void> add();
    QCoro::Task<void> save();
    void askDelete();
    QCoro::Task<void> remove(FloorConfirmDialog* confirmation);

    TableDB& tables_;
    std::optional<Section> section_;
    qint64 displayOrder_;
    Select select_;
    QLineEdit* name_;
    QPointer<FloorConfirmDialog> confirm_;
};

// Add Table (no table given; into the selected section) and Edit Table.
class TableDialog : public LayoutDialog {
    Q_OBJECT
  public:
    TableDialog(TableDB& tables, std::optional<RestaurantTable> table, QString sectionId, QWidget* screen);

    QLineEdit* numberField() const { return number_; }
    QLineEdit* capacityField() const { return capacity_; }
    bool isEdit() const { return table_.has_value(); }

    // The capacity as the form reads it: a whole number, 0 when the text is not one.
    static qint64 readCapacity(const QString& text);

  private:
    // The first validation message, or none when the fields are fine.
    std::optional<QString> check() const;
    QCoro::Task<void> add();
    QCoro::Task<void> save();
    QCoro::Task<void> remove();

    TableDB& tables_;
    std::optional<RestaurantTable> table_;
    QString sectionId_;
    QLineEdit* number_;
    QLineEdit* capacity_;
};

}  // namespace kelvora::app
