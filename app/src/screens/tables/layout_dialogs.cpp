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
    confirm_ = addButton(confirmLabel, kFloorFailure, [this, confirm = std::move(confirm)] { confirm(this); });
}

// ---------------------------------------------------------------------------------------------

SectionDialog::SectionDialog(TableDB& tables, std::optional<Section> section, qint64 displayOrder, Select select,
                             QWidget* screen)
    : FloorDialog(section ? QStringLiteral("Edit Section") : QStringLiteral("Add Section"), !section,
                  kLayoutDialogWidth, screen),
      tables_(tables), section_(std::move(section)), displayOrder_(displayOrder), select_(std::move(select)) {
    name_ = addField(QStringLiteral("Section Name"), section_ ? section_->name : QString());
    if (section_) {
        addButton(QStringLiteral("Delete"), kFloorFailure, [this] { askDelete(); });
        addButton(QStringLiteral("Cancel"), cancelColor(), [this] { close(); }, true);
        addButton(QStringLiteral("Save"), theme::kBrand, [this] { save(); });
    } else {
        addButton(QStringLiteral("Cancel"), cancelColor(), [this] { close(); }, true);
        addButton(QStringLiteral("Add"), theme::kBrand, [this] { add(); });
    }
}

QCoro::Task<void> SectionDialog::add() {
    const QString name = name_->text().trimmed();
    if (name.isEmpty()) {
        floorSnack(screen(), QStringLiteral("Section name is required"), true);
        co_return;
    }
    if (busy_) co_return;
    busy_ = true;
    button(QStringLiteral("Add"))->setLoading(true);
    Section s;
    s.name = name;
    s.color = QStringLiteral("#2196F3");
    s.displayOrder = displayOrder_;
    s.isActive = true;
    QPointer<SectionDialog> self(this);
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
        if (!all.isEmpty() && select) select(all.last().id);
        floorSnack(screen(), QStringLiteral("Section created"), false);
    } else {
        floorSnack(screen(), QStringLiteral("Failed to create section: ") + floorErrorText(failure), true);
    }
    close();
}

QCoro::Task<void> SectionDialog::save() {
    const QString name = name_->text().trimmed();
    if (name.isEmpty()) {
        floorSnack(screen(), QStringLiteral("Section name is required"), true);
        co_return;
    }
    if (busy_) co_return;
    busy_ = true;
    button(QStringLiteral("Save"))->setLoading(true);
    Section s = *section_;
    s.name = name;
    QPointer<SectionDialog> self(this);
    std::exception_ptr failure;
    try {
        co_await tables_.saveSection(s);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    busy_ = false;
    button(QStringLiteral("Save"))->setLoading(false);
    const bool open = isVisible();
    if (!failure) {
        section_ = s;
        floorSnack(screen(), QStringLiteral("Section updated"), false);
        if (open) close();
    } else {
        floorSnack(screen(), QStringLiteral("Failed to update section: ") + floorErrorText(failure), true);
    }
}

void SectionDialog::askDelete() {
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
    if (confirm) confirm->close();
    if (!self) co_return;
    busy_ = false;
    // Closed meanwhile: the selection stays and nothing is said.
    if (!isVisible()) co_return;
    if (!failure) {
        const QList<Section> all = tables->getAllSections();
        if (select_) select_(all.isEmpty() ? std::nullopt : std::optional<QString>(all.first().id));
        floorSnack(screen(), QStringLiteral("Section deleted"), false);
        close();
    } else {
        floorSnack(screen(), QStringLiteral("Failed to delete section: ") + floorErrorText(failure), true);
    }
}

// ---------------------------------------------------------------------------------------------

TableDialog::TableDialog(TableDB& tables, std::optional<RestaurantTable> table, QString sectionId, QWidget* screen)
    : FloorDialog(table ? QStringLiteral("Edit Table") : QStringLiteral("Add Table"), !table, kLayoutDialogWidth, screen),
      tables_(tables), table_(std::move(table)), sectionId_(std::move(sectionId)) {
    number_ = addField(table_ ? QStringLiteral("Table Name") : QStringLiteral("Table Number"),
                       table_ ? table_->tableNumber : QString());
    capacity_ = addField(QStringLiteral("Capacity"), table_ ? QString::number(table_->capacity) : QStringLiteral("4"), true);
    if (table_) {
        addButton(QStringLiteral("Delete"), kFloorFailure, [this] { remove(); });
        addButton(QStringLiteral("Cancel"), cancelColor(), [this] { close(); }, true);
        addButton(QStringLiteral("Save"), theme::kBrand, [this] { save(); });
    } else {
        addButton(QStringLiteral("Cancel"), cancelColor(), [this] { close(); }, true);
        addButton(QStringLiteral("Add"), theme::kBrand, [this] { add(); });
    }
}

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
    if (busy_) co_return;
    busy_ = true;
    button(QStringLiteral("Add"))->setLoading(true);
    RestaurantTable t;
    t.name = number_->text().trimmed();
    t.tableNumber = number_->text().trimmed();
    t.sectionId = sectionId_;
    t.capacity = readCapacity(capacity_->text());
    t.shape = QStringLiteral("rect");
    t.status = TableStatus::Available;
    t.isActive = true;
    QPointer<TableDialog> self(this);
    std::exception_ptr failure;
    try {
        co_await tables_.saveTable(t);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    busy_ = false;
    button(QStringLiteral("Add"))->setLoading(false);
    if (!failure) {
        floorSnack(screen(), QStringLiteral("Table created"), false);
        if (isVisible()) close();
    } else {
        floorSnack(screen(), QStringLiteral("Failed to create table: ") + floorErrorText(failure), true);
    }
}

QCoro::Task<void> TableDialog::save() {
    if (const auto problem = check()) {
        floorSnack(screen(), *problem, true);
        co_return;
    }
    if (busy_) co_return;
    busy_ = true;
    button(QStringLiteral("Save"))->setLoading(true);
    RestaurantTable t = *table_;
    t.name = number_->text().trimmed();
    t.tableNumber = number_->text().trimmed();
    t.capacity = readCapacity(capacity_->text());
    QPointer<TableDialog> self(this);
    std::exception_ptr failure;
    try {
        co_await tables_.saveTable(t);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    busy_ = false;
    button(QStringLiteral("Save"))->setLoading(false);
    if (!failure) {
        floorSnack(screen(), QStringLiteral("Table updated"), false);
        if (isVisible()) close();
    } else {
        floorSnack(screen(), QStringLiteral("Failed to update table: ") + floorErrorText(failure), true);
    }
}

QCoro::Task<void> TableDialog::remove() {
    if (busy_) co_return;
    busy_ = true;
    button(QStringLiteral("Delete"))->setLoading(true);
    QPointer<TableDialog> self(this);
    std::exception_ptr failure;
    try {
        co_await tables_.deleteTable(table_->id);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    busy_ = false;
    button(QStringLiteral("Delete"))->setLoading(false);
    if (!failure) {
        floorSnack(screen(), QStringLiteral("Table deleted"), false);
        if (isVisible()) close();
    } else {
        floorSnack(screen(), QStringLiteral("Failed to delete table: ") + floorErrorText(failure), true);
    }
}

}  // namespace kelvora::app
