/*
 * Stores suppliers as rows of one table, with a shared column list that builds the SELECT, INSERT
 * and UPDATE texts and converts between records and rows. Reads, updates and deletes match only
 * rows with the caller's license_id and a NULL deleted_at, so a deleted supplier behaves like an
 * absent one. Changes are made on a copy of the caller's record, which is replaced only once the
 * statement has succeeded.
 */
#include "repository/vendor_repository.h"

#include "db/database.h"
#include "repository/record_columns.h"
#include "util/error.h"
#include "util/time_text.h"
#include "util/uuid.h"

namespace kelvora::server::repository {
namespace {

using model::Supplier;

// Built on the first call and shared afterwards; C++ makes that first initialisation thread-safe.
const detail::RecordColumns<Supplier>& Columns() {
    static const auto columns = detail::RecordColumns<Supplier>()
                                    .add("id", &Supplier::id)
                                    .add("license_id", &Supplier::licenseId)
                                    .add("name", &Supplier::name)
                                    .add("contact_name", &Supplier::contactName)
                                    .add("phone", &Supplier::phone)
                                    .add("email", &Supplier::email)
                                    .add("address", &Supplier::address)
                                    .add("tax_number", &Supplier::taxNumber)
                                    .add("payment_terms", &Supplier::paymentTerms)
                                    .add("notes", &Supplier::notes)
                                    .add("is_active", &Supplier::isActive)
                                    .add("created_at", &Supplier::createdAt)
                                    .add("updated_at", &Supplier::updatedAt)
                                    .add("deleted_at", &Supplier::deletedAt);
    return columns;
}

std::string Select(const std::string& where) {
    return "SELECT " + Columns().list() + " FROM suppliers " + where;
}

}  // namespace

void SqlVendorRepository::Create(Supplier& supplier) {
    // If the insert throws, the caller's record keeps its old id and times.
    Supplier row = supplier;
    if (row.id.empty()) row.id = util::NewUUIDv4();
    row.createdAt = row.updatedAt = timetext::NowStorage();
    // A deletion time left in the record would make the new row invisible to the reads below.
    row.deletedAt.reset();
    db_.execute(Columns().insertSql("suppliers"), Columns().values(row));
    supplier = std::move(row);
}

void SqlVendorRepository::Delete(int64_t store, const std::string& id) {
    // Zero rows means an unknown id, another store's supplier or one already deleted, so a second
    // delete throws and the first deletion time stays.
    if (db_.execute(
            "UPDATE suppliers SET deleted_at = ? WHERE id = ? AND license_id = ? AND deleted_at IS NULL",
            {db::Text(timetext::NowStorage()), db::Text(id), db::Int(store)}) == 0) {
        throw NotFoundError();
    }
}

std::vector<Supplier> SqlVendorRepository::GetAll(int64_t store) {
    std::vector<Supplier> out;
    // The id settles the order of suppliers that share a name.
    for (const auto& row :
         db_.query(Select("WHERE license_id = ? AND deleted_at IS NULL ORDER BY name ASC, id ASC"),
                   {db::Int(store)})) {
        out.push_back(Columns().read(row));
    }
    return out;
}

Supplier SqlVendorRepository::GetByID(int64_t store, const std::string& id) {
    auto row = db_.queryOne(Select("WHERE id = ? AND license_id = ? AND deleted_at IS NULL LIMIT 1"),
                            {db::Text(id), db::Int(store)});
    if (!row) throw NotFoundError();
    return Columns().read(*row);
}

void SqlVendorRepository::Update(int64_t store, Supplier& supplier) {
    Supplier row = supplier;
    // license_id is among the written columns, so the store argument must replace the record's
    // value or the update could move the row to another store.
    row.licenseId = store;
    row.updatedAt = timetext::NowStorage();
    row.deletedAt.reset();
    const std::vector<std::string> skip = {"id", "created_at", "deleted_at"};
    // Parameters bind by position: the SET values come first, under the same skip list as the SET
    // text, then id and store for the WHERE clause.
    auto params = Columns().assignmentValues(row, skip);
    params.push_back(db::Text(row.id));
    params.push_back(db::Int(store));
    if (db_.execute("UPDATE suppliers SET " + Columns().assignments(skip) +
                        " WHERE id = ? AND license_id = ? AND deleted_at IS NULL",
                    params) == 0) {
        throw NotFoundError();
    }
    // Rereading gives the caller the stored created_at, which the update left alone.
    supplier = GetByID(store, row.id);
}

}  // namespace kelvora::server::repository
