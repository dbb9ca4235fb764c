#pragma once

namespace kelvora::app {

// What a customer's wallet can pay in one checkout. Minor units.
struct WalletCheckout {
    double walletBalance = 0;  // the customer's credit balance (0 without a customer); below 0 is owed
    double amountDue = 0;      // what the wallet is asked to cover
    bool allowCredit = false;  // the branch allows credit sales

    // False for a negative or non-numeric amount; else true with credit allowed, else when the
    // balance covers the amount.
    bool canPay() const;
    // The part the balance cannot cover, added to the customer's debt.
    double newCredit() const;
    // Negative when credit is taken.
    double balanceAfter() const { return walletBalance - amountDue; }
};

}  // namespace kelvora::app
