/*
 * Keeps the current order in member fields and shows it through layout widgets that get a fresh
 * scope from redraw(). User input returns through the callbacks of actions(), and barcodes through
 * handleScannedCode(); both end in methods that change the fields and redraw. The first showing or
 * a later hand-over runs load(), whose coroutines may finish in any order. After a wait they check
 * that the screen still exists, and those tied to one load also compare its generation number.
 * checkoutAction() copies the fields into a request, and clearOrder() empties them once the
 * checkout reports completion.
 */
#include "screens/billing/billing.h"

#include <QDebug>
#include <QGridLayout>
#include <QTimer>
#include <algorithm>

#include "components/common/modal_sheet.h"
#include "components/common/toast.h"
#include "core/async/background_release.h"
#include "core/storage/box.h"
#include "core/formats/exact_decimal.h"
#include "core/formats/json_reader.h"
#include "core/records/online_order_checkout_details.h"
#include "core/records/order_calculation.h"
#include "core/async/task_scope.h"
#include "screens/billing/barcode_scanner.h"
#include "screens/billing/pickers/select_customer.h"
#include "screens/billing/product_lookup.h"
#include "screens/billing/pickers/table_select.h"
#include "screens/billing/sale_dialogs.h"
#include "services/pos_customers.h"
#include "services/pos_tables.h"
#include "services/pos_taxes.h"
#include "services/pricing_rules.h"
#include "services/sale_messages.h"
#include "services/table_db.h"
#include "services/tax_configs.h"
#include "theme/theme.h"

namespace kelvora::app {

namespace {

QCoro::Task<void> twoSeconds() { return pauseFor(std::chrono::seconds(2)); }

// Text made only of spaces counts as missing, so an id of two spaces starts no table or customer
// lookup.
bool nonEmpty(const std::optional<QString>& s) { return s && !s->trimmed().isEmpty(); }

OrderType orderTypeOf(DeliveryType type) {
    switch (type) {
        case DeliveryType::Delivery: return OrderType::Delivery;
        case DeliveryType::Pickup: return OrderType::Takeaway;
        case DeliveryType::InShop: return OrderType::DineIn;
    }
    // Reached only by a value outside the three named cases; such an order is treated as dine-in.
    return OrderType::DineIn;
}

// The stand-in for a table the server no longer has: numbered with the old table id.
RestaurantTable placeholderTable(const QString& id) {
    RestaurantTable t;
    t.id = id;
    t.tableNumber = id;
    t.sectionId = QString();
    t.capacity = 0;
    t.x = 0;
    t.y = 0;
    t.shape = QStringLiteral("rect");
    t.status = TableStatus::Available;
    t.isActive = true;
    return t;
}

// Builds a customer from what an order itself carries. Without an id the customer is known by name
// and phone only, and the customer picker is later opened with no current id.
POSCustomer namedCustomer(const QString& name, const std::optional<QString>& id = std::nullopt, const QString& phone = {}) {
    POSCustomer c;
    c.id = id;
    c.fullName = name;
    c.phone = phone;
    return c;
}

}  // namespace

// env_ is built from the member deps_, not from the parameter, which has been moved from by then.
// Members are initialised in the order of their declaration, so deps_ must stay declared before
// env_.
Billing::Billing(BillingDependencies deps, BillingInputs inputs, QWidget* parent)
    : QWidget(parent),
      deps_(std::move(deps)),
      inputs_(std::move(inputs)),
      env_{deps_.printers, deps_.main, deps_.configs, deps_.tableOrders, deps_.taxes, &deps_.cache,
           &deps_.checkout.staff, &deps_.checkout.submission} {
    setObjectName(QStringLiteral("billingScreen"));
    // The default is filled in before the copy to env_, so loadProducts() and the layouts share
    // one wait and neither has to test for an empty function.
    if (!deps_.productRetryWait) deps_.productRetryWait = twoSeconds;
    env_.productRetryWait = deps_.productRetryWait;
    // Points into this screen's own deps_ member, so the pointer is good only as long as the
    // screen's members are.
    env_.checkout = &deps_.checkout;
    env_.images = deps_.images;
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    QPointer<Billing> self(this);
    scanner_ = new BarcodeScanner(this, [self](const QString& code) {
        if (self) self->handleScannedCode(code);
    });
    // Builds the first layout with an empty cart; loading waits for showEvent(). The grid must
    // already be installed, because redraw() fetches it through layout().
    redraw();
}

// A store's catalogue is let go on a worker when the tab is left.
Billing::~Billing() { releaseInBackground(std::move(products_)); }

void Billing::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Qt sends a show event each time the screen reappears. Without this test, coming back to the
    // screen would start another load and reset parts of an order in progress.
    if (shownOnce_) return;
    shownOnce_ = true;
    load();
}

