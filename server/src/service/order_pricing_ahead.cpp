/*
 * Reads a new order's prices, tax method and kitchen stations from one snapshot beside the writer,
 * then judges later whether that result may still be used. Price notes the writer's change stamp,
 * copies the given lines, and prices a second copy through a pooled connection. Usable is then
 * asked from inside the write and compares stamp, store and lines. The constructor has to register
 * the watched tables first, because the stamp counts changes to those tables.
 */
#include "service/order_pricing_ahead.h"

#include <chrono>

#include "db/database.h"
#include "db/read_pool.h"
#include "repository/kitchen_repository.h"
#include "repository/product_repository.h"
#include "repository/tax_repository.h"
#include "service/order_pricing.h"

namespace kelvora::server::service {
namespace {

// Every table whose rows pricing or the kitchen routing of a line reads.
const std::vector<std::string> kAheadPricingTables = {"configs",        "products",        "product_variants",
                                                 "product_addons", "tax_groups",      "tax_group_taxes",
                                                 "taxes",          "kitchen_routing_rules"};

// Addons are compared position by position, so the same addons in another order count as different
// and the lines are priced again.
bool AheadSameAddons(const std::vector<model::OrderItemAddon>& a, const std::vector<model::OrderItemAddon>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].id != b[i].id || a[i].addonId != b[i].addonId || a[i].quantity != b[i].quantity) return false;
    }
    return true;
}

// The fields a request sets on a line, and those pricing keeps from it.
bool AheadSameLines(const std::vector<model::OrderItem>& a, const std::vector<model::OrderItem>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto& x = a[i];
        const auto& y = b[i];
        if (x.id != y.id || x.productId != y.productId || x.variantId != y.variantId || x.quantity != y.quantity ||
            x.price != y.price || x.discountAmount != y.discountAmount || x.itemNotes != y.itemNotes ||
            !AheadSameAddons(x.addons, y.addons)) {
            return false;
        }
    }
    return true;
}

}  // namespace

AheadPricer::AheadPricer(db::Database& writer, db::ReadPool& reads) : writer_(writer), reads_(reads) {
    writer_.WatchTables(kAheadPricingTables);
}

std::optional<PricedAhead> AheadPricer::Price(const model::Order& order) const {
    if (writer_.heldByCaller()) return std::nullopt;
    try {
        PricedAhead out;
        out.stamp = writer_.watchedWrites();  // before any read, so a change that ends later moves it
        out.licenseId = order.licenseId.value();
        out.given = order.items;
        // A wait of zero means a busy pool gives no lease, and the order is priced inside its
        // write instead of queueing here.
        auto lease = reads_.tryAcquire(std::chrono::milliseconds(0));
        if (!lease || &lease->db() == &writer_) return std::nullopt;
        db::Database& snapshot = lease->db();
        // One read transaction spans all the queries, so prices, taxes and stations come from the
        // same state of the tables.
        db::Transaction read(snapshot);
        repository::SqlProductRepository products(snapshot);
        repository::SqlTaxRepository taxes(snapshot);
        repository::SqlKitchenRepository kitchen(snapshot);
        out.priced = order.items;
        // The order id is passed empty because none may exist yet; the creation sets it on each
        // line.
        OrderPricer(snapshot, products, taxes).PrepareItems(out.licenseId, std::string(), out.priced);
        out.taxMethod = GetTaxMethod(snapshot);
        for (const auto& item : out.priced) {
            // Two lines of the same product need one routing lookup.
            if (out.stations.count(item.productId)) continue;
            out.stations.emplace(item.productId, kitchen.StationForProduct(out.licenseId, item.productId));
        }
        read.commit();
        return out;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool AheadPricer::Usable(const PricedAhead& ahead, int64_t licenseId, const std::vector<model::OrderItem>& given) const {
    return writer_.heldByCaller() && ahead.licenseId == licenseId && !writer_.watchedChangedSince(ahead.stamp) &&
           AheadSameLines(ahead.given, given);
}

}  // namespace kelvora::server::service
