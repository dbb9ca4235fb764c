#pragma once

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <optional>

#include "core/records/vendor_model.h"
#include "services/pos_vendors.h"

namespace kelvora::app {

// The store's vendors, one list for the whole app (active and deleted ones, in the server's
// order), mirrored from the local server. Deleting is soft: the vendor stays with isActive false,
// so that purchases naming it still show it, while every listing, search and the name check skip
// it. UI thread only.
class VendorDB : public QObject {
    Q_OBJECT
  public:
    explicit VendorDB(POSServerService& server) : client_(server) {}

    // Replaces the list with the server's; a failure passes on and keeps the old list.
    QCoro::Task<void> refresh();
    // The active vendors in store order.
    QList<Vendor> getAllVendors() const;
    // The active vendors by name, code unit by code unit ("Zeta" before "alpha").
    QList<Vendor> getVendorsSorted() const;
    // Any vendor with the id, deleted ones included.
    std::optional<Vendor> getVendor(const QString& id) const;
    // Active vendors whose name, phone, e-mail or contact person holds the query (any case).
    QList<Vendor> searchVendors(const QString& query) const;
    QCoro::Task<void> addVendor(Vendor vendor);
    QCoro::Task<void> updateVendor(Vendor vendor);
    // Sends the vendor as inactive; an unknown id does nothing.
    QCoro::Task<void> deleteVendor(QString id);
    // An active vendor other than `excludeId` carries the name (any case).
    bool vendorNameExists(const QString& name, const std::optional<QString>& excludeId = std::nullopt) const;

  signals:
    void changed();

  private:
    PosVendors client_;
    QList<Vendor> vendors_;
};

}  // namespace kelvora::app
