/*
 * Turns a cart into a server order: checks the request, builds its JSON body, sends it as an edit
 * or a create, and afterwards refreshes the shift. Other entry points book a later payment,
 * reprice lines from current products, and keep the local copy of an order in step with its table.
 * pendingCreate_ and pendingEdit_ outlive a call, because a send that got no reply must be
 * recognised when it is tried again. Coroutines that use members after an await check a
 * scope_.watch() flag first, since the service may be gone by then.
 */
#include "services/order_submission_service.h"

#include <QSet>
#include <QUuid>
#include <QtDebug>
#include <cmath>
#include <vector>

#include "core/storage/app_cache_service.h"
#include "core/storage/box.h"
#include "core/formats/json_reader.h"
#include "core/records/order_calculation.h"
#include "services/pos_orders.h"
#include "services/pos_products.h"
#include "services/pricing_rules.h"
#include "services/sale_messages.h"
#include "services/table_db.h"
#include "services/table_order_db.h"
#include "services/tax_configs.h"

namespace kelvora::app {
namespace {

const QString kSplitInvalid = QStringLiteral("Enter a valid split payment.");
const QString kWalletNeedsCustomer = QStringLiteral("Select a customer to use their wallet.");
const QString kNoUser = QStringLiteral("Current user not found");
const QString kNoShift = QStringLiteral("No active shift found");
const QString kUpdateFailed = QStringLiteral("Order update failed");

// An absent value and one made of blanks come out the same, so callers need a single isEmpty()
// test for "not given".
QString trimmedOrEmpty(const std::optional<QString>& v) { return v ? v->trimmed() : QString(); }

// True also means that c->id holds a value; buildOrderBody() relies on that when it dereferences
// the id.
bool hasChosenCustomer(const std::optional<POSCustomer>& c) { return c && !trimmedOrEmpty(c->id).isEmpty(); }

// Covers the wallet as the only method and as the second part of a split. Both need a customer,
// and both leave the cached customers out of date after the save.
bool usesWallet(const SubmitOrderRequest& r) {
    return r.paymentMethod == PaymentMethod::Credit || r.creditAmount > 0;
}

// The names sent differ from the enum's: Online goes out as "bank" and Other as "third_party".
// Order payments and payBalance() share this mapping.
QString paymentWireName(PaymentMethod m) {
    switch (m) {
        case PaymentMethod::Cash: return QStringLiteral("cash");
        case PaymentMethod::Card: return QStringLiteral("card");
        case PaymentMethod::Online: return QStringLiteral("bank");
        case PaymentMethod::Other: return QStringLiteral("third_party");
        case PaymentMethod::Credit: return QStringLiteral("credit");
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // that warns about unhandled enumerators can point out a newly added one.
    return QStringLiteral("cash");
}

// An unset value is sent as an explicit null, so the key stays in the object; a set but empty
// string stays an empty string.
OrderedJson textOrNull(const std::optional<QString>& v) {
    return v ? OrderedJson(QJsonValue(*v)) : OrderedJson(QJsonValue(QJsonValue::Null));
}

}  // namespace

OrderSubmissionService::OrderSubmissionService(Dependencies deps) : deps_(std::move(deps)) {
    // A key source given by the caller is kept. create() calls it without a check, so it must be
    // set from here on.
    if (!deps_.newIdempotencyKey) {
        deps_.newIdempotencyKey = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces); };
    }
}

// An empty result stands for "no user", whether the stored value is missing, null or blank;
// buildOrderBody() and payBalance() both refuse to go on with it.
QString OrderSubmissionService::currentUserId() const {
    const QJsonValue v = deps_.mainBox.value(QStringLiteral("currentUserId"));
    if (v.isUndefined() || v.isNull()) return {};
    return json::textOf(v).trimmed();
}

