#pragma once

#include <QCoroTask>
#include <QJsonValue>
#include <QList>
#include <functional>
#include <optional>

#include "core/records/app_user.h"
#include "core/net/server_client.h"
#include "core/errors/user_facing_error.h"

namespace kelvora::app {

class StaffApiException : public UserFacingError {
  public:
    using UserFacingError::UserFacingError;
};

// The client of the server's staff lists. Stateless: each call sends one request.
class PosStaff {
  public:
    explicit PosStaff(POSServerService& server) : server_(server) {}

    // GET staff, without a token.
    QCoro::Task<QList<AppUser>> getAllStaff();
    // POST staff/refresh {}, without a token: the server pulls its staff from the cloud first.
    QCoro::Task<QList<AppUser>> refreshAllStaff();
    // GET staff/delivery with the staff token; empty when the server lists none.
    QCoro::Task<QList<AppUser>> getDeliveryStaff();

    // A staff-list reply: StaffApiException for a failure envelope or no reply, else the list.
    static QList<AppUser> parseStaffResponse(const JsonReply& reply);
    // The list alone ({"data": {"staff": [...]}}, {"data": [...]} or [...]); none when the
    // reply holds no list.
    static std::optional<QList<AppUser>> parseStaffList(const JsonReply& reply);

  private:
    POSServerService& server_;
};

}  // namespace kelvora::app
