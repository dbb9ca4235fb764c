// Voids and refunds of companion bills (the correction half of the bill projection).
#include <map>
#include <set>

#include "db/database.h"
#include "model/order.h"
#include "model/payment.h"
#include "model/shift.h"
#include "repository/financial_import_repository.h"
#include "repository/order_repository.h"
#include "repository/payment_repository.h"
#include "repository/shift_repository.h"
#include "service/financial_bill_payload.h"
#include "service/financial_bill_projection.h"
#include "service/financial_projection_checks.h"
#include "service/kitchen_ticket_hook.h"
#include "service/order_settlement.h"
#include "service/order_stock_booking.h"
#include "service/order_stock_ledger.h"
#include "service/shift_totals.h"
#include "util/error.h"
#include "util/text.h"
#include "util/time_text.h"
#include "util/utc_time.h"
#include "util/uuid.h"
#include "util/wire_time.h"

namespace kelvora::server::service {
namespace {

using Wide = __int128;

struct ExpectedLine {
    int64_t subtotal = 0, tax = 0, discount = 0, total = 0;
};

void ValidateLocation(const model::ImportedLocation& l) {
    if (!timetext::ParseRfc3339(l.capturedAt) || l.permissionState != "granted" || l.provider.empty() ||
        !(l.latitude >= -90 && l.latitude <= 90) || !(l.longitude >= -180 && l.longitude <= 180) ||
        !(l.accuracyMeters >= 0)) {
        throw InvalidError(kCorrectionLocationInvalid);
    }
}

bool HasEarlierMode(const std::vector<model::OrderRefund>& refunds, const char* mode) {
    for (const auto& r : refunds) {
        if (r.mode == mode) return true;
    }
    return false;
}

// The item-return checks; returns the expected lines in the correction's order.
std::vector<ExpectedLine> ValidateImportedItemReturnTx(repository::OrderRefundRepository& refunds, int64_t licenseId,
                                                      const model::Order& order,
                                                      const std::vector<model::OrderRefund>& earlier,
                                                      const model::ImportedBillCorrection& c) {
    if (c.items.empty()) throw InvalidError(kCorrectionNeedsItems);
    if (HasEarlierMode(earlier, model::kRefundModeAmountOnly)) throw InvalidError(kItemReturnAfterAmountOnly);

    std::map<std::string, const model::OrderItem*> items;
    for (const auto& i : order.items) items[i.id] = &i;
    std::set<std::string> named;
    std::map<std::string, int64_t> returnedAfter;  // units returned of each item once this correction counts
    std::vector<ExpectedLine> out;
    Wide subtotal = 0, tax = 0, discount = 0, total = 0;
    // Inclusive pricing: the grand total is the subtotal less the discount plus rounding while tax
    // is above 0, so a line's refund does not add its tax.
    const bool inclusive = order.taxAmount > 0 &&
                           Wide(order.grandTotal) == Wide(order.subtotalAmount) - order.discountAmount + order.roundingAmount;
    for (const auto& line : c.items) {
        auto it = items.find(line.originalItemId);
        if (it == items.end() || !named.insert(line.originalItemId).second || line.quantity <= 0) {
            throw InvalidError(kReturnedItemInvalid);
        }
        const model::OrderItem& item = *it->second;
        const int64_t e = refunds.SumRefundedQuantityByOrderItem(licenseId, item.id);
        if (Wide(e) + line.quantity > item.quantity || line.productName != item.productName) {
            throw InvalidError(kReturnedItemInvalid);
        }
        const int64_t v = e + line.quantity, m = item.quantity;
        ExpectedLine x;
        x.subtotal = ProportionalShare(item.total, m, v) - ProportionalShare(item.total, m, e);
        x.tax = ProportionalShare(item.taxAmount, m, v) - ProportionalShare(item.taxAmount, m, e);
        x.discount = ProportionalShare(item.discountAmount, m, v) - ProportionalShare(item.discountAmount, m, e);
        x.total = x.subtotal - x.discount + (inclusive ? 0 : x.tax);
        if (line.subtotalAmount != x.subtotal || line.taxAmount != x.tax || line.discountAmount != x.discount ||
            line.totalAmount != x.total) {
            throw InvalidError(kReturnedItemAmounts);
        }
        returnedAfter[item.id] = v;
        subtotal += x.subtotal;
        tax += x.tax;
        discount += x.discount;
        total += x.total;
        out.push_back(x);
    }
    bool allReturned = true;
    for (const auto& i : order.items) {
        auto it = returnedAfter.find(i.id);
        const int64_t returned = it != returnedAfter.end() ? it->second : refunds.SumRefundedQuantityByOrderItem(licenseId, i.id);
        if (returned < i.quantity) allReturned = false;
    }
    const int64_t rounding = allReturned ? order.roundingAmount : 0;
    if (subtotal != c.subtotalAmount || tax != c.taxAmount || discount != c.discountAmount ||
        c.roundingAmount != rounding || Wide(c.refundAmount) != total + rounding) {
        throw InvalidError(kItemReturnTotals);
    }
    return out;
}

}  // namespace

void FinancialBillProjection::ProjectBillCorrectionTx(int64_t licenseId, timetext::Clock::time_point occurredAt,
                                                      const model::FinancialCommit& commit) {
    model::ImportedBillCorrection c;
    DecodeFinancialPayload(commit.payload, c);
    const bool isVoid = commit.eventType == model::kEventBillVoided;
    const bool modeFits = isVoid ? c.mode == model::kRefundModeOrderVoid
                                 : (c.mode == model::kRefundModeAmountOnly || c.mode == model::kRefundModeItemReturn);
    if (c.licenseId != licenseId || c.originDeviceId != commit.originDeviceId || c.correctionId.empty() ||
        c.originalBillId.empty() || c.staffId.empty() || c.shiftId.empty() || !modeFits ||
        text::Trim(c.reason).empty() || c.refundAmount < 1 || c.payments.empty()) {
        throw InvalidError(kCorrectionIdentityInvalid);
    }
    auto corrected = timetext::ParseRfc3339(c.correctedAt);
    if (!corrected) {
        try {
            ReadRfc3339(c.correctedAt);
        } catch (const std::exception& e) {
            throw InvalidError(std::string("invalid correction timestamp: ") + e.what());
        }
    }
    ValidateLocation(c.location);
    RequireImportedStaffTx(s_.staff, licenseId, c.staffId);
    RequireImportedOpenShiftTx(s_.shifts, licenseId, c.shiftId, commit.originDeviceId);

    model::Order order = s_.orders.GetByID(licenseId, c.originalBillId);
    if (!order.deviceId || order.deviceId->empty() || *order.deviceId != commit.originDeviceId) {
        throw InvalidError(kCorrectionOriginMismatch);
    }
    if (order.status == model::kOrderVoided) throw InvalidError(kVoidedBillCorrected);
    const std::vector<model::OrderRefund> earlier = s_.refunds.ListByOrder(licenseId, order.id);
    if (isVoid && !earlier.empty()) throw InvalidError(kPartiallyRefundedVoid);
    Wide refunded = 0;
    for (const auto& r : earlier) refunded += r.totalAmount;
    if (Wide(order.grandTotal) - refunded < c.refundAmount) throw InvalidError(kCorrectionExceedsBalance);

    std::vector<ExpectedLine> lines;
    if (c.mode == model::kRefundModeOrderVoid) {
        if (c.refundAmount != order.grandTotal || c.subtotalAmount != order.subtotalAmount ||
            c.taxAmount != order.taxAmount || c.discountAmount != order.discountAmount ||
            c.roundingAmount != order.roundingAmount) {
            throw InvalidError(kVoidTotalsMismatch);
        }
        if (!c.items.empty()) throw InvalidError(kVoidWithItems);
    } else if (c.mode == model::kRefundModeAmountOnly) {
        if (HasEarlierMode(earlier, model::kRefundModeItemReturn)) throw InvalidError(kAmountOnlyAfterItemReturn);
        if (!c.items.empty() || c.subtotalAmount != c.refundAmount || c.taxAmount != 0 || c.discountAmount != 0 ||
            c.roundingAmount != 0) {
            throw InvalidError(kAmountOnlyTotals);
        }
    } else {
        lines = ValidateImportedItemReturnTx(s_.refunds, licenseId, order, earlier, c);
    }

    // Reversal payments against the order's original payments.
    const std::vector<model::Payment> payments = s_.payments.ListByOrder(licenseId, order.id);
    std::map<std::string, const model::Payment*> originals;
    std::map<std::string, Wide> reversed;
    for (const auto& p : payments) {
        if (p.kind == model::kPaymentKindPayment) originals[p.id] = &p;
    }
    for (const auto& p : payments) {
        if (p.kind == model::kPaymentKindRefund && p.status == model::kPaymentCompleted && p.reversedPaymentId) {
            reversed[*p.reversedPaymentId] += p.amount;
        }
    }
    std::set<std::string> ids;
    Wide total = 0, cash = 0;
    for (const auto& r : c.payments) {
        auto it = originals.find(r.originalPaymentId);
        const bool ok = it != originals.end() && !r.paymentId.empty() && ids.insert(r.paymentId).second &&
                        r.status == model::kPaymentCompleted && r.kind == model::kPaymentKindRefund && r.amount > 0 &&
                        ImportedPaymentMethod(r.method) == it->second->paymentMethod &&
                        Wide(it->second->amount) - reversed[r.originalPaymentId] >= r.amount;
        if (!ok) throw InvalidError(kRefundPaymentInvalid);
        reversed[r.originalPaymentId] += r.amount;
        total += r.amount;
        if (ImportedPaymentMethod(r.method) == model::kPaymentCash) cash += r.amount;
    }
    if (total != c.refundAmount) throw InvalidError(kRefundPaymentTotal);
    if (cash == 0) {
        if (c.hasCashMovement) throw InvalidError(kNonCashCorrectionMovement);
    } else {
        const auto& m = c.cashMovement;
        if (!c.hasCashMovement || m.movementId.empty() || m.shiftId != c.shiftId || m.type != model::kMovementRefund ||
            m.amount != cash || m.referenceId != c.correctionId || m.createdById != c.staffId) {
            throw InvalidError(kRefundCashMovementMismatch);
        }
    }

    db::Transaction tx(s_.db);  // a savepoint of the commit's transaction
    const std::string at = timetext::ToStorage(occurredAt);
    const std::string correctedAtText = timetext::ToStorage(*corrected);
    const std::string reason = text::Trim(c.reason);

    model::OrderRefund refund;
    refund.id = c.correctionId;
    refund.orderId = c.originalBillId;
    refund.licenseId = licenseId;
    refund.shiftId = c.shiftId;
    refund.createdByUserId = c.staffId;
    refund.mode = c.mode;
    refund.status = model::kRefundCompleted;
    refund.reason = reason;
    refund.note = kImportedCorrectionNote;
    refund.idempotencyKey = commit.idempotencyKey;
    refund.subtotalAmount = c.subtotalAmount;
    refund.taxAmount = c.taxAmount;
    refund.discountAmount = c.discountAmount;
    refund.totalAmount = c.refundAmount;
    refund.createdAt = correctedAtText;
    for (size_t i = 0; i < c.items.size(); ++i) {
        const auto& l = c.items[i];
        model::OrderRefundLine line;
        line.id = util::NewUUIDv4();
        line.orderItemId = l.originalItemId;
        line.licenseId = licenseId;
        line.quantity = l.quantity;
        line.subtotalAmount = l.subtotalAmount;
        line.taxAmount = l.taxAmount;
        line.discountAmount = l.discountAmount;
        line.totalAmount = l.totalAmount;
        line.productName = l.productName;
        line.createdAt = correctedAtText;
        refund.lines.push_back(std::move(line));
    }
    s_.refunds.Create(refund);
    s_.db.execute("UPDATE order_refunds SET updated_at = ? WHERE id = ?", {db::Text(at), db::Text(refund.id)});

    for (const auto& r : c.payments) {
        const model::Payment& original = *originals[r.originalPaymentId];
        model::Payment p;
        p.id = r.paymentId;
        p.orderId = c.originalBillId;
        p.amount = r.amount;
        p.paymentMethod = original.paymentMethod;
        p.currency = original.currency;
        p.status = model::kPaymentCompleted;
        p.kind = model::kPaymentKindRefund;
        if (!text::Trim(r.transactionRef).empty()) p.transactionRef = r.transactionRef;
        p.reversedPaymentId = r.originalPaymentId;
        p.idempotencyKey = "financial:" + commit.commitId + ":" + r.paymentId;
        p.paidAt = correctedAtText;
        p.takenByUserId = c.staffId;
        p.licenseId = licenseId;
        p.shiftId = c.shiftId;
        p.note = kImportedCorrectionNote;
        p.reason = reason;
        p.createdAt = at;
        s_.payments.Create(p);
        s_.db.execute("UPDATE payments SET updated_at = ? WHERE id = ?", {db::Text(at), db::Text(p.id)});
    }

    if (c.hasCashMovement) {
        RecordImportedCashTx(s_.shifts, licenseId, c.shiftId, c.cashMovement, model::kMovementRefund,
                             model::kPurposeRefund, kImportedCorrectionNote, at);
    }

    model::FinancialCorrectionLocation loc;
    loc.correctionId = c.correctionId;
    loc.originalBillId = c.originalBillId;
    loc.licenseId = licenseId;
    loc.originDeviceId = commit.originDeviceId;
    loc.eventType = commit.eventType;
    loc.latitude = c.location.latitude;
    loc.longitude = c.location.longitude;
    loc.accuracyMeters = c.location.accuracyMeters;
    loc.capturedAt = timetext::ToUtcStorage(*timetext::ParseRfc3339(c.location.capturedAt));
    loc.permissionState = c.location.permissionState;
    loc.provider = c.location.provider;
    loc.financialCommitId = commit.commitId;
    loc.createdAt = at;
    s_.imports.InsertCorrectionLocation(loc);

    // The bill's stated totals stand; only what was given back and what is still owed change.
    model::Order after = RecalculateOrderState(s_.db, s_.orders, s_.payments, s_.refunds, licenseId, order.id,
                                               OrderTotals::KeepStored);
    if (isVoid) {
        after.status = model::kOrderVoided;
        after.paymentStatus = model::kOrderPaymentRefunded;
        after.voidedAt = correctedAtText;
        after.voidedByUserId = c.staffId;
        after.voidReason = reason;
        after.endTime = correctedAtText;
        s_.orders.Update(licenseId, after);
    }
    if (isVoid || c.mode == model::kRefundModeItemReturn) {
        TransactionOrderStockLedger ledger(tx);
        SyncOrderInventoryTx(s_.orders, s_.refunds, ledger, licenseId, order.id);
        s_.kitchen.SyncOrderTicketsTx(licenseId, after);
    }
    SyncShiftAggregates(s_.shifts, s_.payments, licenseId, c.shiftId);
    tx.commit();
}

}  // namespace kelvora::server::service
