/*
 * Shows the lower part of the cafeteria cart panel, with totals rows, four tiles and two buttons,
 * and saves the cart as an order. Each setScope call stores a new cart state, rebuilds the totals
 * from it and points the tiles and buttons at that state's callbacks. A save starts in saveOrder,
 * which asks for a person first when the order is a delivery, and continues in processSave, a
 * coroutine that submits, syncs the table shadow, prints if asked, clears the cart and reports.
 * The saving_ flag spans that run and turns away a second one. Because the panel can be rebuilt or
 * destroyed while the coroutine waits, processSave works from copies and checks a QPointer before
 * it touches the panel again.
 */
#include "screens/billing/cafeteria/cafeteria_checkout_area.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "components/common/glossy_button.h"
#include "components/common/line_icons.h"
#include "components/common/toast.h"
#include "components/widgets/currency.h"
#include "core/errors/user_facing_error.h"
#include "screens/billing/checkout/checkout_rules.h"
#include "screens/billing/checkout/checkout_widget.h"
#include "screens/billing/layout/saved_order_receipt.h"
#include "screens/billing/pickers/delivery_checkout_dialog.h"
#include "services/order_submission_service.h"
#include "services/table_order_db.h"
#include "services/tax_configs.h"
#include "theme/theme.h"
#include "screens/billing/order_kind_terms.h"

namespace kelvora::app {

namespace {

const QColor kBeige{0xF6, 0xF1, 0xEA};

QString failureText(const std::exception& e) {
    // A UserFacingError supplies its own message; other exceptions fall back to what(), read as
    // UTF-8.
    if (const auto* shown = dynamic_cast<const UserFacingError*>(&e)) return shown->message();
    return QString::fromUtf8(e.what());
}

QLabel* plain(const QString& text, int size, int weight, const QColor& color, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    // QLabel guesses the format by default, so a tax label holding something like "<b>" would be
    // rendered as markup without this.
    l->setTextFormat(Qt::PlainText);
    l->setFont(theme::appFont(size, weight));
    l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color.name()));
    return l;
}

// A customer without an id, or with one made only of spaces, does not count as chosen, so the
// Customer tile stays unlit.
bool chosen(const std::optional<POSCustomer>& c) { return c && c->id && !c->id->trimmed().isEmpty(); }

}  // namespace

// ---- tile ------------------------------------------------------------------------------------

CheckoutActionTile::CheckoutActionTile(const QPixmap& icon, const QString& label, QWidget* parent)
    : QAbstractButton(parent), iconPixmap_(icon) {
    setText(label);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(44);
    // Ignored makes the layout disregard the label's width, so the four tiles, added with equal
    // stretch, share the row evenly. A long table number is shortened in paintEvent instead of
    // widening its tile.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // An empty action makes a tap do nothing; setScope relies on this to switch off the
        // Customer tile for online orders.
        if (action_) {
            const auto action = action_;  // the tile may be rebuilt by the call
            action();
        }
    });
}

void CheckoutActionTile::setLook(bool active, bool destructive) {
    active_ = active;
    destructive_ = destructive;
    update();
}

void CheckoutActionTile::setIconPixmap(const QPixmap& icon) {
    iconPixmap_ = icon;
    update();
}

void CheckoutActionTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The inset keeps the one-pixel outline, which is centred on the box edge, inside the widget
    // so that it is not clipped.
    const QRectF box = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
    QColor ink = theme::kInk;
    // Destructive is tested before active, so a tile given both looks is drawn as destructive.
    if (destructive_) {
        ink = theme::kFailure;
        p.setPen(QPen(theme::withOpacity(theme::kFailure, 0.5), 1));
        p.setBrush(theme::withOpacity(theme::kFailure, 0.08));
    } else if (active_) {
        ink = theme::kBrand;
        p.setPen(QPen(theme::withOpacity(theme::kBrand, 0.6), 1));
        p.setBrush(theme::withOpacity(theme::kBrand, 0.1));
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(kBeige);
    }
    p.drawRoundedRect(box, 10, 10);
    const QFont font = theme::appFont(12, QFont::Bold);
    const QFontMetrics fm(font);
    // 22 is the 16-pixel icon plus a gap of 6, and the other 16 is side padding. A tile 100 wide
    // has a box of 98.5, cut to 98, which leaves 60 for the label. The minimum of 10 below keeps
    // the elision width positive on very narrow tiles.
    const int room = int(box.width()) - 16 - 22;
    const QString label = fm.elidedText(text(), Qt::ElideRight, std::max(10, room));
    const qreal contentWidth = 16 + 6 + fm.horizontalAdvance(label);
    // Icon and label are centred as one group. With a label 40 wide the group is 62 wide, so in a
    // tile of 100 it starts at 50 - 31 = 19 and the text at 41.
    const qreal left = box.center().x() - contentWidth / 2;
    QPixmap icon = iconPixmap_;
    if (!icon.isNull()) {
        // The icon takes the look's colour.
        QPainter tint(&icon);
        // SourceIn keeps the icon's transparency and replaces its colour. The painter works on a
        // local copy, which detaches from iconPixmap_, and it must end with this block before the
        // copy is drawn.
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(icon.rect(), ink);
    }
    p.drawPixmap(QRectF(left, box.center().y() - 8, 16, 16), icon, icon.rect());
    p.setFont(font);
    p.setPen(ink);
    p.drawText(QRectF(left + 22, box.top(), box.width(), box.height()), Qt::AlignLeft | Qt::AlignVCenter, label);
}

// ---- totals ----------------------------------------------------------------------------------

CafeteriaTotals CafeteriaTotals::of(const QList<OrderItemModel>& items, double discount, bool inclusiveTax) {
    CafeteriaTotals t;
    const CheckoutSums sums = checkoutSums(items, inclusiveTax);
    t.subtotal = sums.subtotal;
    t.tax = sums.tax;
    // The net is taken from the same sums that fill the subtotal and tax, so the rows and the
    // final amount rest on one calculation.
    t.netPayable = sums.gross() - cappedDiscount(discount, sums.gross());
    for (const CheckoutTaxLine& row : checkoutTaxLines(items, inclusiveTax)) t.taxRows << std::pair{checkoutTaxLineLabel(row), row.amount};
    return t;
}

// ---- area ------------------------------------------------------------------------------------

CafeteriaCheckoutArea::CafeteriaCheckoutArea(const BillingLayoutEnvironment& env, QWidget* parent) : QWidget(parent), env_(env) {
    if (OrderSubmissionService* submission = env_.submission) {
        // The lambda holds the service pointer and not the panel, so the copy that processSave
        // takes can still be called after the panel is gone.
        shadowSync_ = [submission](std::optional<QString> person, OrderModel order, OrderType type,
                                   std::optional<POSCustomer> customer, double total, std::optional<QString> notes,
                                   std::optional<QString> localOrderId, std::optional<RestaurantTable> table) {
            return submission->syncActiveShadow(std::move(person), std::move(order), type, std::move(customer), total,
                                                std::move(notes), std::move(localOrderId), std::move(table));
        };
    }
    setObjectName(QStringLiteral("cafeteriaCheckoutArea"));
    // A plain QWidget subclass paints its style sheet background only with this attribute. The
    // object name in the selector keeps the border and background off the child widgets.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#cafeteriaCheckoutArea { background: white; border-top: 1px solid #E0E0E0; }"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 16);
    column->setSpacing(10);
    // The totals have their own layout, so rebuildTotals can empty it without disturbing the tiles
    // and buttons below.
    rows_ = new QVBoxLayout;
    rows_->setSpacing(6);
    column->addLayout(rows_);

    auto* tiles = new QHBoxLayout;
    tiles->setSpacing(8);
    // The black used for these icons never shows, since paintEvent recolours them to suit the
    // look.
    customer_ = new CheckoutActionTile(lineIconPixmap(LineIcon::PersonAdd, Qt::black, 16), QStringLiteral("Customer"), this);
    notes_ = new CheckoutActionTile(lineIconPixmap(LineIcon::EditNote, Qt::black, 16), QStringLiteral("Notes"), this);
    table_ = new CheckoutActionTile(lineIconPixmap(LineIcon::Table, Qt::black, 16), shopTableWord(env_.configs), this);
    clear_ = new CheckoutActionTile(lineIconPixmap(LineIcon::DeleteSweep, Qt::black, 16), QStringLiteral("Clear"), this);
    clear_->setLook(false, true);
    for (CheckoutActionTile* t : {customer_, notes_, table_, clear_}) tiles->addWidget(t, 1);
    column->addLayout(tiles);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    save_ = new GlossyButton(QStringLiteral("Save Order"), this);
    save_->setIcon(lineIcon(LineIcon::Save, Qt::white, 18));
    save_->setBackgroundColor(QColor(0x37, 0x47, 0x4F));
    checkout_ = new GlossyButton(QStringLiteral("Checkout"), this);
    checkout_->setIcon(lineIcon(LineIcon::ArrowForward, Qt::white, 18));
    checkout_->setBackgroundColor(theme::kBrand);
    for (GlossyButton* b : {save_, checkout_}) {
        b->setButtonHeight(50);
        b->setExpand(true);
        b->setFont(theme::appFont(16, QFont::Bold));
        buttons->addWidget(b, 1);
    }
    column->addLayout(buttons);
    // These two calls run on the initial scope, so the panel has its rows and button state before
    // the first setScope.
    rebuildTotals();
    refreshButtons();
}