// Forgives only the small error that double arithmetic leaves: 1249.99995 is 0.00005 away from
// 1250 and passes as 1250, while 12.5 is 0.5 away from 13 and throws. The range test has to come
// before the cast, because converting a double that does not fit into qint64 is undefined.
// Negative amounts keep their sign.
qint64 OrderSubmissionService::normalizeAmount(double amount, const QString& label) {
    const QString message = label + QStringLiteral(" must be a whole-number minor unit before submitting the order.");
    // Beyond ±2^63 no whole minor unit exists; NaN and infinities are no amounts at all.
    if (!std::isfinite(amount) || std::fabs(amount) >= 9.2e18) throw PosApiException(message);
    const double r = std::round(amount);  // ties away from zero
    if (std::fabs(amount - r) > 0.0001) throw PosApiException(message);
    return static_cast<qint64>(r);
}

// The order type is ignored; only a table with an id counts. A delivery order with table "T4"
// gives "table", and one with no table or an empty table id gives "counter".
QString OrderSubmissionService::mapOrderContext(OrderType, const std::optional<RestaurantTable>& table) {
    return table && !table->id.isEmpty() ? QStringLiteral("table") : QStringLiteral("counter");
}

OrderedJson OrderSubmissionService::buildOrderItemsPayload(const QList<OrderItemModel>& lines) const {
    // Read once, so that all lines of one body are priced under the same tax setting.
    const bool inclusive = deps_.taxes.isInclusive();
    OrderedJson items = OrderedJson::array();
    for (const OrderItemModel& line : lines) {
        // Written as a negation so that NaN is skipped along with zero and negative quantities. A
        // cart of nothing but such lines gives an empty array, not an error.
        if (!(line.quantity > 0)) continue;
        // Quantities follow the same whole-number rule as money: 2.0 goes out as 2, while 1.5
        // throws and ends the whole body.
        const qint64 quantity = normalizeAmount(line.quantity, QStringLiteral("Item quantity"));
        OrderedJson addons = OrderedJson::array();
        // The key is the add-on's id and the value its price for one unit. On a line with quantity
        // 3, each add-on goes out with quantity 3 and that single price.
        for (auto it = line.kotOptions.constBegin(); it != line.kotOptions.constEnd(); ++it) {
            const qint64 price = normalizeAmount(it.value(), QStringLiteral("Addon price"));
            OrderedJson addon;
            addon.insert(QStringLiteral("addonId"), QJsonValue(it.key()));
            // The server prices an add-on once per line and the till once per unit: one add-on
            // per unit keeps both totals the same.
            addon.insert(QStringLiteral("quantity"), QJsonValue(quantity));
            addon.insert(QStringLiteral("price"), QJsonValue(price));
            addons.append(std::move(addon));
        }
        // The whole-number rule is applied to what serverUnitPrice() returns, not to line.price,
        // so a line whose own price is whole can still be refused here.
        const qint64 price = normalizeAmount(serverUnitPrice(line, inclusive), QStringLiteral("Item price"));
        OrderedJson item;
        item.insert(QStringLiteral("productId"), QJsonValue(line.productId));
        item.insert(QStringLiteral("variantId"), textOrNull(line.variantId));
        item.insert(QStringLiteral("quantity"), QJsonValue(quantity));
        item.insert(QStringLiteral("addons"), std::move(addons));
        item.insert(QStringLiteral("price"), QJsonValue(price));
        items.append(std::move(item));
    }
    return items;
}

