#include "model/shift.h"

#include "model/json_fields.h"

namespace kelvora::server::model {
using namespace detail;

nlohmann::json ToJson(const CashMovement& m) {
    nlohmann::json out = {{"id", m.id},     {"shiftId", m.shiftId}, {"licenseId", m.licenseId},
                          {"type", m.type}, {"purpose", m.purpose}, {"amount", m.amount}};
    PutIf(out, "referenceId", m.referenceId);
    PutIf(out, "note", m.note);
    out["createdById"] = m.createdById;
    out["createdAt"] = Time(m.createdAt);
    return out;
}

nlohmann::json ToJson(const Shift& s) {
    nlohmann::json out = {{"id", s.id}, {"staffId", s.staffId}};
    if (s.staff) out["staff"] = ToJson(*s.staff);
    out["licenseId"] = s.licenseId;
    PutIf(out, "deviceId", s.deviceId);
    out["openedAt"] = Time(s.openedAt);
    PutTimeIf(out, "closedAt", s.closedAt);
    out["openingCash"] = s.openingCash;
    PutIf(out, "closingCash", s.closingCash);
    PutIf(out, "expectedCash", s.expectedCash);
    PutIf(out, "difference", s.difference);
    out["totalSales"] = s.totalSales;
    out["totalRefunds"] = s.totalRefunds;
    out["totalExpenses"] = s.totalExpenses;
    out["totalCashIn"] = s.totalCashIn;
    out["totalCashOut"] = s.totalCashOut;
    out["totalCardPayments"] = s.totalCardPayments;
    nlohmann::json byMethod = nlohmann::json::array();
    for (const auto& t : s.paymentTotals) byMethod.push_back({{"paymentMethod", t.paymentMethod}, {"netTotal", t.netTotal}});
    out["paymentTotals"] = std::move(byMethod);
    out["status"] = s.status;
    PutIf(out, "totalBreakMinutes", s.totalBreakMinutes);
    PutIf(out, "openingNotes", s.openingNotes);
    PutIf(out, "closingNotes", s.closingNotes);
    if (!s.cashMovements.empty()) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& m : s.cashMovements) list.push_back(ToJson(m));
        out["cashMovements"] = std::move(list);
    }
    out["createdAt"] = Time(s.createdAt);
    out["updatedAt"] = Time(s.updatedAt);
    return out;
}

}  // namespace kelvora::server::model