void Billing::setInputs(BillingInputs inputs) {
    inputs_ = std::move(inputs);
    // Before the first showing the inputs are only stored, and showEvent() loads them later.
    if (shownOnce_) load();
}

bool Billing::isOnlineOrder() const {
    // Either sign is enough: notes that parse as online checkout details mark the order as online
    // even when the channel says "pos". selectCustomerAction() relies on this to keep the customer
    // of such an order fixed.
    return orderChannel_ == QLatin1String("online") || OnlineOrderCheckoutDetails::parse(notes_).has_value();
}

// ---- loading ---------------------------------------------------------------------------------

void Billing::load() {
    // Each load takes the next number and hands it to the work it starts. If load 1 is still
    // waiting when load 2 begins, generation_ is 2 and the late reply carrying 1 no longer
    // matches.
    const int generation = ++generation_;
    scope_.start([this, generation] { return loadProducts(generation); });
    scope_.start([this] { return loadTaxCatalogue(); });
    // A server order wins over a held one if both are set. With neither, the order details return
    // to their defaults only when no resumed order is open, which either order id shows.
    if (inputs_.order) {
        startFrom(*inputs_.order, generation);
    } else if (inputs_.tableOrder) {
        startFrom(*inputs_.tableOrder, generation);
    } else if (!localOrderId_ && !apiOrderId_) {
        customer_.reset();
        notes_.clear();
        deliveryPersonId_.reset();
        discount_ = 0;
        orderType_ = OrderType::DineIn;
        selectedTable_.reset();
        redraw();
    }
}

// Tries up to kProductAttempts times, treating an exception and an empty list alike as a failed
// attempt. With three attempts there are two waits, so the default pause adds 4 seconds before it
// gives up.
QCoro::Task<void> Billing::loadProducts(int generation) {
    QPointer<Billing> self(this);
    productAttempts_ = 0;
    loadingProducts_ = true;
    for (int attempt = 1; attempt <= kProductAttempts; ++attempt) {
        productAttempts_ = attempt;
        try {
            // A list that came back empty is in the cache for its whole time; later attempts ask
            // the server again instead of reading that empty list back.
            auto task = deps_.cache.getProducts(std::nullopt, attempt > 1);
            QList<POSProduct> list = co_await std::move(task);
            // Both tests are needed after the wait: the screen may be gone, or a newer load may
            // own the fields. self is tested first, because generation_ is itself a member of the
            // screen. A superseded load leaves loadingProducts_ alone, since the flag then belongs
            // to the newer one.
            if (!self || generation != generation_) {
                releaseInBackground(std::move(list));  // perhaps the last hold on a store's catalogue
                co_return;
            }
            if (!list.isEmpty()) {
                releaseInBackground(std::exchange(products_, std::move(list)));  // perhaps an older catalogue's last hold
                loadingProducts_ = false;
                // Called here and in loadTaxCatalogue(), since either may finish last. The earlier
                // call finds its counterpart not ready and changes nothing.
                splitStoredTaxes();
                redraw();
                co_return;
            }
        } catch (const std::exception& e) {
            if (!self || generation != generation_) co_return;
            qDebug().noquote() << QStringLiteral("Failed to load products (attempt %1): ").arg(attempt) + QString::fromUtf8(e.what());
        }
        // The pause stands outside the handler because C++ forbids co_await inside a catch block,
        // and because an empty list has to wait as well. After the last attempt there is nothing
        // to wait for.
        if (attempt < kProductAttempts) {
            auto wait = deps_.productRetryWait();
            co_await std::move(wait);
            if (!self || generation != generation_) co_return;
        }
    }
    // Reached when no attempt brought a product. products_ keeps what it held before, so a failed
    // reload does not empty a catalogue that was already loaded.
    loadingProducts_ = false;
}

