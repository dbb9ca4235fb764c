/*
 * Shows a cart's totals, tax rows, discount, order type and customer, and turns the cart into a
 * saved order or passes it to checkout. BillingSummarySection owns the state (items, order type,
 * customer, discount, busy flag); its setters store a value and call refresh(), which packs
 * everything into a BillingSummaryInputs and pushes it down to BillingSummary. Clicks travel back
 * up through the callbacks in those inputs, reach a setter again and cause the next refresh.
 * Saving runs as a coroutine that submits the order, syncs a held copy, optionally prints a
 * receipt and then clears the cart. Since the widgets can be destroyed while a dialog is open or a
 * save is waiting, callbacks and the coroutine hold QPointers and test them before touching a
 * widget.
 */
#include "screens/billing/classic/billing_summary.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "components/common/line_icons.h"
#include "components/common/modal_sheet.h"
#include "components/common/toast.h"
#include "components/widgets/currency.h"
#include "core/formats/exact_decimal.h"
#include "services/main_db.h"
#include "utils/price.h"
#include "core/records/order_calculation.h"
#include "core/errors/user_facing_error.h"
#include "screens/billing/checkout/checkout_rules.h"
#include "screens/billing/checkout/checkout_widget.h"
#include "screens/billing/delivery_orders.h"
#include "screens/billing/discount/discount_dialogs.h"
#include "core/storage/box.h"
#include "screens/billing/layout/saved_order_receipt.h"
#include "screens/billing/pickers/delivery_checkout_dialog.h"
#include "screens/billing/pickers/select_customer.h"
#include "screens/orders/order_widgets.h"
#include "services/order_submission_service.h"
#include "services/tax_configs.h"
#include "utils/number_format.h"
#include "theme/theme.h"

namespace kelvora::app {

namespace {

const QColor kRed700{0xD3, 0x2F, 0x2F};
const QColor kRed800{0xC6, 0x28, 0x28};
const QColor kGreen700{0x38, 0x8E, 0x3C};
const QColor kSaveGreen{0x43, 0xA0, 0x47};

// The list position ties three things together: the chip button in chips_, its icon in chipIcons
// and its order type. Adding or reordering an entry here needs the same change in chipIcons.
const QList<std::pair<OrderType, QString>> kChips = {{OrderType::DineIn, QStringLiteral("In-Store")},
                                                     {OrderType::Takeaway, QStringLiteral("Pickup")},
                                                     {OrderType::Delivery, QStringLiteral("Delivery")}};

// The pointer form of dynamic_cast gives null on a mismatch instead of throwing, so any other
// exception falls through to its what() text, read as UTF-8.
QString messageOf(const std::exception& e) {
    if (const auto* shown = dynamic_cast<const UserFacingError*>(&e)) return shown->message();
    return QString::fromUtf8(e.what());
}

QLabel* label(const QString& text, int size, int weight, const QColor& colour, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    // Tax names end up in these labels, and plain text keeps characters such as "<" or "&" from
    // being read as markup.
    l->setTextFormat(Qt::PlainText);
    l->setFont(theme::appFont(size, weight));
    l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colour.name()));
    return l;
}

// The height of 50 is only a starting value; a caller may set another one afterwards, as the
// action bar does with 56.
QPushButton* bigButton(const QString& text, LineIcon icon, const QColor& colour, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setFixedHeight(50);
    b->setIcon(lineIcon(icon, Qt::white, 20));
    b->setIconSize(QSize(20, 20));
    b->setFont(theme::appFont(15, QFont::Bold));
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 10px; padding: 0 14px; }"
                                    " QPushButton:hover { background: %2; }"
                                    " QPushButton:disabled { background: #BDBDBD; color: #F5F5F5; }")
                         .arg(colour.name(), colour.lighter(112).name()));
    return b;
}

QString chipStyle(bool chosen) {
    return chosen ? QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 8px; }").arg(kRed800.name())
                  : QStringLiteral("QPushButton { background: #EEEEEE; color: black; border: none; border-radius: 8px; }"
                                   " QPushButton:hover { background: #E0E0E0; }");
}

}  // namespace

