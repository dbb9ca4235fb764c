/*
 * Lets the user pick one vendor from a modal list that a search text narrows. pick() opens the
 * dialog, waits for it to finish and reads the choice, which a tapped row stores through choose().
 * The rows are made anew by rebuild() from offered_ and the search text, whenever that text
 * changes or the vendors panel has been closed.
 */
#include "screens/purchase/vendor_selection_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QVBoxLayout>

#include "components/common/glossy_button.h"
#include "screens/purchase/purchase_ui.h"
#include "screens/purchase/vendors_sidebar.h"
#include "services/vendor_db.h"
#include "theme/theme.h"

namespace kelvora::app {

using namespace purchase_ui;

namespace {

// A tappable vendor row. It knows nothing of the dialog and just runs the callback it was given.
class VendorRow : public QWidget {
  public:
    VendorRow(const Vendor& v, bool selected, std::function<void()> onTap, QWidget* parent)
        : QWidget(parent), onTap_(std::move(onTap)) {
        setObjectName(QStringLiteral("vendor-option-") + v.id);
        setProperty("selected", selected);
        setAttribute(Qt::WA_StyledBackground, true);
        setCursor(Qt::PointingHandCursor);
        // The rule names this widget's own object name, so the border is drawn round the row and
        // not round its child widgets.
        setStyleSheet(selected ? QStringLiteral("QWidget#%1 { border: 2px solid #0D6646; border-radius: 12px;"
                                                " background: rgba(13,102,70,0.05); }").arg(objectName())
                               : QStringLiteral("QWidget#%1 { border: 1px solid #E0E0E0; border-radius: 12px; }").arg(objectName()));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 10, 12, 10);
        row->setSpacing(12);
        row->addWidget(new NameAvatar(v.name, 40, this));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* name = new QLabel(v.name, this);
        name->setStyleSheet(QStringLiteral("font-weight: 600; border: none; background: transparent;"));
        texts->addWidget(name);
        if (!v.phone.isEmpty()) {
            auto* phone = new QLabel(v.phone, this);
            phone->setStyleSheet(QStringLiteral("color: #757575; border: none; background: transparent;"));
            texts->addWidget(phone);
        }
        row->addLayout(texts, 1);
        if (selected) {
            auto* check = new QLabel(this);
            check->setPixmap(symbolIcon(Symbol::Check, theme::kBrand, 20).pixmap(20, 20));
            check->setStyleSheet(QStringLiteral("border: none; background: transparent;"));
            row->addWidget(check);
        }
    }

  protected:
    void mouseReleaseEvent(QMouseEvent* e) override {
        // Counts as a tap only if the left button is let go over the row, so sliding off before
        // releasing cancels it.
        if (e->button() == Qt::LeftButton && rect().contains(e->pos())) onTap_();
    }

  private:
    std::function<void()> onTap_;
};

}  // namespace

// Keeps a reference to the vendor store, which has to outlive the dialog.
VendorSelectionDialog::VendorSelectionDialog(QWidget* from, VendorDB& vendors, QList<Vendor> offered,
                                             std::optional<QString> selectedId)
    : ModalCard(from, 500, true), vendors_(vendors), offered_(std::move(offered)), selectedId_(std::move(selectedId)) {
    setObjectName(QStringLiteral("vendor-selection"));
    auto* header = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("Select Vendor"), this);
    title->setFont(theme::appFont(20, QFont::Bold));
    header->addWidget(title, 1);
    auto* manage = new GlossyButton(QStringLiteral("Vendors"), this);
    manage->setObjectName(QStringLiteral("vendor-manage"));
    manage->setVariant(GlossyButtonVariant::secondary);
    manage->setIcon(symbolIcon(Symbol::Business, theme::kBrand));
    manage->setButtonHeight(40);
    manage->setAction([this] { openVendors(); });
    header->addWidget(manage);
    content()->addLayout(header);
    search_ = new QLineEdit(this);
    search_->setObjectName(QStringLiteral("vendor-selection-search"));
    search_->setPlaceholderText(QStringLiteral("Search vendors..."));
    search_->addAction(symbolIcon(Symbol::Search, theme::kGrey700), QLineEdit::LeadingPosition);
    search_->setMinimumHeight(44);
    connect(search_, &QLineEdit::textChanged, this, [this] { rebuild(); });
    content()->addWidget(search_);
    empty_ = new QLabel(QStringLiteral("No vendors found"), this);
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setStyleSheet(QStringLiteral("color: #757575; padding: 24px 0;"));
    content()->addWidget(empty_);
    rows_ = new QVBoxLayout;
    rows_->setSpacing(8);
    content()->addLayout(rows_);
    // Needs the search field, the empty label and the row layout, so it comes after all of them
    // are made.
    rebuild();
}

