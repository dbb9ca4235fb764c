#include "model/table.h"

#include "model/json_fields.h"

namespace kelvora::server::model {
using namespace detail;

nlohmann::json ToJson(const Table& t) {
    nlohmann::json out = {{"id", t.id}, {"licenseId", t.licenseId}};
    PutIf(out, "sectionId", t.sectionId);
    out["tableNumber"] = t.tableNumber;
    out["capacity"] = t.capacity;
    out["status"] = t.status;
    out["isActive"] = t.isActive;
    out["x"] = t.x;
    out["y"] = t.y;
    out["shape"] = t.shape;
    out["name"] = t.name;
    PutIf(out, "currentOrderId", t.currentOrderId);
    PutTimeIf(out, "occupiedAt", t.occupiedAt);
    PutIf(out, "occupiedBy", t.occupiedBy);
    if (t.section) out["section"] = ToJson(*t.section);
    out["createdAt"] = Time(t.createdAt);
    out["updatedAt"] = Time(t.updatedAt);
    return out;
}

nlohmann::json ToJson(const TableSection& s) {
    nlohmann::json out = {{"id", s.id}, {"licenseId", s.licenseId}, {"name", s.name}};
    PutIf(out, "description", s.description);
    out["isActive"] = s.isActive;
    out["displayOrder"] = s.displayOrder;
    PutIf(out, "color", s.color);
    if (!s.tables.empty()) {
        nlohmann::json tables = nlohmann::json::array();
        for (const auto& t : s.tables) tables.push_back(ToJson(t));
        out["tables"] = std::move(tables);
    }
    out["createdAt"] = Time(s.createdAt);
    out["updatedAt"] = Time(s.updatedAt);
    return out;
}

}  // namespace kelvora::server::model
