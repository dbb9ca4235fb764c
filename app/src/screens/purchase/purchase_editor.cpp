/*
 * Implements the form that creates or edits a stock purchase, and the side panel that hosts it.
 * The form holds the vendor, the lines and a default tax rate. Edits in the item list come back
 * through a callback that updates the lines and the summary, while changes made by the form itself
 * are pushed to the list through setLines(). Saving checks the form, writes to the purchase store
 * in a coroutine, then reports success and asks to be closed. The editor can be destroyed while a
 * coroutine waits, so each one checks a guarded pointer before going on.
 */
#include "screens/purchase/purchase_editor.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <cmath>
#include <map>

#include "components/common/glossy_button.h"
#include "components/common/side_panel.h"
#include "components/common/toast.h"
#include "components/widgets/currency.h"
#include "screens/purchase/purchase_ui.h"
#include "screens/purchase/stock_purchase_items.h"
#include "screens/purchase/vendor_selection_dialog.h"
#include "services/purchase_db.h"
#include "services/vendor_db.h"
#include "theme/theme.h"

namespace kelvora::app {

using namespace purchase_ui;

namespace {
// At this width the margins (40), the gap (20) and the side column (340) leave 380 pixels for the
// items.
constexpr int kWideFrom = 780;
constexpr int kSideWidth = 340;

// The line is made anew through create() instead of having its rate overwritten. Only the values
// passed here are carried over from the old line.
PurchaseItem withRate(const PurchaseItem& l, double rate) {
    return PurchaseItem::create(l.productId, l.productName, l.unitPrice, l.quantity, rate);
}
}  // namespace

InitialItemsAndRate initialItemsAndRate(const std::optional<Purchase>& purchase) {
    InitialItemsAndRate out;
    if (!purchase) return out;
    // Tax can be held on the purchase or on its lines. When only the purchase has a rate, it is
    // moved onto the lines: a purchase at 5 with two lines at 0 gives two lines at 5 and a default
    // of 5. all_of is also true without lines, so an empty purchase still passes on its rate.
    const bool linesAtZero = std::all_of(purchase->items.begin(), purchase->items.end(),
                                         [](const PurchaseItem& i) { return i.taxRate == 0; });
    if (purchase->taxRate > 0 && linesAtZero) {
        for (const PurchaseItem& i : purchase->items) out.items << withRate(i, purchase->taxRate);
        out.defaultRate = purchase->taxRate;
        return out;
    }
    out.items = purchase->items;
    // The rate most lines carry; the earliest line's among equals.
    QList<double> order;
    // Rates are counted by exact value, and order remembers when each was first seen, which the
    // sorted map would lose.
    std::map<double, int> counts;
    for (const PurchaseItem& i : purchase->items) {
        if (!counts.count(i.taxRate)) order << i.taxRate;
        ++counts[i.taxRate];
    }
    int best = 0;
    // The strict comparison lets the earlier rate win a tie. Lines at 12, 5, 5, 12 count two each,
    // and 12 is chosen because it came first. Without lines the default rate keeps its initial
    // value.
    for (double rate : order)
        if (counts[rate] > best) {
            best = counts[rate];
            out.defaultRate = rate;
        }
    return out;
}

// Changes only the lines still at the old default. Going from 5 to 12, lines at 5, 18, 5 become
// 12, 18, 12. A line set by hand to the old default cannot be told apart and moves along.
QList<PurchaseItem> withDefaultRate(const QList<PurchaseItem>& lines, double oldRate, double newRate) {
    QList<PurchaseItem> out;
    for (const PurchaseItem& l : lines) out << (l.taxRate == oldRate ? withRate(l, newRate) : l);
    return out;
}

// Returns the first problem found, or nothing when the purchase may be saved. save() relies on the
// vendor check, as it reads the vendor without testing it again.
std::optional<QString> purchaseSaveProblem(const std::optional<Vendor>& vendor, const QList<PurchaseItem>& lines) {
    if (!vendor) return QStringLiteral("Please select a vendor");
    if (lines.isEmpty()) return QStringLiteral("Add at least one stock product");
    for (const PurchaseItem& l : lines) {
        const QString id = l.productId.trimmed();
        // The id is trimmed and compared without regard to case, so " Custom-4" is refused as
        // well. A line without an id is treated like a custom one.
        if (id.isEmpty() || id.startsWith(QStringLiteral("custom-"), Qt::CaseInsensitive))
            return QStringLiteral("Replace custom items with existing stock products. Record other costs in Expenses.");
    }
    return std::nullopt;
}

AddEditPurchase::AddEditPurchase(PurchaseDeps deps, std::optional<Purchase> purchase, std::function<void()> onSaved, QWidget* parent)
    : QWidget(parent), deps_(std::move(deps)), purchase_(std::move(purchase)), onSaved_(std::move(onSaved)) {
    setObjectName(QStringLiteral("purchase-editor"));
    // The lines and default rate must be settled before the item list and the tax field are built,
    // since both start from them.
    const InitialItemsAndRate start = initialItemsAndRate(purchase_);
    lines_ = start.items;
    defaultRate_ = start.defaultRate;
    if (purchase_) vendor_ = deps_.vendors.getVendor(purchase_->vendorId);

    body_ = new QBoxLayout(QBoxLayout::TopToBottom, this);
    body_->setContentsMargins(20, 20, 20, 20);
    body_->setSpacing(20);

    vendorBox_ = new QPushButton(this);
    vendorBox_->setObjectName(QStringLiteral("purchase-vendor"));
    vendorBox_->setIcon(symbolIcon(Symbol::Business, theme::kGrey700));
    vendorBox_->setMinimumHeight(52);
    vendorBox_->setCursor(Qt::PointingHandCursor);
    connect(vendorBox_, &QPushButton::clicked, this, [this] { chooseVendor(); });

    // The list already shows what it reports, so the callback stores the lines directly. Going
    // through setLines() would push them back into the list.
    items_ = new StockPurchaseItems(deps_, lines_, [this](QList<PurchaseItem> l) {
        lines_ = std::move(l);
        refreshSummary();
    }, defaultRate_, this);

    side_ = new QWidget(this);
    auto* side = new QVBoxLayout(side_);
    side->setContentsMargins(0, 0, 0, 0);
    side->setSpacing(16);
    side->addWidget(vendorBox_);
    auto* info = new QWidget(side_);
    auto* infoCol = new QVBoxLayout(info);
    infoCol->setContentsMargins(0, 0, 0, 0);
    infoCol->setSpacing(6);
    infoCol->addWidget(new QLabel(QStringLiteral("Default tax (%)"), info));
    defaultTax_ = new QLineEdit(formatRate(defaultRate_), info);
    defaultTax_->setObjectName(QStringLiteral("purchase-default-tax"));
    // The pattern also lets through an empty field, a lone "." and "12.", as they occur while
    // typing. onDefaultTaxEdited() decides what they mean.
    defaultTax_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*\\.?[0-9]*")), defaultTax_));
    // textEdited fires for typing only, so filling the field from code does not alter the lines.
    connect(defaultTax_, &QLineEdit::textEdited, this, [this](const QString& t) { onDefaultTaxEdited(t); });
    infoCol->addWidget(defaultTax_);
    auto* hint = new QLabel(QStringLiteral("Applied to products as they are added"), info);
    hint->setStyleSheet(QStringLiteral("color: #757575; font-size: 12px;"));
    infoCol->addWidget(hint);
    infoCol->addSpacing(16);
    infoCol->addWidget(new QLabel(QStringLiteral("Notes"), info));
    notes_ = new QPlainTextEdit(purchase_ ? purchase_->notes : QString(), info);
    notes_->setObjectName(QStringLiteral("purchase-notes"));
    notes_->setFixedHeight(notes_->fontMetrics().lineSpacing() * 2 + 24);
    infoCol->addWidget(notes_);
    side->addWidget(info);

    auto* summary = new QWidget(side_);
    summary->setObjectName(QStringLiteral("purchase-summary"));
    summary->setAttribute(Qt::WA_StyledBackground, true);
    summary->setStyleSheet(QStringLiteral("QWidget#purchase-summary { background: white; border: 1px solid #E0E0E0; border-radius: 14px; }"));
    auto* sum = new QVBoxLayout(summary);
    sum->setContentsMargins(16, 16, 16, 16);
    sum->setSpacing(10);
    auto* title = new QLabel(QStringLiteral("Summary"), summary);
    title->setFont(theme::appFont(16, QFont::Bold));
    sum->addWidget(title);
    // Adds one line to the summary card and returns its amount widget, which refreshSummary()
    // fills later.
    auto row = [&](const QString& label, int size) {
        auto* h = new QHBoxLayout;
        auto* l = new QLabel(label, summary);
        l->setStyleSheet(QStringLiteral("border: none;"));
        h->addWidget(l, 1);
        auto* amount = new Currency(&deps_.configs, summary);
        amount->setFontSize(size);
        h->addWidget(amount);
        sum->addLayout(h);
        return amount;
    };
    subtotal_ = row(QStringLiteral("Subtotal"), 14);
    tax_ = row(QStringLiteral("Tax"), 14);
    auto* divider = new QFrame(summary);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: #EEEEEE;"));
    sum->addWidget(divider);
    total_ = row(QStringLiteral("Total"), 20);
    total_->setFontWeight(QFont::Bold);
    auto button = [&](const QString& label, const QColor& colour, GlossyButtonVariant variant, std::function<void()> action) {
        auto* b = new GlossyButton(label, summary);
        b->setVariant(variant);
        // An empty colour is invalid and falls back to the brand colour.
        b->setBackgroundColor(colour.isValid() ? colour : theme::kBrand);
        b->setExpand(true);
        b->setButtonHeight(48);
        b->setAction(std::move(action));
        sum->addWidget(b);
        return b;
    };
    if (!purchase_) {
        received_ = button(QStringLiteral("Save & Mark Received"), theme::kSuccess, GlossyButtonVariant::primary, [this] { save(true); });
        pending_ = button(QStringLiteral("Save as Pending"), theme::kWarning, GlossyButtonVariant::primary, [this] { save(false); });
    } else {
        // The argument has no effect on an existing purchase, because save() looks at it only when
        // creating one.
        update_ = button(QStringLiteral("Update Stock Purchase"), {}, GlossyButtonVariant::primary, [this] { save(false); });
    }
    cancel_ = button(QStringLiteral("Cancel"), {}, GlossyButtonVariant::secondary, [this] { emit closeRequested(); });
    side->addWidget(summary);
    side->addStretch();

    body_->addWidget(items_, 1, Qt::AlignTop);
    body_->addWidget(side_, 0, Qt::AlignTop);
    arrange();
    setVendor(vendor_);
    refreshSummary();

    // The vendor store afresh; an existing purchase's vendor is looked up again afterwards.
    QPointer<AddEditPurchase> self(this);
    // The lambda captures nothing and takes what it needs as parameters. Parameters live in the
    // coroutine's frame, while captures would vanish with the temporary lambda at the first
    // suspension. The vendor store is passed by reference and must outlive the refresh.
    [](QPointer<AddEditPurchase> self, VendorDB& vendors) -> QCoro::Task<void> {
        try {
            co_await vendors.refresh();
        } catch (const std::exception& e) {
            qWarning().noquote() << "Vendors refresh failed:" << e.what();
            // The vendor found before the refresh stays on show.
            co_return;
        }
        if (self && self->purchase_) self->setVendor(vendors.getVendor(self->purchase_->vendorId));
    }(self, deps_.vendors);
}

void AddEditPurchase::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrange();
}