// Checks run in a fixed order: split, wallet customer, user, shift, then the amounts as they are
// written. The first to fail gives the message. Nothing is sent from here, so a throw leaves the
// server untouched.
OrderedJson OrderSubmissionService::buildOrderBody(const SubmitOrderRequest& r, bool forCreate) const {
    // isfinite() is needed beside the sign test: a comparison with NaN is false, so NaN would pass
    // `< 0` unnoticed.
    if (!std::isfinite(r.creditAmount) || r.creditAmount < 0) throw PosApiException(kSplitInvalid);
    // A split needs a main payment that is above zero and not itself credit. Card 800 with credit
    // 200 passes; credit 200 with nothing paid, or with Credit as the main method, is refused.
    if (r.creditAmount > 0 && (!r.paymentMethod || *r.paymentMethod == PaymentMethod::Credit || !(r.paidAmount > 0))) {
        throw PosApiException(kSplitInvalid);
    }
    if (usesWallet(r) && !hasChosenCustomer(r.customer)) throw PosApiException(kWalletNeedsCustomer);
    const QString userId = currentUserId();
    if (userId.isEmpty()) throw PosApiException(kNoUser);
    // The callback is optional. Without one there is no shift, and the order is refused just
    // below.
    const std::optional<QString> shift = deps_.shift.currentShiftId ? deps_.shift.currentShiftId() : std::nullopt;
    const QString shiftId = trimmedOrEmpty(shift);
    if (shiftId.isEmpty()) throw PosApiException(kNoShift);

    const QString notes = r.notes.value_or(QString());
    OrderedJson body;
    body.insert(QStringLiteral("customerId"),
                hasChosenCustomer(r.customer) ? OrderedJson(QJsonValue(*r.customer->id)) : OrderedJson(QJsonValue::Null));
    body.insert(QStringLiteral("orderType"), QJsonValue(orderTypeWireName(r.orderType)));
    // The only key in which the create and edit bodies of one request differ.
    if (forCreate) body.insert(QStringLiteral("orderChannel"), QJsonValue(QStringLiteral("pos")));
    body.insert(QStringLiteral("orderContext"), QJsonValue(mapOrderContext(r.orderType, r.selectedTable)));
    body.insert(QStringLiteral("tableId"), r.selectedTable && !r.selectedTable->id.isEmpty()
                                               ? OrderedJson(QJsonValue(r.selectedTable->id))
                                               : OrderedJson(QJsonValue::Null));
    body.insert(QStringLiteral("openedByUserId"), QJsonValue(userId));
    body.insert(QStringLiteral("shiftId"), QJsonValue(shiftId));
    body.insert(QStringLiteral("orderNotes"), QJsonValue(notes));
    body.insert(QStringLiteral("items"), buildOrderItemsPayload(r.lines));
    if (!trimmedOrEmpty(r.deliveryPersonId).isEmpty()) {
        body.insert(QStringLiteral("deliveryPersonId"), QJsonValue(*r.deliveryPersonId));
    }
    if (r.discount > 0) {
        body.insert(QStringLiteral("discountAmount"), QJsonValue(normalizeAmount(r.discount, QStringLiteral("Discount amount"))));
    }
    // Rounding can go either way, so it is tested against zero and not for its sign: -3 is sent, 0
    // is left out. NaN gets past this test and is refused by normalizeAmount().
    if (r.roundingAmount != 0) {
        body.insert(QStringLiteral("roundingAmount"), QJsonValue(normalizeAmount(r.roundingAmount, QStringLiteral("Rounding amount"))));
    }
    // Without a method or a paid amount the "payments" key is absent altogether, not an empty
    // list. submitOrder() looks for that key to tell whether an edit pays.
    if (r.paymentMethod && r.paidAmount > 0) {
        OrderedJson payments = OrderedJson::array();
        OrderedJson main;
        main.insert(QStringLiteral("amount"), QJsonValue(normalizeAmount(r.paidAmount, QStringLiteral("Payment amount"))));
        main.insert(QStringLiteral("paymentMethod"), QJsonValue(paymentWireName(*r.paymentMethod)));
        main.insert(QStringLiteral("takenByUserId"), QJsonValue(userId));
        main.insert(QStringLiteral("shiftId"), QJsonValue(shiftId));
        main.insert(QStringLiteral("note"), QJsonValue(notes));
        if (r.tenderAmount > 0) {
            main.insert(QStringLiteral("tenderAmount"), QJsonValue(normalizeAmount(r.tenderAmount, QStringLiteral("Tender amount"))));
        }
        payments.append(std::move(main));
        // The wallet's share is an entry of its own and is not contained in the main one: 800 by
        // card and 200 from the wallet make 1000 in all.
        if (r.creditAmount > 0) {
            OrderedJson wallet;
            wallet.insert(QStringLiteral("amount"),
                          QJsonValue(normalizeAmount(r.creditAmount, QStringLiteral("Wallet payment amount"))));
            wallet.insert(QStringLiteral("paymentMethod"), QJsonValue(QStringLiteral("credit")));
            wallet.insert(QStringLiteral("takenByUserId"), QJsonValue(userId));
            wallet.insert(QStringLiteral("shiftId"), QJsonValue(shiftId));
            wallet.insert(QStringLiteral("note"), QJsonValue(notes));
            payments.append(std::move(wallet));
        }
        body.insert(QStringLiteral("payments"), std::move(payments));
    }
    return body;
}

