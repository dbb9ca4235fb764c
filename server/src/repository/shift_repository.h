#pragma once
// Cash-drawer shifts and their cash movements (tables shifts and cash_movements). Neither is
// deleted; a movement once inserted never changes. Reads filter on the store's account number
// unless said otherwise; database errors (check and foreign-key errors included) are passed on
// unchanged. Inside a caller's transaction (same thread) every statement is part of it, so reading
// totals and saving the shift can be one unit; operations of several statements run under a
// savepoint of it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/shift.h"

namespace kelvora::server::db {
class Database;
}

namespace kelvora::server::repository {

class ShiftRepository {
  public:
    virtual ~ShiftRepository() = default;

    // Stamps id, time and defaults (an empty purpose is stored as "general"); the record
    // receives them.
    virtual void AddCashMovement(model::CashMovement& movement) = 0;
    // Inserts the shift and the movements it carries under its id, as one unit. An empty id, created
    // at or updated at is stamped (a new UUID, the current time); the record receives them.
    virtual void Create(model::Shift& shift) = 0;
    // The staff member's open shift (the smallest id when several are open), with its staff
    // member and movements oldest first; NotFoundError ("record not found") when none.
    virtual model::Shift GetActiveShift(int64_t licenseId, const std::string& staffId) = 0;
    // Newest first, each with its staff member; movements are not loaded.
    virtual std::vector<model::Shift> GetAll(int64_t licenseId, const std::optional<std::string>& status) = 0;
    // With its staff member and movements oldest first; NotFoundError when none.
    virtual model::Shift GetByID(int64_t licenseId, const std::string& id) = 0;
    // The shift's status alone, without its staff member or movements; NotFoundError when none.
    virtual std::string GetStatus(int64_t licenseId, const std::string& id) {
        return GetByID(licenseId, id).status;
    }
    // The ids of the open shifts opened on the device, earliest opened first; none for an empty id.
    virtual std::vector<std::string> OpenShiftIdsOfDevice(int64_t licenseId, const std::string& deviceId) {
        (void)licenseId;
        (void)deviceId;
        return {};
    }
    // The shift's movements oldest first, selected by shift id alone.
    virtual std::vector<model::CashMovement> GetCashMovements(const std::string& shiftId) = 0;
    // The store's movements, of one type and within [from, to] (storage time texts, both ends
    // included) when given, newest first.
    virtual std::vector<model::CashMovement> ListCashMovements(int64_t licenseId, const std::optional<std::string>& type,
                                                               const std::optional<std::string>& from,
                                                               const std::optional<std::string>& to) = 0;
    // Sum of amount over the shift's movements of the type (shift id alone); 0 when none.
    virtual int64_t SumCashMovementsByType(const std::string& shiftId, const std::string& type) = 0;
    // Saves the whole shift: every column from the record (zero values and nulls included) on the
    // store's row with that id, or a new row when the store has none; carried movements not yet
    // stored are inserted, stored ones left as they are. One unit.
    virtual void Update(int64_t licenseId, model::Shift& shift) = 0;
};

class SqlShiftRepository final : public ShiftRepository {
  public:
    explicit SqlShiftRepository(db::Database& db) : db_(db) {}

    void AddCashMovement(model::CashMovement& movement) override;
    void Create(model::Shift& shift) override;
    model::Shift GetActiveShift(int64_t licenseId, const std::string& staffId) override;
    std::vector<model::Shift> GetAll(int64_t licenseId, const std::optional<std::string>& status) override;
    model::Shift GetByID(int64_t licenseId, const std::string& id) override;
    std::string GetStatus(int64_t licenseId, const std::string& id) override;
    std::vector<std::string> OpenShiftIdsOfDevice(int64_t licenseId, const std::string& deviceId) override;
    std::vector<model::CashMovement> GetCashMovements(const std::string& shiftId) override;
    std::vector<model::CashMovement> ListCashMovements(int64_t licenseId, const std::optional<std::string>& type,
                                                       const std::optional<std::string>& from,
                                                       const std::optional<std::string>& to) override;
    int64_t SumCashMovementsByType(const std::string& shiftId, const std::string& type) override;
    void Update(int64_t licenseId, model::Shift& shift) override;

  private:
    db::Database& db_;
};

}  // namespace kelvora::server::repository
