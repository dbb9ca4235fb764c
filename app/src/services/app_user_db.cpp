/*
 * Keeps two staff lists in memory, filled from server replies and searched by get without a
 * request. A list is replaced after its request succeeds, so a failed load leaves the earlier one
 * in place, except that refresh drops the delivery persons first.
 */
#include "services/app_user_db.h"

#include <QtDebug>

namespace kelvora::app {

QCoro::Task<QList<AppUser>> AppUserDB::fetchAll() {
    // An empty list counts as not loaded, so the next call asks the server again.
    if (all_ && !all_->isEmpty()) co_return *all_;
    QList<AppUser> loaded = co_await client_.getAllStaff();
    all_ = loaded;
    co_return loaded;
}

QCoro::Task<QList<AppUser>> AppUserDB::refresh() {
    delivery_.reset();
    std::optional<QList<AppUser>> refreshed;
    try {
        refreshed = co_await client_.refreshAllStaff();
    } catch (const std::exception& e) {
        qDebug().noquote() << "Staff refresh failed, reading the list:" << e.what();
    }
    if (!refreshed) refreshed = co_await client_.getAllStaff();
    all_ = refreshed;
    co_return *refreshed;
}

QCoro::Task<QList<AppUser>> AppUserDB::fetchDeliveryPersons() {
    QList<AppUser> loaded = co_await client_.getDeliveryStaff();
    delivery_ = loaded;
    co_return loaded;
}

std::optional<AppUser> AppUserDB::get(const std::optional<QString>& id) const {
    if (!id) return std::nullopt;
    // Someone in both lists is answered from the delivery list.
    for (const auto* list : {&delivery_, &all_}) {
        if (!*list) continue;
        for (const AppUser& u : **list) {
            if (u.id == *id) return u;
        }
    }
    return std::nullopt;
}

void AppUserDB::clear() {
    all_.reset();
    delivery_.reset();
}

}  // namespace kelvora::app