// Takes no generation, because the lists it asks for are not stored in the order: they refresh the
// catalogue that deps_.taxes reads, which is as useful to a newer load as to this one.
QCoro::Task<void> Billing::loadTaxCatalogue() {
    PosTaxes& client = deps_.taxCatalogue;  // outlives the screen, not the sign-out
    QPointer<Billing> self(this);
    try {
        auto taxes = client.listTaxes();
        co_await std::move(taxes);
        if (!self) co_return;
        auto groups = client.listTaxGroups();
        co_await std::move(groups);
    } catch (const std::exception& e) {
        qDebug().noquote() << QStringLiteral("Failed to load tax catalog: ") + QString::fromUtf8(e.what());
    }
    if (!self) co_return;
    // Set after a failure too, so that resumed lines are still split with whatever tax rules
    // deps_.taxes holds at that point.
    taxCatalogueRead_ = true;
    if (splitStoredTaxes()) redraw();
}

bool Billing::splitStoredTaxes() {
    if (!taxCatalogueRead_ || products_.isEmpty()) return false;
    const PricingRules rules = pricingRulesOf(deps_.taxes);
    bool changed = false;
    for (OrderItemModel& line : items_) {
        // Lines that already have a split, or carry no tax to split, are passed over. This makes
        // repeated calls harmless: a line filled by the first call is skipped by the second.
        if (!line.taxLines.isEmpty() || !(line.unitTax > 0)) continue;
        const auto product = std::find_if(products_.cbegin(), products_.cend(),
                                          [&line](const POSProduct& p) { return p.id == line.productId; });
        // A line whose product is not in the loaded catalogue keeps its unit tax without a split,
        // as its tax group cannot be looked up.
        if (product == products_.cend()) continue;
        line.taxLines = storedLineTaxLines(line, *product, rules);
        changed = changed || !line.taxLines.isEmpty();
    }
    return changed;
}

void Billing::startFrom(const OrderModel& order, int generation) {
    items_ = order.items;
    // Setting one id and clearing the other keeps a resumed order either a server order or a held
    // one. Checkout receives both fields, so a leftover id would tie the sale to the previous
    // order.
    apiOrderId_ = order.id;
    localOrderId_.reset();
    notes_ = order.notes;
    orderChannel_ = order.orderChannel;
    deliveryPersonId_ = order.deliveryPersonId;
    discount_ = order.discountAmount;
    orderType_ = orderTypeOf(order.deliveryType);
    selectedTable_.reset();
    customer_.reset();
    // Shows the cart at once, without table and customer, which each arrive with a redraw of their
    // own after their server calls.
    redraw();
    if (nonEmpty(order.tableId)) scope_.start([this, &order, generation] { return fillOrderTable(*order.tableId, generation); });
    scope_.start([this, &order, generation] { return fillOrderCustomer(order, generation); });
    QPointer<Billing> self(this);
    // Deferred to the event loop because order refers into inputs_. A callback that answered by
    // calling setInputs() right here would replace that object while this method is still using
    // it.
    QTimer::singleShot(0, this, [self] {
        if (self && self->inputs_.onOrderConsumed) self->inputs_.onOrderConsumed();
    });
}

