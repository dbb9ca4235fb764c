#include "service/expense_service.h"

#include "db/database.h"
#include "service/shift_guard.h"
#include "service/shift_totals.h"
#include "util/time_text.h"
#include "util/money_limits.h"
#include "util/text_limits.h"

namespace kelvora::server::service {

model::Expense ExpenseService::Create(model::Expense e, const std::string& deviceId) {
    if (e.description.empty()) throw InvalidError(kExpenseDescriptionRequired);
    if (e.category.empty()) throw InvalidError(kExpenseCategoryRequired);
    if (e.amount <= 0) throw InvalidError(kExpenseAmountNotPositive);
    money::RequireAmount(e.amount, "amount");
    textlimits::RequireFits(e.invoiceRef, 100, "invoiceRef");
    const bool inShift = e.shiftId && !e.shiftId->empty();
    if (!inShift) e.shiftId.reset();
    if (e.paidBy && e.paidBy->empty()) e.paidBy.reset();
    if (e.paymentSource.empty()) e.paymentSource = inShift ? model::kExpenseCash : model::kExpenseCredit;
    if (e.paymentSource != model::kExpenseCash && e.paymentSource != model::kExpenseCredit) {
        throw InvalidError(kExpenseInvalidSource);
    }
    const int64_t store = RequireStoreAccount(store_);
    e.licenseId = store;
    const std::string now = timetext::NowStorage();
    if (e.expenseDate.empty()) e.expenseDate = now;
    const bool cash = e.paymentSource == model::kExpenseCash;
    if (cash && !e.paidAt) e.paidAt = now;

    db::Transaction tx(db_);
    if (inShift) {
        e.shiftId = DrawerShift(shifts_, store, deviceId, *e.shiftId);
        try {
            EnsureShiftOpen(shifts_, store, *e.shiftId);
        } catch (const InvalidError& err) {
            if (std::string(err.what()) == kShiftNotOpen) throw InvalidError(kExpenseShiftClosed);
            throw;
        }
    }
    expenses_.Create(e);
    if (cash && inShift && e.paidBy) {
        DrawerMovement m;
        m.shiftId = *e.shiftId;
        m.licenseId = store;
        m.type = model::kMovementExpense;
        m.purpose = model::kPurposeExpense;
        m.amount = e.amount;
        m.referenceId = e.id;
        m.takerId = e.paidBy;
        m.note = e.description;
        RecordShiftMovement(shifts_, m);
        SyncShiftAggregates(shifts_, payments_, store, *e.shiftId);
    }
    tx.commit();
    return expenses_.GetByID(store, e.id);
}

std::vector<model::Expense> ExpenseService::GetAll(const repository::ExpenseFilter& filter) {
    return expenses_.GetAll(RequireStoreAccount(store_), filter);
}

model::Expense ExpenseService::GetByID(const std::string& id) {
    if (id.empty()) throw InvalidError(kExpenseIdRequired);
    return expenses_.GetByID(RequireStoreAccount(store_), id);
}

}  // namespace kelvora::server::service
