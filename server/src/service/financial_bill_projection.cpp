#include "service/financial_bill_projection.h"

#include <cmath>
#include <cstdlib>
#include <map>

#include "db/database.h"
#include "model/order.h"
#include "model/payment.h"
#include "model/shift.h"
#include "repository/customer_repository.h"
#include "repository/financial_import_repository.h"
#include "repository/order_repository.h"
#include "repository/payment_repository.h"
#include "repository/shift_repository.h"
#include "service/financial_bill_payload.h"
#include "service/financial_projection_checks.h"
#include "service/order_stock_booking.h"
#include "service/order_stock_ledger.h"
#include "service/shift_guard.h"
#include "service/shift_totals.h"
#include "util/canonical_json.h"
#include "util/error.h"
#include "util/text.h"
#include "util/time_text.h"
#include "util/utc_time.h"

namespace kelvora::server::service {
namespace {

using Wide = __int128;

bool Blank(const std::string& s) { return text::Trim(s).empty(); }

std::string TaxKey(const model::ImportedTaxLine& t) { return t.taxId + "|" + t.rate; }

double ReadRate(const std::string& rate) {
    const std::string quoted = canonjson::QuoteCanonical(rate);
    char* end = nullptr;
    const double d = rate.empty() ? 0 : std::strtod(rate.c_str(), &end);
    if (rate.empty() || end != rate.c_str() + rate.size() || !std::isfinite(d) || std::isspace((unsigned char)rate[0])) {
        throw InvalidError("invalid tax rate " + quoted + ": parsing " + quoted + ": invalid syntax");
    }
    return d;
}

// The store's live customer with that id (the customer store reads across stores).
void RequireImportedCustomerTx(repository::CustomerRepository& customers, int64_t licenseId,
                               const std::string& customerId, const std::string& customerName) {
    if (customerId.empty()) {
        if (!customerName.empty()) throw InvalidError(kCustomerNameNeedsId);
        return;
    }
    model::Customer c = customers.GetByID(customerId);
    if (c.licenseId != licenseId) throw NotFoundError();
    if (text::Trim(c.name) != text::Trim(customerName)) throw InvalidError(kCustomerSnapshotMismatch);
}

}  // namespace

std::string ImportedPaymentMethod(const std::string& method) {
    if (method == model::kPaymentCash || method == model::kPaymentCard || method == model::kPaymentCredit) {
        return method;
    }
    if (method == "bank_transfer") return model::kPaymentBank;
    return model::kPaymentThirdParty;
}

int64_t ProportionalShare(int64_t amount, int64_t units, int64_t k) {
    if (units <= 0) return 0;
    const Wide x = amount, m = units;
    return static_cast<int64_t>((x / m) * k + ((x % m) * k) / m);
}

void ValidateImportedBill(int64_t licenseId, const std::string& originDeviceId, const model::ImportedBill& b) {
    bool identity = b.licenseId == licenseId && b.originDeviceId == originDeviceId && !b.billId.empty() &&
                    !b.staffId.empty() && !b.shiftId.empty() && !b.items.empty() && !b.payments.empty();
    // A line without its id would leave its add-on and tax rows pointing at nothing; payments and
    // the drawer movement are keyed by the ids the device gave them.
    for (const auto& i : b.items) identity = identity && !Blank(i.itemId);
    for (const auto& p : b.payments) identity = identity && !Blank(p.paymentId);
    if (b.hasCashMovement) identity = identity && !Blank(b.cashMovement.movementId);
    if (!identity) throw InvalidError(kBillIdentityInvalid);

    Wide subtotal = 0, discount = 0, tax = 0;
    std::map<std::string, Wide> lineKeys, billKeys;
    for (const auto& i : b.items) {
        if (i.quantity <= 0 || Wide(i.lineSubtotal) != Wide(i.quantity) * (Wide(i.unitPrice) + i.addonTotal) ||
            Wide(i.lineTotal) != Wide(i.lineSubtotal) - i.discountAmount) {
            throw InvalidError(kBillItemTotalMismatch);
        }
        Wide addons = 0;
        for (const auto& a : i.addons) addons += a.price;
        if (addons != i.addonTotal) throw InvalidError(kBillAddonTotalMismatch);
        Wide taxes = 0;
        for (const auto& t : i.taxLines) {
            taxes += t.amount;
            lineKeys[TaxKey(t)] += t.amount;
        }
        if (taxes != i.taxAmount) throw InvalidError(kBillItemTaxMismatch);
        subtotal += i.lineSubtotal;
        discount += i.discountAmount;
        tax += i.taxAmount;
    }
    for (const auto& t : b.taxLines) billKeys[TaxKey(t)] += t.amount;

    const std::string method = text::Lower(text::Trim(b.taxMethod));
    if (!method.empty() && method != "inclusive" && method != "exclusive") throw InvalidError(kBillTaxMethodInvalid);
    const bool exclusive = method != "inclusive";
    const Wide expected = subtotal - discount + b.roundingAmount + (exclusive ? tax : 0);

    bool aggregate = subtotal == b.subtotalAmount && discount == b.discountAmount && tax == b.taxAmount &&
                     lineKeys.size() == billKeys.size() && expected == b.grandTotalAmount;
    for (const auto& [key, sum] : lineKeys) {
        auto it = billKeys.find(key);
        if (sum != (it == billKeys.end() ? 0 : it->second)) aggregate = false;
    }
    if (!aggregate) throw InvalidError(kBillAggregateMismatch);

    Wide paid = 0, cash = 0;
    for (const auto& p : b.payments) {
        if (p.status != model::kPaymentCompleted || p.kind != model::kPaymentKindPayment || p.amount <= 0) {
            throw InvalidError(kBillPaymentInvalid);
        }
        paid += p.amount;
        if (p.method == model::kPaymentCash) cash += p.amount;
    }
    if (paid != b.paidAmount || Wide(b.balanceAmount) != Wide(b.grandTotalAmount) - b.paidAmount ||
        b.balanceAmount != 0) {
        throw InvalidError(kBillPaymentTotals);
    }
    if (cash == 0) {
        if (b.hasCashMovement) throw InvalidError(kNonCashBillMovement);
    } else if (!b.hasCashMovement || b.cashMovement.amount != cash || b.cashMovement.referenceId != b.billId ||
               b.cashMovement.shiftId != b.shiftId || b.cashMovement.createdById != b.staffId) {
        // The drawer movement is the cashier's own: a creator other than the bill's cashier would
        // book cash in someone else's name.
        throw InvalidError(kBillCashMovementMismatch);
    }
}

void RecordImportedCashTx(repository::ShiftRepository& shifts, int64_t licenseId, const std::string& shiftId,
                          const model::ImportedCashMovement& movement, const char* type, const char* purpose,
                          const char* note, const std::string& at) {
    DrawerMovement m;
    m.id = movement.movementId;
    m.shiftId = shiftId;
    m.licenseId = licenseId;
    m.type = type;
    m.purpose = purpose;
    m.amount = movement.amount;
    m.referenceId = movement.referenceId;
    m.takerId = movement.createdById;
    m.note = note;
    m.createdAt = at;
    RecordShiftMovement(shifts, m);
}

void FinancialBillProjection::ProjectBillTx(int64_t licenseId, timetext::Clock::time_point occurredAt,
                                            const model::FinancialCommit& commit) {
    model::ImportedBill b;
    DecodeFinancialPayload(commit.payload, b);
    ValidateImportedBill(licenseId, commit.originDeviceId, b);
    RequireImportedStaffTx(s_.staff, licenseId, b.staffId);
    RequireImportedOpenShiftTx(s_.shifts, licenseId, b.shiftId, commit.originDeviceId);
    RequireImportedCustomerTx(s_.customers, licenseId, b.customerId, b.customerName);
    if (s_.db.queryOne("SELECT 1 FROM orders WHERE id = ? AND license_id = ? AND deleted_at IS NULL",
                       {db::Text(b.billId), db::Int(licenseId)})) {
        throw InvalidError(kBillIdExists);
    }

    db::Transaction tx(s_.db);  // a savepoint of the commit's transaction
    const std::string at = timetext::ToStorage(occurredAt);

    model::Order o;
    o.id = b.billId;
    o.orderNumber = s_.orders.GetNextOrderNumber(licenseId);
    o.tokenNumber = s_.orders.GetNextTokenNumber(licenseId, commit.businessDate);
    o.tokenId = std::to_string(licenseId) + "-" + std::to_string(o.tokenNumber);
    o.businessDate = commit.businessDate;
    if (!Blank(b.customerId)) o.customerId = b.customerId;
    o.orderType = b.orderType == model::kOrderTypePickup     ? model::kOrderTypePickup
                  : b.orderType == model::kOrderTypeDelivery ? model::kOrderTypeDelivery
                                                             : model::kOrderTypeInShop;
    o.orderChannel = kCompanionChannel;
    o.orderContext = model::kContextCounter;
    o.status = model::kOrderCompleted;
    o.paymentStatus = model::kOrderPaid;
    o.refundStatus = model::kRefundNone;
    o.taxAmount = b.taxAmount;
    o.discountAmount = b.discountAmount;
    o.roundingAmount = b.roundingAmount;
    o.subtotalAmount = b.subtotalAmount;
    o.grandTotal = b.grandTotalAmount;
    o.netTotalAmount = b.grandTotalAmount;
    o.paidAmount = b.paidAmount;
    o.balanceAmount = b.balanceAmount;
    Wide change = 0;
    for (const auto& p : b.payments) change += p.changeAmount;
    if (change > INT64_MAX || change < INT64_MIN) throw InvalidError(kBillPaymentInvalid);
    o.changeAmount = static_cast<int64_t>(change);
    o.startTime = at;
    o.endTime = at;
    o.createdAt = at;
    o.licenseId = model::FlexibleInt(licenseId);
    o.shiftId = b.shiftId;
    o.deviceId = commit.originDeviceId;
    o.sourceBillNumber = b.sourceBillNumber;
    o.financialCommitId = commit.commitId;
    o.openedByUserId = b.staffId;
    o.closedByUserId = b.staffId;
    o.orderNotes = kImportedOrderNote;
    o.revision = 1;

    for (const auto& i : b.items) {
        model::OrderItem item;
        item.id = i.itemId;
        item.orderId = b.billId;
        item.productId = i.productId;
        if (!Blank(i.variantId)) item.variantId = i.variantId;
        item.quantity = i.quantity;
        item.price = i.unitPrice;
        item.salePrice = i.unitPrice;
        item.total = i.lineSubtotal;
        item.taxAmount = i.taxAmount;
        item.discountAmount = i.discountAmount;
        item.productName = i.productName;
        item.licenseId = model::FlexibleInt(licenseId);
        item.createdAt = at;
        for (const auto& a : i.addons) {
            model::OrderItemAddon addon;
            addon.addonId = a.addonId;
            addon.quantity = i.quantity;
            addon.price = a.price;
            addon.total = static_cast<int64_t>(Wide(a.price) * i.quantity);
            addon.addonName = a.name;
            addon.licenseId = model::FlexibleInt(licenseId);
            addon.createdAt = at;
            item.addons.push_back(std::move(addon));
        }
        int64_t sort = 0;
        for (const auto& t : i.taxLines) {
            model::OrderItemTax line;
            line.taxId = t.taxId;
            line.taxName = t.name;
            line.rate = ReadRate(t.rate);
            line.amount = t.amount;
            line.sortOrder = sort++;
            line.licenseId = model::FlexibleInt(licenseId);
            line.createdAt = at;
            item.taxLines.push_back(std::move(line));
        }
        o.items.push_back(std::move(item));
    }
    for (const auto& p : b.payments) {
        model::Payment pay;
        pay.id = p.paymentId;
        pay.amount = p.amount;
        pay.tenderAmount = p.tenderedAmount;
        pay.changeAmount = p.changeAmount;
        pay.paymentMethod = ImportedPaymentMethod(p.method);
        pay.status = model::kPaymentCompleted;
        pay.kind = model::kPaymentKindPayment;
        if (!Blank(p.transactionRef)) pay.transactionRef = p.transactionRef;
        pay.idempotencyKey = "financial:" + commit.commitId + ":" + p.paymentId;
        pay.paidAt = at;
        pay.createdAt = at;
        pay.currency = b.currency;
        pay.takenByUserId = b.staffId;
        pay.licenseId = licenseId;
        pay.shiftId = b.shiftId;
        o.payments.push_back(std::move(pay));
    }
    s_.orders.Create(o);
    s_.db.execute("UPDATE orders SET updated_at = ? WHERE id = ?", {db::Text(at), db::Text(o.id)});
    s_.db.execute("UPDATE payments SET updated_at = ? WHERE order_id = ?", {db::Text(at), db::Text(o.id)});

    if (b.hasCashMovement) {
        RecordImportedCashTx(s_.shifts, licenseId, b.shiftId, b.cashMovement, model::kMovementSale,
                             model::kPurposeSale, kCompanionCashSaleNote, at);
    }

    model::FinancialSaleLocation loc;
    loc.billId = b.billId;
    loc.licenseId = licenseId;
    loc.originDeviceId = commit.originDeviceId;
    loc.latitude = b.location.latitude;
    loc.longitude = b.location.longitude;
    loc.accuracyMeters = b.location.accuracyMeters;
    loc.capturedAt = timetext::ToUtcStorage(ReadRfc3339(b.location.capturedAt));
    loc.permissionState = b.location.permissionState;
    loc.provider = b.location.provider;
    loc.financialCommitId = commit.commitId;
    loc.createdAt = at;
    s_.imports.InsertSaleLocation(loc);

    {
        TransactionOrderStockLedger ledger(tx);
        SyncOrderInventoryTx(s_.orders, s_.refunds, ledger, licenseId, b.billId);
    }
    SyncShiftAggregates(s_.shifts, s_.payments, licenseId, b.shiftId);
    tx.commit();
}

}  // namespace kelvora::server::service
