/*
 * Lets the user add, edit or delete a category and pick the printer that gets its kitchen slips.
 * The form turns its fields into a record, sends it through a client made for that one request,
 * and closes only when the reply counts as a success. Saving and deleting are coroutines that
 * share one busy flag, and the form can be destroyed while either is waiting, so both check a
 * guarded pointer before touching members again. The printer box keeps the choice apart from its
 * list, which lets the list be rebuilt without losing it.
 */
#include "screens/products/category_form.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "components/common/glossy_button.h"
#include "components/common/toast.h"
#include "core/session/product_permissions.h"
#include "screens/products/catalogue_dialogs.h"
#include "services/pos_categories.h"
#include "services/print_configs.h"

namespace kelvora::app {

KitchenPrinterBox::KitchenPrinterBox(const Box& main, std::optional<QString> chosen, QWidget* parent)
    : QComboBox(parent), main_(main), chosen_(std::move(chosen)) {
    rebuild();
    // activated fires only for a pick by the user, so the index changes made by rebuild() and
    // choose() do not come back through here.
    connect(this, &QComboBox::activated, this, [this](int i) { choose(itemText(i)); });
}

// Merges the enabled printers with the current choice, so a chosen printer that has since been
// disabled stays selectable. With Grill and Bar enabled and Old chosen, the list reads: no
// printer, Bar, Grill, Old.
void KitchenPrinterBox::rebuild() {
    QStringList names = PrintConfigs::enabledPrinterNames(main_);
    if (chosen_ && !chosen_->isEmpty()) names << *chosen_;
    std::sort(names.begin(), names.end());
    // unique() drops only neighbouring duplicates, so the sort has to come first. The chosen
    // printer is there twice whenever it is also enabled.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    // clear() and the inserts move the current index; blocking signals hides these passing states
    // from listeners.
    const QSignalBlocker block(this);
    clear();
    addItem(kNone);
    addItems(names);
    // Row 0 is the "no printer" entry, used when nothing is chosen and also when the choice is an
    // empty string, which was not added above.
    const int at = chosen_ ? findText(*chosen_, Qt::MatchExactly) : 0;
    setCurrentIndex(at < 0 ? 0 : at);
}

// A blank entry or the "no printer" text clears the choice; other text is stored trimmed. A name
// that is not in the list is still kept as the choice, and the shown row stays as it was until the
// next rebuild adds it.
void KitchenPrinterBox::choose(const QString& entry) {
    const QString trimmed = entry.trimmed();
    if (trimmed.isEmpty() || entry == kNone) chosen_.reset();
    else chosen_ = trimmed;
    const int at = chosen_ ? findText(entry, Qt::MatchExactly) : 0;
    if (at >= 0) {
        const QSignalBlocker block(this);
        setCurrentIndex(at);
    }
}

void KitchenPrinterBox::showPopup() {
    rebuild();
    QComboBox::showPopup();
}

namespace {
QLabel* fieldLabel(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    return l;
}
}  // namespace

// Whether a category is given decides the mode for the form's whole life: with one, the fields are
// prefilled and a delete button exists; without one, delete_ stays null, so users of
// deleteButton() must allow for that.
CategoryForm::CategoryForm(CatalogueDeps deps, std::optional<POSCategory> category,
                           std::function<void(const POSCategory&)> onSaved, std::function<void()> onDeleted, QWidget* parent)
    : QDialog(parent), deps_(std::move(deps)), category_(std::move(category)), onSaved_(std::move(onSaved)),
      onDeleted_(std::move(onDeleted)) {
    setObjectName(QStringLiteral("categoryForm"));
    setWindowTitle(category_ ? QStringLiteral("Edit Category") : QStringLiteral("Add Category"));
    setFixedWidth(400);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(10);

    auto* top = new QHBoxLayout;
    auto* title = new QLabel(windowTitle(), this);
    QFont tf = title->font();
    tf.setPixelSize(25);
    tf.setBold(true);
    title->setFont(tf);
    top->addWidget(title, 1);
    if (category_) {
        delete_ = new QToolButton(this);
        delete_->setText(QStringLiteral("\u2715"));
        delete_->setToolTip(QStringLiteral("Delete Category"));
        delete_->setStyleSheet(QStringLiteral("QToolButton { color: #D32F2F; font-size: 18px; border: none; }"));
        connect(delete_, &QToolButton::clicked, this, &CategoryForm::requestDelete);
        top->addWidget(delete_);
    }
    layout->addLayout(top);

    layout->addWidget(fieldLabel(QStringLiteral("Category Name"), this));
    name_ = new QLineEdit(category_ ? category_->name : QString(), this);
    layout->addWidget(name_);
    nameError_ = new QLabel(this);
    nameError_->setStyleSheet(QStringLiteral("color: #D32F2F;"));
    nameError_->hide();
    layout->addWidget(nameError_);

    layout->addWidget(fieldLabel(QStringLiteral("Image URL (Optional)"), this));
    image_ = new QLineEdit(category_ ? category_->imageUrl.value_or(QString()) : QString(), this);
    layout->addWidget(image_);

    layout->addWidget(fieldLabel(QStringLiteral("Kitchen Printer"), this));
    std::optional<QString> chosen;
    // A stored printer name made only of spaces counts as no printer.
    if (category_ && category_->printer && !category_->printer->trimmed().isEmpty()) chosen = category_->printer->trimmed();
    printer_ = new KitchenPrinterBox(deps_.main, chosen, this);
    layout->addWidget(printer_);
    auto* hint = new QLabel(QStringLiteral("Optional. Assigned printer receives kitchen slips for this category."), this);
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color: #757575; font-size: 11px;"));
    layout->addWidget(hint);
    layout->addSpacing(8);

    save_ = new GlossyButton(category_ ? QStringLiteral("Save Changes") : QStringLiteral("Add Category"), this);
    save_->setExpand(true);
    save_->setAction([this] { save(); });
    layout->addWidget(save_);
}

// Editing copies the existing category, so what the form does not show is carried over from it.
// The last copyWith argument is true exactly when no printer is chosen. A new category gets the
// current licence number and the same time for creation and update.
POSCategory CategoryForm::buildRecord() const {
    const QString name = name_->text();  // as typed
    const QString image = image_->text().trimmed();
    const std::optional<QString> printer = printer_->chosen();
    if (category_) return category_->copyWith(name, image, printer, !printer.has_value());
    POSCategory c;
    c.licenseId = deps_.licenseNumber();
    c.name = name;
    c.imageUrl = image;
    c.isActive = true;
    c.printer = printer;
    c.createdAt = QDateTime::currentDateTime();
    c.updatedAt = c.createdAt;
    return c;
}

// The busy flag is set before the first suspension, so a second press during a request returns at
// once. The record is also built before it, which fixes what is sent even if the fields change
// meanwhile.
QCoro::Task<void> CategoryForm::save() {
    if (busy_) co_return;
    if (name_->text().isEmpty()) {
        nameError_->setText(QStringLiteral("Please enter a name"));
        nameError_->show();
        co_return;
    }
    nameError_->hide();
    busy_ = true;
    save_->setLoading(true);
    const POSCategory record = buildRecord();
    QPointer<CategoryForm> self(this);
    // This copy lives in the coroutine, so the request does not depend on the form's own member
    // while it waits.
    CatalogueDeps deps = deps_;
    JsonReply reply;
    try {
        PosCategories client(deps.server, &deps.cache, deps.licenseNumber());
        if (category_) reply = co_await client.updateCategory(record);
        else reply = co_await client.addCategoryReply(record);
    } catch (const std::exception& e) {
        // An exception is turned into the shape of a refused reply, so one failure path below
        // handles both.
        reply = QJsonObject{{QStringLiteral("success"), false},
                            {QStringLiteral("error"), QJsonObject{{QStringLiteral("message"), QString::fromUtf8(e.what())}}}};
    }
    // Must stay ahead of all member access, since the form may have been closed and deleted during
    // the request.
    if (!self) co_return;
    busy_ = false;
    save_->setLoading(false);
    if (!ProductPermissions::isSuccessResponse(reply)) {
        snack(ProductPermissions::extractErrorMessage(reply, QStringLiteral("Category save failed")), kCatalogueFailure,
              std::nullopt, this);
        emit requestFinished();
        co_return;
    }
    // The callback receives the record as it was sent, not data from the reply, so a newly added
    // category arrives without an id.
    if (onSaved_) onSaved_(record);
    emit requestFinished();
    accept();
}

// Does nothing for a new category or during a request. The confirmation is a child of this form,
// so its callback cannot outlive the form it captures.
void CategoryForm::requestDelete() {
    if (!category_ || busy_) return;
    auto* confirm = new ConfirmDialog(
        this, QStringLiteral("Delete Category"),
        QStringLiteral("Are you sure you want to delete this category? Products in this category will be unassigned."),
        QStringLiteral("Delete"), true, [this] { runDelete(); });
    confirm->setObjectName(QStringLiteral("deleteCategoryConfirm"));
    confirm->open();
}

// Follows the same pattern as save(). It reads category_ without a check, relying on
// requestDelete() to have refused a form without one.
QCoro::Task<void> CategoryForm::runDelete() {
    busy_ = true;
    QPointer<CategoryForm> self(this);
    CatalogueDeps deps = deps_;
    const QString id = category_->id.value_or(QString());
    JsonReply reply;
    try {
        PosCategories client(deps.server, &deps.cache, deps.licenseNumber());
        reply = co_await client.deleteCategory(id);
    } catch (const std::exception& e) {
        reply = QJsonObject{{QStringLiteral("success"), false},
                            {QStringLiteral("error"), QJsonObject{{QStringLiteral("message"), QString::fromUtf8(e.what())}}}};
    }
    if (!self) co_return;
    busy_ = false;
    if (!ProductPermissions::isSuccessResponse(reply)) {
        snack(ProductPermissions::extractErrorMessage(reply, QStringLiteral("Category deletion failed")), kCatalogueFailure,
              std::nullopt, this);
        emit requestFinished();
        co_return;
    }
    // The callback is copied into the coroutine and runs last, after the form has closed, so it
    // does not rely on the form's member any more.
    auto onDeleted = onDeleted_;
    emit requestFinished();
    accept();
    if (onDeleted) onDeleted();
}

// No delete callback is needed, because a form without a category has no delete button. The
// returned pointer is valid only until the form closes.
CategoryForm* showAddCategory(QWidget* parent, CatalogueDeps deps, std::function<void(const POSCategory&)> onSaved) {
    auto* form = new CategoryForm(std::move(deps), std::nullopt, std::move(onSaved), {}, parent);
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->open();
    return form;
}

CategoryForm* showEditCategory(QWidget* parent, CatalogueDeps deps, const POSCategory& category,
                               std::function<void(const POSCategory&)> onSaved, std::function<void()> onDeleted) {
    auto* form = new CategoryForm(std::move(deps), category, std::move(onSaved), std::move(onDeleted), parent);
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->open();
    return form;
}

}  // namespace kelvora::app
