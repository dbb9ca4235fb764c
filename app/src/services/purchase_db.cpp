/*
 * Holds the server's stock purchases in memory and answers lists, lookups, new numbers and monthly
 * totals from that copy. A write goes to the server first and then fetches the whole list again,
 * so the copy is never edited in place. Reads see what the last successful refresh brought, and
 * nothing before the first one.
 */
#include "services/purchase_db.h"

#include <algorithm>

namespace kelvora::app {

PurchaseDB::PurchaseDB(POSServerService& server, AppCacheService* cache, std::function<QDateTime()> clock)
    : client_(server, cache), clock_(std::move(clock)) {}

QCoro::Task<void> PurchaseDB::refresh() {
    // Fetched into a local first: if the request throws, purchases_ is untouched and changed is
    // not emitted.
    QList<Purchase> fresh = co_await client_.getAllPurchases();
    purchases_ = std::move(fresh);
    emit changed();
}

QList<Purchase> PurchaseDB::getAllPurchases() const {
    QList<Purchase> out = purchases_;
    // Sorts a copy; purchases created at the same moment keep the order the server gave them.
    std::stable_sort(out.begin(), out.end(), [](const Purchase& a, const Purchase& b) { return a.createdAt > b.createdAt; });
    return out;
}

QCoro::Task<void> PurchaseDB::addPurchase(Purchase purchase) {
    const QJsonObject body = purchase.toMap();
    co_await client_.addPurchase(body);
    co_await reloadAfterWrite();
}

QCoro::Task<void> PurchaseDB::updatePurchase(Purchase purchase) {
    const QJsonObject body = purchase.toMap();
    const QString id = purchase.id;
    co_await client_.updatePurchase(id, body);
    co_await reloadAfterWrite();
}

// Runs only after the server took the write. An error of the write itself passes through the
// caller unchanged, so the two failures can be told apart.
QCoro::Task<void> PurchaseDB::reloadAfterWrite() {
    QString failure;
    try {
        co_await refresh();
    } catch (const UserFacingError& e) {
        failure = e.message();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    // A null string stands for no failure. An exception with an empty what() gives an empty but
    // non-null string, which is replaced by the fixed text.
    if (!failure.isNull()) throw PurchaseReloadFailed(failure.isEmpty() ? QStringLiteral("Fetching purchases failed") : failure);
}

std::optional<Purchase> PurchaseDB::getPurchase(const QString& id) const {
    for (const Purchase& p : purchases_)
        if (p.id == id) return p;
    return std::nullopt;
}

QCoro::Task<void> PurchaseDB::markAsReceived(QString id) {
    const std::optional<Purchase> found = getPurchase(id);
    if (!found) throw PurchaseStateError(QStringLiteral("Stock purchase not found"));
    // Asking again for a received purchase sends nothing and keeps its first receivedAt.
    if (found->status == PurchaseStatus::Received) co_return;
    if (found->status != PurchaseStatus::Pending)
        throw PurchaseStateError(QStringLiteral("Only pending stock purchases can be received"));
    // A copy is changed, so the held entry stays pending until the reload brings the server's
    // version.
    Purchase received = *found;
    received.status = PurchaseStatus::Received;
    received.receivedAt = clock_();
    co_await updatePurchase(std::move(received));
}

QString PurchaseDB::generatePurchaseNo() const { return nextPurchaseNo(purchases_, clock_().date()); }

// Suffixes 007 and 012 give 013, and no purchase that day gives 001. Three digits are a minimum
// width, so 999 is followed by 1000.
QString PurchaseDB::nextPurchaseNo(const QList<Purchase>& purchases, QDate today) {
    const QString prefix = QStringLiteral("PO-") + today.toString(QStringLiteral("yyyyMMdd")) + QLatin1Char('-');
    qint64 highest = 0;
    for (const Purchase& p : purchases) {
        if (!p.purchaseNo.startsWith(prefix)) continue;
        const QString suffix = p.purchaseNo.mid(prefix.size());
        // Fifteen digits fit easily in a qint64, so neither the conversion nor the added one can
        // overflow.
        if (suffix.isEmpty() || suffix.size() > 15) continue;
        // Plain digits only: a suffix such as "12a" or "-5" is ignored rather than counted.
        if (!std::all_of(suffix.begin(), suffix.end(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }))
            continue;
        highest = std::max(highest, suffix.toLongLong());
    }
    return prefix + QStringLiteral("%1").arg(highest + 1, 3, 10, QLatin1Char('0'));
}

std::pair<QDate, QDate> PurchaseDB::monthBounds(QDate date) {
    const QDate first(date.year(), date.month(), 1);
    // Going to the next month and one day back gives the right length for each month, leap years
    // included.
    return {first, first.addMonths(1).addDays(-1)};
}

QList<Purchase> PurchaseDB::inDateRange(const QList<Purchase>& purchases, QDate start, QDate end) {
    const QDateTime lower(start, QTime(0, 0, 0, 0));
    // QDateTime counts in milliseconds, so no moment lies between this bound and the next
    // midnight. A start after the end gives an empty list.
    const QDateTime upper(end, QTime(23, 59, 59, 999));
    QList<Purchase> out;
    for (const Purchase& p : purchases)
        if (p.createdAt >= lower && p.createdAt <= upper) out << p;
    return out;
}

QList<Purchase> PurchaseDB::getPurchasesByDateRange(QDate start, QDate end) const {
    return inDateRange(getAllPurchases(), start, end);
}

QList<Purchase> PurchaseDB::getPurchasesByMonth(QDate date) const {
    const auto [first, last] = monthBounds(date);
    return getPurchasesByDateRange(first, last);
}

QMap<QString, qint64> PurchaseDB::getStatisticsByMonth(QDate date) const { return buildStatistics(getPurchasesByMonth(date)); }

QMap<QString, qint64> PurchaseDB::buildStatistics(const QList<Purchase>& purchases) {
    // Filled with zeros first, so a month without purchases still has all seven keys.
    QMap<QString, qint64> s{{QStringLiteral("totalPurchases"), 0}, {QStringLiteral("pendingCount"), 0},
                            {QStringLiteral("receivedCount"), 0},  {QStringLiteral("cancelledCount"), 0},
                            {QStringLiteral("totalAmount"), 0},    {QStringLiteral("pendingAmount"), 0},
                            {QStringLiteral("receivedAmount"), 0}};
    for (const Purchase& p : purchases) {
        s[QStringLiteral("totalPurchases")] += 1;
        // Counts cancelled purchases too: pending 100, received 250 and cancelled 50 give a total
        // of 400, of which 350 shows up in the two partial amounts.
        s[QStringLiteral("totalAmount")] += p.totalAmount;
        switch (p.status) {
            case PurchaseStatus::Pending:
                s[QStringLiteral("pendingCount")] += 1;
                s[QStringLiteral("pendingAmount")] += p.totalAmount;
                break;
            case PurchaseStatus::Received:
                s[QStringLiteral("receivedCount")] += 1;
                s[QStringLiteral("receivedAmount")] += p.totalAmount;
                break;
            case PurchaseStatus::Cancelled: s[QStringLiteral("cancelledCount")] += 1; break;
        }
    }
    return s;
}

}  // namespace kelvora::app
