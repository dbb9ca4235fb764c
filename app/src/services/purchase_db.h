#pragma once

#include <QCoroTask>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "core/records/purchase_model.h"
#include "core/errors/user_facing_error.h"
#include "services/pos_purchases.h"

namespace kelvora::app {

// A purchase that cannot take the asked step ("Stock purchase not found", "Only pending stock
// purchases can be received"). Shown by its message alone.
class PurchaseStateError : public UserFacingError {
  public:
    using UserFacingError::UserFacingError;
};

// The server stored the purchase, but the reload of the list that follows failed: the purchase is
// saved, the held list may be stale.
class PurchaseReloadFailed : public UserFacingError {
  public:
    using UserFacingError::UserFacingError;
};

// The store's stock purchases, one list for the whole app, mirrored from the local server. The
// server is the system of record: every change is sent first and the list is then reloaded whole.
// Nothing is kept on disk. UI thread only.
class PurchaseDB : public QObject {
    Q_OBJECT
  public:
    explicit PurchaseDB(POSServerService& server, AppCacheService* cache = nullptr,
                        std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); });

    // Replaces the list with the server's; a failure passes on and keeps the old list.
    QCoro::Task<void> refresh();
    // The list, newest first.
    QList<Purchase> getAllPurchases() const;
    // Sends the purchase, then reloads; a failed reload after an accepted write raises
    // PurchaseReloadFailed with the reload's message.
    QCoro::Task<void> addPurchase(Purchase purchase);
    QCoro::Task<void> updatePurchase(Purchase purchase);
    std::optional<Purchase> getPurchase(const QString& id) const;
    // Pending: sent as received now; received: nothing; cancelled or unknown: PurchaseStateError.
    // Reads the held list without refreshing it.
    QCoro::Task<void> markAsReceived(QString id);
    // The number of a new purchase from the held list (callers refresh first).
    QString generatePurchaseNo() const;
    QList<Purchase> getPurchasesByMonth(QDate date) const;
    QList<Purchase> getPurchasesByDateRange(QDate start, QDate end) const;
    QMap<QString, qint64> getStatisticsByMonth(QDate date) const;

    // "PO-yyyyMMdd-" and three or more digits: one above the highest number of that day among the
    // given purchases (a number deleted elsewhere never comes back).
    static QString nextPurchaseNo(const QList<Purchase>& purchases, QDate today);
    // The purchases created from 00:00:00.000 on `start` through 23:59:59.999 on `end` (local
    // time, both bounds included), in the given order.
    static QList<Purchase> inDateRange(const QList<Purchase>& purchases, QDate start, QDate end);
    // The first and last day of the month of `date`.
    static std::pair<QDate, QDate> monthBounds(QDate date);
    // totalPurchases, pendingCount, receivedCount, cancelledCount, totalAmount (every status),
    // pendingAmount, receivedAmount.
    static QMap<QString, qint64> buildStatistics(const QList<Purchase>& purchases);

  signals:
    void changed();

  private:
    QCoro::Task<void> reloadAfterWrite();

    PosPurchases client_;
    std::function<QDateTime()> clock_;
    QList<Purchase> purchases_;
};

}  // namespace kelvora::app
