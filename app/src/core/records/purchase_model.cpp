/*
 * Builds purchases from line items, works out their money and converts both to and from JSON. A
 * new purchase gets a fresh id, starts as pending and passes through recalculate, while one read
 * from a map keeps the amounts it was stored with. Line subtotals are summed first, and the
 * purchase's tax and total are then derived from that sum. Nothing updates these amounts when
 * items change later; the caller has to call recalculate and keep the copy it returns.
 */
#include "core/records/purchase_model.h"

#include <QJsonArray>

#include "core/formats/strict_json_reader.h"
#include "core/formats/ulid.h"

namespace kelvora::app {
namespace {

// The conversion must come before formatting, because the closing Z is literal text that declares
// UTC. Noon in a zone two hours ahead is written as 10:00:00.000Z.
QString utcText(const QDateTime& t) { return t.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")); }

QString statusName(PurchaseStatus s) {
    switch (s) {
        case PurchaseStatus::Received: return QStringLiteral("received");
        case PurchaseStatus::Cancelled: return QStringLiteral("cancelled");
        // A status added later would be written as pending until it has a case here and a matching
        // comparison in Purchase::fromMap.
        default: return QStringLiteral("pending");
    }
}

}  // namespace

// Quantities can be fractional, so the product is rounded to a whole amount: 1.5 at 333 is 499.5,
// which gives 500.
qint64 PurchaseItem::subtotal() const { return roundHalfAway(quantity * static_cast<double>(unitPrice)); }

PurchaseItem PurchaseItem::create(QString productId, QString productName, qint64 unitPrice, double quantity, double taxRate) {
    // The fields are filled by position, with quantity ahead of unitPrice, the reverse of the
    // parameter order. The two zeros hold the places of tax and total, which need the subtotal
    // first.
    PurchaseItem i{std::move(productId), std::move(productName), quantity, unitPrice, taxRate, 0, 0};
    const qint64 line = i.subtotal();
    // Tax is taken on the already rounded line, so the parts add up exactly: a line of 500 at 10
    // percent has tax 50 and total 550.
    i.taxAmount = roundHalfAway(taxRate / 100.0 * static_cast<double>(line));
    i.total = line + i.taxAmount;
    return i;
}

PurchaseItem PurchaseItem::fromMap(const QJsonObject& map) {
    const JsonReader r(map, QStringLiteral("purchase item"));
    PurchaseItem i;
    i.productId = r.requiredText(QStringLiteral("productId"));
    i.productName = r.requiredText(QStringLiteral("productName"));
    i.quantity = r.requiredReal(QStringLiteral("quantity"));
    i.unitPrice = r.rounded(QStringLiteral("unitPrice"));
    i.taxRate = r.real(QStringLiteral("taxRate"));
    // Tax and total are taken as stored, not worked out again from quantity and price.
    i.taxAmount = r.rounded(QStringLiteral("taxAmount"));
    i.total = r.rounded(QStringLiteral("total"));
    return i;
}

QJsonObject PurchaseItem::toMap() const {
    return {{QStringLiteral("productId"), productId}, {QStringLiteral("productName"), productName},
            {QStringLiteral("quantity"), quantity},   {QStringLiteral("unitPrice"), unitPrice},
            {QStringLiteral("taxRate"), taxRate},     {QStringLiteral("taxAmount"), taxAmount},
            {QStringLiteral("total"), total}};
}

qint64 purchaseTaxAmount(const QList<PurchaseItem>& items, qint64 subtotal, double rate) {
    qint64 lineTax = 0;
    for (const auto& i : items) lineTax += i.taxAmount;
    // The purchase's own rate is a percentage charged on top of the line taxes, on the subtotal
    // before tax. With line taxes of 50, a subtotal of 1000 and a rate of 5, the result is 100.
    return lineTax + roundHalfAway(rate / 100.0 * static_cast<double>(subtotal));
}

Purchase Purchase::recalculate() const {
    Purchase p = *this;
    // The copy still carries the earlier sum, so without this reset a second recalculation would
    // double the subtotal.
    p.subtotal = 0;
    for (const auto& i : items) p.subtotal += i.subtotal();
    p.taxAmount = purchaseTaxAmount(items, p.subtotal, taxRate);
    p.totalAmount = p.subtotal + p.taxAmount;
    return p;
}

Purchase Purchase::create(QList<PurchaseItem> items, QString notes, QString purchaseNo, QString vendorId, QString vendorName) {
    Purchase p;
    p.id = newUlid();
    p.purchaseNo = std::move(purchaseNo);
    p.vendorId = std::move(vendorId);
    p.vendorName = std::move(vendorName);
    p.items = std::move(items);
    p.notes = std::move(notes);
    p.status = PurchaseStatus::Pending;
    p.createdAt = QDateTime::currentDateTime();
    // The tax rate is not set above, so the totals use the default rate of a new Purchase.
    return p.recalculate();
}

Purchase Purchase::fromMap(const QJsonObject& map) {
    const JsonReader r(map, QStringLiteral("purchase"));
    Purchase p;
    p.id = r.requiredText(QStringLiteral("id"));
    p.purchaseNo = r.requiredText(QStringLiteral("purchaseNo"));
    p.vendorId = r.requiredText(QStringLiteral("vendorId"));
    p.vendorName = r.requiredText(QStringLiteral("vendorName"));
    // toArray() turns a value that is not an array into an empty one, so without this check a
    // malformed member would read as a purchase with no lines.
    if (r.has(QStringLiteral("items")) && !map.value(QStringLiteral("items")).isArray()) r.fail(QStringLiteral("items"), QStringLiteral("a list"));
    for (const QJsonValue& e : map.value(QStringLiteral("items")).toArray()) {
        if (!e.isObject()) r.fail(QStringLiteral("items"), QStringLiteral("a list of objects"));
        p.items << PurchaseItem::fromMap(e.toObject());
    }
    p.subtotal = r.rounded(QStringLiteral("subtotal"));
    p.taxRate = r.real(QStringLiteral("taxRate"));
    p.taxAmount = r.rounded(QStringLiteral("taxAmount"));
    p.totalAmount = r.rounded(QStringLiteral("totalAmount"));
    p.notes = r.text(QStringLiteral("notes"));
    const QString status = r.textForm(QStringLiteral("status"));
    // The match is exact and case-sensitive, and any other text, "Received" included, is read as
    // pending.
    p.status = status == QStringLiteral("received")    ? PurchaseStatus::Received
               : status == QStringLiteral("cancelled") ? PurchaseStatus::Cancelled
                                                       : PurchaseStatus::Pending;
    p.createdAt = r.requiredDateTime(QStringLiteral("createdAt"));
    if (r.has(QStringLiteral("receivedAt"))) p.receivedAt = r.requiredDateTime(QStringLiteral("receivedAt"));
    p.createdBy = r.optionalText(QStringLiteral("createdBy"));
    return p;
}

QJsonObject Purchase::toMap() const {
    QJsonArray list;
    for (const auto& i : items) list.append(i.toMap());
    // The receivedAt and createdBy keys are written even when empty, as null, so the set of
    // members stays the same for every purchase.
    return {{QStringLiteral("id"), id},
            {QStringLiteral("purchaseNo"), purchaseNo},
            {QStringLiteral("vendorId"), vendorId},
            {QStringLiteral("vendorName"), vendorName},
            {QStringLiteral("items"), list},
            {QStringLiteral("subtotal"), subtotal},
            {QStringLiteral("taxRate"), taxRate},
            {QStringLiteral("taxAmount"), taxAmount},
            {QStringLiteral("totalAmount"), totalAmount},
            {QStringLiteral("notes"), notes},
            {QStringLiteral("status"), statusName(status)},
            {QStringLiteral("createdAt"), utcText(createdAt)},
            {QStringLiteral("receivedAt"), receivedAt ? QJsonValue(utcText(*receivedAt)) : QJsonValue(QJsonValue::Null)},
            {QStringLiteral("createdBy"), createdBy ? QJsonValue(*createdBy) : QJsonValue(QJsonValue::Null)}};
}

}  // namespace kelvora::app