QCoro::Task<void> Billing::fillOrderTable(QString tableId, int generation) {
    QPointer<Billing> self(this);
    PosTables& client = deps_.tablesClient;
    std::optional<RestaurantTable> table;
    try {
        auto task = client.getTable(tableId);
        table = co_await std::move(task);
    } catch (const std::exception& e) {
        qDebug().noquote() << "Table" << tableId << "could not be read:" << e.what();
    }
    if (!self || generation != generation_) co_return;
    // A failed read and a table that was not found end the same way: the placeholder keeps the
    // table id with the order, so checkout still receives it.
    selectedTable_ = table ? *table : placeholderTable(tableId);
    redraw();
}

// Picks the customer from the best source available: the server record by id, then the name on the
// order, then the name in the online checkout details. The order is taken by value because the
// coroutine reads it again after a wait, when the caller's object may have changed.
QCoro::Task<void> Billing::fillOrderCustomer(OrderModel order, int generation) {
    QPointer<Billing> self(this);
    const QString name = order.customerName.value_or(QString());
    std::optional<POSCustomer> found;
    if (nonEmpty(order.customerId)) {
        PosCustomers& client = deps_.customers;
        try {
            auto task = client.getCustomer(*order.customerId);
            found = co_await std::move(task);
        } catch (const std::exception& e) {
            qDebug().noquote() << "Customer" << *order.customerId << "could not be read:" << e.what();
        }
        if (!self || generation != generation_) co_return;
        // The id is kept with the bare name, so an order whose customer could not be read still
        // refers to that customer at checkout.
        if (!found && !name.isEmpty()) found = namedCustomer(name, order.customerId);
    } else if (!name.isEmpty()) {
        found = namedCustomer(name);
    } else if (const auto online = OnlineOrderCheckoutDetails::parse(order.notes); online && !online->customerName.isEmpty()) {
        found = namedCustomer(online->customerName);
    }
    if (!self || generation != generation_) co_return;
    // Assigned even when nothing was found, which leaves the order without a customer.
    customer_ = found;
    redraw();
}

void Billing::startFrom(const TableOrder& order, int generation) {
    items_ = order.items;
    localOrderId_ = order.id;
    apiOrderId_.reset();
    notes_ = order.notes;
    deliveryPersonId_ = order.deliveryPersonId;
    discount_ = order.discount;
    orderType_ = order.type;
    const QString name = order.customerName.value_or(QString());
    const QString phone = order.customerPhone.value_or(QString());
    if (!name.isEmpty() || !phone.isEmpty()) {
        // The customer is rebuilt from name and phone alone, so it has no id. Either of the two is
        // enough: a phone without a name still gives a customer.
        customer_ = namedCustomer(name, std::nullopt, phone);
    } else {
        customer_.reset();
    }
    QPointer<Billing> self(this);
    if (nonEmpty(order.tableId)) {
        const QString tableId = *order.tableId;
        QTimer::singleShot(0, this, [self, tableId, generation] {
            // The generation is compared because another hand-over may have come in before the
            // event loop ran this, and its table must not be overwritten by the older one.
            if (!self || generation != self->generation_) return;
            // A table the floor no longer knows leaves the table shown as it is.
            if (const auto table = self->deps_.tables.getTable(tableId)) {
                self->selectedTable_ = *table;
                self->redraw();
            }
        });
    } else {
        selectedTable_.reset();
    }
    redraw();
    QTimer::singleShot(0, this, [self] {
        if (self && self->inputs_.onTableOrderConsumed) self->inputs_.onTableOrderConsumed();
    });
}

// ---- the layout ------------------------------------------------------------------------------

BillingLayoutScope Billing::scope() const {
    BillingLayoutScope s;
    BillingLayoutData& d = s.data;
    d.items = QList<OrderItemModel>(items_.cbegin(), items_.cend());  // a list of its own, never shared
    d.products = products_;
    d.selectedTable = selectedTable_;
    d.customer = customer_;
    d.isOnlineOrder = isOnlineOrder();
    d.notes = notes_;
    d.orderType = orderType_;
    d.localOrderId = localOrderId_;
    d.apiOrderId = apiOrderId_;
    d.deliveryPersonId = deliveryPersonId_;
    d.discount = discount_;
    // scope() is const, but the callbacks it hands out change the screen when they are called
    // later, so they have to be bound to a non-const object. Building them changes nothing.
    s.actions = const_cast<Billing*>(this)->actions();
    return s;
}