void AddEditPurchase::arrange() {
    const bool wide = width() >= kWideFrom;
    // This runs on every resize, so it does nothing unless the width crosses the threshold.
    // arranged_ forces the first pass, when wide_ says nothing yet.
    if (arranged_ && wide == wide_) return;
    arranged_ = true;
    wide_ = wide;
    body_->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    // The vendor box heads the side column when wide, the whole column when narrow.
    auto* side = static_cast<QVBoxLayout*>(side_->layout());
    // The box may sit in either layout, and removing it from one that does not hold it has no
    // effect. Inserting it below also gives it the right parent widget.
    side->removeWidget(vendorBox_);
    body_->removeWidget(vendorBox_);
    if (wide) side->insertWidget(0, vendorBox_);
    else body_->insertWidget(0, vendorBox_);
    if (wide) side_->setFixedWidth(kSideWidth);
    else {
        // setFixedWidth() sets both the minimum and the maximum, so both have to be lifted to let
        // the column stretch again.
        side_->setMinimumWidth(0);
        side_->setMaximumWidth(QWIDGETSIZE_MAX);
    }
}

// Vendor changes go through here so that the button's text and colour stay in step with vendor_.
// Without a vendor it shows a grey prompt.
void AddEditPurchase::setVendor(std::optional<Vendor> vendor) {
    vendor_ = std::move(vendor);
    vendorBox_->setText(vendorText());
    vendorBox_->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 0 14px; background: white; border: 1px solid #E0E0E0;"
                                             " border-radius: 12px; color: %1; font-weight: %2; }")
                                  .arg(vendor_ ? QStringLiteral("#1A1C1B") : QStringLiteral("#9E9E9E"))
                                  .arg(vendor_ ? 600 : 400));
}

