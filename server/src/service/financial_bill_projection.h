#pragma once
// Bills of companion devices, projected into the branch's records. A completed bill becomes an
// ordinary completed and paid order numbered from the branch's own order and token counters, with
// its lines, add-ons, tax lines, payments, drawer cash, sale location, stock and shift totals; a
// void or refund of such a bill is proven against the stored order, its refunds and its payments
// and recorded as an immutable refund with its lines, reversal payments, drawer cash and location.
//
// Everything runs inside the ledger apply's transaction; a refusal throws InvalidError with the
// texts below (store errors pass through) and leaves the caller to abandon the whole commit.
//
// A companion order keeps the totals its bill stated: a correction recomputes only its refunded
// amount, net total and refund and payment state. Imported orders get no kitchen tickets: a void
// or item return brings the tickets the order may already hold in line with what is left (the
// kitchen hook is a KitchenTicketSync that only keeps existing tickets) and never makes new ones.
#include <cstdint>
#include <string>

#include "model/financial_bill.h"
#include "service/financial_apply.h"

namespace kelvora::server::db {
class Database;
}
namespace kelvora::server::repository {
class OrderRepository;
class PaymentRepository;
class OrderRefundRepository;
class ShiftRepository;
class StaffRepository;
class CustomerRepository;
class FinancialImportRepository;
}  // namespace kelvora::server::repository

namespace kelvora::server::service {

class KitchenTicketHook;

inline constexpr const char* kBillIdentityInvalid = "bill identity or dependencies are invalid";
inline constexpr const char* kBillItemTotalMismatch = "bill item total mismatch";
inline constexpr const char* kBillAddonTotalMismatch = "bill item addon total mismatch";
inline constexpr const char* kBillItemTaxMismatch = "bill item tax total mismatch";
inline constexpr const char* kBillTaxMethodInvalid = "bill tax method is invalid";
inline constexpr const char* kBillAggregateMismatch = "bill aggregate total mismatch";
inline constexpr const char* kBillPaymentInvalid = "bill payment is invalid";
inline constexpr const char* kBillPaymentTotals = "bill payment totals do not reconcile";
inline constexpr const char* kNonCashBillMovement = "non-cash bill has a cash movement";
inline constexpr const char* kBillCashMovementMismatch = "bill cash movement mismatch";
inline constexpr const char* kBillIdExists = "bill id already exists without an import ledger";
inline constexpr const char* kCustomerNameNeedsId = "customer name requires customer id";
inline constexpr const char* kCustomerSnapshotMismatch = "imported customer snapshot mismatch";
inline constexpr const char* kImportedOrderNote = "Imported from Kelvora Companion";
inline constexpr const char* kCompanionCashSaleNote = "Companion cash sale";
inline constexpr const char* kCompanionChannel = "companion";

inline constexpr const char* kCorrectionIdentityInvalid = "bill correction identity, mode, reason or amount is invalid";
inline constexpr const char* kCorrectionLocationInvalid = "bill correction location is invalid";
inline constexpr const char* kCorrectionOriginMismatch = "bill correction origin does not match original bill";
inline constexpr const char* kVoidedBillCorrected = "voided bill cannot be corrected again";
inline constexpr const char* kPartiallyRefundedVoid = "partially refunded bill cannot be voided";
inline constexpr const char* kCorrectionExceedsBalance = "bill correction exceeds remaining refundable balance";
inline constexpr const char* kVoidTotalsMismatch = "void totals do not match original bill";
inline constexpr const char* kVoidWithItems = "void correction cannot include item lines";
inline constexpr const char* kAmountOnlyAfterItemReturn = "amount-only and item-return refunds cannot be mixed";
inline constexpr const char* kAmountOnlyTotals = "amount-only refund totals do not reconcile";
inline constexpr const char* kCorrectionNeedsItems = "item-return refund requires at least one item";
inline constexpr const char* kItemReturnAfterAmountOnly = "item-return and amount-only refunds cannot be mixed";
inline constexpr const char* kReturnedItemInvalid = "returned item identity or quantity is invalid";
inline constexpr const char* kReturnedItemAmounts = "returned item amounts do not match the imported bill";
inline constexpr const char* kItemReturnTotals = "item-return totals do not reconcile";
inline constexpr const char* kRefundPaymentInvalid = "refund payment identity, link, method or amount is invalid";
inline constexpr const char* kRefundPaymentTotal = "refund payment total does not match correction";
inline constexpr const char* kNonCashCorrectionMovement = "non-cash correction cannot include cash movement";
inline constexpr const char* kRefundCashMovementMismatch = "refund cash movement does not match cash reversals";
inline constexpr const char* kImportedCorrectionNote = "Imported immutable Companion correction";

// The stored payment method of a device's method: cash, card and credit as such, bank_transfer as
// bank, anything else as third_party.
std::string ImportedPaymentMethod(const std::string& method);

// The checks of a bill that need no database, first failure wins. Every line needs its itemId,
// every payment its paymentId and a cash movement its movementId; the cash movement's creator is
// the bill's cashier.
void ValidateImportedBill(int64_t licenseId, const std::string& originDeviceId, const model::ImportedBill& bill);

// A's share of X over k of m units: (X div m) * k + ((X mod m) * k) div m; the remainders fall to
// the last units.
int64_t ProportionalShare(int64_t amount, int64_t units, int64_t k);

struct BillProjectionStores {
    db::Database& db;
    repository::OrderRepository& orders;
    repository::PaymentRepository& payments;
    repository::OrderRefundRepository& refunds;
    repository::ShiftRepository& shifts;
    repository::StaffRepository& staff;
    repository::CustomerRepository& customers;
    repository::FinancialImportRepository& imports;
    KitchenTicketHook& kitchen;  // makes no tickets (TicketMaking::ExistingOnly)
};

// Books the drawer cash of an imported bill or correction on its shift, with the movement's own id
// and creator, at the commit's occurrence time.
void RecordImportedCashTx(repository::ShiftRepository& shifts, int64_t licenseId, const std::string& shiftId,
                          const model::ImportedCashMovement& movement, const char* type, const char* purpose,
                          const char* note, const std::string& at);

class FinancialBillProjection final : public FinancialBillProjector {
  public:
    explicit FinancialBillProjection(BillProjectionStores stores) : s_(stores) {}

    void ProjectBillTx(int64_t licenseId, timetext::Clock::time_point occurredAt,
                       const model::FinancialCommit& commit) override;
    void ProjectBillCorrectionTx(int64_t licenseId, timetext::Clock::time_point occurredAt,
                                 const model::FinancialCommit& commit) override;

  private:
    BillProjectionStores s_;
};

}  // namespace kelvora::server::service