QList<BillingTaxLine> billingTaxLines(const QList<OrderItemModel>& items, bool inclusiveTax) {
    QList<BillingTaxLine> out;
    // Rounding is applied to the amount of the aggregated row, so cart lines that share a row are
    // not rounded one by one here.
    for (const AggregatedTaxRow& row : aggregateOrderTaxLines(items, inclusiveTax))
        out << BillingTaxLine{row.taxName, row.rate, round2(row.amount)};
    return out;
}

QString fmtTaxLabel(const QString& taxName, double rate) { return taxRowLabel(taxName, rate); }

// ---- customer button -------------------------------------------------------------------------

CurrentOrderActions::CurrentOrderActions(const BillingLayoutEnvironment& env, QWidget* parent) : QWidget(parent), env_(env) {
    setFixedWidth(180);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    button_ = new QPushButton(this);
    button_->setObjectName(QStringLiteral("classicCustomerButton"));
    button_->setMinimumHeight(56);
    button_->setCursor(Qt::PointingHandCursor);
    button_->setFont(theme::appFont(14, QFont::DemiBold));
    button_->setIconSize(QSize(20, 20));
    column->addWidget(button_);
    column->addStretch(1);
    connect(button_, &QPushButton::clicked, this, [this] { openPicker(); });
    // Draws the "Select Customer" state at once, so the button has text and a style before the
    // first refresh reaches it.
    setInputs({}, std::nullopt);
}

// Replaces both the callback and the shown customer. The caller keeps the real value: a pick is
// reported through the callback and appears on the button only when the caller sends it back
// through here.
void CurrentOrderActions::setInputs(std::function<void(std::optional<POSCustomer>)> onCustomerChanged,
                                    std::optional<POSCustomer> customer) {
    onCustomerChanged_ = std::move(onCustomerChanged);
    customer_ = std::move(customer);
    if (customer_) {
        button_->setText(customer_->fullName);
        button_->setIcon(lineIcon(LineIcon::People, kGreen700, 20));
        button_->setStyleSheet(QStringLiteral("QPushButton { background: #E8F5E9; color: %1; border: 1px solid #C8E6C9;"
                                              " border-radius: 10px; padding: 0 10px; text-align: left; }")
                                   .arg(kGreen700.name()));
    } else {
        button_->setText(QStringLiteral("Select Customer"));
        button_->setIcon(lineIcon(LineIcon::People, theme::kGrey700, 20));
        button_->setStyleSheet(QStringLiteral("QPushButton { background: #F5F5F5; color: #616161; border: 1px solid #E0E0E0;"
                                              " border-radius: 10px; padding: 0 10px; text-align: left; }"));
    }
}

// Returns null when there is no cache to pick from. Without checkout services the picker still
// opens, but is given no customer source.
ModalSheet* CurrentOrderActions::openPicker() {
    if (!env_.cache) return nullptr;
    QPointer<CurrentOrderActions> self(this);
    PosCustomers* customers = env_.checkout ? env_.checkout->customers : nullptr;
    return selectCustomer(
        this, *env_.cache, customers,
        [self](POSCustomer picked, ModalSheet* picker) {
            if (self && self->onCustomerChanged_) {
                // The callback leads through setCustomer() and refresh() back into setInputs(),
                // which overwrites onCustomerChanged_ while it is still running. Calling a copy
                // keeps the running function and its captures alive until it returns.
                const auto changed = self->onCustomerChanged_;
                changed(std::move(picked));
            }
            // Outside the check on self, so the picker closes even when the button that opened it
            // is gone.
            if (picker) picker->close();
        },
        customer_ ? customer_->id : std::nullopt);
}

// ---- action bar ------------------------------------------------------------------------------

DefaultOrderActionBar::DefaultOrderActionBar(const BillingLayoutEnvironment& env, QWidget* parent) : QWidget(parent), env_(env) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    saved_ = bigButton(QStringLiteral("Saved Orders"), LineIcon::Checklist, kGreen700, this);
    saved_->setFixedHeight(56);
    column->addWidget(saved_);
    column->addStretch(1);
    connect(saved_, &QPushButton::clicked, this,
            [this] { showDeliveryOrders(this, env_.tableOrders, env_.configs, env_.staff, env_.submission); });
}

// ---- totals block ----------------------------------------------------------------------------