QCoro::Task<std::optional<Vendor>> VendorSelectionDialog::pick(QWidget* from, VendorDB& vendors, QList<Vendor> offered,
                                                               std::optional<QString> selectedId) {
    // The guarded pointer turns null if the dialog is destroyed during the wait; the result is
    // then none, as for a dismissal.
    QPointer<VendorSelectionDialog> dialog = new VendorSelectionDialog(from, vendors, std::move(offered), std::move(selectedId));
    QCoro::Task<int> waiting = openAndWait(dialog);
    co_await waiting;
    // The dialog is deleted later; its choice is still there.
    co_return dialog ? dialog->chosen_ : std::nullopt;
}

// Both sides are lowered before comparing and the order of the vendors is kept. The text is not
// trimmed, so spaces count: "ab f" finds "Fab Foods", "ab  f" with two spaces does not.
QList<Vendor> VendorSelectionDialog::filter(const QList<Vendor>& vendors, const QString& text) {
    if (text.isEmpty()) return vendors;
    const QString q = text.toLower();
    QList<Vendor> out;
    for (const Vendor& v : vendors)
        if (v.name.toLower().contains(q) || v.phone.toLower().contains(q)) out << v;
    return out;
}

QString VendorSelectionDialog::currentText() const { return search_->text(); }

// A second tap while the dialog is closing is ignored. The vendor is stored before accept(),
// because pick() reads it once the dialog has finished.
void VendorSelectionDialog::choose(const Vendor& vendor) {
    if (isFinished()) return;
    chosen_ = vendor;
    accept();
}

void VendorSelectionDialog::rebuild() {
    // takeAt() only detaches an item from the layout; the widget and the item each have to be
    // deleted as well.
    while (QLayoutItem* item = rows_->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    const QList<Vendor> shown = listed();
    empty_->setVisible(shown.isEmpty());
    // Each row's callback holds its own copy of the vendor, as the list here is gone when the tap
    // comes.
    for (const Vendor& v : shown)
        rows_->addWidget(new VendorRow(v, selectedId_ && *selectedId_ == v.id, [this, v] { choose(v); }, this));
    // The constructor also runs this, before the dialog is on screen, and must not present it
    // then.
    if (isVisible()) present();
}

// Waits until the vendors panel is closed, then refreshes. A failed refresh is only logged, and
// the list is still taken from what the store holds.
QCoro::Task<void> VendorSelectionDialog::openVendors() {
    QPointer<VendorSelectionDialog> self(this);
    QCoro::Task<void> panel = showVendorsSidebar(this, vendors_);
    co_await panel;
    try {
        co_await vendors_.refresh();
    } catch (const std::exception& e) {
        qWarning().noquote() << "Vendors refresh failed:" << e.what();
    }
    // The dialog may have been deleted or finished during the two waits; its rows are then left
    // alone.
    if (!self || isFinished()) co_return;
    offered_ = vendors_.getVendorsSorted();
    // selectedId_ is unchanged, so the earlier choice is marked again if it is still among the
    // vendors.
    rebuild();
}

}  // namespace kelvora::app
