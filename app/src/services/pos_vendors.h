#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QList>

#include "core/net/server_client.h"
#include "core/records/vendor_model.h"
#include "services/pos_orders.h"

namespace kelvora::app {

// The client of the server's vendor routes; failures are PosApiException. Stateless.
class PosVendors {
  public:
    explicit PosVendors(POSServerService& server) : server_(server) {}

    // The vendors in the server's order. A refusal raises; no reply, or one without data, gives
    // an empty list.
    QCoro::Task<QList<Vendor>> getAllVendors();
    QCoro::Task<Vendor> addVendor(QJsonObject body);
    QCoro::Task<Vendor> updateVendor(QString vendorId, QJsonObject body);

  private:
    POSServerService& server_;
};

}  // namespace kelvora::app