BillingLayoutActions Billing::actions() {
    QPointer<Billing> self(this);
    // Wraps a member function so that the call does nothing once the screen is destroyed. Layout
    // widgets can therefore hold these callbacks without tracking the screen's lifetime.
    const auto guard = [self](auto f) {
        return [self, f](auto&&... args) {
            if (self) (self.data()->*f)(std::forward<decltype(args)>(args)...);
        };
    };
    BillingLayoutActions a;
    a.onAddProduct = guard(&Billing::addProduct);
    a.onUpdateQuantity = guard(&Billing::updateQuantity);
    a.onUpdatePrice = guard(&Billing::updatePrice);
    a.onReplaceItem = guard(&Billing::replaceItem);
    a.onAddItem = guard(&Billing::addItem);
    a.onRemoveItem = guard(&Billing::removeItem);
    a.onClearOrder = guard(&Billing::clearOrder);
    a.onSelectCustomer = guard(&Billing::selectCustomerAction);
    a.onEditNotes = guard(&Billing::editNotes);
    a.onSelectTable = guard(&Billing::selectTableAction);
    a.onOrderTypeChanged = guard(&Billing::changeOrderType);
    a.onCheckout = guard(&Billing::checkoutAction);
    return a;
}

void Billing::redraw() {
    const BillingLayoutDefinition definition = BillingLayoutResolver::resolve(deps_.configs);
    layoutId_ = definition.id;
    const BillingLayoutScope s = scope();
    // builtId_ starts empty, so the first call always builds. Later calls keep the widgets and
    // only pass the new scope, unless the settings now choose another layout; then both widgets
    // are deleted and built anew.
    if (builtId_ != definition.id) {
        delete overlay_;
        overlay_ = nullptr;
        delete body_;
        body_ = nullptr;
        auto* grid = static_cast<QGridLayout*>(layout());
        body_ = definition.buildBody(s, env_, this);
        grid->addWidget(body_, 0, 0);
        if (definition.hasOverlay && definition.buildOverlay) {
            overlay_ = definition.buildOverlay(s, env_, this);
            // Shares cell 0,0 with the body, so the two lie on top of each other and raise() puts
            // the overlay in front.
            grid->addWidget(overlay_, 0, 0);
            overlay_->raise();
        }
        builtId_ = definition.id;
    } else {
        body_->setScope(s);
        if (overlay_) overlay_->setScope(s);
    }
    emit changed();
}

// ---- the actions -----------------------------------------------------------------------------

void Billing::addProduct(const POSProduct& product) {
    // With no variant or just one there is nothing to choose, so the product goes straight into
    // the cart. From two on, the variant dialog decides, and closing it without a choice adds
    // nothing.
    if (product.productVariants.size() <= 1) {
        addWithVariant(product, product.productVariants.isEmpty() ? std::nullopt
                                                                  : std::optional(product.productVariants.first()));
        return;
    }
    QPointer<Billing> self(this);
    // The product is captured by value: the answer comes through a callback, and a reload may have
    // replaced products_ by then.
    chooseVariant(this, product, deps_.configs, [self, product](std::optional<POSProductVariant> variant) {
        if (self && variant) self->addWithVariant(product, variant);
    });
}

double Billing::quantityInCart(const QString& productId, const std::optional<QString>& variantId,
                               const QString& exceptLineId) const {
    double total = 0;
    for (const OrderItemModel& line : items_) {
        // One product variant can stand on several lines, and stock has to cover them together.
        // With lines of 2 and 3 the total is 5; leaving out the line of 3 gives 2.
        if (line.id != exceptLineId && line.productId == productId && line.variantId == variantId) total += line.quantity;
    }
    return total;
}

bool Billing::refusedForStock(const POSProduct& product, const std::optional<POSProductVariant>& variant,
                              double quantity) {
    const auto refusal = cartStockRefusal(product, variant, quantity, deps_.configs);
    if (refusal) snack(*refusal, theme::kFailure, std::nullopt, this);
    return refusal.has_value();
}