QCoro::Task<OrderModel> OrderSubmissionService::create(const OrderedJson& body) {
    // A create that got no reply may have been stored: the same cart saved again goes with the
    // same key, and the server answers with the order it made the first time.
    const QByteArray plain = body.toJson();
    QString key;
    // The comparison is on the body's text before the key goes in. Any difference, even another
    // shift id, makes it a new create with a new key, so a value that changes between tries, such
    // as the current time, must not be put into the body.
    if (pendingCreate_ && pendingCreate_->body == plain) {
        key = pendingCreate_->key;
    } else {
        key = deps_.newIdempotencyKey();
    }
    // The key goes into a copy, so the caller's body stays without one and `plain` can match on
    // the next try.
    OrderedJson keyed = body;
    keyed.insert(QStringLiteral("idempotencyKey"), QJsonValue(key));
    const OwnerAlive self = scope_.watch();
    try {
        OrderModel created = co_await deps_.orders.createOrderText(keyed.toJson());
        // An answer settles this body. Saving an identical cart later is then a new order under a
        // new key.
        if (self) pendingCreate_.reset();
        co_return created;
    } catch (const PosNoReplyError&) {
        // `key` may itself have come from the pending record, so a third or fourth try still
        // carries the first one.
        if (self) pendingCreate_ = PendingCreate{plain, key};
        throw;
    } catch (...) {
        if (self) pendingCreate_.reset();
        throw;
    }
}

