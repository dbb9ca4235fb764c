/*
 * Answers requests for products, categories, customers, staff and most-ordered items from lists
 * kept in memory, and goes to sources_ when the kept list is missing or too old. The loading
 * getters share one path: test the kept entry, await the source, check that the service still
 * exists, then store the list stamped with clock_(). Products, categories and customers also
 * compare an epoch taken before the wait, so a list overtaken by a change of epoch reaches its
 * caller but is not stored. getMostOrderedProducts builds on two of the getters, warmUp fills four
 * lists in sequence, and clearAll empties the service.
 */
#include "core/app_cache_service.h"

#include <QSet>
#include <QtDebug>
#include <algorithm>

#include "core/json_reader.h"

namespace kelvora::app {

MostOrderedItemSummary MostOrderedItemSummary::fromMap(const QJsonObject& map) {
    return {json::textOr(map, {QStringLiteral("productId")})};
}

// Entries are kept per category, and a call without a category uses kAllProductsKey. A failed load
// returns an empty list even when an older entry exists; that entry stays in place.
QCoro::Task<QList<POSProduct>> AppCacheService::getProducts(std::optional<QString> categoryId, bool forceRefresh) {
    const QString key = categoryId.value_or(kAllProductsKey);
    if (!forceRefresh) {
        const auto it = products_.constFind(key);
        if (it != products_.constEnd() && fresh(std::optional<Entry<POSProduct>>(*it), kProductsFor)) co_return it->value;
    }
    const OwnerAlive alive = alive_.watch();
    const quint64 epoch = productsEpoch_;
    QList<POSProduct> list;
    try {
        list = co_await sources_.products(categoryId);
    } catch (const CatalogueLoadFailed& e) {
        qDebug().noquote() << QString::fromUtf8(e.what());
        co_return QList<POSProduct>{};  // not kept: a failure must not hide the catalogue for 600 s
    }
    // alive must be tested first: once the owner is gone, reading productsEpoch_ would touch a
    // destroyed object.
    if (!alive || epoch != productsEpoch_) co_return list;
    releaseInBackground(products_.take(key));  // the list it replaces may be a store's catalogue
    products_.insert(key, Entry<POSProduct>{list, clock_()});
    co_return list;
}

QCoro::Task<QList<POSCategory>> AppCacheService::getCategories(bool forceRefresh) {
    if (!forceRefresh && fresh(categories_, kCategoriesFor)) co_return QList(std::as_const(categories_->value));  // a copy: the kept list stays
    const OwnerAlive alive = alive_.watch();
    const quint64 epoch = categoriesEpoch_;
    QList<POSCategory> list;
    try {
        list = co_await sources_.categories();
    } catch (const CatalogueLoadFailed& e) {
        qDebug().noquote() << QString::fromUtf8(e.what());
        co_return QList<POSCategory>{};
    }
    // The caller still gets its list when the epoch moved during the wait; only the storing is
    // skipped.
    if (!alive || epoch != categoriesEpoch_) co_return list;
    categories_ = Entry<POSCategory>{list, clock_()};
    co_return list;
}

// Unlike products and categories, a failed load is not turned into an empty list here: the
// exception reaches the caller.
QCoro::Task<QList<POSCustomer>> AppCacheService::getCustomers(bool forceRefresh) {
    if (!forceRefresh && fresh(customers_, kCustomersFor)) co_return QList(std::as_const(customers_->value));  // a copy: the kept list stays
    const OwnerAlive alive = alive_.watch();
    const quint64 epoch = customersEpoch_;
    QList<POSCustomer> list = co_await sources_.customers();  // a failure keeps the old entry
    if (!alive || epoch != customersEpoch_) co_return list;
    customers_ = Entry<POSCustomer>{list, clock_()};
    co_return list;
}

QCoro::Task<QList<AppUser>> AppCacheService::getStaff() {
    if (fresh(staff_, kStaffFor)) co_return QList(std::as_const(staff_->value));  // a copy: the kept list stays
    const OwnerAlive alive = alive_.watch();
    QList<AppUser> list = co_await sources_.staff();
    if (!alive) co_return list;
    staff_ = Entry<AppUser>{list, clock_()};
    co_return list;
}

QCoro::Task<QList<AppUser>> AppCacheService::getDeliveryStaff() {
    if (fresh(deliveryStaff_, kStaffFor)) co_return QList(std::as_const(deliveryStaff_->value));  // a copy: the kept list stays
    const OwnerAlive alive = alive_.watch();
    QList<AppUser> list = co_await sources_.deliveryStaff();
    if (!alive) co_return list;
    deliveryStaff_ = Entry<AppUser>{list, clock_()};
    co_return list;
}

QCoro::Task<QList<MostOrderedItemSummary>> AppCacheService::getMostOrderedItems() {
    // A kept ranking shorter than kMostOrderedCount is not reused even while fresh, so a short
    // ranking is loaded again on each call. A newly loaded list is returned uncut.
    if (fresh(mostOrdered_, kMostOrderedFor) && mostOrdered_->value.size() > kMostOrderedCount - 1)
        co_return mostOrdered_->value.mid(0, kMostOrderedCount);
    const OwnerAlive alive = alive_.watch();
    QList<MostOrderedItemSummary> list = co_await sources_.mostOrdered();
    if (!alive) co_return list;
    mostOrdered_ = Entry<MostOrderedItemSummary>{list, clock_()};
    co_return list;
}

// Ranked products come first, in ranking order, and the newest others fill the remaining places.
// With ranking B, X, B and a catalogue of A, B, C, the first loop yields B alone (X is unknown,
// the second B is taken), then A and C follow, newest first, while there is room. A failed
// catalogue load gives an empty result; a failed ranking raises.
QCoro::Task<QList<POSProduct>> AppCacheService::getMostOrderedProducts() {
    // Both started before either is awaited, so the two requests run side by side.
    auto rankedTask = getMostOrderedItems();
    auto productsTask = getProducts();
    const QList<MostOrderedItemSummary> ranked = co_await std::move(rankedTask);
    QList<POSProduct> products = co_await std::move(productsTask);

    // Holds pointers into products, so that list must not change until the chosen records have
    // been copied to out.
    QHash<QString, const POSProduct*> byId;
    for (const auto& p : products) {
        if (p.id) byId.insert(*p.id, &p);
    }
    QList<POSProduct> out;
    QSet<QString> taken;
    for (const auto& s : ranked) {
        const auto it = byId.constFind(s.productId);
        if (it == byId.constEnd() || taken.contains(s.productId)) continue;
        out << **it;
        taken.insert(s.productId);
    }
    QList<const POSProduct*> newest;
    for (const auto& p : products) newest << &p;
    // Sorting pointers avoids moving whole records; products with equal createdAt keep their
    // catalogue order.
    std::stable_sort(newest.begin(), newest.end(), [](const POSProduct* a, const POSProduct* b) { return a->createdAt > b->createdAt; });
    for (const POSProduct* p : newest) {
        if (out.size() > kMostOrderedCount - 1) break;
        const QString id = p->id.value_or(QString());
        // A product without an id cannot be matched against taken, so it is let through.
        if (p->id && taken.contains(id)) continue;
        out << *p;
        if (p->id) taken.insert(id);
    }
    // The first loop has no limit of its own, so a long ranking is cut here.
    QList<POSProduct> top = out.mid(0, kMostOrderedCount);
    releaseInBackground(std::move(products));  // perhaps the last hold on a store's catalogue
    co_return top;
}

// A failed category or product load does not stop the sequence, since those getters return an
// empty list; an exception from the staff getters ends it and is only logged.
QCoro::Task<void> AppCacheService::warmUp() {
    const OwnerAlive alive = alive_.watch();
    try {
        co_await getCategories();
        // Each further getter uses members, so the owner is checked again after every wait.
        if (!alive) co_return;
        co_await getProducts();
        if (!alive) co_return;
        co_await getStaff();
        if (!alive) co_return;
        co_await getDeliveryStaff();
    } catch (const std::exception& e) {
        qDebug().noquote() << "Cache warm-up failed:" << e.what();
    }
}

void AppCacheService::clearAll() {
    invalidateCategories();
    invalidateCustomers();
    staff_.reset();
    deliveryStaff_.reset();
    mostOrdered_.reset();
    if (sources_.clearStaffDirectory) sources_.clearStaffDirectory();
}

}  // namespace kelvora::app