void Billing::addWithVariant(const POSProduct& product, const std::optional<POSProductVariant>& variant) {
    const std::optional<QString> variantId = variant ? variant->id : std::nullopt;
    // Asks for the quantity the cart would hold afterwards: with 4 already there, the check is
    // made for 5. It must come before calculateOrder(), so that a refused product leaves the cart
    // untouched.
    if (refusedForStock(product, variant, quantityInCart(product.id.value_or(QString()), variantId) + 1)) return;
    items_ = calculateOrder(items_, product, variant, pricingRulesOf(deps_.taxes));
    redraw();
}

void Billing::updateQuantity(const QString& lineId, double quantity) {
    for (const OrderItemModel& line : std::as_const(items_)) {
        // Only an increase is checked against stock, so a line can always be lowered, even when
        // the stock has since dropped below it. A quantity that is not a number fails the
        // comparison as well and is dropped further down.
        if (line.id != lineId || !(quantity > line.quantity)) continue;
        // More of a product than its stock holds is refused here, before payment.
        for (const POSProduct& p : std::as_const(products_)) {
            if (p.id != line.productId) continue;
            std::optional<POSProductVariant> variant;
            for (const POSProductVariant& v : p.productVariants) {
                if (line.variantId && v.id == line.variantId) variant = v;
            }
            // The line's old quantity is left out and the new one added. With lines of 2 and 3 of
            // the same variant, raising the first to 4 asks for 3 + 4 = 7, not 9.
            if (refusedForStock(p, variant, quantityInCart(line.productId, line.variantId, lineId) + quantity)) {
                redraw();  // the layout shows the quantity the line kept
                return;
            }
            break;
        }
    }
    QList<OrderItemModel> next;
    for (OrderItemModel line : std::as_const(items_)) {
        if (line.id == lineId) line.quantity = quantity;
        // Setting a quantity of zero or less is thus the same as removing the line.
        if (line.quantity > 0) next << line;  // also drops a quantity that is not a number
    }
    items_ = std::move(next);
    redraw();
}

void Billing::updatePrice(const QString& lineId, double unitPrice) {
    // Stays empty when the line's product has no tax group or is not in the catalogue; the price
    // change still goes through with the tax computed for no group.
    std::optional<QString> group;
    bool known = false;
    for (const OrderItemModel& line : std::as_const(items_)) {
        if (line.id != lineId) continue;
        for (const POSProduct& p : std::as_const(products_)) {
            if (p.id && *p.id == line.productId) {
                group = p.taxGroupId;
                break;
            }
        }
        known = true;
        break;
    }
    if (!known) return;
    const PricingRules rules = pricingRulesOf(deps_.taxes);
    const double tax = deps_.taxes.calculateTaxForProduct(group, unitPrice);
    // The entered price includes the tax when taxes are inclusive, while the line stores the net
    // price. If 110 is entered and its tax is 10, the line gets price 100 and unitTax 10; with
    // exclusive taxes the price stays 110 and the tax comes on top.
    const double net = deps_.taxes.isInclusive() ? unitPrice - tax : unitPrice;
    const QList<OrderItemTaxLine> taxLines = buildOrderItemTaxLines(rules, group, unitPrice);
    QList<OrderItemModel> next;
    for (OrderItemModel line : std::as_const(items_)) {
        if (line.id == lineId) {
            line.price = round2(net);
            line.unitTax = round2(tax);
            line.taxLines = taxLines;
            // Keeps the amount as it was entered, before the tax was taken out and before
            // rounding.
            line.manualPriceOverride = unitPrice;
        }
        next << line;
    }
    items_ = std::move(next);
    redraw();
}

void Billing::replaceItem(const QString& lineId, const OrderItemModel& replacement) {
    QList<OrderItemModel> next;
    // The replacement takes the old line's place, so the order of the cart does not change. An id
    // that matches no line leaves the cart as it was.
    for (const OrderItemModel& line : std::as_const(items_)) next << (line.id == lineId ? replacement : line);
    items_ = std::move(next);
    redraw();
}

