#include "service/kds_service.h"

#include "db/database.h"
#include "repository/kitchen_repository.h"
#include "util/text.h"
#include "util/time_text.h"
#include "util/text_limits.h"

namespace kelvora::server::service {
namespace {

bool Blank(const std::optional<std::string>& v) { return !v || text::Trim(*v).empty(); }

}  // namespace

bool IsTicketStatus(const std::string& s) {
    return s == model::kTicketNew || s == model::kTicketPreparing || s == model::kTicketReady ||
           s == model::kTicketServed || s == model::kTicketCancelled;
}

std::string CleanActorId(const std::string& actorId) {
    std::string out;
    size_t chars = 0;
    for (size_t i = 0; i < actorId.size() && chars < kMaxActorChars;) {
        const auto lead = static_cast<unsigned char>(actorId[i]);
        size_t len = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 1;
        if (i + len > actorId.size()) break;
        if (lead < 0x20 || lead == 0x7f) {
            ++i;
            continue;
        }
        // C1 controls (U+0080..U+009F) are two bytes: 0xC2 0x80..0x9F.
        if (len == 2 && lead == 0xc2 && static_cast<unsigned char>(actorId[i + 1]) < 0xa0) {
            i += 2;
            continue;
        }
        out.append(actorId, i, len);
        i += len;
        ++chars;
    }
    return text::Trim(out);
}

namespace {

// The station a rule routes to must be one of the store's live stations.
void RequireStation(repository::KitchenRepository& kitchen, int64_t store, const std::string& stationId) {
    try {
        kitchen.GetStation(store, text::Trim(stationId));
    } catch (const NotFoundError&) {
        throw NotFoundError(kStationNotFound);
    }
}

void CheckStationTexts(const model::KitchenStation& station) {
    textlimits::RequireFits(station.name, 120, "name");
    textlimits::RequireFits(station.color, 30, "color");
}

}  // namespace

void ValidateRoutingRule(const model::KitchenRoutingRule& rule) {
    if (text::Trim(rule.stationId).empty()) throw InvalidError(kStationIdRequired);
    if (Blank(rule.productId) && Blank(rule.categoryId)) throw InvalidError(kRuleTargetRequired);
}

std::vector<model::KitchenStation> KDSService::ListStations() {
    return kitchen_.ListStations(RequireStoreAccount(store_));
}

void KDSService::CreateStation(model::KitchenStation& station) {
    const int64_t store = RequireStoreAccount(store_);
    if (text::Trim(station.name).empty()) throw InvalidError(kStationNameRequired);
    CheckStationTexts(station);
    const bool active = station.isActive;
    db::Transaction tx(db_);
    kitchen_.CreateStation(store, station);
    if (!active) {
        station.isActive = false;
        kitchen_.UpdateStation(store, station);
    }
    tx.commit();
}

void KDSService::UpdateStation(model::KitchenStation& station) {
    const int64_t store = RequireStoreAccount(store_);
    if (station.id.empty()) throw InvalidError(kStationIdRequired);
    if (text::Trim(station.name).empty()) throw InvalidError(kStationNameRequired);
    CheckStationTexts(station);
    kitchen_.UpdateStation(store, station);
}

void KDSService::DeleteStation(const std::string& id) { kitchen_.DeleteStation(RequireStoreAccount(store_), id); }

std::vector<model::KitchenRoutingRule> KDSService::ListRoutingRules() {
    return kitchen_.ListRoutingRules(RequireStoreAccount(store_));
}

void KDSService::CreateRoutingRule(model::KitchenRoutingRule& rule) {
    const int64_t store = RequireStoreAccount(store_);
    ValidateRoutingRule(rule);
    RequireStation(kitchen_, store, rule.stationId);
    const bool active = rule.isActive;
    const int64_t priority = rule.priority;
    db::Transaction tx(db_);
    kitchen_.CreateRoutingRule(store, rule);
    if (!active || priority != rule.priority) {
        rule.isActive = active;
        rule.priority = priority;
        kitchen_.UpdateRoutingRule(store, rule);
    }
    tx.commit();
}

void KDSService::UpdateRoutingRule(model::KitchenRoutingRule& rule) {
    const int64_t store = RequireStoreAccount(store_);
    if (rule.id.empty()) throw InvalidError(kRuleIdRequired);
    ValidateRoutingRule(rule);
    RequireStation(kitchen_, store, rule.stationId);
    kitchen_.UpdateRoutingRule(store, rule);
}

void KDSService::DeleteRoutingRule(const std::string& id) {
    kitchen_.DeleteRoutingRule(RequireStoreAccount(store_), id);
}

std::vector<model::KitchenTicket> KDSService::ListTickets(const std::optional<std::string>& stationId,
                                                          const std::optional<std::string>& status) {
    return kitchen_.ListTickets(RequireStoreAccount(store_), stationId, status);
}

model::KitchenTicket KDSService::UpdateTicketStatus(const std::string& ticketId, const std::string& status,
                                                    const std::optional<std::string>& actorId) {
    if (!IsTicketStatus(status)) throw InvalidError(kInvalidTicketStatus);
    const int64_t store = RequireStoreAccount(store_);

    db::Transaction tx(db_);
    model::KitchenTicket t = kitchen_.GetTicket(store, ticketId);
    const std::string now = timetext::NowStorage();
    if (status == model::kTicketNew) {
        t.startedAt.reset();
        t.readyAt.reset();
        t.servedAt.reset();
        t.cancelledAt.reset();
    } else if (status == model::kTicketPreparing) {
        t.startedAt = now;
        t.readyAt.reset();
        t.servedAt.reset();
        t.cancelledAt.reset();
    } else if (status == model::kTicketReady) {
        if (!t.startedAt) t.startedAt = now;
        t.readyAt = now;
        t.servedAt.reset();
        t.cancelledAt.reset();
    } else if (status == model::kTicketServed) {
        if (!t.startedAt) t.startedAt = now;
        if (!t.readyAt) t.readyAt = now;
        t.servedAt = now;
        t.cancelledAt.reset();
    } else {
        t.cancelledAt = now;
    }
    t.status = status;

    const std::string actor = actorId ? CleanActorId(*actorId) : "";
    if (!actor.empty()) {
        const std::string note = "[KDS:" + actor + "] " + status;
        const std::string existing = t.orderNotes ? text::Trim(*t.orderNotes) : "";
        t.orderNotes = existing.empty() ? note : *t.orderNotes + "\n" + note;
    }
    kitchen_.SaveTicket(store, t);
    tx.commit();
    return t;
}

}  // namespace kelvora::server::service
