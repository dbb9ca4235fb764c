/*
 * Runs the vendors side panel: a searchable list in which a vendor can be added, edited or
 * deleted. The list is page 0 of a stack and the form is put on top of it for as long as it is
 * open. VendorForm checks and saves through the shared VendorDB and reports back by signals; a
 * save closes the form and reloads the list. Reloads refresh the store first and then read the
 * shown vendors from it, so shown_ is a copy and the store stays the source. The waiting methods
 * are coroutines that check for their widget's deletion before they touch it again.
 */
#include "screens/purchase/vendors_sidebar.h"

#include <QCoroSignal>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "components/common/form_helpers.h"
#include "components/common/glossy_button.h"
#include "components/common/modal_card.h"
#include "components/common/side_panel.h"
#include "components/common/toast.h"
#include "components/widgets/submit_button.h"
#include "screens/customers/customer_view_parts.h"
#include "screens/purchase/purchase_ui.h"
#include "services/vendor_db.h"
#include "theme/theme.h"

namespace kelvora::app {

using namespace purchase_ui;

namespace {

QLabel* fieldLabel(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setStyleSheet(QStringLiteral("color: #616161;"));
    return l;
}

// One row of the vendor list.
class VendorTile : public QWidget {
  public:
    VendorTile(const Vendor& v, std::function<void()> onTap, std::function<void()> onDelete, QWidget* parent)
        : QWidget(parent), onTap_(std::move(onTap)) {
        setObjectName(QStringLiteral("vendor-tile-") + v.id);
        setCursor(Qt::PointingHandCursor);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(4, 10, 4, 10);
        row->setSpacing(12);
        row->addWidget(new NameAvatar(v.name, 40, this));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* name = new customers_ui::ElidedLabel(v.name, this);
        name->setStyleSheet(QStringLiteral("font-weight: 600; color: #1A1C1B;"));
        texts->addWidget(name);
        // The phone comes first, the email stands in for it, and with neither the tile has no
        // second line. The text is kept for subtitles().
        subtitle_ = !v.phone.isEmpty() ? v.phone : v.email;
        if (!subtitle_.isEmpty()) {
            auto* sub = new QLabel(subtitle_, this);
            sub->setStyleSheet(QStringLiteral("color: #757575;"));
            texts->addWidget(sub);
        }
        row->addLayout(texts, 1);
        auto* del = iconButton(Symbol::Delete, QStringLiteral("Delete"), theme::kFailure, this);
        del->setObjectName(QStringLiteral("vendor-delete"));
        // The button takes its own mouse events, so a click on it does not also open the vendor
        // through the tile's release handler.
        connect(del, &QToolButton::clicked, this, [fn = std::move(onDelete)] { fn(); });
        row->addWidget(del);
    }
    QString subtitle() const { return subtitle_; }

  protected:
    void mouseReleaseEvent(QMouseEvent* e) override {
        // A press that is dragged off the tile before release does nothing.
        if (e->button() == Qt::LeftButton && rect().contains(e->pos())) onTap_();
    }