void CafeteriaCheckoutArea::setScope(const BillingLayoutScope& scope) {
    // Must come first: rebuildTotals and refreshButtons read scope_, and the two references below
    // point into it.
    scope_ = scope;
    const BillingLayoutData& d = scope_.data;
    const BillingLayoutActions& a = scope_.actions;
    rebuildTotals();

    customer_->setLook(chosen(d.customer), false);
    customer_->setAction(d.isOnlineOrder ? std::function<void()>() : a.onSelectCustomer);
    notes_->setLook(!d.notes.trimmed().isEmpty(), false);
    notes_->setAction(a.onEditNotes);
    table_->setText(d.selectedTable ? d.selectedTable->tableNumber : shopTableWord(env_.configs));
    // The accessible name was set separately in the constructor and does not follow setText, so it
    // is updated with the table number.
    table_->setAccessibleName(table_->text());
    table_->setLook(d.selectedTable.has_value(), false);
    table_->setAction(a.onSelectTable);
    clear_->setAction(a.onClearOrder);
    refreshButtons();

    // A resumed held order takes back the order type it was held under (after this build).
    if (d.localOrderId != seenLocalOrderId_ || !shown_) {
        // This block runs once for each change of local order id. Without that check every later
        // scope would force the held type back: an order held as delivery and then switched to
        // takeaway would return to delivery at the next rebuild.
        shown_ = true;
        seenLocalOrderId_ = d.localOrderId;
        if (d.localOrderId) {
            if (const std::optional<TableOrder> held = env_.tableOrders.getOrder(*d.localOrderId)) {
                if (held->type != d.orderType && a.onOrderTypeChanged) {
                    // The callback and type are copied because another setScope may replace scope_
                    // before the timer fires. Passing this as the timer's context drops the call
                    // if the panel is destroyed first.
                    const auto change = a.onOrderTypeChanged;
                    const OrderType type = held->type;
                    QTimer::singleShot(0, this, [change, type] { change(type); });
                }
            }
        }
    }
}

void CafeteriaCheckoutArea::rebuildTotals() {
    while (QLayoutItem* item = rows_->takeAt(0)) {
        // takeAt gives up ownership of the layout item, and deleting the item does not delete its
        // widget, so both are deleted here.
        if (QWidget* w = item->widget()) delete w;
        delete item;
    }
    // The list holds raw pointers to Currency widgets that were just deleted with their rows, so
    // it must be emptied before anything reads it.
    rowAmounts_.clear();
    // Kept as a member because processSave passes these same totals to the shadow sync and the
    // receipt.
    totals_ = CafeteriaTotals::of(scope_.data.items, scope_.data.discount, env_.taxes.isInclusive());
    const auto addRow = [this](const QString& label, double amount, bool grey, bool large) {
        auto* row = new QWidget(this);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        const QColor ink = grey ? theme::kGrey700 : theme::kInk;
        line->addWidget(plain(label, large ? 17 : 14, large ? QFont::Bold : QFont::DemiBold, ink, row), 1);
        auto* value = new Currency(&env_.configs, row);
        value->setColor(large ? theme::kBrand : ink);
        value->setFontSize(large ? 22 : 14);
        value->setFontWeight(large ? QFont::ExtraBold : QFont::DemiBold);
        value->setAmount(amount);
        line->addWidget(value);
        rows_->addWidget(row);
        rowAmounts_ << std::pair{label, value};
    };
    addRow(QStringLiteral("Subtotal"), totals_.subtotal, false, false);
    // The discount is stored as a positive number and shown negated, 50 as -50. At zero there is
    // no row.
    if (scope_.data.discount > 0) addRow(QStringLiteral("Discount"), -scope_.data.discount, true, false);
    // One row per tax the lines bear, each with its own rate; one row of the branch's tax label
    // when the lines do not say which taxes they bear.
    if (totals_.taxRows.isEmpty()) addRow(env_.taxes.taxDisplayLabel(), totals_.tax, true, false);
    for (const auto& [label, amount] : totals_.taxRows) addRow(label, amount, true, false);
    auto* divider = new QFrame(this);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: #E0E0E0;"));
    rows_->addWidget(divider);
    addRow(QStringLiteral("Net Payable"), totals_.netPayable, false, true);
}

