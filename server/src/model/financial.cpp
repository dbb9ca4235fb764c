/*
 * Maps a financial event type to the permission key its author needs, comparing the text exactly,
 * case included.
 */
#include "model/financial.h"

namespace kelvora::server::model {

const char* FinancialEventPermission(const std::string& eventType) {
    if (eventType == kEventBillCompleted) return "orders.write";
    if (eventType == kEventBillVoided) return "orders.void";
    if (eventType == kEventBillRefunded) return "orders.refund";
    if (eventType == kEventShiftOpened) return "shifts.open.self";
    if (eventType == kEventShiftClosed) return "shifts.close.self";
    if (eventType == kEventCashAdjusted) return "cash_movement.manage";
    // Callers must test for nullptr before making a std::string of the result.
    return nullptr;
}

}  // namespace kelvora::server::model
