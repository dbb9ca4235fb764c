/*
 * Decides whether a wallet may cover a checkout and how much becomes debt.
 */
#include "core/records/wallet_checkout.h"

#include <algorithm>
#include <cmath>

namespace kelvora::app {

bool WalletCheckout::canPay() const {
    if (std::isnan(amountDue) || amountDue < 0) return false;
    if (allowCredit) return true;
    return walletBalance >= amountDue;
}

double WalletCheckout::newCredit() const {
    // A negative balance covers nothing: -500 against 1000 due gives 1000 new credit, while 300
    // gives 700.
    const double usable = walletBalance > 0 ? walletBalance : 0;
    const double due = amountDue > 0 ? amountDue : 0;
    const double credit = amountDue - std::min(usable, due);
    return credit > 0 ? credit : 0;
}

}  // namespace kelvora::app