QStringList CafeteriaCheckoutArea::rowLabels() const {
    QStringList out;
    for (const auto& [label, _] : rowAmounts_) out << label;
    return out;
}

QString CafeteriaCheckoutArea::rowAmount(const QString& label) const {
    // The first match wins, so of two rows with the same label only the upper one can be read. An
    // unknown label gives an empty string.
    for (const auto& [l, value] : rowAmounts_) {
        if (l == label) return value->amountText();
    }
    return {};
}

void CafeteriaCheckoutArea::refreshButtons() {
    const bool hasLines = !scope_.data.items.isEmpty();
    // An API order id means the cart holds an order that was already submitted, so the button
    // speaks of an update.
    save_->setLabel(scope_.data.apiOrderId ? QStringLiteral("Update Order") : QStringLiteral("Save Order"));
    save_->setLoading(saving_);
    QPointer<CafeteriaCheckoutArea> self(this);
    // With an empty cart the button gets an empty action. The QPointer guards against a press
    // handled after the panel is gone.
    save_->setAction(hasLines ? std::function<void()>([self] {
        if (self) self->saveOrder();
    })
                              : std::function<void()>());
    const auto checkout = scope_.actions.onCheckout;
    checkout_->setAction(hasLines && checkout ? std::function<void()>([checkout] { checkout(); }) : std::function<void()>());
}

void CafeteriaCheckoutArea::saveOrder() {
    // One press, one order: a save that runs takes no further presses.
    if (saving_ || scope_.data.items.isEmpty()) return;
    if (scope_.data.orderType != OrderType::Delivery) {
        // Other order types need no person from the dialog; processSave then uses the delivery
        // person id already in the cart data, if there is one.
        processSave(std::nullopt);
        return;
    }
    if (!env_.staff) return;
    QPointer<CafeteriaCheckoutArea> self(this);
    // The dialog's two callbacks differ only in printing: the second passes true, so a receipt
    // follows the save. The panel may be gone by the time either is called.
    showDeliveryCheckoutDialog(
        this, *env_.staff,
        [self](AppUser person) {
            if (self) self->processSave(std::move(person));
        },
        [self](AppUser person) {
            if (self) self->processSave(std::move(person), true);
        });
}