QString AddEditPurchase::vendorText() const { return vendor_ ? vendor_->name : QStringLiteral("Select Vendor"); }

// Replaces the lines from the form's side, keeping the list and the summary in step with lines_.
void AddEditPurchase::setLines(QList<PurchaseItem> lines) {
    lines_ = std::move(lines);
    items_->setLines(lines_);
    refreshSummary();
}

qint64 AddEditPurchase::subtotal() const {
    qint64 s = 0;
    for (const PurchaseItem& l : lines_) s += l.subtotal();
    return s;
}

qint64 AddEditPurchase::tax() const { return purchaseTaxAmount(lines_, subtotal(), 0); }

// The amounts do not follow lines_ by themselves, so this has to run after each change to the
// lines.
void AddEditPurchase::refreshSummary() {
    subtotal_->setAmount(QVariant::fromValue<qint64>(subtotal()));
    tax_->setAmount(QVariant::fromValue<qint64>(tax()));
    total_->setAmount(QVariant::fromValue<qint64>(total()));
}

void AddEditPurchase::onDefaultTaxEdited(const QString& text) {
    bool ok = false;
    double rate = text.toDouble(&ok);
    // Text that is not a number, such as an empty field or ".", counts as 0. A rate above 100 is
    // ignored, and the last accepted default stays in force.
    if (!ok || !std::isfinite(rate)) rate = 0;
    if (rate < 0 || rate > 100) return;
    // The old rate is needed to find the lines that followed it, so it is kept before being
    // replaced.
    const double old = defaultRate_;
    defaultRate_ = rate;
    items_->setDefaultTaxRate(rate);
    setLines(withDefaultRate(lines_, old, rate));
}

