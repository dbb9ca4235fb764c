/*
 * Holds the decoded bill events as plain values, with no methods and no checks of their own. Small
 * structs for tax lines, add-ons, payments, cash and location come first because ImportedBill and
 * ImportedBillCorrection hold them by value or in vectors. Numbers start at 0 and flags at false,
 * so a number that was never filled in cannot be told from a real 0.
 */
#pragma once
// Payloads of the bill events of companion devices: a completed bill with its lines, add-ons, tax
// lines, payments, drawer cash and location, and a void or refund of such a bill. Money in integer
// minor units. Optional texts are empty when absent.
#include <cstdint>
#include <string>
#include <vector>

namespace kelvora::server::model {

// Used both for a single bill item and for the whole bill.
struct ImportedTaxLine {
    std::string taxId;
    std::string name;
    std::string rate;  // a decimal number as written ("5", "5.0" and "7.5" are distinct keys)
    int64_t amount = 0;
};

struct ImportedAddon {
    std::string addonId;
    std::string name;
    int64_t price = 0;  // for one unit
};

// The totals are separate fields that nothing here ties together, so changing quantity or
// unitPrice leaves lineSubtotal and lineTotal as they were.
struct ImportedBillItem {
    std::string itemId;
    std::string productId;
    std::string variantId;
    std::string productName;
    int64_t quantity = 0;
    int64_t unitPrice = 0;
    int64_t addonTotal = 0;
    int64_t lineSubtotal = 0;
    int64_t discountAmount = 0;
    int64_t taxAmount = 0;
    int64_t lineTotal = 0;
    std::vector<ImportedAddon> addons;
    std::vector<ImportedTaxLine> taxLines;
    std::string note;  // accepted, not stored
};

struct ImportedPayment {
    std::string paymentId;
    std::string method;
    std::string status;
    std::string kind;
    int64_t amount = 0;
    int64_t tenderedAmount = 0;
    int64_t changeAmount = 0;
    std::string transactionRef;
};

// Shared by bills and corrections; in both, hasCashMovement says whether it holds anything.
struct ImportedCashMovement {
    std::string movementId;
    std::string shiftId;
    std::string type;
    int64_t amount = 0;
    std::string referenceId;
    std::string createdById;
};

// No flag marks a missing location, and latitude 0 with longitude 0 is also a real point, so the
// coordinates alone cannot show that it is absent.
struct ImportedLocation {
    double latitude = 0;
    double longitude = 0;
    double accuracyMeters = 0;
    std::string capturedAt;
    std::string permissionState;
    std::string provider;
};

struct ImportedBill {
    std::string billId;
    std::string sourceBillNumber;
    int64_t licenseId = 0;
    std::string branchId;
    std::string originDeviceId;
    std::string staffId;
    std::string shiftId;
    std::string customerId;
    std::string customerName;
    std::string orderType;
    std::string currency;
    // Starts at 0, so code that divides by it must first make sure it was filled in.
    int64_t currencyMultiplier = 0;
    std::string taxMethod;
    int64_t subtotalAmount = 0;
    int64_t discountAmount = 0;
    int64_t taxAmount = 0;
    int64_t roundingAmount = 0;
    int64_t grandTotalAmount = 0;
    int64_t paidAmount = 0;
    int64_t balanceAmount = 0;
    std::vector<ImportedBillItem> items;
    std::vector<ImportedTaxLine> taxLines;
    std::vector<ImportedPayment> payments;
    // Must be set together with cashMovement, which exists either way: a default one has amount 0
    // and empty ids.
    bool hasCashMovement = false;
    ImportedCashMovement cashMovement;
    ImportedLocation location;
};

struct ImportedReturnItem {
    std::string originalItemId;
    std::string productName;
    int64_t quantity = 0;
    int64_t subtotalAmount = 0;
    int64_t taxAmount = 0;
    int64_t discountAmount = 0;
    int64_t totalAmount = 0;
};

// Carries its own paymentId besides originalPaymentId, so the reversal is a record of its own and
// not a change to the earlier payment.
struct ImportedReversalPayment {
    std::string paymentId;
    std::string originalPaymentId;
    std::string method;
    std::string status;
    std::string kind;
    int64_t amount = 0;
    std::string transactionRef;
};

// Refers to the bill by originalBillId only and holds no copy of it, so code that needs the bill's
// lines or payments has to look them up.
struct ImportedBillCorrection {
    std::string correctionId;
    std::string originalBillId;
    int64_t licenseId = 0;
    std::string branchId;
    std::string originDeviceId;
    std::string staffId;
    std::string shiftId;
    std::string mode;  // order_void, amount_only or item_return
    std::string reason;
    int64_t refundAmount = 0;
    int64_t subtotalAmount = 0;
    int64_t taxAmount = 0;
    int64_t discountAmount = 0;
    int64_t roundingAmount = 0;
    std::string correctedAt;
    std::vector<ImportedReturnItem> items;
    std::vector<ImportedReversalPayment> payments;
    bool hasCashMovement = false;
    ImportedCashMovement cashMovement;
    ImportedLocation location;
};

}  // namespace kelvora::server::model
