/*
 * Declares the purchase record and its lines, both convertible to and from JSON objects. Prices,
 * taxes and sums are whole qint64 amounts, while quantities and rates are doubles. Tax has a place
 * on the line as well as on the purchase, so code that changes lines must bring the purchase's own
 * sums up to date.
 */
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

namespace kelvora::app {

enum class PurchaseStatus { Pending, Received, Cancelled };

struct PurchaseItem {
    QString productId, productName;
    double quantity = 0;
    qint64 unitPrice = 0;
    double taxRate = 0;
    qint64 taxAmount = 0;
    qint64 total = 0;

    qint64 subtotal() const;
    static PurchaseItem create(QString productId, QString productName, qint64 unitPrice, double quantity, double taxRate);
    static PurchaseItem fromMap(const QJsonObject& map);
    QJsonObject toMap() const;
};

struct Purchase {
    QString id, purchaseNo, vendorId, vendorName;
    QList<PurchaseItem> items;
    qint64 subtotal = 0;
    double taxRate = 0;
    qint64 taxAmount = 0;
    qint64 totalAmount = 0;
    QString notes;
    PurchaseStatus status = PurchaseStatus::Pending;
    QDateTime createdAt;
    // Optional, so a purchase without a receipt time differs from one holding a time.
    std::optional<QDateTime> receivedAt;
    std::optional<QString> createdBy;

    static Purchase fromMap(const QJsonObject& map);
    QJsonObject toMap() const;
    // Const, so the purchase it is called on keeps its old sums; use the returned copy.
    Purchase recalculate() const;
    // A new pending purchase made by the app: a fresh ULID, created now, no purchase-level rate,
    // the sums worked out from the lines.
    static Purchase create(QList<PurchaseItem> items, QString notes, QString purchaseNo, QString vendorId, QString vendorName);
};

qint64 purchaseTaxAmount(const QList<PurchaseItem>& items, qint64 subtotal, double rate);

}  // namespace kelvora::app
