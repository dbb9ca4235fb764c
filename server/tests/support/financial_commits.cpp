#include "financial_commits.h"

#include "service/financial_commit.h"
#include "util/text.h"

namespace kelvora::test {

server::model::FinancialCommit CommitChain::Next(const std::string& eventType, const nlohmann::json& payload,
                                                 const std::string& businessDate) {
    server::model::FinancialCommit c;
    ++sequence;
    c.schemaVersion = 1;
    c.commitId = deviceId + "-c" + std::to_string(sequence);
    c.idempotencyKey = deviceId + "-k" + std::to_string(sequence);
    c.eventType = eventType;
    c.originDeviceSequence = sequence;
    c.previousCommitHash = previousHash;
    c.businessDate = businessDate;
    c.occurredAt = "2026-03-01T10:00:00Z";
    c.payload = payload.dump();
    c.originDeviceId = deviceId;
    c.status = "accepted";
    c.payloadHash = server::service::FinancialCommitHash(c);
    previousHash = c.payloadHash;
    return c;
}

nlohmann::json LanCommitJson(const server::model::FinancialCommit& c) {
    return {{"schemaVersion", c.schemaVersion},
            {"commitId", c.commitId},
            {"idempotencyKey", c.idempotencyKey},
            {"payloadHash", c.payloadHash},
            {"eventType", c.eventType},
            {"originDeviceSequence", c.originDeviceSequence},
            {"previousCommitHash", c.previousCommitHash},
            {"businessDate", c.businessDate},
            {"occurredAt", c.occurredAt},
            {"payload", nlohmann::json::parse(c.payload)}};
}

nlohmann::json FeedCommitJson(const server::model::FinancialCommit& c, int64_t serverSequence) {
    nlohmann::json j = LanCommitJson(c);
    j["originDeviceId"] = c.originDeviceId;
    j["status"] = "accepted";
    j["acceptedAt"] = "2026-03-01T10:00:05Z";
    if (serverSequence > 0) j["serverSequence"] = serverSequence;
    return j;
}

nlohmann::json BillPayload(const BillSpec& s) {
    const bool inclusive = server::text::Lower(server::text::Trim(s.taxMethod)) == "inclusive";
    const int64_t grand = inclusive ? 1100 : 1155;
    nlohmann::json tax = {{"taxId", "t-5"}, {"name", "VAT"}, {"rate", "5"}, {"amount", 55}};
    nlohmann::json bill = {
        {"billId", s.billId},
        {"sourceBillNumber", "H-" + s.billId},
        {"licenseId", s.licenseId},
        {"branchId", "b-1"},
        {"originDeviceId", s.deviceId},
        {"staffId", s.staffId},
        {"shiftId", s.shiftId},
        {"orderType", "pickup"},
        {"currency", "AED"},
        {"currencyMultiplier", 100},
        {"subtotalAmount", 1100},
        {"discountAmount", 0},
        {"taxAmount", 55},
        {"roundingAmount", 0},
        {"grandTotalAmount", grand},
        {"paidAmount", grand},
        {"balanceAmount", 0},
        {"items",
         {{{"itemId", s.billId + "-i1"},
           {"productId", s.productId},
           {"productName", s.productName},
           {"quantity", 2},
           {"unitPrice", 500},
           {"addonTotal", 50},
           {"lineSubtotal", 1100},
           {"discountAmount", 0},
           {"taxAmount", 55},
           {"lineTotal", 1100},
           {"addons", {{{"addonId", "a-1"}, {"name", "Cheese"}, {"price", 50}}}},
           {"taxLines", {tax}}}}},
        {"taxLines", {tax}},
        {"payments",
         {{{"paymentId", s.billId + "-p1"},
           {"method", s.method},
           {"status", "completed"},
           {"kind", "payment"},
           {"amount", grand},
           {"tenderedAmount", grand},
           {"changeAmount", 0}}}},
        {"location",
         {{"latitude", 25.2},
          {"longitude", 55.3},
          {"accuracyMeters", 8},
          {"capturedAt", "2026-03-01T10:00:00Z"},
          {"permissionState", "granted"},
          {"provider", "gps"}}}};
    if (!s.taxMethod.empty()) bill["taxMethod"] = s.taxMethod;
    if (s.method == "cash") {
        bill["cashMovement"] = {{"movementId", s.billId + "-m1"}, {"shiftId", s.shiftId}, {"type", "sale"},
                                {"amount", grand},             {"referenceId", s.billId}, {"createdById", s.staffId}};
    }
    return bill;
}

}  // namespace kelvora::test
