/*
 * Caches the server's vendors in memory and answers lists, searches and name checks from that
 * copy. A write sends the vendor's full map and then fetches the whole list again, so the cache
 * changes only through refresh. Deleting is an update that clears the active flag, after which the
 * lists and the search skip the vendor.
 */
#include "services/vendor_db.h"

#include <algorithm>

namespace kelvora::app {

QCoro::Task<void> VendorDB::refresh() {
    QList<Vendor> fresh = co_await client_.getAllVendors();
    // Assigned only after the answer has arrived, so an exception from the request leaves the old
    // list in place.
    vendors_ = std::move(fresh);
    emit changed();
}

QList<Vendor> VendorDB::getAllVendors() const {
    QList<Vendor> out;
    for (const Vendor& v : vendors_)
        if (v.isActive) out << v;
    return out;
}

QList<Vendor> VendorDB::getVendorsSorted() const {
    QList<Vendor> out = getAllVendors();
    // QString's order is by UTF-16 code unit.
    std::stable_sort(out.begin(), out.end(), [](const Vendor& a, const Vendor& b) { return a.name < b.name; });
    return out;
}

std::optional<Vendor> VendorDB::getVendor(const QString& id) const {
    for (const Vendor& v : vendors_)
        if (v.id == id) return v;
    return std::nullopt;
}

QList<Vendor> VendorDB::searchVendors(const QString& query) const {
    // An empty query matches every active vendor, since any string contains the empty one.
    const QString q = query.toLower();
    QList<Vendor> out;
    for (const Vendor& v : getAllVendors()) {
        if (v.name.toLower().contains(q) || v.phone.toLower().contains(q) || v.email.toLower().contains(q) ||
            v.contactPerson.toLower().contains(q))
            out << v;
    }
    return out;
}

QCoro::Task<void> VendorDB::addVendor(Vendor vendor) {
    const QJsonObject body = vendor.toMap();
    co_await client_.addVendor(body);
    co_await refresh();
}

QCoro::Task<void> VendorDB::updateVendor(Vendor vendor) {
    const QJsonObject body = vendor.toMap();
    const QString id = vendor.id;
    co_await client_.updateVendor(id, body);
    co_await refresh();
}

QCoro::Task<void> VendorDB::deleteVendor(QString id) {
    std::optional<Vendor> found = getVendor(id);
    // An id that is not in the cache sends no request.
    if (!found) co_return;
    // Only the copy is changed; the cached vendor stays active until the refresh after the update.
    found->isActive = false;
    co_await updateVendor(std::move(*found));
}

// Case is ignored, so "ACME" clashes with "Acme", but surrounding spaces count. Names of inactive
// vendors are free to reuse. Passing the id of the vendor being edited keeps its own name from
// counting as a clash.
bool VendorDB::vendorNameExists(const QString& name, const std::optional<QString>& excludeId) const {
    const QString wanted = name.toLower();
    return std::any_of(vendors_.begin(), vendors_.end(), [&](const Vendor& v) {
        return v.isActive && v.name.toLower() == wanted && (!excludeId || v.id != *excludeId);
    });
}

}  // namespace kelvora::app