BillingSummary::BillingSummary(const BillingLayoutEnvironment& env, QWidget* parent) : QWidget(parent), env_(env) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    auto* column = new QVBoxLayout;
    column->setSpacing(6);
    // The subtotal and tax rows get a layout of their own, so rebuildRows() can empty and refill
    // it without touching the discount, total and buttons below.
    rows_ = new QVBoxLayout;
    rows_->setSpacing(4);
    column->addLayout(rows_);

    auto* discountRow = new QHBoxLayout;
    auto* discountLabel = new QToolButton(this);
    discountLabel->setObjectName(QStringLiteral("classicDiscount"));
    discountLabel->setText(QStringLiteral("Discount"));
    discountLabel->setIcon(lineIcon(LineIcon::Settings, kRed700, 14));
    discountLabel->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // Right-to-left layout is used here to place the icon after the text; the Checkout button uses
    // the same means.
    discountLabel->setLayoutDirection(Qt::RightToLeft);
    discountLabel->setAutoRaise(true);
    discountLabel->setCursor(Qt::PointingHandCursor);
    discountLabel->setFont(theme::appFont(14, QFont::DemiBold));
    discountLabel->setStyleSheet(QStringLiteral("QToolButton { color: %1; border: none; padding: 0; }").arg(kRed700.name()));
    discountLabel_ = discountLabel;
    discountAmount_ = label(QString(), 14, QFont::DemiBold, kRed700, this);
    discountRow->addWidget(discountLabel_);
    discountRow->addStretch(1);
    discountRow->addWidget(discountAmount_);
    column->addLayout(discountRow);
    connect(discountLabel_, &QAbstractButton::clicked, this, [this] { openDiscount(); });

    auto* divider = new QWidget(this);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: #E0E0E0;"));
    column->addWidget(divider);
    auto* totalRow = new QHBoxLayout;
    totalRow->addWidget(label(QStringLiteral("Total Amount"), 17, QFont::Bold, theme::kInk, this));
    totalRow->addStretch(1);
    total_ = new Currency(&env_.configs, this);
    total_->setFontSize(22);
    total_->setSignSize(18);
    total_->setFontWeight(QFont::Bold);
    total_->setColor(theme::kBrand);
    totalRow->addWidget(total_);
    column->addLayout(totalRow);

    auto* chipRow = new QHBoxLayout;
    chipRow->setSpacing(8);
    // Must have an entry for each chip in kChips, in the same order, because the loop below
    // indexes both with i.
    const LineIcon chipIcons[] = {LineIcon::TableChart, LineIcon::Category, LineIcon::Play};
    for (int i = 0; i < kChips.size(); ++i) {
        auto* chip = new QPushButton(kChips[i].second, this);
        chip->setFixedHeight(36);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setIconSize(QSize(16, 16));
        // An icon is drawn in a fixed colour, so the kind of icon is kept on the button and
        // setInputs() draws it again, white when chosen and dark otherwise.
        chip->setProperty("chipIcon", int(chipIcons[i]));
        connect(chip, &QPushButton::clicked, this, [this, i] {
            // A tap on the chip already chosen is ignored. The chip does not restyle itself; the
            // look changes when the new type comes back through setInputs().
            if (in_.orderType != kChips[i].first && in_.onOrderTypeChanged) in_.onOrderTypeChanged(kChips[i].first);
        });
        chipRow->addWidget(chip, 1);
        chips_ << chip;
    }
    column->addSpacing(4);
    column->addLayout(chipRow);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    save_ = bigButton(QStringLiteral("Save Order"), LineIcon::CheckCircle, kSaveGreen, this);
    save_->setObjectName(QStringLiteral("classicSaveOrder"));
    checkout_ = bigButton(QStringLiteral("Checkout"), LineIcon::Play, theme::kBrand, this);
    checkout_->setObjectName(QStringLiteral("classicCheckout"));
    checkout_->setLayoutDirection(Qt::RightToLeft);
    buttons->addWidget(save_, 1);
    buttons->addWidget(checkout_, 1);
    column->addSpacing(4);
    column->addLayout(buttons);
    connect(save_, &QPushButton::clicked, this, [this] {
        if (in_.onSave) in_.onSave();
    });
    connect(checkout_, &QPushButton::clicked, this, [this] {
        if (in_.onCheckout) in_.onCheckout();
    });

    row->addLayout(column, 1);
    customer_ = new CurrentOrderActions(env_, this);
    row->addWidget(customer_, 0, Qt::AlignTop);
    // Has to stay last: setInputs() uses the chips, both buttons, the total and the customer
    // button, which must all exist by then.
    setInputs({});
}