void Billing::addItem(const OrderItemModel& line) {
    QList<OrderItemModel> next(items_.cbegin(), items_.cend());
    next << line;
    items_ = std::move(next);
    redraw();
}

void Billing::removeItem(const QString& lineId) {
    QList<OrderItemModel> next;
    for (const OrderItemModel& line : std::as_const(items_)) {
        if (line.id != lineId) next << line;
    }
    items_ = std::move(next);
    redraw();
}

void Billing::clearOrder() {
    items_ = {};
    localOrderId_.reset();
    apiOrderId_.reset();
    // The channel and the notes are both reset because isOnlineOrder() looks at both. Whatever was
    // left from an online order could keep the customer locked for the next sale.
    orderChannel_ = QStringLiteral("pos");
    selectedTable_.reset();
    customer_.reset();
    notes_.clear();
    deliveryPersonId_.reset();
    discount_ = 0;
    orderType_ = OrderType::DineIn;
    redraw();
}

void Billing::selectCustomerAction() {
    if (isOnlineOrder()) return;
    QPointer<Billing> self(this);
    selectCustomer(
        this, deps_.cache, &deps_.customers,
        [self](POSCustomer picked, ModalSheet* picker) {
            if (self) {
                self->customer_ = std::move(picked);
                self->redraw();
            }
            // Outside the test for the screen, so the picker closes even if the screen is gone.
            if (picker) picker->close();
        },
        customer_ ? customer_->id : std::nullopt);
}

void Billing::editNotes() {
    QPointer<Billing> self(this);
    editOrderNotes(this, notes_, [self](std::optional<QString> text) {
        // No value means the edit gave no result and the notes stay; an empty text is a value and
        // replaces them.
        if (!self || !text) return;
        self->notes_ = *text;
        self->redraw();
    });
}

void Billing::selectTableAction() {
    QPointer<Billing> self(this);
    selectTable(this, deps_.tables, deps_.tableOrders, [self](std::optional<RestaurantTable> table) {
        if (!self) return;
        // Unlike in editNotes(), no value is a result here: it takes the table off the order.
        self->selectedTable_ = std::move(table);
        self->redraw();
    });
}

void Billing::changeOrderType(OrderType type) {
    orderType_ = type;
    redraw();
}

void Billing::checkoutAction() {
    if (items_.isEmpty()) {
        snack(QStringLiteral("No items in order"), theme::kWarning, std::nullopt, this);
        return;
    }
    QPointer<Billing> self(this);
    CheckoutRequest request;
    // Guarded because the checkout may finish after the screen has been destroyed.
    request.onComplete = [self] {
        if (self) self->clearOrder();
    };
    // The request gets its own copy of the cart and order details, so later changes on the screen
    // do not reach a checkout that is already open.
    request.items = items_;
    request.customer = customer_;
    request.orderType = orderType_;
    request.discount = discount_;
    request.selectedTable = selectedTable_;
    request.orderId = localOrderId_;
    request.apiOrderId = apiOrderId_;
    request.deliveryPersonId = deliveryPersonId_;
    request.notes = notes_;
    request.orderChannel = orderChannel_;
    checkout_ = checkout(this, deps_.checkout, std::move(request));
}

void Billing::handleScannedCode(const QString& code) {
    qDebug().noquote() << QStringLiteral("Scanned: ") + code;
    // The code is looked up in the products already loaded, so a product missing from products_ is
    // reported as not found.
    const std::optional<CodeMatch> match = findProductByCode(products_, code);
    if (!match) {
        snack(QStringLiteral("Product not found"), theme::kFailure, std::nullopt, this);
        return;
    }
    // A variant's own barcode or SKU names the variant: nothing is left to choose.
    if (match->variant)
        addWithVariant(match->product, match->variant);
    else
        addProduct(match->product);
}

}  // namespace kelvora::app
