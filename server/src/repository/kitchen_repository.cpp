/*
 * Maps station, rule and ticket records to their tables through one column list per record type,
 * from which the select lists, inserts and updates are built. Creating runs Stamp, fills defaults
 * into the caller's record and inserts it; updating runs UpdateAll, which writes the whole record
 * except the columns in kKeep. ListRoutingRules and ListTickets add the stations with a second
 * query under the same lock. The Get methods throw when no row matches, while updates and deletes
 * do not look at whether one did.
 */
#include "repository/kitchen_repository.h"

#include <map>

#include "db/database.h"
#include "repository/record_columns.h"
#include "util/error.h"
#include "util/time_text.h"
#include "util/uuid.h"

namespace kelvora::server::repository {
namespace {

using model::KitchenRoutingRule;
using model::KitchenStation;
using model::KitchenTicket;

// Built once, on the first call, and shared from then on; the language makes that first build
// thread-safe. Reads, inserts and updates all take their columns from this list, so a new stored
// field has to be added here to be loaded or saved.
const detail::RecordColumns<KitchenStation>& StationColumns() {
    static const auto cols = [] {
        detail::RecordColumns<KitchenStation> c;
        c.add("id", &KitchenStation::id)
            .add("license_id", &KitchenStation::licenseId)
            .add("name", &KitchenStation::name)
            .add("description", &KitchenStation::description)
            .add("color", &KitchenStation::color)
            .add("display_order", &KitchenStation::displayOrder)
            .add("is_active", &KitchenStation::isActive)
            .add("created_at", &KitchenStation::createdAt)
            .add("updated_at", &KitchenStation::updatedAt)
            .add("deleted_at", &KitchenStation::deletedAt);
        return c;
    }();
    return cols;
}

// A rule aims at a product or at a category. StationForProduct looks at category_id only when
// product_id is NULL, and a rule with both NULL matches nothing.
const detail::RecordColumns<KitchenRoutingRule>& RuleColumns() {
    static const auto cols = [] {
        detail::RecordColumns<KitchenRoutingRule> c;
        c.add("id", &KitchenRoutingRule::id)
            .add("license_id", &KitchenRoutingRule::licenseId)
            .add("station_id", &KitchenRoutingRule::stationId)
            .add("product_id", &KitchenRoutingRule::productId)
            .add("category_id", &KitchenRoutingRule::categoryId)
            .add("priority", &KitchenRoutingRule::priority)
            .add("is_active", &KitchenRoutingRule::isActive)
            .add("created_at", &KitchenRoutingRule::createdAt)
            .add("updated_at", &KitchenRoutingRule::updatedAt)
            .add("deleted_at", &KitchenRoutingRule::deletedAt);
        return c;
    }();
    return cols;
}

// Product and variant names, order type and notes are columns of the ticket itself, so reading a
// ticket needs no join to orders or products. The attached station is not a column and is filled
// in by AttachStations.
const detail::RecordColumns<KitchenTicket>& TicketColumns() {
    static const auto cols = [] {
        detail::RecordColumns<KitchenTicket> c;
        c.add("id", &KitchenTicket::id)
            .add("license_id", &KitchenTicket::licenseId)
            .add("station_id", &KitchenTicket::stationId)
            .add("order_id", &KitchenTicket::orderId)
            .add("order_item_id", &KitchenTicket::orderItemId)
            .add("status", &KitchenTicket::status)
            .add("quantity", &KitchenTicket::quantity)
            .add("product_id", &KitchenTicket::productId)
            .add("product_name", &KitchenTicket::productName)
            .add("variant_name", &KitchenTicket::variantName)
            .add("order_type", &KitchenTicket::orderType)
            .add("table_id", &KitchenTicket::tableId)
            .add("order_notes", &KitchenTicket::orderNotes)
            .add("item_notes", &KitchenTicket::itemNotes)
            .add("fired_at", &KitchenTicket::firedAt)
            .add("started_at", &KitchenTicket::startedAt)
            .add("ready_at", &KitchenTicket::readyAt)
            .add("served_at", &KitchenTicket::servedAt)
            .add("cancelled_at", &KitchenTicket::cancelledAt)
            .add("created_at", &KitchenTicket::createdAt)
            .add("updated_at", &KitchenTicket::updatedAt)
            .add("deleted_at", &KitchenTicket::deletedAt);
        return c;
    }();
    return cols;
}

// Columns that UpdateAll never writes: the two that pick the row, the creation time, and the
// deletion mark, so a record with an outdated deletedAt cannot delete or revive its row.
const std::vector<std::string> kKeep = {"id", "license_id", "created_at", "deleted_at"};

// Prepares a record for insertion. The account number always comes from the argument, while an id
// or creation time already set is kept. The clock is read once, so a new record without a creation
// time starts with createdAt equal to updatedAt.
template <class R>
void Stamp(R& r, int64_t licenseId) {
    r.licenseId = licenseId;
    if (r.id.empty()) r.id = util::NewUUIDv4();
    const std::string now = timetext::NowStorage();
    if (r.createdAt.empty()) r.createdAt = now;
    r.updatedAt = now;
}

// Writes the whole record, so a field left at its default replaces the stored value; callers
// should load the row, change it and pass it back. When the row is missing, deleted or in another
// store, the WHERE clause matches nothing, yet the record's licenseId and updatedAt are still
// changed.
template <class R>
void UpdateAll(db::Database& db, const detail::RecordColumns<R>& cols, const char* table, int64_t licenseId, R& r) {
    r.licenseId = licenseId;
    r.updatedAt = timetext::NowStorage();
    // The values must follow the placeholders: first the assignments, built with the same kKeep
    // list as the SQL text, then the id and account number for the WHERE clause.
    auto params = cols.assignmentValues(r, kKeep);
    params.push_back(db::Text(r.id));
    params.push_back(db::Int(licenseId));
    db.execute(std::string("UPDATE ") + table + " SET " + cols.assignments(kKeep) +
                   " WHERE id = ? AND license_id = ? AND deleted_at IS NULL",
               params);
}

// The live stations with these ids, by id.
std::map<std::string, KitchenStation> StationsByID(db::Database& db, const std::vector<std::string>& ids) {
    std::map<std::string, KitchenStation> out;
    if (ids.empty()) return out;
    // The ids travel as one JSON array in a single parameter, so the SQL text is the same for any
    // number of ids, and repeated ids do no harm inside IN.
    for (const auto& r : db.query("SELECT " + StationColumns().list() +
                                      " FROM kitchen_stations WHERE deleted_at IS NULL "
                                      "AND id IN (SELECT value FROM json_each(?))",
                                  {db::Text(detail::JsonIdArray(ids))})) {
        auto s = StationColumns().read(r);
        out.emplace(s.id, std::move(s));
    }
    return out;
}

// Fetches the stations of all records with one query instead of one per record.
template <class R>
void AttachStations(db::Database& db, std::vector<R>& records) {
    std::vector<std::string> ids;
    for (const auto& r : records) ids.push_back(r.stationId);
    auto stations = StationsByID(db, ids);
    for (auto& r : records) {
        auto it = stations.find(r.stationId);
        // A deleted station is missing from the map, and the record's station then stays as it
        // was. The station is copied, not moved, because several records may share it.
        if (it != stations.end()) r.station = it->second;
    }
}

}  // namespace

void SqlKitchenRepository::CreateStation(int64_t licenseId, KitchenStation& s) {
    Stamp(s, licenseId);
    // To keep a station inactive, call UpdateStation after creating it; that path writes isActive
    // as given.
    s.isActive = true;
    db_.execute(StationColumns().insertSql("kitchen_stations"), StationColumns().values(s));
}

void SqlKitchenRepository::UpdateStation(int64_t licenseId, KitchenStation& s) {
    UpdateAll(db_, StationColumns(), "kitchen_stations", licenseId, s);
}

void SqlKitchenRepository::DeleteStation(int64_t licenseId, const std::string& id) {
    // Both updates belong together: StationForProduct does not look at the station row, so a live
    // rule left behind would go on returning the deleted station.
    db::Transaction tx(db_);
    // One time for both updates, so the station and the rules deleted with it carry the same
    // deleted_at.
    const std::string now = timetext::NowStorage();
    db_.execute(
        "UPDATE kitchen_routing_rules SET deleted_at = ? WHERE license_id = ? AND station_id = ? "
        "AND deleted_at IS NULL",
        {db::Text(now), db::Int(licenseId), db::Text(id)});
    db_.execute("UPDATE kitchen_stations SET deleted_at = ? WHERE id = ? AND license_id = ? AND deleted_at IS NULL",
                {db::Text(now), db::Text(id), db::Int(licenseId)});
    tx.commit();
}

KitchenStation SqlKitchenRepository::GetStation(int64_t licenseId, const std::string& id) {
    auto row = db_.queryOne("SELECT " + StationColumns().list() +
                                " FROM kitchen_stations WHERE id = ? AND license_id = ? AND deleted_at IS NULL",
                            {db::Text(id), db::Int(licenseId)});
    if (!row) throw NotFoundError();
    return StationColumns().read(*row);
}

std::vector<KitchenStation> SqlKitchenRepository::ListStations(int64_t licenseId) {
    std::vector<KitchenStation> out;
    // The rowid settles ties between stations with the same display order and name, which keeps
    // the list order stable.
    for (const auto& r : db_.query("SELECT " + StationColumns().list() +
                                       " FROM kitchen_stations WHERE license_id = ? AND deleted_at IS NULL "
                                       "ORDER BY display_order ASC, name ASC, rowid ASC",
                                   {db::Int(licenseId)})) {
        out.push_back(StationColumns().read(r));
    }
    return out;
}

void SqlKitchenRepository::CreateRoutingRule(int64_t licenseId, KitchenRoutingRule& r) {
    Stamp(r, licenseId);
    // Lower numbers win in StationForProduct, so a priority left at 0 would beat a rule with 10;
    // as 100 it comes after it. UpdateRoutingRule has no such default and stores 0 as 0.
    if (r.priority == 0) r.priority = 100;
    r.isActive = true;
    db_.execute(RuleColumns().insertSql("kitchen_routing_rules"), RuleColumns().values(r));
}

void SqlKitchenRepository::UpdateRoutingRule(int64_t licenseId, KitchenRoutingRule& r) {
    UpdateAll(db_, RuleColumns(), "kitchen_routing_rules", licenseId, r);
}

void SqlKitchenRepository::DeleteRoutingRule(int64_t licenseId, const std::string& id) {
    // Only live rows match, so a repeated delete keeps the first deletion time.
    db_.execute(
        "UPDATE kitchen_routing_rules SET deleted_at = ? WHERE id = ? AND license_id = ? AND deleted_at IS NULL",
        {db::Text(timetext::NowStorage()), db::Text(id), db::Int(licenseId)});
}

KitchenRoutingRule SqlKitchenRepository::GetRoutingRule(int64_t licenseId, const std::string& id) {
    auto row = db_.queryOne("SELECT " + RuleColumns().list() +
                                " FROM kitchen_routing_rules WHERE id = ? AND license_id = ? AND deleted_at IS NULL",
                            {db::Text(id), db::Int(licenseId)});
    if (!row) throw NotFoundError();
    return RuleColumns().read(*row);
}

std::vector<KitchenRoutingRule> SqlKitchenRepository::ListRoutingRules(int64_t licenseId) {
    // Held until return because the result comes from two queries: a station deleted by another
    // thread in between would leave its rules without one.
    auto lock = db_.lock();
    std::vector<KitchenRoutingRule> out;
    for (const auto& r : db_.query("SELECT " + RuleColumns().list() +
                                       " FROM kitchen_routing_rules WHERE license_id = ? AND deleted_at IS NULL "
                                       "ORDER BY priority ASC, created_at ASC, rowid ASC",
                                   {db::Int(licenseId)})) {
        out.push_back(RuleColumns().read(r));
    }
    AttachStations(db_, out);
    return out;
}

std::optional<std::string> SqlKitchenRepository::StationForProduct(int64_t licenseId, const std::string& productId) {
    // The first sort key is 0 for a product rule and 1 for a category rule, so a product rule with
    // priority 50 beats a category rule with priority 1. Priority counts only within the same
    // kind. A product without a category can match product rules only.
    auto row = db_.queryOne(
        "SELECT r.station_id FROM products p JOIN kitchen_routing_rules r "
        "ON r.license_id = p.license_id AND r.deleted_at IS NULL AND r.is_active = 1 "
        "AND (r.product_id = p.id OR (r.product_id IS NULL AND p.category_id IS NOT NULL "
        "AND r.category_id = p.category_id)) "
        "WHERE p.id = ? AND p.license_id = ? AND p.deleted_at IS NULL "
        "ORDER BY (r.product_id IS NULL) ASC, r.priority ASC, r.created_at ASC, r.rowid ASC LIMIT 1",
        {db::Text(productId), db::Int(licenseId)});
    if (!row) return std::nullopt;
    return row->text("station_id");
}

void SqlKitchenRepository::CreateTicket(int64_t licenseId, KitchenTicket& t) {
    Stamp(t, licenseId);
    if (t.quantity == 0) t.quantity = 1;
    // Must follow Stamp, which fills createdAt. If the caller supplied a creation time, the fired
    // time takes that one and not the current time.
    if (t.firedAt.empty()) t.firedAt = t.createdAt;
    db_.execute(TicketColumns().insertSql("kitchen_tickets"), TicketColumns().values(t));
}

void SqlKitchenRepository::SaveTicket(int64_t licenseId, KitchenTicket& t) {
    // Status and stage times are stored just as the record holds them; setting the time that goes
    // with a status is up to the caller.
    UpdateAll(db_, TicketColumns(), "kitchen_tickets", licenseId, t);
}

KitchenTicket SqlKitchenRepository::GetTicket(int64_t licenseId, const std::string& id) {
    auto row = db_.queryOne("SELECT " + TicketColumns().list() +
                                " FROM kitchen_tickets WHERE id = ? AND license_id = ? AND deleted_at IS NULL",
                            {db::Text(id), db::Int(licenseId)});
    if (!row) throw NotFoundError();
    return TicketColumns().read(*row);
}

std::vector<KitchenTicket> SqlKitchenRepository::ListTicketsByOrder(int64_t licenseId, const std::string& orderId) {
    std::vector<KitchenTicket> out;
    // One query and no stations to attach, so this list takes no lock of its own, unlike
    // ListTickets.
    for (const auto& r : db_.query("SELECT " + TicketColumns().list() +
                                       " FROM kitchen_tickets WHERE license_id = ? AND order_id = ? "
                                       "AND deleted_at IS NULL ORDER BY rowid ASC",
                                   {db::Int(licenseId), db::Text(orderId)})) {
        out.push_back(TicketColumns().read(r));
    }
    return out;
}

KitchenTicket SqlKitchenRepository::GetTicketByOrderItem(int64_t licenseId, const std::string& orderItemId) {
    // The query names no sort order, so the answer is settled only while an order item has at most
    // one live ticket.
    auto row = db_.queryOne("SELECT " + TicketColumns().list() +
                                " FROM kitchen_tickets WHERE order_item_id = ? AND license_id = ? "
                                "AND deleted_at IS NULL",
                            {db::Text(orderItemId), db::Int(licenseId)});
    if (!row) throw NotFoundError();
    return TicketColumns().read(*row);
}

std::vector<KitchenTicket> SqlKitchenRepository::ListTickets(int64_t licenseId,
                                                             const std::optional<std::string>& stationId,
                                                             const std::optional<std::string>& status) {
    auto lock = db_.lock();
    std::string sql = "SELECT " + TicketColumns().list() +
                      " FROM kitchen_tickets WHERE license_id = ? AND deleted_at IS NULL";
    // Values are added in the order their placeholders join the text: with only a status given,
    // the list is account number, status. An absent filter adds nothing, but one holding an empty
    // string still filters for empty text.
    std::vector<db::Value> params{db::Int(licenseId)};
    if (stationId) {
        sql += " AND station_id = ?";
        params.push_back(db::Text(*stationId));
    }
    if (status) {
        sql += " AND status = ?";
        params.push_back(db::Text(*status));
    }
    sql += " ORDER BY status ASC, fired_at ASC, rowid ASC";
    std::vector<KitchenTicket> out;
    for (const auto& r : db_.query(sql, params)) out.push_back(TicketColumns().read(r));
    // Runs after the rows are read, so that one station lookup serves the whole list.
    AttachStations(db_, out);
    return out;
}

}  // namespace kelvora::server::repository