QCoro::Task<OrderModel> OrderSubmissionService::submitOrder(SubmitOrderRequest r) {
    const QString editId = trimmedOrEmpty(r.apiOrderId);
    // Every check and amount is verified before anything is sent.
    const OrderedJson createBody = buildOrderBody(r, true);
    const OwnerAlive self = scope_.watch();
    // This value steers the rest: once it is set, later sends are skipped, and an edit that leaves
    // it empty without throwing falls through to the create.
    std::optional<OrderModel> result;
    if (!editId.isEmpty()) {
        const OrderedJson updateBody = buildOrderBody(r, false);
        const QByteArray plain = updateBody.toJson();
        // An edit that pays adds its payments on the server each time it is sent, and takes no
        // key: the order is read before it goes, and again before the same edit goes once more
        // after it got no reply, so that a payment the server booked is not booked twice.
        std::optional<QSet<QString>> paidBefore;
        if (updateBody.contains(QStringLiteral("payments"))) {
            std::optional<QSet<QString>> unanswered;
            // Both the order and the body's text must match. A cart changed since then is a
            // different edit and does not use the remembered payment ids.
            if (pendingEdit_ && pendingEdit_->orderId == editId && pendingEdit_->body == plain) {
                unanswered = pendingEdit_->paymentIds;
            }
            const std::optional<OrderModel> current = co_await deps_.orders.getOrder(editId);
            if (!self) throw PosApiException(kUpdateFailed);
            if (unanswered) {
                // Unread, it cannot be told whether the edit went through: nothing is sent.
                if (!current) throw PosApiException(kUpdateFailed);
                // Cleared only after the order has been read, so a failed read keeps the record
                // for the next try.
                pendingEdit_.reset();
                // If the ids before the unanswered edit were {p1} and the order now has {p1, p2},
                // p2 is new: the edit counts as done and is not sent again. If it still has {p1},
                // the edit goes out once more.
                for (const OrderPaymentInfo& p : current->payments) {
                    if (!unanswered->contains(p.id)) result = *current;  // booked by the edit that got no reply
                }
            }
            if (current) {
                // An order without payments gives an empty set, which is not the same as unset:
                // unset means that no order was read.
                paidBefore.emplace();
                for (const OrderPaymentInfo& p : current->payments) paidBefore->insert(p.id);
            }
        }
        int status = 200;
        QString refusal;
        if (!result) {
            const OrderUpdateResult updated = co_await deps_.orders.updateOrderWithStatus(editId, plain);
            // The edit has already gone out, so its outcome is still reported to the caller, but
            // no member is touched.
            if (!self) {
                if (updated.order) co_return *updated.order;
                throw PosApiException(kUpdateFailed);
            }
            // Status 0 means that no reply came. Only a paying edit whose order was read
            // beforehand is remembered; any other outcome clears the record.
            if (updated.status == 0 && paidBefore) {
                pendingEdit_ = PendingEdit{editId, plain, *paidBefore};
            } else {
                pendingEdit_.reset();
            }
            result = updated.order;
            status = updated.status;
            refusal = updated.refusal;
        }
        if (!result) {
            // Only an order the server does not have is created anew; a refused edit or one
            // without a reply may have changed or may still change the stored order.
            bool missing = status == 404;
            // A status other than 404 can still hide a missing order, so the order is looked up: a
            // 400 here followed by a 404 from the lookup counts as missing and leads to a create.
            // Status 0 is kept out, since that edit may yet take effect.
            if (!missing && r.allowCreateFallback && status != 0) {
                missing = co_await deps_.orders.orderLookupStatus(editId) == 404;
                if (!self) throw PosApiException(kUpdateFailed);
            }
            if (!r.allowCreateFallback || !missing) {
                // The server's reason, in the cashier's words, after the failure itself.
                const QString reason = cashierSaleError(refusal, r.lines);
                throw PosApiException(reason.isEmpty() ? kUpdateFailed : kUpdateFailed + QStringLiteral(": ") + reason);
            }
        }
    }
    if (!result) {
        try {
            result = co_await create(createBody);
        } catch (const PosNoReplyError&) {
            // Has to stand before the next handler, which throws a plain PosApiException: a caller
            // could then no longer tell an unanswered save from a refused one.
            throw;
        } catch (const PosApiException& e) {
            throw PosApiException(cashierSaleError(e.message(), r.lines));
        }
    }
    // The order is stored by now, so it is returned and not turned into an error; only the
    // follow-up steps, which need members, are skipped.
    if (!self) co_return *result;
    // A cart that comes to nothing (comped, fully discounted) checked out as paid owes nothing and
    // has nothing to pay: it is completed, which frees its table and takes its items out of stock.
    if (r.paymentMethod && !(r.paidAmount > 0) && result->grandTotalAmount == 0 && !result->items.isEmpty() &&
        !result->isFinalized) {
        const QString id = result->id;
        co_await deps_.orders.updateOrderStatus(id, QStringLiteral("completed"));
        if (!self) co_return *result;
        // `result` still shows the order from before its completion, so it is read again. If that
        // gives nothing, the earlier copy is returned.
        std::optional<OrderModel> completed = co_await deps_.orders.getOrder(id);
        if (!self) co_return completed.value_or(*result);
        if (completed) result = std::move(completed);
    }

    // The payment changes what the customer has in the wallet, so customers cached before the save
    // no longer hold.
    if (usesWallet(r) && deps_.cache) deps_.cache->invalidateCustomers();

    co_await refreshShift(result->shiftId);
    co_return *result;
}

