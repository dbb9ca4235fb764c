#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>

#include "core/records/app_user.h"
#include "core/async/background_release.h"
#include "core/records/customer_model.h"
#include "core/records/product_model.h"
#include "core/async/task_scope.h"

namespace kelvora::app {

// One row of the most-ordered list.
struct MostOrderedItemSummary {
    QString productId;
    static MostOrderedItemSummary fromMap(const QJsonObject& map);
};

// The most-ordered products of `products`: those `ranked` names, in its order (each once, ids the
// catalogue lacks left out), topped up with the newest others (by creation time, the catalogue's
// order among equals) up to `count`. Safe to run on a worker: it only reads the two lists.
QList<POSProduct> mostOrderedOf(const QList<MostOrderedItemSummary>& ranked, const QList<POSProduct>& products, int count);

// A source's way of saying that its load failed (no reply, a refusal): the cache answers an
// empty list and keeps nothing, so that the next call asks the server again.
class CatalogueLoadFailed : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The app's in-memory lists, each kept for a fixed time: products per category (and all),
// categories, customers, staff, delivery staff and the most-ordered products. Every successful
// write of a client empties the slot it makes stale. UI thread only.
class AppCacheService {
  public:
    struct Sources {
        std::function<QCoro::Task<QList<POSProduct>>(std::optional<QString> categoryId)> products;
        std::function<QCoro::Task<QList<POSCategory>>()> categories;
        std::function<QCoro::Task<QList<POSCustomer>>()> customers;
        std::function<QCoro::Task<QList<AppUser>>()> staff;
        std::function<QCoro::Task<QList<AppUser>>()> deliveryStaff;
        std::function<QCoro::Task<QList<MostOrderedItemSummary>>()> mostOrdered;
        // Drops the staff directory's own memory copies (at clearAll).
        std::function<void()> clearStaffDirectory;
    };

    static constexpr std::chrono::seconds kProductsFor{600};
    static constexpr std::chrono::seconds kCategoriesFor{600};
    static constexpr std::chrono::seconds kCustomersFor{300};
    static constexpr std::chrono::seconds kStaffFor{600};
    static constexpr std::chrono::seconds kMostOrderedFor{300};
    static constexpr int kMostOrderedCount = 24;
    static inline const QString kAllProductsKey = QStringLiteral("__all_products__");

    explicit AppCacheService(std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); })
        : clock_(std::move(clock)) {}

    void setSources(Sources sources) { sources_ = std::move(sources); }

    QCoro::Task<QList<POSProduct>> getProducts(std::optional<QString> categoryId = std::nullopt, bool forceRefresh = false);
    QCoro::Task<QList<POSCategory>> getCategories(bool forceRefresh = false);
    QCoro::Task<QList<POSCustomer>> getCustomers(bool forceRefresh = false);
    QCoro::Task<QList<AppUser>> getStaff();
    QCoro::Task<QList<AppUser>> getDeliveryStaff();
    // Served from memory only while fresh and longer than 23 entries.
    QCoro::Task<QList<MostOrderedItemSummary>> getMostOrderedItems();
    // The ranked products, topped up with the newest others, at most 24.
    QCoro::Task<QList<POSProduct>> getMostOrderedProducts();
    // Categories, all products, staff and delivery staff; errors are swallowed.
    QCoro::Task<void> warmUp();

    // A load that was under way when its slot was emptied hands its list to its caller but does
    // not keep it: it may predate the write that emptied the slot.
    void invalidateProducts() {
        releaseInBackground(std::exchange(products_, {}));  // a store's catalogue is let go on a worker
        ++productsEpoch_;
    }
    void invalidateCategories() {
        categories_.reset();
        ++categoriesEpoch_;
        invalidateProducts();
    }
    void invalidateCustomers() {
        customers_.reset();
        ++customersEpoch_;
    }
    void invalidateOrderStats() { mostOrdered_.reset(); }
    void clearAll();

    // For tests and diagnostics.
    int productKeyCount() const { return static_cast<int>(products_.size()); }
    bool hasMostOrdered() const { return mostOrdered_.has_value(); }
    bool hasCustomers() const { return customers_.has_value(); }
    bool hasCategories() const { return categories_.has_value(); }

  private:
    template <typename T>
    struct Entry {
        QList<T> value;
        QDateTime fetchedAt;
    };
    template <typename T>
    bool fresh(const std::optional<Entry<T>>& e, std::chrono::seconds maxAge) const {
        return e && e->fetchedAt.msecsTo(clock_()) < std::chrono::duration_cast<std::chrono::milliseconds>(maxAge).count();
    }

    // A product list being read, which later callers for the same list wait for instead of
    // asking the server again. `ok` once it was read; a load that failed or whose starter went
    // lets each of its waiters read the list themselves.
    struct ProductLoad {
        quint64 epoch = 0;
        bool done = false;
        bool ok = false;
        QList<POSProduct> list;
    };
    void finishProductLoad(const QString& key, const std::shared_ptr<ProductLoad>& load);
    // A staff list: the kept one while fresh, else read from `source` and kept.
    QCoro::Task<QList<AppUser>> keptOrRead(std::optional<Entry<AppUser>>& slot,
                                           std::function<QCoro::Task<QList<AppUser>>()> source);

    std::function<QDateTime()> clock_;
    Sources sources_;
    QHash<QString, Entry<POSProduct>> products_;
    QHash<QString, std::shared_ptr<ProductLoad>> productLoads_;
    std::optional<Entry<POSCategory>> categories_;
    std::optional<Entry<POSCustomer>> customers_;
    std::optional<Entry<AppUser>> staff_;
    std::optional<Entry<AppUser>> deliveryStaff_;
    std::optional<Entry<MostOrderedItemSummary>> mostOrdered_;
    // Bumped whenever the slot is emptied.
    quint64 productsEpoch_ = 0;
    quint64 categoriesEpoch_ = 0;
    quint64 customersEpoch_ = 0;
    // A load still running when the cache goes ends without touching it.
    TaskScope scope_;
};

}  // namespace kelvora::app
