#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QList>

#include "core/storage/app_cache_service.h"
#include "core/records/purchase_model.h"
#include "core/net/server_client.h"
#include "services/pos_orders.h"

namespace kelvora::app {

// The client of the server's purchase routes; failures are PosApiException. A stored purchase
// may change stock, so a create or update drops the product cache.
class PosPurchases {
  public:
    explicit PosPurchases(POSServerService& server, AppCacheService* cache = nullptr) : server_(server), cache_(cache) {}

    QCoro::Task<QList<Purchase>> getAllPurchases();
    QCoro::Task<Purchase> addPurchase(QJsonObject body);
    QCoro::Task<Purchase> updatePurchase(QString purchaseId, QJsonObject body);

  private:
    Purchase stored(const JsonReply& reply, const QString& fallback, const QString& debugPrefix);

    POSServerService& server_;
    AppCacheService* cache_;
};

}  // namespace kelvora::app