// The order's own shift comes first, since it need not be the current one; the current shift is
// used when the order names none. With neither, or without a refresh callback, nothing happens.
QCoro::Task<void> OrderSubmissionService::refreshShift(std::optional<QString> orderShiftId) {
    QString shiftId = trimmedOrEmpty(orderShiftId);
    if (shiftId.isEmpty() && deps_.shift.currentShiftId) shiftId = trimmedOrEmpty(deps_.shift.currentShiftId());
    if (shiftId.isEmpty() || !deps_.shift.refreshShiftById) co_return;
    try {
        // A failure ends here as a log entry: the order is already saved, and an exception would
        // look to the caller like a failed save.
        co_await deps_.shift.refreshShiftById(shiftId);
    } catch (const std::exception& e) {
        qDebug().noquote() << "Shift refresh after an order save failed:" << e.what();
    }
}

QCoro::Task<OrderModel> OrderSubmissionService::payBalance(QString orderId, PaymentMethod method, double amount,
                                                           double tenderAmount) {
    const QString userId = currentUserId();
    if (userId.isEmpty()) throw PosApiException(kNoUser);
    const std::optional<QString> shift = deps_.shift.currentShiftId ? deps_.shift.currentShiftId() : std::nullopt;
    const QString shiftId = trimmedOrEmpty(shift);
    if (shiftId.isEmpty()) throw PosApiException(kNoShift);
    OrderedJson body;
    body.insert(QStringLiteral("amount"), QJsonValue(normalizeAmount(amount, QStringLiteral("Payment amount"))));
    body.insert(QStringLiteral("paymentMethod"), QJsonValue(paymentWireName(method)));
    body.insert(QStringLiteral("takenByUserId"), QJsonValue(userId));
    body.insert(QStringLiteral("shiftId"), QJsonValue(shiftId));
    // The tendered amount is sent for cash only; for other methods it is ignored, whatever the
    // caller passes.
    if (method == PaymentMethod::Cash && tenderAmount > 0) {
        body.insert(QStringLiteral("tenderAmount"), QJsonValue(normalizeAmount(tenderAmount, QStringLiteral("Tender amount"))));
    }
    const OwnerAlive self = scope_.watch();
    std::optional<OrderModel> paid;
    std::optional<QString> unanswered;
    try {
        paid = co_await deps_.orders.addPaymentText(orderId, body.toJson());
    } catch (const PosNoReplyError& e) {
        // Only the message is noted here, because C++ does not allow co_await inside a catch
        // handler; the order is read after it.
        unanswered = e.message();
    }
    if (unanswered) {
        if (!self) throw PosApiException(*unanswered);
        // The payment may have been booked, so it is not sent a second time. The order as the
        // server now holds it is returned instead, and if it cannot be read, the message of the
        // first failure is raised.
        paid = co_await deps_.orders.getOrder(orderId);
        if (!self || !paid) throw PosApiException(*unanswered);
    }
    if (!self) co_return *paid;
    if (method == PaymentMethod::Credit && deps_.cache) deps_.cache->invalidateCustomers();
    co_await refreshShift(paid->shiftId);
    co_return *paid;
}