QCoro::Task<void> CafeteriaCheckoutArea::processSave(std::optional<AppUser> person, bool print) {
    // The flag is checked again because the delivery dialog sits between the check in saveOrder
    // and this point, and another save may have started meanwhile.
    if (saving_ || !env_.submission) co_return;
    QPointer<CafeteriaCheckoutArea> self(this);
    // The window is tracked apart from the panel, so the outcome can still be reported when only
    // the panel has been destroyed.
    QPointer<QWidget> window = this->window();
    const auto tell = [window](const QString& text, const QColor& color, bool failure = false) {
        snack(text, color, failure ? std::optional<QIcon>(lineIcon(LineIcon::Close, Qt::white, 18)) : std::nullopt, window.data());
    };
    // Everything the save needs is taken now: the panel may be rebuilt while it runs.
    const BillingLayoutData data = scope_.data;
    const std::function<void()> clearOrder = scope_.actions.onClearOrder;
    const CafeteriaTotals totals = totals_;
    OrderSubmissionService& submission = *env_.submission;
    const OwnerAlive service = submission.alive();  // gone with the sale context, at sign-out
    const ShadowSync shadowSync = shadowSync_;
    // Stays empty when there are no checkout services. The order is still saved then, and a
    // requested print ends in a warning.
    std::optional<SavedOrderReceiptServices> receiptServices;
    if (env_.checkout) {
        const CheckoutServices& c = *env_.checkout;
        receiptServices.emplace(SavedOrderReceiptServices{c.receipts, c.printers, c.staff, c.main});
    }

    // Set before the first co_await, with no suspension since the check above, so two runs cannot
    // both get past it.
    saving_ = true;
    refreshButtons();
    // The person picked in the dialog takes precedence over the one already in the cart data.
    const std::optional<QString> deliveryPersonId = person ? std::optional<QString>(person->id) : data.deliveryPersonId;
    SubmitOrderRequest request;
    request.deliveryPersonId = deliveryPersonId;
    request.lines = data.items;
    request.orderType = data.orderType;
    request.customer = data.customer;
    request.discount = data.discount;
    request.apiOrderId = data.apiOrderId;
    if (!data.notes.isEmpty()) request.notes = data.notes;
    request.selectedTable = data.selectedTable;

    std::optional<OrderModel> saved;
    try {
        // The request lives in the coroutine frame, so it outlasts the awaited submission.
        auto submit = submission.submitOrder(request);
        saved = co_await std::move(submit);
    } catch (const std::exception& e) {
        tell(QStringLiteral("Failed to save order: ") + failureText(e), theme::kFailure);
    }
    // A coroutine cannot await inside a catch block, so failure is carried out as an empty result.
    // The cart is left uncleared, which lets the user try again, and saveFinished is emitted here
    // too.
    if (!saved) {
        if (self) {
            saving_ = false;
            refreshButtons();
            emit saveFinished();
        }
        co_return;
    }

    // From here on the order is saved: what follows only warns, and the cart is cleared.
    std::optional<QString> tableFailure;
    // Only a first submission syncs the shadow, not an update. The service is checked again
    // because it may have gone during the wait for the submission.
    if (!data.apiOrderId && service && shadowSync) {
        try {
            auto shadow = shadowSync(deliveryPersonId, *saved, data.orderType, data.customer, totals.netPayable, request.notes,
                                     data.localOrderId, data.selectedTable);
            co_await std::move(shadow);
        } catch (const std::exception& e) {
            // Kept for the closing message instead of ending the run, since printing and clearing
            // must still happen for an order that is already saved.
            tableFailure = failureText(e);
        }
    }
    std::optional<QString> printFailure;
    if (print) {
        if (!receiptServices) {
            printFailure = QStringLiteral("No printer configured. Select a printer in Print Settings.");
        } else {
            SavedOrderReceipt receipt;
            receipt.order = *saved;
            receipt.cashierId = saved->cashierId;
            if (data.customer) receipt.customerName = data.customer->fullName;
            if (person) receipt.deliveryPersonName = person->name;
            // Lines and totals come from the copies taken before submitting, so the receipt
            // matches the cart as it was when the save began.
            receipt.lines = data.items;
            receipt.subtotal = totals.subtotal;
            receipt.netPayable = totals.netPayable;
            receipt.tax = totals.tax;
            receipt.orderType = data.orderType;
            receipt.discount = data.discount;
            auto printing = printSavedOrderReceipt(*receiptServices, receipt);
            // The awaited result is the failure text; an empty optional means that no failure was
            // reported.
            printFailure = co_await std::move(printing);
        }
    }
    // Clearing may change the panel's scope, but the messages below read the copied data and so
    // still describe the saved order.
    if (clearOrder) clearOrder();
    // One message is shown, the first that applies: print failure, then table failure, then
    // success worded for an update, a table or a plain save.
    if (printFailure) {
        tell(QStringLiteral("Order saved. Receipt printing failed: ") + *printFailure, theme::kFailure, true);
    } else if (tableFailure) {
        tell(QStringLiteral("Order saved. Table update failed: ") + *tableFailure, theme::kWarning);
    } else if (data.apiOrderId) {
        tell(QStringLiteral("Order updated successfully"), theme::kSuccess);
    } else if (data.selectedTable) {
        tell(QStringLiteral("Order saved to ") + data.selectedTable->tableNumber, theme::kSuccess);
    } else {
        tell(QStringLiteral("Order saved successfully"), theme::kSuccess);
    }
    if (self) {
        saving_ = false;
        refreshButtons();
        // Emitted after the flag is reset, so a connected slot can start another save.
        emit saveFinished();
    }
}

}  // namespace kelvora::app
