/*
 * Creates, edits, lists and deletes floor sections and tables for one store. Each operation first
 * resolves the store account, which throws before any table data is touched if none is configured.
 * Creates start from an empty model and updates from the stored row; the request's fields are then
 * laid over it, the result is checked as a whole, and the write runs inside a wrapper that turns a
 * duplicate key into a refusal. Where a read or a second write must agree with the write, both
 * share one transaction.
 */
#include "service/restaurant_service.h"

#include "db/database.h"
#include "repository/table_repository.h"
#include "util/error.h"
#include "util/text.h"
#include "util/text_limits.h"

namespace kelvora::server::service {
namespace {

// A present empty text clears a nullable field.
std::optional<std::string> NonEmpty(const std::optional<std::string>& v) {
    if (!v || v->empty()) return std::nullopt;
    return v;
}

void Apply(const SectionFields& f, model::TableSection& s) {
    if (f.name) s.name = *f.name;
    // The outer optional tells whether the field was sent, the inner one its value: not sent keeps
    // the stored text, while a sent null or "" clears it.
    if (f.description) s.description = NonEmpty(*f.description);
    if (f.displayOrder) s.displayOrder = *f.displayOrder;
    if (f.isActive) s.isActive = *f.isActive;
    if (f.color) s.color = NonEmpty(*f.color);
}

void Apply(const TableFields& f, model::Table& t) {
    if (f.tableNumber) t.tableNumber = *f.tableNumber;
    if (f.name) t.name = *f.name;
    // An empty id must become none here, since CheckTable looks up any section id that is set.
    if (f.sectionId) t.sectionId = NonEmpty(*f.sectionId);
    if (f.capacity) t.capacity = *f.capacity;
    if (f.status) t.status = *f.status;
    if (f.isActive) t.isActive = *f.isActive;
    if (f.x) t.x = *f.x;
    if (f.y) t.y = *f.y;
    if (f.shape) t.shape = *f.shape;
}

void CheckSection(const model::TableSection& s) {
    // Trimming serves only this test: "  " is refused, but " Bar " is stored with its blanks, and
    // they count towards the 100.
    if (text::Trim(s.name).empty()) throw InvalidError("section name is required");
    textlimits::RequireFits(s.name, 100, "name");
    textlimits::RequireFits(s.color, 20, "color");
}

// Runs a write whose only expected refusal is the live-name key of sections or tables.
template <class Fn>
void Unique(const char* refusal, Fn&& write) {
    // The database key decides on duplicates, so no name lookup is needed beforehand. Only a
    // unique violation gets the refusal text; other errors pass through unchanged.
    try {
        write();
    } catch (const db::SqlError& e) {
        if (e.isUnique()) throw InvalidError(refusal);
        throw;
    }
}

constexpr const char* kSectionNameTaken = "section name already exists";
constexpr const char* kTableNumberTaken = "table number already exists";

}  // namespace

RestaurantService::RestaurantService(db::Database& db, repository::TableRepository& tables, StoreAccountSource store)
    : db_(db), tables_(tables), store_(std::move(store)) {}

int64_t RestaurantService::Store() const { return RequireStoreAccount(store_); }

// Callers open their transaction first, so the section lookup and the table write belong together.
void RestaurantService::CheckTable(int64_t store, const model::Table& t) {
    if (text::Trim(t.tableNumber).empty()) throw InvalidError("table number is required");
    if (t.capacity < 1) throw InvalidError("capacity must be greater than zero");
    textlimits::RequireFits(t.tableNumber, 50, "tableNumber");
    textlimits::RequireFits(t.shape, 50, "shape");
    textlimits::RequireFits(t.name, 100, "name");
    if (t.sectionId) {
        try {
            tables_.GetSectionByID(store, *t.sectionId);
        } catch (const NotFoundError&) {
            // Here the missing section is bad input, not the missing target of the request, hence
            // the change of error type.
            throw InvalidError("section not found");
        }
    }
}

model::TableSection RestaurantService::CreateSection(const SectionFields& fields) {
    const int64_t store = Store();
    model::TableSection s;
    Apply(fields, s);
    CheckSection(s);
    Unique(kSectionNameTaken, [&] { tables_.CreateSection(store, s); });
    return s;
}

model::Table RestaurantService::CreateTable(const TableFields& fields) {
    const int64_t store = Store();
    model::Table t;
    Apply(fields, t);
    // Filled in after Apply, so an absent and an empty value get the same default.
    if (t.status.empty()) t.status = model::kTableAvailable;
    if (t.shape.empty()) t.shape = "rectangle";
    db::Transaction tx(db_);
    CheckTable(store, t);
    Unique(kTableNumberTaken, [&] { tables_.CreateTable(store, t); });
    tx.commit();
    return t;
}

void RestaurantService::DeleteSection(const std::string& id) { tables_.DeleteSection(Store(), id); }

void RestaurantService::DeleteTable(const std::string& id) {
    const int64_t store = Store();
    // The order-to-table key covers deleted rows too: a deleted table must not keep its order.
    db::Transaction tx(db_);
    // Both calls share one commit, so a table is not freed without also being deleted.
    tables_.ReleaseTable(store, id, std::nullopt);
    tables_.DeleteTable(store, id);
    tx.commit();
}

model::TableSection RestaurantService::GetSectionByID(const std::string& id) {
    return tables_.GetSectionByID(Store(), id);
}

std::vector<model::TableSection> RestaurantService::GetSections() { return tables_.GetSections(Store()); }

model::Table RestaurantService::GetTableByID(const std::string& id) { return tables_.GetTableByID(Store(), id); }

std::vector<model::Table> RestaurantService::GetTables(const std::optional<std::string>& sectionId) {
    return tables_.GetTables(Store(), NonEmpty(sectionId));
}

model::TableSection RestaurantService::UpdateSection(const std::string& id, const SectionFields& fields) {
    const int64_t store = Store();
    db::Transaction tx(db_);
    model::TableSection s = tables_.GetSectionByID(store, id);
    Apply(fields, s);
    CheckSection(s);
    Unique(kSectionNameTaken, [&] { tables_.UpdateSection(store, s); });
    tx.commit();
    return s;
}

model::Table RestaurantService::UpdateTable(const std::string& id, const TableFields& fields) {
    const int64_t store = Store();
    // Read and write in one transaction, so an order seated meanwhile keeps its occupancy.
    db::Transaction tx(db_);
    model::Table t = tables_.GetTableByID(store, id);
    // The merged row is checked, not just the request: sending only capacity 0 is refused, and
    // sending only a name still rechecks the stored section.
    Apply(fields, t);
    CheckTable(store, t);
    Unique(kTableNumberTaken, [&] { tables_.UpdateTable(store, t); });
    tx.commit();
    return t;
}

void RestaurantService::UpdateTableStatus(const std::string& id, const std::string& status) {
    tables_.UpdateTableStatus(Store(), id, status);
}

}  // namespace kelvora::server::service
