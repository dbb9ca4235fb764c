/*
 * Builds the add and edit forms for sections and tables, plus a confirmation box. A button starts
 * a coroutine that calls the table store and reports the result in a snack. Table changes and
 * section renames go through runChange, while creating and deleting a section have their own flow,
 * because they also move the screen's selection. busy_ lets one change run at a time per form, and
 * since closing deletes a dialog, code resuming after a store call checks that the form still
 * exists before using it.
 */
#include "screens/tables/layout_dialogs.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

#include "components/common/glossy_button.h"
#include "core/formats/json_reader.h"
#include "services/table_db.h"
#include "theme/theme.h"

namespace kelvora::app {
namespace {

constexpr int kLayoutDialogWidth = 420;

QColor cancelColor() { return theme::kGrey700; }

}  // namespace

FloorConfirmDialog::FloorConfirmDialog(const QString& title, const QString& text, const QString& confirmLabel,
                                       std::function<void(FloorConfirmDialog*)> confirm, QWidget* screen)
    : FloorDialog(title, false, kLayoutDialogWidth, screen) {
    auto* line = new QLabel(text, this);
    line->setWordWrap(true);
    line->setFont(theme::appFont(14));
    body()->addWidget(line);
    addButton(QStringLiteral("Cancel"), cancelColor(), [this] { close(); }, true);
    // The dialog passes itself to the action and stays open after the click, so the action can
    // show loading on the button and close the dialog when the work ends.
    confirm_ = addButton(confirmLabel, kFloorFailure, [this, confirm = std::move(confirm)] { confirm(this); });
}

// ---------------------------------------------------------------------------------------------

void LayoutDialog::addFormButtons(bool edit, std::function<void()> remove, std::function<void()> save,
                                  std::function<void()> add) {
    // These labels are also the keys by which add() and runChange find their button, so a changed
    // text has to be changed there too.
    if (edit) {
        addButton(QStringLiteral("Delete"), kFloorFailure, std::move(remove));
        addButton(QStringLiteral("Cancel"), cancelColor(), [this] { close(); }, true);
        addButton(QStringLiteral("Save"), theme::kBrand, std::move(save));
    } else {
        addButton(QStringLiteral("Cancel"), cancelColor(), [this] { close(); }, true);
        addButton(QStringLiteral("Add"), theme::kBrand, std::move(add));
    }
}

// The arguments are taken by value and so live in the coroutine frame, which keeps what work
// captured alive until the awaited task ends.
QCoro::Task<void> LayoutDialog::runChange(QString buttonLabel, std::function<QCoro::Task<void>()> work,
                                          std::function<void()> applied, QString done, QString failedPrefix) {
    if (busy_) co_return;
    busy_ = true;
    // buttonLabel has to name a button of this form: Save and Delete exist on an edit form, Add on
    // an add form.
    button(buttonLabel)->setLoading(true);
    QPointer<LayoutDialog> self(this);
    std::exception_ptr failure;
    try {
        co_await work();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    busy_ = false;
    button(buttonLabel)->setLoading(false);
    // The dialog may be hidden but not yet deleted. The result is then still reported, but close()
    // is not called a second time.
    const bool open = isVisible();
    if (!failure) {
        if (applied) applied();
        floorSnack(screen(), done, false);
        if (open) close();
    } else {
        // After a failure the dialog stays open with busy_ cleared, so the user can try again with
        // the same input.
        floorSnack(screen(), failedPrefix + floorErrorText(failure), true);
    }
}

// ---------------------------------------------------------------------------------------------

SectionDialog::SectionDialog(TableDB& tables, std::optional<Section> section, qint64 displayOrder, Select select,
                             QWidget* screen)
    : LayoutDialog(section ? QStringLiteral("Edit Section") : QStringLiteral("Add Section"), !section,
                   kLayoutDialogWidth, screen),
      tables_(tables), section_(std::move(section)), displayOrder_(displayOrder), select_(std::move(select)) {
    // The section argument has been moved into section_ by now, so the member is what tells an
    // edit from an add.
    name_ = addField(QStringLiteral("Section Name"), section_ ? section_->name : QString());
    // The tasks these handlers return are dropped; QCoro tasks start at once and go on without
    // being awaited.
    addFormButtons(section_.has_value(), [this] { askDelete(); }, [this] { save(); }, [this] { add(); });
}

std::optional<QString> SectionDialog::typedName() const {
    const QString name = name_->text().trimmed();
    if (name.isEmpty()) {
        floorSnack(screen(), QStringLiteral("Section name is required"), true);
        return std::nullopt;
    }
    return name;
}

QCoro::Task<void> SectionDialog::add() {
    const std::optional<QString> typed = typedName();
    if (!typed) co_return;
    const QString name = *typed;
    if (busy_) co_return;
    busy_ = true;
    button(QStringLiteral("Add"))->setLoading(true);
    Section s;
    s.name = name;
    s.color = QStringLiteral("#2196F3");
    s.displayOrder = displayOrder_;
    s.isActive = true;
    QPointer<SectionDialog> self(this);
    // What the code needs after the await is copied to locals, and self tells whether the dialog
    // is still there.
    TableDB* tables = &tables_;
    Select select = select_;
    std::exception_ptr failure;
    try {
        co_await tables->saveSection(s);
    } catch (...) {
        failure = std::current_exception();
    }
    // Closed meanwhile: the selection stays and nothing is said.
    if (!self || !self->isVisible()) co_return;
    if (!failure) {
        const QList<Section> all = tables->getAllSections();
        // The last section in the list is taken as the one just created.
        if (!all.isEmpty() && select) select(all.last().id);
        floorSnack(screen(), QStringLiteral("Section created"), false);
    } else {
        floorSnack(screen(), QStringLiteral("Failed to create section: ") + floorErrorText(failure), true);
    }
    // Reached on failure too, which is why busy_ and the loading state are not reset in this
    // method.
    close();
}

QCoro::Task<void> SectionDialog::save() {
    const std::optional<QString> name = typedName();
    if (!name) co_return;
    // Starting from the stored record keeps every field but the name. Add forms have no Save
    // button, so section_ is set here.
    Section s = *section_;
    s.name = *name;
    // section_ takes the new name only after the store call succeeded, so a failed save leaves the
    // old record in place.
    auto task = runChange(
        QStringLiteral("Save"), [this, s] { return tables_.saveSection(s); }, [this, s] { section_ = s; },
        QStringLiteral("Section updated"), QStringLiteral("Failed to update section: "));
    co_await std::move(task);
}

void SectionDialog::askDelete() {
    // confirm_ clears itself when the confirmation is deleted, so a second click does nothing
    // while one is open, and Delete works again after a Cancel.
    if (confirm_) return;
    auto* confirmation = new FloorConfirmDialog(
        QStringLiteral("Delete Section?"),
        QStringLiteral("Tables in this section will remain in the system, but their section assignment will be cleared."),
        QStringLiteral("Delete"), [this](FloorConfirmDialog* d) { remove(d); }, screen());
    confirm_ = confirmation;
    confirmation->open();
}

QCoro::Task<void> SectionDialog::remove(FloorConfirmDialog* confirmation) {
    if (busy_) co_return;
    busy_ = true;
    QPointer<FloorConfirmDialog> confirm(confirmation);
    confirmation->confirmButton()->setLoading(true);
    QPointer<SectionDialog> self(this);
    TableDB* tables = &tables_;
    const QString id = section_->id;
    std::exception_ptr failure;
    try {
        co_await tables->deleteSection(id);
    } catch (...) {
        failure = std::current_exception();
    }
    // The confirmation closes whatever the outcome, even if the section form is gone; the check
    // covers the user having closed it first.
    if (confirm) confirm->close();
    if (!self) co_return;
    busy_ = false;
    // Closed meanwhile: the selection stays and nothing is said.
    if (!isVisible()) co_return;
    if (!failure) {
        const QList<Section> all = tables->getAllSections();
        // If A and C remain after deleting B, the selection moves to A; with no section left it
        // becomes none.
        if (select_) select_(all.isEmpty() ? std::nullopt : std::optional<QString>(all.first().id));
        floorSnack(screen(), QStringLiteral("Section deleted"), false);
        close();
    } else {
        // The form stays open here with busy_ already cleared, so the deletion can be tried again.
        floorSnack(screen(), QStringLiteral("Failed to delete section: ") + floorErrorText(failure), true);
    }
}

// ---------------------------------------------------------------------------------------------

TableDialog::TableDialog(TableDB& tables, std::optional<RestaurantTable> table, QString sectionId, QWidget* screen)
    : LayoutDialog(table ? QStringLiteral("Edit Table") : QStringLiteral("Add Table"), !table, kLayoutDialogWidth, screen),
      tables_(tables), table_(std::move(table)), sectionId_(std::move(sectionId)) {
    number_ = addField(table_ ? QStringLiteral("Table Name") : QStringLiteral("Table Number"),
                       table_ ? table_->tableNumber : QString());
    capacity_ = addField(QStringLiteral("Capacity"), table_ ? QString::number(table_->capacity) : QStringLiteral("4"), true);
    addFormButtons(table_.has_value(), [this] { remove(); }, [this] { save(); }, [this] { add(); });
}

// Text that is not a whole number becomes 0, which check() rejects through its lower limit of 1,
// so "abc" and "0" give the same message.
qint64 TableDialog::readCapacity(const QString& text) { return json::parseInteger(text).value_or(0); }

std::optional<QString> TableDialog::check() const {
    if (number_->text().trimmed().isEmpty()) return QStringLiteral("Table number is required");
    if (readCapacity(capacity_->text()) < 1) return QStringLiteral("Capacity must be at least 1");
    return std::nullopt;
}

QCoro::Task<void> TableDialog::add() {
    if (const auto problem = check()) {
        floorSnack(screen(), *problem, true);
        co_return;
    }
    RestaurantTable t;
    // One field feeds both name and tableNumber, here and in save(), so the two are stored equal.
    t.name = number_->text().trimmed();
    t.tableNumber = number_->text().trimmed();
    t.sectionId = sectionId_;
    t.capacity = readCapacity(capacity_->text());
    t.shape = QStringLiteral("rect");
    t.status = TableStatus::Available;
    t.isActive = true;
    // The empty argument stands for applied, which runChange skips when it holds no function.
    auto task = runChange(
        QStringLiteral("Add"), [this, t] { return tables_.saveTable(t); }, {}, QStringLiteral("Table created"),
        QStringLiteral("Failed to create table: "));
    co_await std::move(task);
}

QCoro::Task<void> TableDialog::save() {
    if (const auto problem = check()) {
        floorSnack(screen(), *problem, true);
        co_return;
    }
    // Copying the stored table keeps the values this form does not edit, such as its id, section,
    // shape and status.
    RestaurantTable t = *table_;
    t.name = number_->text().trimmed();
    t.tableNumber = number_->text().trimmed();
    t.capacity = readCapacity(capacity_->text());
    auto task = runChange(
        QStringLiteral("Save"), [this, t] { return tables_.saveTable(t); }, {}, QStringLiteral("Table updated"),
        QStringLiteral("Failed to update table: "));
    co_await std::move(task);
}

QCoro::Task<void> TableDialog::remove() {
    // Deleting a table skips check(), so invalid text in the fields does not block it, and unlike
    // a section it asks for no confirmation.
    const QString id = table_->id;
    auto task = runChange(
        QStringLiteral("Delete"), [this, id] { return tables_.deleteTable(id); }, {}, QStringLiteral("Table deleted"),
        QStringLiteral("Failed to delete table: "));
    co_await std::move(task);
}

}  // namespace kelvora::app
