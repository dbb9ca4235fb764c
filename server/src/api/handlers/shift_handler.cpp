#include "api/handlers/shift_handler.h"

#include <nlohmann/json.hpp>

#include "api/guards.h"
#include "api/handler_support.h"
#include "api/json_body.h"
#include "api/response.h"
#include "service/interfaces.h"
#include "util/error.h"

namespace kelvora::server::api {
namespace {

using nlohmann::json;

constexpr const char* kInvalidBody = "invalid request body";
constexpr const char* kShiftIdRequired = "shift ID is required";

template <class T>
json List(const std::vector<T>& items) {
    json out = json::array();
    for (const auto& item : items) out.push_back(model::ToJson(item));
    return out;
}

// A refusal of the service on a shift named by the path: 404 for a shift the store does not have,
// else 400 with the service's text.
void Refused(Context& ctx, const std::exception& e) {
    if (IsRecordNotFound(e)) return response::NotFound(ctx, "shift");
    AnswerRefusal(ctx, e);
}

}  // namespace

bool ShiftHandler::MayActFor(Context& ctx, const std::string& staffId) {
    auto store = ctx.GetLicenseID();
    const model::Staff* caller = ctx.GetAuthenticatedStaff();
    if (!store) {
        response::Error(ctx, 401, "License ID not found in context");
        return false;
    }
    if (!caller) {
        response::Error(ctx, 401, "Missing authenticated staff");
        return false;
    }
    if (staffId == caller->id) return true;
    try {
        for (const char* key : {kShiftsOpenAnyKey, kShiftsCloseAnyKey}) {
            if (permissions_.HasPermission(*store, caller->id, key)) return true;
        }
    } catch (const std::exception& e) {
        AnswerRefusal(ctx, e, 403);
        return false;
    }
    response::Error(ctx, 403, "Forbidden");
    return false;
}

void ShiftHandler::ListShifts(Context& ctx) {
    std::optional<std::string> status;
    if (std::string s = ctx.Query("status"); !s.empty()) status = s;
    try {
        response::JSON(ctx, 200, List(shifts_.GetAllShifts(status)));
    } catch (const std::exception& e) {
        AnswerRefusal(ctx, e, 500);
    }
}

void ShiftHandler::GetActiveShift(Context& ctx) {
    const std::string staffId = ctx.Query("staffId");
    if (staffId.empty()) return response::Error(ctx, 400, "staffId query parameter is required");
    try {
        response::JSON(ctx, 200, model::ToJson(shifts_.GetActiveShift(staffId)));
    } catch (const std::exception& e) {
        if (IsRecordNotFound(e)) return response::NotFound(ctx, "active shift");
        AnswerRefusal(ctx, e, 500);
    }
}

void ShiftHandler::GetShift(Context& ctx) {
    const std::string id = ctx.Param("id");
    if (id.empty()) return response::Error(ctx, 400, kShiftIdRequired);
    try {
        response::JSON(ctx, 200, model::ToJson(shifts_.GetShiftByID(id)));
    } catch (const std::exception& e) {
        if (IsServerFailure(e)) return AnswerInternalFailure(ctx, "reading a shift failed", e);
        response::NotFound(ctx, "shift");
    }
}

void ShiftHandler::OpenShift(Context& ctx) {
    JsonBody body(ctx.Body(), EmptyBody::Unreadable);
    service::OpenShiftRequest req;
    req.staffId = body.Text("staffId").value_or("");
    req.openingCash = body.FlexInt("openingCash").value_or(0);
    req.deviceId = body.Text("deviceId");
    req.openingNotes = body.Text("openingNotes");
    if (!body.ok()) return response::Error(ctx, 400, kInvalidBody);
    if (req.staffId.empty()) return response::Error(ctx, 400, "staffId is required");
    if (!MayActFor(ctx, req.staffId)) return;
    try {
        response::JSON(ctx, 201, model::ToJson(shifts_.OpenShift(req)));
    } catch (const std::exception& e) {
        AnswerRefusal(ctx, e);
    }
}

void ShiftHandler::CloseShift(Context& ctx) {
    const std::string id = ctx.Param("id");
    if (id.empty()) return response::Error(ctx, 400, kShiftIdRequired);
    JsonBody body(ctx.Body(), EmptyBody::Unreadable);
    const int64_t closingCash = body.FlexInt("closingCash").value_or(0);
    auto notes = body.Text("closingNotes");
    if (!body.ok()) return response::Error(ctx, 400, kInvalidBody);
    try {
        response::JSON(ctx, 200, model::ToJson(shifts_.CloseShift(id, closingCash, notes)));
    } catch (const std::exception& e) {
        Refused(ctx, e);
    }
}

void ShiftHandler::AddCashMovement(Context& ctx) {
    const std::string id = ctx.Param("id");
    if (id.empty()) return response::Error(ctx, 400, kShiftIdRequired);
    JsonBody body(ctx.Body(), EmptyBody::Unreadable);
    model::CashMovement m;
    m.type = body.Text("type").value_or("");
    m.purpose = body.Text("purpose").value_or("");
    m.amount = body.FlexInt("amount").value_or(0);
    m.referenceId = body.Text("referenceId");
    m.note = body.Text("note");
    m.createdById = body.Text("createdById").value_or("");
    if (!body.ok()) return response::Error(ctx, 400, kInvalidBody);
    if (m.createdById.empty()) {
        const model::Staff* caller = ctx.GetAuthenticatedStaff();
        if (!caller) return response::Error(ctx, 401, "Missing authenticated staff");
        m.createdById = caller->id;
    }
    if (!MayActFor(ctx, m.createdById)) return;
    try {
        shifts_.AddCashMovement(id, m, SessionDevice(ctx));
    } catch (const std::exception& e) {
        return Refused(ctx, e);
    }
    response::JSON(ctx, 201, model::ToJson(m));
}

void ShiftHandler::GetCashMovements(Context& ctx) {
    const std::string id = ctx.Param("id");
    if (id.empty()) return response::Error(ctx, 400, kShiftIdRequired);
    try {
        response::JSON(ctx, 200, List(shifts_.GetCashMovements(id)));
    } catch (const std::exception& e) {
        Refused(ctx, e);
    }
}

void ShiftHandler::ListDeliveryPersonnel(Context& ctx) {
    try {
        response::JSON(ctx, 200, List(shifts_.GetDeliveryPersonnel()));
    } catch (const std::exception& e) {
        AnswerRefusal(ctx, e, 500);
    }
}

void RegisterShiftRoutes(RouteGroup& group, ShiftHandler& handler, service::PermissionService& permissions,
                         service::ShiftServiceImpl& shifts) {
    auto need = [&permissions](const char* key) { return RequirePermission(permissions, key); };
    auto to = [&handler](void (ShiftHandler::*fn)(Context&)) {
        return [&handler, fn](Context& ctx) { (handler.*fn)(ctx); };
    };
    group.Get("/shifts", need(kShiftsReadKey), to(&ShiftHandler::ListShifts));
    group.Get("/shifts/active", need(kShiftsReadKey), to(&ShiftHandler::GetActiveShift));
    group.Get("/shifts/:id", need(kShiftsReadKey), to(&ShiftHandler::GetShift));
    group.Post("/shifts/open", need(kShiftsOpenSelfKey), to(&ShiftHandler::OpenShift)).Answers(201);
    group.Post("/shifts/:id/close", RequireShiftClosePermission(permissions, shifts), to(&ShiftHandler::CloseShift));
    group.Post("/shifts/:id/cash-movements", RequirePermission(permissions, kCashMovementManageKey, kManagerRecordsCash),
               to(&ShiftHandler::AddCashMovement))
        .Answers(201);
    group.Get("/shifts/:id/cash-movements", need(kCashMovementReadKey), to(&ShiftHandler::GetCashMovements));
    group.Get("/staff/delivery", need(kOrdersReadKey), to(&ShiftHandler::ListDeliveryPersonnel));
}

}  // namespace kelvora::server::api