// The one place where the block takes new values. It redraws everything from the inputs, so
// nothing shown here depends on what was shown before.
void BillingSummary::setInputs(BillingSummaryInputs inputs) {
    in_ = std::move(inputs);
    rebuildRows();
    const qint64 m = MainDB(env_.configs).priceMultiplier();
    // The minus sign is added to the text, so in_.discount is expected as a positive amount: a
    // discount of 20 is passed as 20, not as -20.
    discountAmount_->setText(QStringLiteral("-") + displayAmount(round2(in_.discount), m));
    // What a save or checkout would charge: never below 0.
    const double total = std::max(0.0, in_.subtotal + in_.tax - in_.discount);
    // With subtotal 100, tax 18 and discount 20 this shows 98; with discount 130 the sum is -12
    // and 0 is shown.
    total_->setAmount(round2(total) + 0.0);
    for (int i = 0; i < chips_.size(); ++i) {
        const bool chosen = kChips[i].first == in_.orderType;
        chips_[i]->setStyleSheet(chipStyle(chosen));
        chips_[i]->setFont(theme::appFont(13, chosen ? QFont::Bold : QFont::Normal));
        chips_[i]->setIcon(lineIcon(LineIcon(chips_[i]->property("chipIcon").toInt()), chosen ? Qt::white : theme::kInk, 16));
    }
    // Visibility and enabling are separate: saveOffered depends on the order type, while an empty
    // callback is how the section says that the action is not possible now, because the cart is
    // empty or a save is running.
    save_->setVisible(in_.saveOffered);
    save_->setEnabled(bool(in_.onSave));
    checkout_->setEnabled(bool(in_.onCheckout));
    customer_->setInputs(in_.onCustomerChanged, in_.customer);
}

void BillingSummary::rebuildRows() {
    // takeAt() hands over ownership, so each item must be deleted here. Each row is a nested
    // layout whose labels belong to this widget, not to the layout; deleting only the layout would
    // leave the old labels on screen. The stretch has no widget, and deleting null does nothing.
    while (QLayoutItem* item = rows_->takeAt(0)) {
        if (QLayout* inner = item->layout()) {
            while (QLayoutItem* part = inner->takeAt(0)) {
                delete part->widget();
                delete part;
            }
        }
        delete item->widget();
        delete item;
    }
    // Holds the same labels and amounts as the visible rows, as text, for rowLabels() and
    // rowAmount(). It must be cleared together with the rows or old entries would be found first.
    shownRows_.clear();
    const qint64 m = MainDB(env_.configs).priceMultiplier();
    const auto addRow = [&](const QString& text, double amount) {
        auto* row = new QHBoxLayout;
        row->addWidget(label(text, 14, QFont::Normal, theme::kGrey700, this));
        row->addStretch(1);
        auto* value = new Currency(&env_.configs, this);
        // Adding 0.0 turns a negative zero into plain zero, so an amount such as -0.001 that
        // rounds to nothing is not shown with a minus sign.
        value->setAmount(round2(amount) + 0.0);
        value->setColor(theme::kInk);
        row->addWidget(value);
        rows_->addLayout(row);
        shownRows_ << std::pair{text, displayAmount(round2(amount) + 0.0, m)};
    };
    addRow(QStringLiteral("Subtotal"), in_.subtotal);
    // Separate tax lines take precedence over the single combined row. Lines with a zero amount
    // are skipped, and if all of them are zero no tax row appears, since the combined row is used
    // only when the list is empty.
    if (!in_.taxLines.isEmpty()) {
        for (const BillingTaxLine& t : std::as_const(in_.taxLines)) {
            if (t.amount > 0) addRow(fmtTaxLabel(t.taxName, t.rate), t.amount);
        }
    } else if (in_.tax > 0) {
        addRow(env_.taxes.taxDisplayLabel(), in_.tax);
    }
}

