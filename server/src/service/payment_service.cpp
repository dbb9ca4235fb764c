/*
 * Takes a payment for an order and brings what depends on it up to date in one transaction. The
 * payment is checked, completed with its change and defaults, and stored; then the order is
 * resettled, and stock, kitchen tickets, drawer, shift totals and table follow. AddPayment opens
 * and commits its own transaction, while AddPaymentTx runs the same steps inside the caller's and
 * does not touch the sales report trigger.
 */
#include "service/payment_service.h"

#include <algorithm>

#include "db/database.h"
#include "repository/customer_repository.h"
#include "repository/order_repository.h"
#include "repository/payment_repository.h"
#include "repository/shift_repository.h"
#include "repository/table_repository.h"
#include "service/kitchen_ticket_hook.h"
#include "service/order_credit.h"
#include "service/order_stock_booking.h"
#include "service/order_stock_ledger.h"
#include "service/order_table_link.h"
#include "service/sales_report_trigger.h"
#include "service/shift_guard.h"
#include "service/shift_totals.h"
#include "util/error.h"
#include "util/text.h"
#include "util/time_text.h"
#include "util/money_limits.h"
#include "util/text_limits.h"

namespace kelvora::server::service {
namespace {

// Compares exactly, so the method has to be trimmed and lower-cased first, as AddPaymentSteps
// does.
bool KnownMethod(const std::string& method) {
    static const char* const kMethods[] = {model::kPaymentCash,   model::kPaymentCard,     model::kPaymentBank,
                                           model::kPaymentCredit, model::kPaymentWallet,   model::kPaymentGiftCard,
                                           model::kPaymentThirdParty};
    return std::any_of(std::begin(kMethods), std::end(kMethods), [&](const char* m) { return method == m; });
}

// Carries over the input fields alone; AddPaymentSteps sets the order, licence, kind and change,
// and fills in the status and paid time when they are empty.
model::Payment FromInput(const OrderPaymentInput& in) {
    model::Payment p;
    p.amount = in.amount;
    p.tenderAmount = in.tenderAmount;
    p.paymentMethod = in.paymentMethod;
    p.transactionRef = in.transactionRef;
    p.takenByUserId = in.takenByUserId;
    p.shiftId = in.shiftId;
    p.note = in.note;
    return p;
}

}  // namespace

std::string PaymentRefusedForStatus(const std::string& status) {
    return "cannot add payment to order in '" + status + "' status";
}

// Checks what can be told from the input alone, before the order is read. A method of blanks only
// passes the empty test here and is refused in AddPaymentSteps, once it has been trimmed.
void ValidateNewPayment(const std::string& orderId, const model::Payment& payment) {
    if (orderId.empty()) throw InvalidError(kOrderIdRequired);
    if (payment.amount <= 0) throw InvalidError(kPaymentAmountPositive);
    if (payment.paymentMethod.empty()) throw InvalidError(kPaymentMethodRequired);
    if (payment.shiftId.empty()) throw InvalidError(kShiftIdRequired);
    money::RequireAmount(payment.amount, "amount");
    if (payment.tenderAmount) money::RequireAmount(*payment.tenderAmount, "tenderAmount");
    textlimits::RequireFits(payment.transactionRef, 100, "transactionRef");
}

PaymentService::PaymentService(db::Database& db, repository::OrderRepository& orders,
                               repository::PaymentRepository& payments, repository::OrderRefundRepository& refunds,
                               repository::ShiftRepository& shifts, repository::TableRepository& tables,
                               repository::CustomerRepository& customers)
    : db_(db),
      orders_(orders),
      payments_(payments),
      refunds_(refunds),
      shifts_(shifts),
      tables_(tables),
      customers_(customers),
      stores_{db, orders, payments, refunds, shifts, customers} {}

// The inner block ends the transaction before the report trigger is touched. When the step or the
// commit throws, control leaves past the trigger, so it hears only of committed work.
model::Order PaymentService::RunMoneyOperation(const std::function<model::Order(db::Transaction&)>& step) {
    model::Order result;
    {
        db::Transaction tx(db_);
        result = step(tx);
        tx.commit();
    }
    TouchSalesReport();
    return result;
}

void PaymentService::TouchSalesReport() {
    if (trigger_) trigger_->Touch();
}

model::Order PaymentService::AddPayment(int64_t licenseId, const std::string& orderId, model::Payment payment) {
    ValidateNewPayment(orderId, payment);
    return RunMoneyOperation([&](db::Transaction& tx) {
        AddPaymentSteps(tx, licenseId, orderId, payment);
        return orders_.GetByID(licenseId, orderId);
    });
}

// Only the id of the caller's order is used: the steps load the stored order, and the caller's
// copy is then replaced by the resettled one, losing any unsaved change. When a step throws, that
// copy stays as it was.
void PaymentService::AddPaymentTx(db::Transaction& tx, int64_t licenseId, model::Order& order,
                                  const OrderPaymentInput& input) {
    model::Payment payment = FromInput(input);
    ValidateNewPayment(order.id, payment);
    order = AddPaymentSteps(tx, licenseId, order.id, payment);
}

model::Order PaymentService::AddPaymentSteps(db::Transaction& tx, int64_t licenseId, const std::string& orderId,
                                             model::Payment& payment) {
    model::Order order = orders_.GetByID(licenseId, orderId);

    payment.paymentMethod = text::Lower(text::Trim(payment.paymentMethod));
    if (!KnownMethod(payment.paymentMethod)) throw InvalidError(kInvalidPaymentMethod);
    if (order.status == model::kOrderVoided || order.status == model::kOrderCancelled ||
        order.status == model::kOrderCompleted) {
        throw InvalidError(PaymentRefusedForStatus(order.status));
    }
    if (order.paymentStatus == model::kOrderPaid) throw InvalidError(kOrderAlreadyPaid);
    EnsureShiftOpen(shifts_, licenseId, payment.shiftId);

    const bool cash = payment.paymentMethod == model::kPaymentCash;
    if (!cash) {
        payment.tenderAmount.reset();
        payment.changeAmount = 0;
        // Non-cash payments give no change, so they are held to the balance: with 30 owed, 31 is
        // refused. A cash amount has no such limit, as the resettlement turns the surplus into
        // change.
        if (payment.amount > order.balanceAmount) throw InvalidError(kNonCashOverBalance);
    } else if (payment.tenderAmount) {
        if (*payment.tenderAmount < payment.amount) throw InvalidError(kTenderBelowAmount);
        // A tender of 100 for an amount of 80 records a change of 20; an exact tender records 0.
        payment.changeAmount = *payment.tenderAmount - payment.amount;
    } else {
        payment.changeAmount = 0;
    }

    // A blank reference is no reference: it would otherwise take the one unique empty value.
    if (payment.transactionRef && text::Trim(*payment.transactionRef).empty()) payment.transactionRef.reset();
    payment.orderId = order.id;
    payment.licenseId = licenseId;
    payment.kind = model::kPaymentKindPayment;
    // A status already set is kept. One other than completed books no sale on the drawer below and
    // does not count in the settlement's sums.
    if (payment.status.empty()) payment.status = model::kPaymentCompleted;
    if (payment.paidAt.empty()) payment.paidAt = timetext::NowStorage();
    // The row has to be stored before the resettlement, which works from the order's payment
    // entries in the store.
    payments_.Create(payment);

    RecordOrderCreditTx(customers_, order, payment);
    if (cash && payment.status == model::kPaymentCompleted) {
        DrawerMovement sale;
        sale.shiftId = payment.shiftId;
        sale.licenseId = licenseId;
        sale.type = model::kMovementSale;
        sale.purpose = model::kPurposeSale;
        // The drawer takes in the whole tender, and the change leaves through the cash
        // reconciliation below: 100 tendered for 80 books 100 in here and 20 out there.
        sale.amount = payment.tenderAmount ? *payment.tenderAmount : payment.amount;
        sale.referenceId = payment.id;
        sale.takerId = payment.takenByUserId;
        sale.fallbackCreatorId = order.openedByUserId;
        sale.note = payment.note;
        RecordShiftMovement(shifts_, sale);
    }

    // Saves the new payment state before the steps that depend on it. The stock sync loads the
    // order by id, so it takes the items out only if the completed status is already stored.
    model::Order settled = RecalculateOrderState(db_, orders_, payments_, refunds_, licenseId, order.id);
    TransactionOrderStockLedger ledger(tx);
    SyncOrderInventoryTx(orders_, refunds_, ledger, licenseId, order.id);
    if (kitchen_) kitchen_->SyncOrderTicketsTx(licenseId, settled);
    const std::string adjusted = ReconcileOrderCashAdjustmentTx(shifts_, licenseId, settled);
    SyncShiftAggregates(shifts_, payments_, licenseId, payment.shiftId);
    // The change is booked in the shift of the latest cash payment, which can differ from this
    // payment's shift, for example when a card payment in one shift follows cash in another. Both
    // shifts then need their totals renewed.
    if (!adjusted.empty() && adjusted != payment.shiftId) SyncShiftAggregates(shifts_, payments_, licenseId, adjusted);
    // The order's own table is passed as the previous one because a payment does not move the
    // order. The call still matters: when the payment completes an in-shop order, its table is
    // passed on or freed.
    SyncOrderTable(tables_, licenseId, settled, settled.tableId);
    return settled;
}

}  // namespace kelvora::server::service
