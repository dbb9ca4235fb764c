#include "core/storage/app_cache_service.h"

#include <QSet>
#include <QtDebug>
#include <algorithm>
#include <numeric>
#include <vector>

#include "core/formats/json_reader.h"
#include "core/async/work_pool.h"

namespace kelvora::app {

MostOrderedItemSummary MostOrderedItemSummary::fromMap(const QJsonObject& map) {
    return {json::textOr(map, {QStringLiteral("productId")})};
}

QCoro::Task<QList<POSProduct>> AppCacheService::getProducts(std::optional<QString> categoryId, bool forceRefresh) {
    const QString key = categoryId.value_or(kAllProductsKey);
    if (!forceRefresh) {
        const auto it = products_.constFind(key);
        if (it != products_.constEnd() && fresh(std::optional<Entry<POSProduct>>(*it), kProductsFor)) co_return it->value;
        // The sale screen, its product area and the most-ordered pick ask at once: one request.
        if (const auto pending = productLoads_.constFind(key);
            pending != productLoads_.constEnd() && (*pending)->epoch == productsEpoch_) {
            const std::shared_ptr<ProductLoad> load = *pending;
            const OwnerAlive alive = scope_.watch();
            while (!load->done) {
                if (co_await scope_.wait({load.get(), 0}) == WaitOutcome::Cancelled) co_return QList<POSProduct>{};
            }
            // A copy for each waiter (the list is shared, not duplicated): co_return would move
            // the load's own list out to the first.
            if (load->ok) co_return QList<POSProduct>(load->list);
            if (!alive) co_return QList<POSProduct>{};
            co_return co_await getProducts(std::move(categoryId), forceRefresh);
        }
    }
    const OwnerAlive alive = scope_.watch();
    const quint64 epoch = productsEpoch_;
    const auto load = std::make_shared<ProductLoad>();
    load->epoch = epoch;
    productLoads_.insert(key, load);  // a forced load takes the place of one under way
    // Whatever way this ends (a failure, the starter's scope ending), its waiters are let go.
    struct Finish {
        AppCacheService* cache;
        const OwnerAlive& alive;
        const QString& key;
        const std::shared_ptr<ProductLoad>& load;
        ~Finish() {
            if (alive) cache->finishProductLoad(key, load);
        }
    } finish{this, alive, key, load};
    QList<POSProduct> list;
    try {
        list = co_await sources_.products(categoryId);
    } catch (const CatalogueLoadFailed& e) {
        qDebug().noquote() << QString::fromUtf8(e.what());
        co_return QList<POSProduct>{};  // not kept: a failure must not hide the catalogue for 600 s
    }
    if (!alive || epoch != productsEpoch_) co_return list;
    load->ok = true;
    load->list = list;
    releaseInBackground(products_.take(key));  // the list it replaces may be a store's catalogue
    products_.insert(key, Entry<POSProduct>{list, clock_()});
    co_return list;
}

void AppCacheService::finishProductLoad(const QString& key, const std::shared_ptr<ProductLoad>& load) {
    load->done = true;
    if (const auto it = productLoads_.constFind(key); it != productLoads_.constEnd() && *it == load) {
        productLoads_.erase(it);
    }
    scope_.wake({load.get(), 0});
}

QCoro::Task<QList<POSCategory>> AppCacheService::getCategories(bool forceRefresh) {
    if (!forceRefresh && fresh(categories_, kCategoriesFor)) co_return QList(std::as_const(categories_->value));  // a copy: the kept list stays
    const OwnerAlive alive = scope_.watch();
    const quint64 epoch = categoriesEpoch_;
    QList<POSCategory> list;
    try {
        list = co_await sources_.categories();
    } catch (const CatalogueLoadFailed& e) {
        qDebug().noquote() << QString::fromUtf8(e.what());
        co_return QList<POSCategory>{};
    }
    if (!alive || epoch != categoriesEpoch_) co_return list;
    categories_ = Entry<POSCategory>{list, clock_()};
    co_return list;
}

QCoro::Task<QList<POSCustomer>> AppCacheService::getCustomers(bool forceRefresh) {
    if (!forceRefresh && fresh(customers_, kCustomersFor)) co_return QList(std::as_const(customers_->value));  // a copy: the kept list stays
    const OwnerAlive alive = scope_.watch();
    const quint64 epoch = customersEpoch_;
    QList<POSCustomer> list = co_await sources_.customers();  // a failure keeps the old entry
    if (!alive || epoch != customersEpoch_) co_return list;
    customers_ = Entry<POSCustomer>{list, clock_()};
    co_return list;
}

QCoro::Task<QList<AppUser>> AppCacheService::getStaff() { return keptOrRead(staff_, sources_.staff); }

QCoro::Task<QList<AppUser>> AppCacheService::getDeliveryStaff() { return keptOrRead(deliveryStaff_, sources_.deliveryStaff); }

QCoro::Task<QList<AppUser>> AppCacheService::keptOrRead(std::optional<Entry<AppUser>>& slot,
                                                        std::function<QCoro::Task<QList<AppUser>>()> source) {
    if (fresh(slot, kStaffFor)) co_return QList(std::as_const(slot->value));  // a copy: the kept list stays
    const OwnerAlive alive = scope_.watch();
    QList<AppUser> list = co_await source();
    if (!alive) co_return list;
    slot = Entry<AppUser>{list, clock_()};
    co_return list;
}

QCoro::Task<QList<MostOrderedItemSummary>> AppCacheService::getMostOrderedItems() {
    if (fresh(mostOrdered_, kMostOrderedFor) && mostOrdered_->value.size() > kMostOrderedCount - 1)
        co_return mostOrdered_->value.mid(0, kMostOrderedCount);
    const OwnerAlive alive = scope_.watch();
    QList<MostOrderedItemSummary> list = co_await sources_.mostOrdered();
    if (!alive) co_return list;
    mostOrdered_ = Entry<MostOrderedItemSummary>{list, clock_()};
    co_return list;
}

QList<POSProduct> mostOrderedOf(const QList<MostOrderedItemSummary>& ranked, const QList<POSProduct>& products, int count) {
    // The ranked ids are few and the catalogue is long: one pass over it finds each id's
    // product (the last of the catalogue's with that id), without an index of the whole list.
    QHash<QString, qsizetype> found;
    found.reserve(ranked.size());
    for (const auto& s : ranked) found.insert(s.productId, -1);
    if (!found.isEmpty()) {
        for (qsizetype i = 0; i < products.size(); ++i) {
            const std::optional<QString>& id = products.at(i).id;
            if (!id) continue;
            if (const auto it = found.find(*id); it != found.end()) *it = i;
        }
    }
    QList<POSProduct> out;
    QSet<QString> taken;
    for (const auto& s : ranked) {
        const qsizetype at = found.value(s.productId, -1);
        if (at < 0 || taken.contains(s.productId)) continue;
        out << products.at(at);
        taken.insert(s.productId);
    }
    // The newest others, newest first and in catalogue order among equals. Only the front of
    // that order is ever read, so it is sorted a stretch at a time (twice the wanted count, then
    // doubled while ids already taken leave it short) instead of sorting the whole catalogue.
    const qsizetype n = products.size();
    std::vector<qsizetype> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), qsizetype(0));
    const auto newer = [&products](qsizetype a, qsizetype b) {
        const QDateTime& x = products.at(a).createdAt;
        const QDateTime& y = products.at(b).createdAt;
        if (x > y) return true;
        if (y > x) return false;
        return a < b;
    };
    qsizetype sorted = 0;
    for (qsizetype stretch = std::max(1, count) * 2; out.size() < count && sorted < n; stretch *= 2) {
        const qsizetype upTo = std::min(n, sorted + stretch);
        std::partial_sort(order.begin() + sorted, order.begin() + upTo, order.end(), newer);
        for (; sorted < upTo && out.size() < count; ++sorted) {
            const POSProduct& p = products.at(order[static_cast<size_t>(sorted)]);
            const QString id = p.id.value_or(QString());
            if (p.id && taken.contains(id)) continue;
            out << p;
            if (p.id) taken.insert(id);
        }
    }
    return out.mid(0, count);
}

QCoro::Task<QList<POSProduct>> AppCacheService::getMostOrderedProducts() {
    // Both started before either is awaited, so the two requests run side by side.
    auto rankedTask = getMostOrderedItems();
    auto productsTask = getProducts();
    QList<MostOrderedItemSummary> ranked = co_await std::move(rankedTask);
    QList<POSProduct> products = co_await std::move(productsTask);
    // The pick reads the whole catalogue, so it runs on a worker; the list it was given is let go
    // there too.
    auto pick = [ranked = std::move(ranked), products = std::move(products)] {
        return mostOrderedOf(ranked, products, kMostOrderedCount);
    };
    auto picking = onWorkPool(std::move(pick));
    co_return co_await std::move(picking);
}

QCoro::Task<void> AppCacheService::warmUp() {
    const OwnerAlive alive = scope_.watch();
    try {
        co_await getCategories();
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