  private:
    std::function<void()> onTap_;
    QString subtitle_;
};

// "Delete Vendor": Cancel, or Delete in red.
class DeleteVendorCard : public ModalCard {
  public:
    // Only asks the question; deleting is up to the caller, which looks for an accepted result.
    DeleteVendorCard(QWidget* from, const QString& name) : ModalCard(from, 420, true) {
        setObjectName(QStringLiteral("vendor-delete-confirm"));
        auto* title = new QLabel(QStringLiteral("Delete Vendor"), this);
        title->setFont(theme::appFont(20, QFont::Bold));
        content()->addWidget(title);
        auto* text = new QLabel(QStringLiteral("Are you sure you want to delete ") + name + QStringLiteral("?"), this);
        text->setWordWrap(true);
        content()->addWidget(text);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch();
        auto* cancel = textButton(QStringLiteral("Cancel"), this);
        // Cancel finishes with a result other than Accepted, which confirmDelete() treats as no.
        connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
        auto* del = new QPushButton(QStringLiteral("Delete"), this);
        del->setObjectName(QStringLiteral("vendor-delete-confirm-button"));
        del->setMinimumHeight(44);
        del->setStyleSheet(QStringLiteral("QPushButton { background: #E53935; color: white; border: none; border-radius: 10px;"
                                          " padding: 0 20px; font-weight: 600; }"));
        connect(del, &QPushButton::clicked, this, [this] { accept(); });
        buttons->addWidget(cancel);
        buttons->addWidget(del);
        content()->addLayout(buttons);
    }
};

}  // namespace

// ---- VendorForm ----

VendorForm::VendorForm(VendorDB& vendors, std::optional<Vendor> editing, QWidget* parent)
    : QWidget(parent), vendors_(vendors), editing_(std::move(editing)) {
    setObjectName(QStringLiteral("vendor-form"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(14);
    auto* header = new QHBoxLayout;
    auto* back = iconButton(Symbol::Back, QStringLiteral("Back"), theme::kInk, this);
    connect(back, &QToolButton::clicked, this, [this] { emit cancelled(); });
    header->addWidget(back);
    title_ = new QLabel(editing_ ? QStringLiteral("Edit Vendor") : QStringLiteral("Add Vendor"), this);
    title_->setFont(theme::appFont(18, QFont::Bold));
    header->addWidget(title_, 1);
    col->addLayout(header);

    // Adds each field to the column as it is made, so the order of the calls below is the order on
    // screen.
    auto line = [this, col](const QString& label, const QString& value, const QString& name) {
        auto* f = new QLineEdit(value, this);
        f->setObjectName(name);
        col->addWidget(inputFieldDecoration(f, label));
        return f;
    };
    // For a new vendor an empty record supplies the starting texts, so both forms are filled by
    // the same lines.
    const Vendor v = editing_.value_or(Vendor{});
    name_ = line(QStringLiteral("Vendor Name *"), v.name, QStringLiteral("vendor-name"));
    contact_ = line(QStringLiteral("Contact Person"), v.contactPerson, QStringLiteral("vendor-contact"));
    phone_ = line(QStringLiteral("Phone"), v.phone, QStringLiteral("vendor-phone"));
    phone_->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    email_ = line(QStringLiteral("Email"), v.email, QStringLiteral("vendor-email"));
    email_->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    // The address is a multi-line box that does not go through the line helper, so it gets its
    // label here and its accessible name below.
    col->addWidget(fieldLabel(QStringLiteral("Address"), this));
    address_ = new QPlainTextEdit(v.address, this);
    address_->setObjectName(QStringLiteral("vendor-address"));
    address_->setAccessibleName(QStringLiteral("Address"));
    // Two lines of text plus 24 pixels for padding and frame: a line spacing of 17 gives 58.
    address_->setFixedHeight(address_->fontMetrics().lineSpacing() * 2 + 24);
    address_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: #F5F5F5; border: 1px solid #E0E0E0; border-radius: 12px;"
                                           " padding: 6px; }"));
    col->addWidget(address_);
    taxNumber_ = line(QStringLiteral("Tax Number"), v.taxNumber, QStringLiteral("vendor-tax-number"));

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = textButton(QStringLiteral("Cancel"), this);
    connect(cancel, &QPushButton::clicked, this, [this] { emit cancelled(); });
    buttons->addWidget(cancel);
    submit_ = new SubmitButton(editing_ ? QStringLiteral("Update Vendor") : QStringLiteral("Add Vendor"), [this] { save(); }, this);
    submit_->setObjectName(QStringLiteral("vendor-submit"));
    buttons->addWidget(submit_);
    col->addLayout(buttons);
    col->addStretch();
}

QString VendorForm::title() const { return title_->text(); }

// The error label hangs on the field as a dynamic property. A field without one gives a null cast
// and so an empty text.
static QString errorOf(QLineEdit* field) {
    auto* label = qobject_cast<QLabel*>(field->property("kelvoraFieldError").value<QObject*>());
    return label ? label->text() : QString();
}

QString VendorForm::nameError() const { return errorOf(name_); }
QString VendorForm::phoneError() const { return errorOf(phone_); }

// Checks both fields and sets both errors on every call, so a corrected field loses its old
// message while the other keeps its own. Returns true only when neither has an error.
bool VendorForm::validate() {
    const QString name = name_->text().trimmed();
    QString nameError;
    if (name.isEmpty()) nameError = QStringLiteral("Please enter vendor name");
    else if (vendors_.vendorNameExists(name, editing_ ? std::optional<QString>(editing_->id) : std::nullopt))
        nameError = QStringLiteral("Vendor name already exists");
    // The phone is optional. If given, it needs at least 7 characters after trimming, whatever
    // they are: "12345" is turned down, "555 123" passes.
    const QString phone = phone_->text().trimmed();
    const QString phoneError =
        !phone.isEmpty() && phone.size() < 7 ? QStringLiteral("Please enter a valid phone number") : QString();
    setFieldError(name_, nameError);
    setFieldError(phone_, phoneError);
    return nameError.isEmpty() && phoneError.isEmpty();
}

QCoro::Task<void> VendorForm::save() {
    // One save at a time: further presses while it runs are ignored.
    if (saving_) co_return;
    // Checked before the saving flag is set, so a form with errors can be submitted again right
    // away.
    if (!validate()) co_return;
    QPointer<VendorForm> self(this);
    saving_ = true;
    submit_->setSubmitting(true);
    // Decided before the wait, as it also chooses the toast afterwards.
    const bool isNew = !editing_;
    try {
        if (isNew) {
            Vendor created = Vendor::create(name_->text(), contact_->text(), phone_->text(), email_->text(),
                                            address_->toPlainText(), taxNumber_->text(), QString());
            co_await vendors_.addVendor(std::move(created));
        } else {
            // Starts from a copy of the vendor being edited, so the id and whatever the form does
            // not show are carried over.
            Vendor changed = *editing_;
            changed.name = name_->text();
            changed.contactPerson = contact_->text();
            changed.phone = phone_->text();
            changed.email = email_->text();
            changed.address = address_->toPlainText();
            changed.taxNumber = taxNumber_->text();
            co_await vendors_.updateVendor(std::move(changed));
        }
    } catch (const std::exception& e) {
        // The form may have been deleted during the wait. If it is still there, it is unlocked
        // with its texts untouched, so the user can try again.
        if (!self) co_return;
        saving_ = false;
        submit_->setSubmitting(false);
        snack(failureText(e, QStringLiteral("Failed to save vendor. Please try again.")), kFailureToast, std::nullopt, this);
        co_return;
    }
    if (!self) co_return;
    // The toast comes before saved() is emitted, because the panel answers that signal by taking
    // the form off the screen.
    snack(isNew ? QStringLiteral("Vendor added") : QStringLiteral("Vendor updated"), kSuccessToast, checkCircleIcon(), this);
    saving_ = false;
    submit_->setSubmitting(false);
    // Comes last: the handler schedules this form for deletion.
    emit saved();
}

// ---- VendorsSidebarContent ----

VendorsSidebarContent::VendorsSidebarContent(VendorDB& vendors, QWidget* parent) : QWidget(parent), vendors_(vendors) {
    setObjectName(QStringLiteral("vendors-sidebar"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 16, 20, 16);
    // The list is added first and so has index 0, which closeForm() relies on.
    pages_ = new QStackedWidget(this);
    outer->addWidget(pages_);

    auto* list = new QWidget(pages_);
    auto* col = new QVBoxLayout(list);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(12);
    auto* top = new QHBoxLayout;
    search_ = new QLineEdit(list);
    search_->setObjectName(QStringLiteral("vendor-search"));
    search_->setPlaceholderText(QStringLiteral("Search vendors..."));
    search_->addAction(symbolIcon(Symbol::Search, theme::kGrey700), QLineEdit::LeadingPosition);
    search_->setMinimumHeight(44);
    // Each change of the text starts a load of its own; load() sorts out the ones that overlap.
    connect(search_, &QLineEdit::textChanged, this, [this] { load(); });
    top->addWidget(search_, 1);
    add_ = new GlossyButton(QStringLiteral("Add"), list);
    add_->setObjectName(QStringLiteral("vendor-add"));
    add_->setIcon(symbolIcon(Symbol::Plus, Qt::white));
    add_->setButtonHeight(44);
    add_->setAction([this] { openForm(std::nullopt); });
    top->addWidget(add_);
    col->addLayout(top);

    auto* scroll = new QScrollArea(list);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget;
    auto* bodyCol = new QVBoxLayout(body);
    bodyCol->setContentsMargins(0, 0, 0, 0);
    empty_ = new QLabel(body);
    empty_->setObjectName(QStringLiteral("vendor-empty"));
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setStyleSheet(QStringLiteral("color: #757575; padding: 40px 0;"));
    bodyCol->addWidget(empty_);
    rows_ = new QVBoxLayout;
    rows_->setSpacing(0);
    bodyCol->addLayout(rows_);
    bodyCol->addStretch();
    scroll->setWidget(body);
    transparentScroll(scroll);
    col->addWidget(scroll, 1);
    pages_->addWidget(list);
    // Puts the empty list on screen before the first load has brought anything.
    showList();
    // Queued, so the first load starts from the event loop, after the constructor has returned and
    // the caller has had its turn.
    QMetaObject::invokeMethod(this, [self = QPointer<VendorsSidebarContent>(this)] { if (self) self->load(); }, Qt::QueuedConnection);
}

// Refreshes the store and then shows what it holds. Several loads may overlap: typing "a" and "ab"
// starts numbers 1 and 2, and when 1 comes back it finds 2 as the latest and stops, so only the
// newest one redraws. A failed load is logged and leaves the shown list as it was.
QCoro::Task<void> VendorsSidebarContent::load() {
    QPointer<VendorsSidebarContent> self(this);
    const quint64 seq = ++loadSeq_;
    ++loads_;
    bool ok = true;
    try {
        co_await vendors_.refresh();
    } catch (const std::exception& e) {
        ok = false;
        qWarning().noquote() << "Vendors load failed:" << e.what();
    }
    if (!self) co_return;
    // Counted down before the early return, so failed and outdated loads are taken off the count
    // as well.
    --loads_;
    if (!ok || seq != loadSeq_) co_return;
    // Read after the wait, so the list matches the text that is in the field now.
    const QString query = search_->text();
    shown_ = query.isEmpty() ? vendors_.getVendorsSorted() : vendors_.searchVendors(query);
    showList();
}

// Empty while there are vendors to show, because the hidden label still holds its last text.
QString VendorsSidebarContent::emptyText() const { return shown_.isEmpty() ? empty_->text() : QString(); }

QStringList VendorsSidebarContent::subtitles() const {
    QStringList out;
    // The layout holds dividers between the tiles, and the cast skips them. It is a dynamic_cast
    // because VendorTile has no Q_OBJECT, which qobject_cast needs.
    for (int i = 0; i < rows_->count(); ++i)
        if (auto* tile = dynamic_cast<VendorTile*>(rows_->itemAt(i)->widget())) out << tile->subtitle();
    return out;
}

// Builds the rows from shown_ alone and starts no load.
void VendorsSidebarContent::showList() {
    while (QLayoutItem* item = rows_->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    // With a search text the message says that nothing matched, without one that there are no
    // vendors at all.
    empty_->setText(search_->text().isEmpty() ? QStringLiteral("No vendors yet") : QStringLiteral("No vendors found"));
    empty_->setVisible(shown_.isEmpty());
    for (int i = 0; i < shown_.size(); ++i) {
        // Copied for the two callbacks, which are still in use after a later load has replaced
        // shown_.
        const Vendor v = shown_[i];
        // A divider goes before each tile except the first, so three vendors give two dividers and
        // five items in the layout.
        if (i > 0) {
            auto* divider = new QFrame;
            divider->setFrameShape(QFrame::HLine);
            divider->setStyleSheet(QStringLiteral("color: #EEEEEE;"));
            rows_->addWidget(divider);
        }
        // Made without a parent; adding the tile to the layout gives it one.
        rows_->addWidget(new VendorTile(
            v, [this, v] { openForm(v); }, [this, v] { confirmDelete(v); }, nullptr));
    }
}

// No vendor means a form for adding one. While a form is open further calls are ignored, so form_
// refers to a single live form at most.
void VendorsSidebarContent::openForm(std::optional<Vendor> vendor) {
    if (form_) return;
    form_ = new VendorForm(vendors_, std::move(vendor), pages_);
    connect(form_, &VendorForm::saved, this, [this] { closeForm(true); });
    connect(form_, &VendorForm::cancelled, this, [this] { closeForm(false); });
    pages_->addWidget(form_);
    pages_->setCurrentWidget(form_);
    form_->nameField()->setFocus();
}

// Reloads only after a save; cancelling returns to the list as it was.
void VendorsSidebarContent::closeForm(bool reload) {
    if (!form_) return;
    pages_->setCurrentIndex(0);
    pages_->removeWidget(form_);
    // This runs inside a signal of the form, and the form's own code goes on after the emit, so it
    // must not be deleted on the spot.
    form_->deleteLater();
    // Allows openForm() to open the next one.
    form_ = nullptr;
    if (reload) load();
}

// Takes the vendor by value, so the coroutine has its own copy even if the list is rebuilt while
// the question is open.
QCoro::Task<void> VendorsSidebarContent::confirmDelete(Vendor vendor) {
    QPointer<VendorsSidebarContent> self(this);
    auto* card = new DeleteVendorCard(this, vendor.name);
    QCoro::Task<int> asked = openAndWait(card);
    const int answer = co_await asked;
    // Any answer but Accepted ends here, with nothing deleted.
    if (!self || answer != ModalCard::Accepted) co_return;
    try {
        co_await vendors_.deleteVendor(vendor.id);
    } catch (const std::exception& e) {
        // The failure is reported only if the panel is still there to show it; the list is not
        // reloaded.
        if (self) snack(failureText(e, QStringLiteral("Failed to delete vendor. Please try again.")), kFailureToast, std::nullopt, this);
        co_return;
    }
    if (!self) co_return;
    QCoro::Task<void> reload = load();
    // Waits for the reload, so the toast appears once the list has been read again. load() handles
    // its own errors, so a failed reload does not stop the toast.
    co_await reload;
    if (!self) co_return;
    snack(QStringLiteral("Vendor deleted"), kFailureToast, std::nullopt, this);
}

// Finishes when the sidebar's task does, which lets a caller such as the vendor selection dialog
// refresh its own list afterwards.
QCoro::Task<void> showVendorsSidebar(QWidget* from, VendorDB& vendors) {
    QWidget* window = from->window();
    auto* content = new VendorsSidebarContent(vendors);
    // The panel takes two fifths of the window's width, rounded down: 1366 gives 546 pixels.
    QCoro::Task<QVariant> shown = showSidebar(window, content, QStringLiteral("Vendors"), window->width() * 2 / 5);
    co_await shown;
}

}  // namespace kelvora::app
