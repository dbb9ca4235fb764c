#pragma once

#include <QList>
#include <QString>

#include "core/records/customer_model.h"
#include "services/pos_customers.h"

namespace kelvora::app::wallet {

inline constexpr int kBalancesPageSize = 15;
inline constexpr int kEntriesPageSize = 30;

// The customers who hold wallet money or owe credit (a balance that is not a number counts as
// held), highest balance first.
QList<POSCustomer> balanceHolders(const QList<POSCustomer>& customers);

// Sum of the positive balances, and of the magnitudes of the negative ones (minor units).
struct WalletTotals {
    double walletTotal = 0;
    double creditOwed = 0;
};
WalletTotals walletTotals(const QList<POSCustomer>& holders);

// The holders whose lower-cased name or phone holds the trimmed, lower-cased search; all of
// them for a search of blanks.
QList<POSCustomer> searchHolders(const QList<POSCustomer>& holders, const QString& search);

// Pages of `size` rows: at least one page; a page asked for beyond the last shows the last.
int pageCount(qint64 total, int size);
int shownPage(int asked, qint64 total, int size);

// "Showing 1–15 of 31" and "Page 1 of 3".
QString showingText(int page, int size, qint64 total);
QString pageText(int page, int size, qint64 total);

// The words of a ledger entry: "Opening balance", "Credit sale", "Wallet used", "Wallet /
// credit reversed", "Payment received", "Funds added" or "Adjustment".
QString entryLabel(const CustomerBalanceEntry& entry);

// The kinds of the "Type" filter, in order, with their labels; none is every kind.
struct KindChoice {
    QString label;
    QString kind;  // empty: all transactions
};
QList<KindChoice> kindChoices();

}  // namespace kelvora::app::wallet
