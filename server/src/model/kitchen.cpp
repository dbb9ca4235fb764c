/*
 * Builds the JSON forms of kitchen stations, routing rules and tickets. Rules and tickets always
 * write stationId and nest the full station through the station overload only when it is loaded.
 * The helpers from json_fields.h leave absent optional members out instead of writing null.
 */
#include "model/kitchen.h"

#include "model/json_fields.h"

namespace kelvora::server::model {
using namespace detail;

nlohmann::json ToJson(const KitchenStation& s) {
    nlohmann::json out = {{"id", s.id}, {"licenseId", s.licenseId}, {"name", s.name}};
    PutIf(out, "description", s.description);
    PutIf(out, "color", s.color);
    out["displayOrder"] = s.displayOrder;
    out["isActive"] = s.isActive;
    out["createdAt"] = Time(s.createdAt);
    out["updatedAt"] = Time(s.updatedAt);
    return out;
}

nlohmann::json ToJson(const KitchenRoutingRule& r) {
    nlohmann::json out = {{"id", r.id}, {"licenseId", r.licenseId}, {"stationId", r.stationId}};
    // Product and category are written independently, so a rule may show both, one or neither;
    // nothing here picks between them.
    PutIf(out, "productId", r.productId);
    PutIf(out, "categoryId", r.categoryId);
    out["priority"] = r.priority;
    out["isActive"] = r.isActive;
    out["createdAt"] = Time(r.createdAt);
    out["updatedAt"] = Time(r.updatedAt);
    if (r.station) out["station"] = ToJson(*r.station);
    return out;
}

nlohmann::json ToJson(const KitchenTicket& t) {
    nlohmann::json out = {{"id", t.id},           {"licenseId", t.licenseId},     {"stationId", t.stationId},
                          {"orderId", t.orderId}, {"orderItemId", t.orderItemId}, {"status", t.status},
                          {"quantity", t.quantity}, {"productId", t.productId},   {"productName", t.productName}};
    PutIf(out, "variantName", t.variantName);
    out["orderType"] = t.orderType;
    PutIf(out, "tableId", t.tableId);
    PutIf(out, "orderNotes", t.orderNotes);
    PutIf(out, "itemNotes", t.itemNotes);
    out["firedAt"] = Time(t.firedAt);
    // Each step's time appears only once it is set: a ticket started but not ready has startedAt
    // and no readyAt key. Status is copied from its own field and not derived from these times.
    PutTimeIf(out, "startedAt", t.startedAt);
    PutTimeIf(out, "readyAt", t.readyAt);
    PutTimeIf(out, "servedAt", t.servedAt);
    PutTimeIf(out, "cancelledAt", t.cancelledAt);
    out["createdAt"] = Time(t.createdAt);
    out["updatedAt"] = Time(t.updatedAt);
    if (t.station) out["station"] = ToJson(*t.station);
    return out;
}

}  // namespace kelvora::server::model
