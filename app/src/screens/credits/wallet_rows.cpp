/*
 * Turns customers, page numbers and ledger entries into the rows, totals and texts of wallet
 * lists. The functions keep no state: the list from balanceHolders() can go on to walletTotals()
 * and to searchHolders(), which preserves its order. The paging texts expect a page already
 * limited by shownPage().
 */
#include "screens/credits/wallet_rows.h"

#include <algorithm>
#include <cmath>

namespace kelvora::app::wallet {

QList<POSCustomer> balanceHolders(const QList<POSCustomer>& customers) {
    QList<POSCustomer> out;
    for (const POSCustomer& c : customers) {
        if (c.creditBalance != 0) out << c;  // NaN compares unequal: listed
    }
    // Balances 5, NaN, -3, 8 become 8, 5, -3, NaN. Testing a first also makes two NaNs equal, as
    // the sort requires.
    std::stable_sort(out.begin(), out.end(), [](const POSCustomer& a, const POSCustomer& b) {
        // NaN balances go last among equals rather than breaking the order.
        if (std::isnan(a.creditBalance)) return false;
        if (std::isnan(b.creditBalance)) return true;
        return a.creditBalance > b.creditBalance;
    });
    return out;
}

// NaN fails both comparisons and adds to neither sum: 500, -200 and NaN give 500 held and 200
// owed.
WalletTotals walletTotals(const QList<POSCustomer>& holders) {
    WalletTotals t;
    for (const POSCustomer& c : holders) {
        if (c.creditBalance > 0) t.walletTotal += c.creditBalance;
        else if (c.creditBalance < 0) t.creditOwed += -c.creditBalance;
    }
    return t;
}

QList<POSCustomer> searchHolders(const QList<POSCustomer>& holders, const QString& search) {
    const QString needle = search.trimmed().toLower();
    if (needle.isEmpty()) return holders;
    QList<POSCustomer> out;
    for (const POSCustomer& c : holders) {
        if (c.fullName.toLower().contains(needle) || c.phone.toLower().contains(needle)) out << c;
    }
    return out;
}

int pageCount(qint64 total, int size) {
    if (size <= 0 || total <= 0) return 1;
    // Rounds up: 31 rows of 15 give (31 + 14) / 15 = 3.
    return static_cast<int>((total + size - 1) / size);
}

int shownPage(int asked, qint64 total, int size) { return std::clamp(asked, 1, pageCount(total, size)); }

QString showingText(int page, int size, qint64 total) {
    const qint64 first = total == 0 ? 0 : qint64(page - 1) * size + 1;
    // Page 3 of 31 rows by 15 would end at 45, so the total cuts it to 31.
    const qint64 last = std::min<qint64>(qint64(page) * size, total);
    return QStringLiteral("Showing %1\u2013%2 of %3").arg(first).arg(last).arg(total);
}

QString pageText(int page, int size, qint64 total) {
    return QStringLiteral("Page %1 of %2").arg(page).arg(pageCount(total, size));
}

QString entryLabel(const CustomerBalanceEntry& e) {
    if (e.kind == QLatin1String("opening")) return QStringLiteral("Opening balance");
    // Paying 500 from a balance of 300 leaves -200, hence a credit sale.
    if (e.kind == QLatin1String("payment")) return e.balanceAfter < 0 ? QStringLiteral("Credit sale") : QStringLiteral("Wallet used");
    if (e.kind == QLatin1String("credit")) {
        if (e.id.startsWith(QLatin1String("order-payment:"))) return QStringLiteral("Wallet / credit reversed");
        // Subtracting the amount recovers the balance before the entry: 200 after adding 500 means
        // -300 before, so a debt was being paid.
        return e.balanceAfter - e.amount < 0 ? QStringLiteral("Payment received") : QStringLiteral("Funds added");
    }
    return QStringLiteral("Adjustment");
}

QList<KindChoice> kindChoices() {
    return {{QStringLiteral("All transactions"), {}},
            {QStringLiteral("Funds added"), QStringLiteral("credit")},
            {QStringLiteral("Wallet used"), QStringLiteral("payment")},
            {QStringLiteral("Opening balances"), QStringLiteral("opening")}};
}

}  // namespace kelvora::app::wallet