// Gives the labels in screen order. Discount and Total Amount are added by hand because they are
// fixed widgets and not part of shownRows_.
QStringList BillingSummary::rowLabels() const {
    QStringList out;
    for (const auto& [l, v] : shownRows_) out << l;
    out << QStringLiteral("Discount") << QStringLiteral("Total Amount");
    return out;
}

// If two rows carry the same label, the first one wins. An unknown label gives an empty string.
QString BillingSummary::rowAmount(const QString& text) const {
    if (text == QLatin1String("Discount")) return discountAmount_->text();
    if (text == QLatin1String("Total Amount")) return total_->amountText();
    for (const auto& [l, v] : shownRows_) {
        if (l == text) return v;
    }
    return {};
}

// Passes the current discount and the gross before discount, for example 100 + 18 = 118. The
// result comes back through onDiscountChanged and not through the returned sheet.
ModalSheet* BillingSummary::openDiscount() {
    QPointer<BillingSummary> self(this);
    return showDiscountDialog(
        this, env_.configs,
        [self](double discount) {
            if (self && self->in_.onDiscountChanged) {
                // Copied for the same reason as in openPicker(): setDiscount() refreshes and
                // replaces in_, including the function being called.
                const auto changed = self->in_.onDiscountChanged;
                changed(discount);
            }
        },
        in_.discount, in_.subtotal + in_.tax);
}

// ---- summary panel ---------------------------------------------------------------------------

