/*
 * Turns rows of the staffs table into staff records and writes such records back. The reads join
 * one shared column list with their own WHERE clause and pass the result through one row mapper,
 * so a new column has to be added in both places and in the insert. Finds of a single member throw
 * when no row matches, while finds of several return an empty vector. Writes rely on SQL
 * conditions instead of reading first, so check and change are one statement.
 */
#include "repository/staff_repository.h"

#include "db/database.h"
#include "repository/record_columns.h"
#include "util/error.h"
#include "util/time_text.h"
#include "util/uuid.h"

namespace kelvora::server::repository {
namespace {

// The trailing space matters: callers append their WHERE clause directly to this text.
constexpr const char* kSelect =
    "SELECT id, license_id, name, phone, email, password, role, status, vehicle_type, vehicle_no, pin, "
    "permissions, created_at, updated_at, deleted_at FROM staffs ";

// Reads by column name, so the order in kSelect is free but the names must match. Columns read
// with optText are the ones Upsert writes with db::Opt.
model::Staff FromRow(const db::Row& row) {
    model::Staff s;
    s.id = row.text("id");
    s.licenseId = row.integer("license_id");
    s.name = row.text("name");
    s.phone = row.optText("phone");
    s.email = row.optText("email");
    s.password = row.text("password");
    s.role = row.text("role");
    s.status = row.text("status");
    s.vehicleType = row.optText("vehicle_type");
    s.vehicleNo = row.optText("vehicle_no");
    s.pin = row.optText("pin");
    s.permissions = row.text("permissions");
    s.createdAt = row.text("created_at");
    s.updatedAt = row.text("updated_at");
    s.deletedAt = row.optText("deleted_at");
    return s;
}

std::vector<model::Staff> FromRows(const std::vector<db::Row>& rows) {
    std::vector<model::Staff> out;
    out.reserve(rows.size());
    for (const auto& row : rows) out.push_back(FromRow(row));
    return out;
}

}  // namespace

std::vector<model::Staff> SqlStaffRepository::FindAllByLicense(int64_t licenseId) {
    return FromRows(db_.query(std::string(kSelect) + "WHERE license_id = ? AND deleted_at IS NULL",
                              {db::Int(licenseId)}));
}

std::vector<model::Staff> SqlStaffRepository::FindAllByRole(int64_t licenseId, const std::string& role) {
    return FromRows(
        db_.query(std::string(kSelect) + "WHERE license_id = ? AND role = ? AND deleted_at IS NULL",
                  {db::Int(licenseId), db::Text(role)}));
}

model::Staff SqlStaffRepository::FindByID(const std::string& id) {
    auto row =
        db_.queryOne(std::string(kSelect) + "WHERE id = ? AND deleted_at IS NULL LIMIT 1", {db::Text(id)});
    if (!row) throw NotFoundError();
    return FromRow(*row);
}

model::Staff SqlStaffRepository::FindByIDAndLicense(int64_t licenseId, const std::string& id) {
    auto row =
        db_.queryOne(std::string(kSelect) + "WHERE id = ? AND license_id = ? AND deleted_at IS NULL LIMIT 1",
                     {db::Text(id), db::Int(licenseId)});
    if (!row) throw NotFoundError();
    return FromRow(*row);
}

void SqlStaffRepository::Upsert(model::Staff& staff) {
    // All defaults go into a copy, so the caller's record stays as it was when the statement
    // throws.
    model::Staff s = staff;
    if (s.id.empty()) s.id = util::NewUUIDv4();
    std::string now = timetext::NowStorage();
    if (s.createdAt.empty()) s.createdAt = now;
    // A time that came with the record is kept, so a row written by the sync carries the sender's
    // updated_at.
    if (s.updatedAt.empty()) s.updatedAt = now;
    if (s.permissions.empty()) s.permissions = "[]";
    db_.execute(
        "INSERT INTO staffs (id, license_id, name, phone, email, password, role, status, vehicle_type, "
        "vehicle_no, pin, permissions, created_at, updated_at, deleted_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT(id) DO UPDATE SET name = excluded.name, role = excluded.role, status = excluded.status, "
        "pin = excluded.pin, updated_at = excluded.updated_at",
        {db::Text(s.id), db::Int(s.licenseId), db::Text(s.name), db::Opt(s.phone), db::Opt(s.email),
         db::Text(s.password), db::Text(s.role), db::Text(s.status), db::Opt(s.vehicleType),
         db::Opt(s.vehicleNo), db::Opt(s.pin), db::Text(s.permissions), db::Text(s.createdAt),
         db::Text(s.updatedAt), db::Opt(s.deletedAt)});
    staff = std::move(s);
}

bool SqlStaffRepository::ReplacePin(int64_t licenseId, const std::string& id, const std::string& expected,
                                    const std::string& replacement) {
    // Testing the old value inside the UPDATE leaves no gap between check and write. A stored NULL
    // never equals the expected text in SQL, so a member without a PIN yields false.
    return db_.execute(
               "UPDATE staffs SET pin = ? WHERE id = ? AND license_id = ? AND pin = ? AND deleted_at IS NULL",
               {db::Text(replacement), db::Text(id), db::Int(licenseId), db::Text(expected)}) > 0;
}

std::vector<model::Staff> LoadLiveStaff(db::Database& db, const std::vector<std::string>& ids) {
    if (ids.empty()) return {};
    // The ids travel as one JSON text in a single parameter, so the statement is the same for 1 or
    // 1000 ids. An id given twice still yields one row, and the result does not follow the order
    // of the ids.
    return FromRows(db.query(std::string(kSelect) +
                                 "WHERE deleted_at IS NULL AND id IN (SELECT value FROM json_each(?))",
                             {db::Text(detail::JsonIdArray(ids))}));
}

}  // namespace kelvora::server::repository
