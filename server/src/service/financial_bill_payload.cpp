#include "service/financial_bill_payload.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

#include "util/canonical_json.h"
#include "util/error.h"
#include "util/money_limits.h"
#include "util/text.h"
#include "util/text_limits.h"

namespace kelvora::server::service {
namespace {

using canonjson::Value;
using Reader = std::function<void(const Value&, const std::string& path)>;

struct Field {
    const char* key;
    Reader read;  // empty: any value, not kept
};

[[noreturn]] void Fail(const std::string& path, const char* what) {
    throw InvalidError("payload member \"" + path + "\" must be " + what);
}

std::string Join(const std::string& path, const char* key) { return path.empty() ? key : path + "." + key; }

void ReadObject(const Value& v, const std::string& path, const std::vector<Field>& fields) {
    if (!v.isObject()) {
        if (path.empty()) throw InvalidError("payload must be a JSON object");
        Fail(path, "an object");
    }
    for (const auto& m : v.members) {
        const Field* field = nullptr;
        for (const auto& f : fields) {
            if (text::Lower(m.key) == text::Lower(f.key)) {
                field = &f;
                break;
            }
        }
        if (!field) throw InvalidError("payload has an unknown member " + canonjson::QuoteCanonical(Join(path, m.key.c_str())));
        if (m.value.isNull() || !field->read) continue;
        field->read(m.value, Join(path, field->key));
    }
}

Reader Text(std::string& out) {
    return [&out](const Value& v, const std::string& path) {
        if (v.kind != Value::Kind::String) Fail(path, "a text");
        out = v.text;
    };
}

// A text that the record keeps in a column of at most `maxChars` characters.
Reader Text(std::string& out, size_t maxChars) {
    return [&out, maxChars](const Value& v, const std::string& path) {
        if (v.kind != Value::Kind::String) Fail(path, "a text");
        if (!textlimits::Fits(v.text, maxChars)) {
            throw InvalidError(textlimits::TooLongText("payload member \"" + path + "\"", maxChars));
        }
        out = v.text;
    };
}

int64_t ReadInteger(const Value& v, const std::string& path) {
    if (v.kind != Value::Kind::Number || v.text.find_first_of(".eE") != std::string::npos) Fail(path, "an integer");
    int64_t out = 0;
    const char* first = v.text.data();
    const char* last = first + v.text.size();
    auto [ptr, ec] = std::from_chars(first, last, out);
    if (ec != std::errc() || ptr != last) Fail(path, "an integer");
    return out;
}

Reader Int(int64_t& out) {
    return [&out](const Value& v, const std::string& path) { out = ReadInteger(v, path); };
}

// An integer within `bound` either side: an amount of money or a quantity of units.
Reader Bounded(int64_t& out, int64_t bound) {
    return [&out, bound](const Value& v, const std::string& path) {
        const int64_t n = ReadInteger(v, path);
        if (n < -bound || n > bound) throw InvalidError(money::OutOfRangeText("payload member \"" + path + "\""));
        out = n;
    };
}
Reader Amount(int64_t& out) { return Bounded(out, money::kMaxAmount); }
Reader Quantity(int64_t& out) { return Bounded(out, money::kMaxQuantity); }

Reader Number(double& out) {
    return [&out](const Value& v, const std::string& path) {
        if (v.kind != Value::Kind::Number) Fail(path, "a number");
        const double d = std::strtod(v.text.c_str(), nullptr);
        if (!std::isfinite(d)) Fail(path, "a number");
        out = d;
    };
}

template <class T>
Reader List(std::vector<T>& out, void (*readOne)(const Value&, const std::string&, T&)) {
    return [&out, readOne](const Value& v, const std::string& path) {
        if (v.kind != Value::Kind::Array) Fail(path, "an array");
        out.clear();
        for (size_t i = 0; i < v.items.size(); ++i) {
            T item{};
            if (!v.items[i].isNull()) readOne(v.items[i], path + "[" + std::to_string(i) + "]", item);
            out.push_back(std::move(item));
        }
    };
}

void ReadTaxLine(const Value& v, const std::string& path, model::ImportedTaxLine& t) {
    ReadObject(v, path, {{"taxId", Text(t.taxId)}, {"name", Text(t.name, 100)}, {"rate", Text(t.rate)},
                         {"amount", Amount(t.amount)}});
}

void ReadAddon(const Value& v, const std::string& path, model::ImportedAddon& a) {
    ReadObject(v, path, {{"addonId", Text(a.addonId)}, {"name", Text(a.name, 100)}, {"price", Amount(a.price)}});
}

void ReadItem(const Value& v, const std::string& path, model::ImportedBillItem& i) {
    ReadObject(v, path,
               {{"itemId", Text(i.itemId)},
                {"productId", Text(i.productId)},
                {"variantId", Text(i.variantId)},
                {"productName", Text(i.productName, 200)},
                {"quantity", Quantity(i.quantity)},
                {"unitPrice", Amount(i.unitPrice)},
                {"addonTotal", Amount(i.addonTotal)},
                {"lineSubtotal", Amount(i.lineSubtotal)},
                {"discountAmount", Amount(i.discountAmount)},
                {"taxAmount", Amount(i.taxAmount)},
                {"lineTotal", Amount(i.lineTotal)},
                {"addons", List(i.addons, ReadAddon)},
                {"taxLines", List(i.taxLines, ReadTaxLine)},
                {"note", Text(i.note)}});
}

void ReadPayment(const Value& v, const std::string& path, model::ImportedPayment& p) {
    ReadObject(v, path,
               {{"paymentId", Text(p.paymentId)},
                {"method", Text(p.method)},
                {"status", Text(p.status)},
                {"kind", Text(p.kind)},
                {"amount", Amount(p.amount)},
                {"tenderedAmount", Amount(p.tenderedAmount)},
                {"changeAmount", Amount(p.changeAmount)},
                {"transactionRef", Text(p.transactionRef, 100)}});
}

void ReadReversal(const Value& v, const std::string& path, model::ImportedReversalPayment& p) {
    ReadObject(v, path,
               {{"paymentId", Text(p.paymentId)},
                {"originalPaymentId", Text(p.originalPaymentId)},
                {"method", Text(p.method)},
                {"status", Text(p.status)},
                {"kind", Text(p.kind)},
                {"amount", Amount(p.amount)},
                {"transactionRef", Text(p.transactionRef, 100)}});
}

void ReadReturnItem(const Value& v, const std::string& path, model::ImportedReturnItem& i) {
    ReadObject(v, path,
               {{"originalItemId", Text(i.originalItemId)},
                {"productName", Text(i.productName, 200)},
                {"quantity", Quantity(i.quantity)},
                {"subtotalAmount", Amount(i.subtotalAmount)},
                {"taxAmount", Amount(i.taxAmount)},
                {"discountAmount", Amount(i.discountAmount)},
                {"totalAmount", Amount(i.totalAmount)}});
}

Reader CashMovement(bool& present, model::ImportedCashMovement& m) {
    return [&present, &m](const Value& v, const std::string& path) {
        present = true;
        ReadObject(v, path,
                   {{"movementId", Text(m.movementId)},
                    {"shiftId", Text(m.shiftId)},
                    {"type", Text(m.type)},
                    {"amount", Amount(m.amount)},
                    {"referenceId", Text(m.referenceId, 100)},
                    {"createdById", Text(m.createdById)}});
    };
}

Reader Location(model::ImportedLocation& l) {
    return [&l](const Value& v, const std::string& path) {
        ReadObject(v, path,
                   {{"latitude", Number(l.latitude)},
                    {"longitude", Number(l.longitude)},
                    {"accuracyMeters", Number(l.accuracyMeters)},
                    {"capturedAt", Text(l.capturedAt)},
                    {"permissionState", Text(l.permissionState)},
                    {"provider", Text(l.provider)}});
    };
}

}  // namespace

void DecodeFinancialPayload(std::string_view payload, model::ImportedBill& b) {
    b = {};
    Value doc = canonjson::ParseLexemeJson(payload);
    if (doc.isNull()) return;
    ReadObject(doc, "",
               {{"billId", Text(b.billId)},
                {"sourceBillNumber", Text(b.sourceBillNumber, 100)},
                {"licenseId", Int(b.licenseId)},
                {"branchId", Text(b.branchId)},
                {"originDeviceId", Text(b.originDeviceId)},
                {"staffId", Text(b.staffId)},
                {"shiftId", Text(b.shiftId)},
                {"customerId", Text(b.customerId)},
                {"customerName", Text(b.customerName, 100)},
                {"orderType", Text(b.orderType)},
                {"currency", Text(b.currency, 3)},
                {"currencyMultiplier", Int(b.currencyMultiplier)},
                {"taxMethod", Text(b.taxMethod)},
                {"subtotalAmount", Amount(b.subtotalAmount)},
                {"discountAmount", Amount(b.discountAmount)},
                {"taxAmount", Amount(b.taxAmount)},
                {"roundingAmount", Amount(b.roundingAmount)},
                {"grandTotalAmount", Amount(b.grandTotalAmount)},
                {"paidAmount", Amount(b.paidAmount)},
                {"balanceAmount", Amount(b.balanceAmount)},
                {"items", List(b.items, ReadItem)},
                {"taxLines", List(b.taxLines, ReadTaxLine)},
                {"payments", List(b.payments, ReadPayment)},
                {"cashMovement", CashMovement(b.hasCashMovement, b.cashMovement)},
                {"location", Location(b.location)}});
}

void DecodeFinancialPayload(std::string_view payload, model::ImportedBillCorrection& c) {
    c = {};
    Value doc = canonjson::ParseLexemeJson(payload);
    if (doc.isNull()) return;
    ReadObject(doc, "",
               {{"correctionId", Text(c.correctionId)},
                {"originalBillId", Text(c.originalBillId)},
                {"licenseId", Int(c.licenseId)},
                {"branchId", Text(c.branchId)},
                {"originDeviceId", Text(c.originDeviceId)},
                {"staffId", Text(c.staffId)},
                {"shiftId", Text(c.shiftId)},
                {"mode", Text(c.mode)},
                {"reason", Text(c.reason)},
                {"refundAmount", Amount(c.refundAmount)},
                {"subtotalAmount", Amount(c.subtotalAmount)},
                {"taxAmount", Amount(c.taxAmount)},
                {"discountAmount", Amount(c.discountAmount)},
                {"roundingAmount", Amount(c.roundingAmount)},
                {"correctedAt", Text(c.correctedAt)},
                {"items", List(c.items, ReadReturnItem)},
                {"payments", List(c.payments, ReadReversal)},
                {"cashMovement", CashMovement(c.hasCashMovement, c.cashMovement)},
                {"location", Location(c.location)}});
}

}  // namespace kelvora::server::service