// The result has as many lines as the input, in the same order. Lines that are not repriced come
// back unchanged.
QCoro::Task<QList<OrderItemModel>> OrderSubmissionService::resolveLatestPricedItems(QList<OrderItemModel> lines) {
    auto repriced = [](const OrderItemModel& l) { return l.quantity > 0 && !l.manualPriceOverride; };
    QStringList ids;
    for (const OrderItemModel& l : lines) {
        // Each product is asked for once, however many lines share it. Lines with a price set by
        // hand or without a quantity ask for none.
        if (repriced(l) && !l.productId.isEmpty() && !ids.contains(l.productId)) ids << l.productId;
    }
    if (ids.isEmpty()) co_return lines;

    // Tasks start at once: all products are asked for together, then awaited.
    std::vector<QCoro::Task<std::optional<POSProduct>>> fetches;
    fetches.reserve(static_cast<std::size_t>(ids.size()));
    for (const QString& id : ids) fetches.push_back(deps_.products.getProduct(id));
    QHash<QString, POSProduct> products;
    const OwnerAlive self = scope_.watch();
    for (qsizetype i = 0; i < ids.size(); ++i) {
        // An empty answer only leaves that product's lines as they are, but an exception from a
        // fetch leaves the function, and no line is repriced.
        std::optional<POSProduct> p = co_await std::move(fetches[static_cast<std::size_t>(i)]);
        if (p) products.insert(ids[i], *p);
    }
    if (!self) co_return lines;

    const PricingRules rules = pricingRulesOf(deps_.taxes);
    QList<OrderItemModel> out;
    for (const OrderItemModel& line : lines) {
        if (!repriced(line) || !products.contains(line.productId)) {
            out << line;
            continue;
        }
        // The contains() test above has to stay: operator[] on a non-const QHash would insert an
        // empty product for an unknown id.
        const POSProduct& product = products[line.productId];
        const ResolvedOrderItemPricing pricing = resolveOrderItemPricing(product, rules, 0, std::nullopt, line.variantId);
        OrderItemModel next = line;
        next.price = pricing.unitPrice;
        next.unitTax = pricing.unitTax;
        // The tax split follows the new unit tax, so that receipts add up.
        next.taxLines = pricing.taxLines;
        next.name = product.name;
        next.variantId = pricing.variant.id ? pricing.variant.id : line.variantId;
        next.variantName = pricing.variant.name;
        next.unit = pricing.variant.unit.value_or(line.unit);
        const QJsonValue barcode = product.metadata.value(QStringLiteral("barcode"));
        if (!barcode.isUndefined() && !barcode.isNull()) next.barcode = json::textOf(barcode);
        // The discount is for the whole line, the tax for each unit. With add-ons of 50, price
        // 1000, quantity 2, discount 100 and unit tax 80 this is 1050 * 2 - 100 + 160 = 2160. It
        // must follow the new price and unitTax set above.
        next.lineTotal = (next.kotOptionsTotal() + next.price) * next.quantity - next.discount + next.quantity * next.unitTax;
        out << next;
    }
    co_return out;
}

// The local copy is kept under the server's order id. Table, customer and delivery person chosen
// by the caller win, and each falls back on its own to what the server order holds.
TableOrder OrderSubmissionService::buildShadowOrder(const std::optional<QString>& deliveryPersonId,
                                                    const std::optional<QString>& notes, const OrderModel& serverOrder,
                                                    OrderType type, const std::optional<POSCustomer>& customer,
                                                    const std::optional<RestaurantTable>& table, double total) {
    TableOrder t;
    t.id = serverOrder.id;
    if (table && !table->id.isEmpty()) {
        t.tableId = table->id;
    } else {
        t.tableId = serverOrder.tableId.value_or(QString());
    }
    t.startTime = serverOrder.createdAt.toMSecsSinceEpoch();
    t.status = TableOrderStatus::Active;
    t.items = serverOrder.items;
    const bool chosen = hasChosenCustomer(customer);
    t.customerId = chosen ? customer->id : serverOrder.customerId;
    // A chosen customer without a name keeps its id, but the name shown is then the server
    // order's.
    if (chosen && !customer->fullName.isEmpty()) {
        t.customerName = customer->fullName;
    } else {
        t.customerName = serverOrder.customerName.value_or(QString());
    }
    t.customerPhone = chosen ? customer->phone : QString();
    t.type = type;
    t.deliveryPersonId = !trimmedOrEmpty(deliveryPersonId).isEmpty() ? deliveryPersonId : serverOrder.deliveryPersonId;
    // The total is the caller's figure, while the discount comes from the server order.
    t.total = total;
    t.discount = serverOrder.discountAmount;
    t.notes = notes && !notes->isEmpty() ? *notes : serverOrder.notes;
    t.isSettled = false;
    return t;
}

