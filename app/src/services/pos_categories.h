#pragma once

#include <QCoroTask>
#include <QList>
#include <optional>

#include "core/storage/app_cache_service.h"
#include "core/records/product_model.h"
#include "core/net/server_client.h"

namespace kelvora::app {

// The client of the server's category routes. The list answers empty on failure; writes drop
// the category and product caches.
class PosCategories {
  public:
    PosCategories(POSServerService& server, AppCacheService* cache = nullptr, std::optional<qint64> licenseNumber = std::nullopt)
        : server_(server), cache_(cache), license_(licenseNumber) {}

    QCoro::Task<QList<POSCategory>> getAllCategories();
    // The same list, or none when the reply held no data.
    QCoro::Task<std::optional<QList<POSCategory>>> fetchCategories();
    // Like addCategory, but gives the reply itself so that a refusal's message can be shown.
    QCoro::Task<JsonReply> addCategoryReply(POSCategory category);
    // The stored category; none (caches kept) when the reply has no data.
    QCoro::Task<std::optional<POSCategory>> addCategory(POSCategory category);
    QCoro::Task<JsonReply> updateCategory(POSCategory category);
    QCoro::Task<JsonReply> deleteCategory(QString categoryId);

  private:
    void dropCategories() {
        if (cache_) cache_->invalidateCategories();
    }
    POSServerService& server_;
    AppCacheService* cache_;
    std::optional<qint64> license_;
};

}  // namespace kelvora::app
