#pragma once
// The shift routes under /v1: the list, the open shift of a staff member, one shift, opening and
// closing, a shift's cash movements, and the delivery staff. Who acts is the signed-in staff
// member: opening a shift for someone else, or recording a movement in someone else's name, needs
// one of the shift-wide rights (shifts.open.any or shifts.close.any); a movement without a creator
// is the caller's.
#include <memory>

#include "api/router.h"
#include "service/shift_service.h"

namespace kelvora::server::service {
struct PermissionService;
}

namespace kelvora::server::api {

inline constexpr const char* kShiftsReadKey = "shifts.read";
inline constexpr const char* kShiftsOpenSelfKey = "shifts.open.self";
inline constexpr const char* kShiftsOpenAnyKey = "shifts.open.any";
inline constexpr const char* kShiftsCloseAnyKey = "shifts.close.any";
inline constexpr const char* kCashMovementReadKey = "cash_movement.read";
inline constexpr const char* kCashMovementManageKey = "cash_movement.manage";
inline constexpr const char* kOrdersReadKey = "orders.read";

class ShiftHandler {
  public:
    // Both must outlive the handler.
    ShiftHandler(service::ShiftServiceImpl& shifts, service::PermissionService& permissions)
        : shifts_(shifts), permissions_(permissions) {}

    void ListShifts(Context& ctx);
    void GetActiveShift(Context& ctx);
    void GetShift(Context& ctx);
    void OpenShift(Context& ctx);
    void CloseShift(Context& ctx);
    void AddCashMovement(Context& ctx);
    void GetCashMovements(Context& ctx);
    void ListDeliveryPersonnel(Context& ctx);

  private:
    // Whether the caller may act in the name of staffId: always for themselves, else with a
    // shift-wide right. Answers 401/403 itself and returns false when not.
    bool MayActFor(Context& ctx, const std::string& staffId);

    service::ShiftServiceImpl& shifts_;
    service::PermissionService& permissions_;
};

// Registers the routes on the group (the authenticated /v1 group), /shifts/active and /shifts/open
// before /shifts/:id. The close route is guarded by RequireShiftClosePermission over the service.
void RegisterShiftRoutes(RouteGroup& group, ShiftHandler& handler, service::PermissionService& permissions,
                         service::ShiftServiceImpl& shifts);

}  // namespace kelvora::server::api
