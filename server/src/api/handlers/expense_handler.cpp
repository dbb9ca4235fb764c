#include "api/handlers/expense_handler.h"

#include <nlohmann/json.hpp>

#include "api/guards.h"
#include "api/handler_support.h"
#include "api/json_body.h"
#include "api/response.h"
#include "service/expense_service.h"
#include "util/wire_time.h"

namespace kelvora::server::api {
namespace {

using nlohmann::json;

constexpr const char* kInvalidBody = "invalid request body";

json OrNull(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

json StaffToJson(const service::ExpenseStaffInfo& s) {
    json out = {{"id", s.id}, {"name", s.name}};
    if (!s.role.empty()) out["role"] = s.role;
    return out;
}

json ShiftToJson(const service::ExpenseShiftInfo& s) {
    json out = {{"id", s.id}};
    if (!s.openedAt.empty()) out["openedAt"] = s.openedAt;
    if (s.closedAt) out["closedAt"] = *s.closedAt;
    if (!s.status.empty()) out["status"] = s.status;
    if (s.staff) out["staff"] = StaffToJson(*s.staff);
    return out;
}

json BucketsToJson(const std::vector<service::ExpenseSummaryBucket>& buckets) {
    json out = json::array();
    for (const auto& b : buckets) {
        out.push_back({{"key", b.key}, {"label", b.label}, {"amount", b.amount}, {"count", b.count}});
    }
    return out;
}

// A query time as storage text; nothing when empty or not RFC 3339.
std::optional<std::string> QueryTime(const Context& ctx, const char* name) {
    auto t = timetext::ParseRfc3339(ctx.Query(name));
    if (!t) return std::nullopt;
    return timetext::ToStorage(*t);
}

std::optional<std::string> QueryText(const Context& ctx, const char* name) {
    std::string v = ctx.Query(name);
    if (v.empty()) return std::nullopt;
    return v;
}

repository::ExpenseFilter BuildExpenseFilter(const Context& ctx) {
    repository::ExpenseFilter f;
    f.shiftId = QueryText(ctx, "shiftId");
    f.staffId = QueryText(ctx, "staffId");
    f.category = QueryText(ctx, "category");
    f.paymentSource = QueryText(ctx, "paymentSource");
    f.startDate = QueryTime(ctx, "startDate");
    f.endDate = QueryTime(ctx, "endDate");
    return f;
}

// A client time as storage text; nothing when absent, empty or not RFC 3339.
std::optional<std::string> StoredTime(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    auto t = timetext::ParseRfc3339(*text);
    if (!t) return std::nullopt;
    return timetext::ToStorage(*t);
}

std::optional<std::string> NonEmpty(std::optional<std::string> v) {
    if (v && v->empty()) return std::nullopt;
    return v;
}

// The expense a create body describes; nothing when the body is unreadable.
std::optional<model::Expense> ReadExpense(const std::string& text) {
    JsonBody body(text, EmptyBody::Unreadable);
    model::Expense e;
    e.id = body.Text("id").value_or("");
    e.shiftId = NonEmpty(body.Text("shiftId"));
    e.category = body.Text("category").value_or("");
    e.description = body.Text("description").value_or("");
    e.amount = body.Int("amount").value_or(0);
    auto source = body.Text("paymentSource");
    e.supplierId = body.Text("supplierId");
    e.invoiceRef = body.Text("invoiceRef");
    e.expenseDate = StoredTime(body.Text("expenseDate")).value_or("");
    e.paidAt = StoredTime(body.Text("paidAt"));
    e.paidBy = NonEmpty(body.Text("paidBy"));
    auto attachments = body.TextList("attachments");
    if (!body.ok()) return std::nullopt;
    e.attachments = attachments && !attachments->empty() ? json(*attachments).dump() : "[]";
    if (source) {
        e.paymentSource = *source == model::kExpenseCredit ? model::kExpenseCredit : model::kExpenseCash;
    } else {
        e.paymentSource = e.shiftId ? model::kExpenseCash : model::kExpenseCredit;
    }
    return e;
}

json EntryList(const std::vector<service::ExpenseEntry>& entries) {
    json out = json::array();
    for (const auto& e : entries) out.push_back(ExpenseEntryToJson(e));
    return out;
}

}  // namespace

json ExpenseEntryToJson(const service::ExpenseEntry& e) {
    json out = {{"id", e.id},
                {"entryType", e.entryType},
                {"shiftId", OrNull(e.shiftId)},
                {"category", e.category},
                {"description", e.description},
                {"amount", e.amount},
                {"paymentSource", e.paymentSource},
                {"paymentStatus", e.paymentStatus},
                {"supplierId", OrNull(e.supplierId)},
                {"invoiceRef", OrNull(e.invoiceRef)},
                {"expenseDate", e.expenseDate},
                {"paidAt", OrNull(e.paidAt)},
                {"paidBy", OrNull(e.paidBy)}};
    if (e.paidByStaff) out["paidByStaff"] = StaffToJson(*e.paidByStaff);
    if (e.shift) out["shift"] = ShiftToJson(*e.shift);
    out["attachments"] = e.attachments;
    out["createdAt"] = e.createdAt;
    out["updatedAt"] = e.updatedAt;
    return out;
}

json ExpenseSummaryToJson(const service::ExpenseSummary& s) {
    return {{"totalCount", s.totalCount},
            {"totalAmount", s.totalAmount},
            {"cashAmount", s.cashAmount},
            {"creditAmount", s.creditAmount},
            {"expenseAmount", s.expenseAmount},
            {"withdrawalAmount", s.withdrawalAmount},
            {"byCategory", BucketsToJson(s.byCategory)},
            {"byEntryType", BucketsToJson(s.byEntryType)},
            {"byStaff", BucketsToJson(s.byStaff)},
            {"byShift", BucketsToJson(s.byShift)},
            {"byDay", BucketsToJson(s.byDay)}};
}

void ExpenseHandler::ListExpenses(Context& ctx) {
    try {
        std::vector<service::ExpenseEntry> entries;
        for (const auto& e : expenses_.GetAll(BuildExpenseFilter(ctx)))
            entries.push_back(service::ExpenseToEntry(e));
        response::JSON(ctx, 200, EntryList(entries));
    } catch (const std::exception& e) {
        AnswerRefusal(ctx, e);
    }
}

void ExpenseHandler::GetExpenseReport(Context& ctx) {
    const auto filter = BuildExpenseFilter(ctx);
    try {
        std::vector<service::ExpenseEntry> entries;
        for (const auto& e : expenses_.GetAll(filter)) entries.push_back(service::ExpenseToEntry(e));
        auto withdrawals = service::ListManualDrawerWithdrawals(shifts_, staff_, expenses_.Store(), filter);
        entries.insert(entries.end(), std::make_move_iterator(withdrawals.begin()),
                       std::make_move_iterator(withdrawals.end()));
        service::SortReportEntries(entries);
        auto summary = service::BuildExpenseSummary(entries);
        response::JSON(ctx, 200,
                       json{{"items", EntryList(entries)}, {"summary", ExpenseSummaryToJson(summary)}});
    } catch (const std::exception& e) {
        AnswerRefusal(ctx, e);
    }
}

void ExpenseHandler::GetExpense(Context& ctx) {
    try {
        response::JSON(ctx, 200,
                       ExpenseEntryToJson(service::ExpenseToEntry(expenses_.GetByID(ctx.Param("id")))));
    } catch (const std::exception& e) {
        AnswerMissing(ctx, "reading an expense failed", e);
    }
}

void ExpenseHandler::CreateExpense(Context& ctx) {
    auto expense = ReadExpense(ctx.Body());
    if (!expense) return response::Error(ctx, 400, kInvalidBody);
    try {
        response::JSON(ctx, 201,
                       ExpenseEntryToJson(service::ExpenseToEntry(expenses_.Create(std::move(*expense), SessionDevice(ctx)))));
    } catch (const std::exception& e) {
        AnswerRefusal(ctx, e);
    }
}

void RegisterExpenseRoutes(RouteGroup& g, ExpenseHandler& h, service::PermissionService& permissions) {
    auto read = [&] { return RequirePermission(permissions, kExpensesReadKey); };
    auto manage = [&] { return RequirePermission(permissions, kExpensesManageKey, kManagerRecordsExpenses); };
    auto call = [&h](void (ExpenseHandler::*fn)(Context&)) {
        return [&h, fn](Context& ctx) { (h.*fn)(ctx); };
    };
    g.Get("/expenses", read(), call(&ExpenseHandler::ListExpenses));
    g.Get("/expenses/report", read(), call(&ExpenseHandler::GetExpenseReport));
    g.Get("/expenses/:id", read(), call(&ExpenseHandler::GetExpense));
    g.Post("/expenses", manage(), call(&ExpenseHandler::CreateExpense)).Answers(201);
}

RouteRegistrar ExpenseRoutes(ExpenseHandler& handler, service::PermissionService& permissions) {
    return
        [&handler, &permissions](RouteGroup& group) { RegisterExpenseRoutes(group, handler, permissions); };
}

}  // namespace kelvora::server::api