QCoro::Task<void> OrderSubmissionService::syncActiveShadow(std::optional<QString> deliveryPersonId, OrderModel serverOrder,
                                                           OrderType type, std::optional<POSCustomer> customer, double total,
                                                           std::optional<QString> notes,
                                                           std::optional<QString> previousLocalOrderId,
                                                           std::optional<RestaurantTable> selectedTable) {
    const QString previous = trimmedOrEmpty(previousLocalOrderId);
    // An order first held under a local id, say "L1", may come back from the server as "S9". "L1"
    // is then removed so that the order is not held twice; when the ids are equal there is nothing
    // to remove.
    if (!previous.isEmpty() && previous != serverOrder.id) {
        // Read before the delete, because the held copy is what tells which table still refers to
        // the old id.
        const auto held = deps_.tableOrders.getOrder(previous);
        if (held && !trimmedOrEmpty(held->tableId).isEmpty()) deps_.tables.removeOrderFromTable(*held->tableId, previous);
        deps_.tableOrders.deleteOrder(previous);
    }
    deps_.tableOrders.saveOrder(buildShadowOrder(deliveryPersonId, notes, serverOrder, type, customer, selectedTable, total));
    if (selectedTable) deps_.tables.addOrderToTable(selectedTable->id, serverOrder.id);
    co_await refreshTableState();
}

QCoro::Task<void> OrderSubmissionService::finalizeLocalShadow(std::optional<QString> previousLocalOrderId,
                                                              std::optional<RestaurantTable> selectedTable, QString orderId) {
    const QString local = trimmedOrEmpty(previousLocalOrderId);
    // The local id wins over the server's, since the held copy may still be stored under it.
    const QString target = !local.isEmpty() ? local : orderId.trimmed();
    if (!target.isEmpty()) {
        const auto held = deps_.tableOrders.getOrder(target);
        // The table noted in the held copy comes before the selected one, which may have been
        // changed since the order was held.
        if (held && !trimmedOrEmpty(held->tableId).isEmpty()) {
            deps_.tables.removeOrderFromTable(*held->tableId, target);
        } else if (selectedTable) {
            deps_.tables.removeOrderFromTable(selectedTable->id, target);
        }
        // A local id is closed through an awaited call, so the service may be gone afterwards; a
        // server id is only marked completed locally, without an await.
        if (!local.isEmpty()) {
            const OwnerAlive self = scope_.watch();
            co_await deps_.tableOrders.closeOrder(local);
            if (!self) co_return;
        } else {
            deps_.tableOrders.markCompletedLocally(target);
        }
    } else if (selectedTable && !trimmedOrEmpty(selectedTable->currentOrderId).isEmpty()) {
        // With no order id at all, the table's own current order is the only hint of what to take
        // off it.
        deps_.tables.removeOrderFromTable(selectedTable->id, *selectedTable->currentOrderId);
    }
    co_await refreshTableState();
}

// The two refreshes have separate handlers, so that a failure with the held orders does not keep
// the tables from being refreshed. Neither failure reaches the caller, whose local changes are
// already made.
QCoro::Task<void> OrderSubmissionService::refreshTableState() {
    const OwnerAlive self = scope_.watch();
    try {
        co_await deps_.tableOrders.refresh();
    } catch (const std::exception& e) {
        qDebug().noquote() << "Held orders refresh failed:" << e.what();
    }
    if (!self) co_return;
    try {
        co_await deps_.tables.refresh();
    } catch (const std::exception& e) {
        qDebug().noquote() << "Tables refresh failed:" << e.what();
    }
}

}  // namespace kelvora::app