QCoro::Task<void> AddEditPurchase::chooseVendor() {
    QPointer<AddEditPurchase> self(this);
    try {
        co_await deps_.vendors.refresh();
    } catch (const std::exception& e) {
        // A failed refresh is only logged, and the choice goes ahead with the vendors already in
        // the store.
        qWarning().noquote() << "Vendors refresh failed:" << e.what();
    }
    // The form may have been closed during the refresh, and no member may be touched in that case.
    if (!self) co_return;
    QCoro::Task<std::optional<Vendor>> picking = VendorSelectionDialog::pick(
        this, deps_.vendors, deps_.vendors.getVendorsSorted(), vendor_ ? std::optional<QString>(vendor_->id) : std::nullopt);
    std::optional<Vendor> picked = co_await picking;
    // An empty result keeps the current vendor.
    if (self && picked) setVendor(std::move(picked));
}

void AddEditPurchase::setSaving(bool saving) {
    saving_ = saving;
    // A form has either the two creating buttons or the update button, hence the null test. While
    // saving, all of them are disabled, but Cancel shows no loading state.
    for (GlossyButton* b : {received_, pending_, update_, cancel_})
        if (b) b->setLoading(saving && b != cancel_), b->setEnabled(!saving);
}

QCoro::Task<void> AddEditPurchase::save(bool markReceived) {
    if (saving_) co_return;
    if (const auto problem = purchaseSaveProblem(vendor_, lines_)) {
        snack(*problem, kFailureToast, std::nullopt, this);
        co_return;
    }
    QPointer<AddEditPurchase> self(this);
    setSaving(true);
    // Stays empty when the save succeeds, and also when PurchaseReloadFailed is caught, so that
    // case continues as a success below.
    QString failure;
    try {
        if (!purchase_) {
            // The store is brought up to date first, so that the lookup of an earlier attempt
            // below works on current data.
            co_await deps_.purchases.refresh();
            if (!self) co_return;
            // A retry after a lost reply: the store already has this purchase.
            if (draft_ && deps_.purchases.getPurchase(draft_->id)) {
                // Saved before; nothing more to send.
            } else {
                // A repeated attempt reuses the draft and with it the same id, which is what lets
                // the lookup above recognise it. The fields are then filled again from the form.
                Purchase p = draft_ ? *draft_ : Purchase::create({}, {}, deps_.purchases.generatePurchaseNo(), {}, {});
                p.items = lines_;
                p.notes = notes_->toPlainText();
                p.vendorId = vendor_->id;
                p.vendorName = vendor_->name;
                // The lines carry their own rates, so the purchase itself has none.
                // initialItemsAndRate() has already moved an existing purchase's rate onto them
                // where they had none.
                p.taxRate = 0;
                p.status = markReceived ? PurchaseStatus::Received : PurchaseStatus::Pending;
                p.receivedAt = markReceived ? std::optional<QDateTime>(QDateTime::currentDateTime()) : std::nullopt;
                p = p.recalculate();
                // The draft is remembered before sending, because after a failure it is too late
                // to learn which id was sent.
                draft_ = p;
                co_await deps_.purchases.addPurchase(p);
            }
        } else {
            // Works on a copy, so what the form does not edit, such as the status and the time of
            // receipt, is sent unchanged, and purchase_ stays as it was if the update fails.
            Purchase p = *purchase_;
            p.vendorId = vendor_->id;
            p.vendorName = vendor_->name;
            p.items = lines_;
            p.taxRate = 0;
            p.notes = notes_->toPlainText();
            co_await deps_.purchases.updatePurchase(p.recalculate());
        }
    } catch (const PurchaseReloadFailed&) {
        // Stored on the server; the screen's own load shows the failure of the list.
    } catch (const std::exception& e) {
        failure = failureText(e, QStringLiteral("Saving stock purchase failed"));
    }
    if (!self) co_return;
    if (!failure.isEmpty()) {
        snack(failure, kFailureToast, std::nullopt, this);
        setSaving(false);
        co_return;
    }
    if (onSaved_) onSaved_();
    // The callback is the caller's code and may have destroyed the editor.
    if (!self) co_return;
    setSaving(false);
    emit closeRequested();
}

QCoro::Task<void> showPurchaseSidebar(QWidget* from, PurchaseDeps deps, std::function<void()> onSaved, std::optional<Purchase> purchase) {
    QWidget* window = from->window();
    // Read before the purchase is moved into the editor, since the title needs it later.
    const bool editing = purchase.has_value();
    auto* editor = new AddEditPurchase(std::move(deps), std::move(purchase), std::move(onSaved));
    // Windows wider than 700 give the panel nine tenths of their width, so 1000 gives 900.
    // Narrower ones are covered fully.
    const int width = window->width() > 700 ? window->width() * 9 / 10 : window->width();
    // The panel is looked up when closing is requested, because the editor is not in one yet at
    // this point.
    QObject::connect(editor, &AddEditPurchase::closeRequested, editor, [editor] {
        if (SidePanel* panel = SidePanel::of(editor)) panel->closeWith();
    });
    QCoro::Task<QVariant> shown =
        showSidebar(window, editor, editing ? QStringLiteral("Edit Stock Purchase") : QStringLiteral("New Stock Purchase"), width);
    co_await shown;
}

}  // namespace kelvora::app