BillingSummarySection::BillingSummarySection(const BillingLayoutEnvironment& env, QWidget* parent) : QWidget(parent), env_(env) {
    setObjectName(QStringLiteral("billingSummarySection"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#billingSummarySection { background: white; border-radius: 12px; }"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(24, 24, 24, 24);
    row->setSpacing(0);
    bar_ = new DefaultOrderActionBar(env_, this);
    row->addWidget(bar_, 3, Qt::AlignTop);
    row->addSpacing(20);
    auto* line = new QWidget(this);
    line->setFixedSize(1, 180);
    line->setStyleSheet(QStringLiteral("background: #E0E0E0;"));
    row->addWidget(line, 0, Qt::AlignVCenter);
    row->addSpacing(20);
    summary_ = new BillingSummary(env_, this);
    row->addWidget(summary_, 3);
    // Without a submission service shadowSync_ stays empty and processSave() skips that step. The
    // lambda captures the service pointer and not this, so a copy of it can run after the section
    // is destroyed.
    if (env_.submission) {
        OrderSubmissionService* submission = env_.submission;
        shadowSync_ = [submission](std::optional<QString> person, OrderModel order, OrderType type,
                                   std::optional<POSCustomer> customer, double total) {
            return submission->syncActiveShadow(std::move(person), std::move(order), type, std::move(customer), total);
        };
    }
    // Needs summary_ to exist, since refresh() pushes the first, empty state into it.
    refresh();
}

// The tax lines are worked out once per cart here, while subtotal and tax are summed again on each
// refresh.
void BillingSummarySection::setCart(const QList<OrderItemModel>& items, std::function<void()> onClearOrder) {
    items_ = items;
    taxLines_ = billingTaxLines(items_, env_.taxes.isInclusive());
    onClearOrder_ = std::move(onClearOrder);
    refresh();
}

void BillingSummarySection::setOrderType(OrderType type) {
    orderType_ = type;
    refresh();
}

void BillingSummarySection::setCustomer(std::optional<POSCustomer> customer) {
    customer_ = std::move(customer);
    refresh();
}

void BillingSummarySection::setDiscount(double discount) {
    discount_ = discount;
    refresh();
}

double BillingSummarySection::subtotal() const { return checkoutSums(items_, env_.taxes.isInclusive()).subtotal; }

double BillingSummarySection::tax() const { return checkoutSums(items_, env_.taxes.isInclusive()).tax; }

// discount_ itself keeps the value as entered and the cap is worked out on each call, so it
// follows the cart when lines are added or removed. The full namespace is needed because the plain
// name would find this member and not the free function.
double BillingSummarySection::cappedDiscount() const {
    // Capped at the cart's gross as the server prices it, so that the amount sent is whole.
    return kelvora::app::cappedDiscount(discount_, checkoutSums(items_, env_.taxes.isInclusive()).gross());
}

// Each state change must end here, or the screen keeps old values and old callbacks. Data flows
// down only; the callbacks hold a QPointer and do nothing once the section is gone.
void BillingSummarySection::refresh() {
    QPointer<BillingSummarySection> self(this);
    BillingSummaryInputs in;
    in.subtotal = subtotal();
    in.tax = tax();
    in.orderType = orderType_;
    in.customer = customer_;
    in.onOrderTypeChanged = [self](OrderType type) {
        if (self) self->setOrderType(type);
    };
    in.onCustomerChanged = [self](std::optional<POSCustomer> customer) {
        if (self) self->setCustomer(std::move(customer));
    };
    // An in-store order gets no Save button and can only go to checkout from here.
    in.saveOffered = orderType_ == OrderType::Takeaway || orderType_ == OrderType::Delivery;
    // Leaving both callbacks empty is what disables the Save and Checkout buttons.
    if (!items_.isEmpty() && !busy_) {
        in.onSave = [self] {
            if (self) self->saveOrder();
        };
        in.onCheckout = [self] {
            if (self) self->openCheckout();
        };
    }
    in.discount = discount_;
    in.onDiscountChanged = [self](double discount) {
        if (self) self->setDiscount(discount);
    };
    in.taxLines = taxLines_;
    in.busy = busy_;
    summary_->setInputs(std::move(in));
}

// Returns a sheet only for a delivery order, where a delivery person must be picked first. In the
// other cases null is returned, whether a save was started or nothing was done.
ModalSheet* BillingSummarySection::saveOrder() {
    if (items_.isEmpty() || busy_) return nullptr;
    if (orderType_ != OrderType::Delivery) {
        // The returned task is not awaited. A QCoro task starts running at once and carries on
        // after its Task object is dropped, and the outcome is reported by saveFinished.
        processSave(std::nullopt, false);
        return nullptr;
    }
    if (!env_.staff) return nullptr;
    QPointer<BillingSummarySection> self(this);
    // The callbacks are built before the dialog exists, so they share this slot, which is filled
    // once the sheet is returned. The QPointer inside becomes null if the sheet is destroyed
    // first.
    auto holder = std::make_shared<QPointer<ModalSheet>>();
    const auto run = [self, holder](AppUser person, bool print) {
        if (*holder) (*holder)->close(QStringLiteral("saved"));
        if (self) self->processSave(std::move(person), print);
    };
    ModalSheet* sheet = showDeliveryCheckoutDialog(
        this, *env_.staff, [run](AppUser person) { run(std::move(person), false); },
        [run](AppUser person) { run(std::move(person), true); });
    *holder = sheet;
    return sheet;
}

// Submits, syncs the held copy, prints, then clears, in that order. Only a failed submit keeps the
// cart for another try; later failures become warnings, since repeating the save would create a
// second order. The parameters are taken by value so that they live in the coroutine across its
// waits.
QCoro::Task<void> BillingSummarySection::processSave(std::optional<AppUser> deliveryPerson, bool print) {
    // One press, one order: a second press while a save runs does nothing.
    if (items_.isEmpty() || busy_ || !env_.checkout) co_return;
    QPointer<BillingSummarySection> self(this);
    // Copied out of env_, which is destroyed with the section, because the services are still used
    // after the first co_await.
    const CheckoutServices services = *env_.checkout;
    // Set before the first wait, and followed by a refresh that disables the buttons. Each way out
    // that still has a section must set it back to false and refresh again.
    busy_ = true;
    refresh();
    // The chips and the customer button stay usable while the save waits, so type and customer are
    // fixed here. The request, the held copy and the receipt then agree even if the user changes
    // them meanwhile.
    const OrderType type = orderType_;
    const std::optional<POSCustomer> customer = customer_;
    const std::optional<QString> personId = deliveryPerson ? std::optional<QString>(deliveryPerson->id) : std::nullopt;
    SubmitOrderRequest request;
    request.deliveryPersonId = personId;
    request.lines = items_;
    request.orderType = type;
    request.customer = customer;
    request.discount = cappedDiscount();
    // Taken now: the section may be gone when the save answers, its held copy is written still
    // (unless the sale context went too, at sign-out).
    const ShadowSync shadowSync = shadowSync_;
    // Tested again after the submit has answered, because shadowSync calls through a bare service
    // pointer that does not keep the service alive.
    const OwnerAlive service = services.submission.alive();
    OrderModel order;
    try {
        auto submit = services.submission.submitOrder(request);
        order = co_await std::move(submit);
    } catch (const std::exception& e) {
        // The text is built before the check on self, and nothing after that check may run without
        // the section, as it uses members and this.
        const QString text = QStringLiteral("Failed to save order: ") + messageOf(e);
        if (!self) co_return;
        busy_ = false;
        refresh();
        snack(text, kRed700, errorIcon(), this);
        emit saveFinished(text, kRed700);
        co_return;
    }
    // From here on the order is saved: what follows only warns, and the cart is cleared.
    std::optional<QString> tableFailure;
    // A failure here is kept in tableFailure and the code goes on, since the order itself has
    // already been accepted.
    if (shadowSync && service) {
        try {
            auto sync = shadowSync(personId, order, type, customer, order.netTotal());
            co_await std::move(sync);
        } catch (const std::exception& e) {
            tableFailure = messageOf(e);
            qDebug().noquote() << QStringLiteral("Held copy of saved order failed: ") + *tableFailure;
        }
    }
    std::optional<QString> printFailure;
    if (print) {
        SavedOrderReceipt receipt = SavedOrderReceipt::ofOrder(order, type);
        const QJsonValue userId = services.main.value(QStringLiteral("currentUserId"));
        // The cashier from the order is replaced only when the stored user id is a non-empty
        // string; otherwise the receipt keeps what ofOrder() gave it.
        if (userId.isString() && !userId.toString().isEmpty()) receipt.cashierId = userId.toString();
        if (customer) receipt.customerName = customer->fullName;
        if (deliveryPerson) receipt.deliveryPersonName = deliveryPerson->name;
        auto printing = printSavedOrderReceipt({services.receipts, services.printers, services.staff, services.main}, std::move(receipt));
        // An empty result means that no failure was reported; otherwise it holds the text for the
        // final message.
        printFailure = co_await std::move(printing);
    }
    // Checked only after syncing and printing, so both still happen for an order whose screen was
    // closed in the meantime.
    if (!self) co_return;
    if (onClearOrder_) {
        // Clearing the cart can lead back into setCart(), which replaces onClearOrder_, so a copy
        // is called. busy_ is still true at this point, which keeps the buttons disabled during
        // any refresh this causes.
        const auto clear = onClearOrder_;
        clear();
    }
    // Checked a second time because the callback is outside code and may have destroyed the
    // section.
    if (!self) co_return;
    // Customer and discount belong to the finished order and are dropped. The order type is kept
    // for the next one.
    customer_.reset();
    discount_ = 0;
    busy_ = false;
    refresh();
    QString text = QStringLiteral("Order saved successfully");
    QColor colour = theme::kSuccess;
    // Only one message is shown. If printing and the table update both failed, the printing
    // failure is the one reported.
    if (printFailure) {
        text = QStringLiteral("Order saved. Receipt printing failed: ") + *printFailure;
        colour = kRed700;
    } else if (tableFailure) {
        text = QStringLiteral("Order saved. Table update failed: ") + *tableFailure;
        colour = theme::kWarning;
    }
    // The colour also selects the icon: red, used here for a printing failure, brings the error
    // icon, while success and the table warning pass none.
    snack(text, colour, colour == kRed700 ? std::optional<QIcon>(errorIcon()) : std::nullopt, this);
    emit saveFinished(text, colour);
}

// Gives checkout its own copies of the items, customer and order type, so later edits here do not
// reach the request. The callback that empties the cart after a save is passed on as onComplete.
void BillingSummarySection::openCheckout() {
    if (items_.isEmpty() || !env_.checkout) return;
    CheckoutRequest request;
    request.onComplete = onClearOrder_;
    request.items = items_;
    request.customer = customer_;
    request.orderType = orderType_;
    request.discount = discount_;
    checkout(this, *env_.checkout, std::move(request));
}

}  // namespace kelvora::app
