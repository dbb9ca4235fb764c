#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

#include "core/records/product_model.h"

namespace kelvora::app {

// Reasons of a stock adjustment, in this order, with the wire value the server stores as the
// movement's reason and the label staff see.
enum class StockAdjustReason { recount, damaged, lost, received, correction };
QString stockAdjustReasonValue(StockAdjustReason reason);
QString stockAdjustReasonLabel(StockAdjustReason reason);
std::optional<StockAdjustReason> stockAdjustReasonFromValue(const QString& value);  // exact match
QString enumText(StockAdjustReason reason);  // "StockAdjustReason.recount"

// The display text of a stock movement: the adjustment reason's label; else by type ("SALE",
// "RETURN", "PURCHASE", "TRANSFER_IN", "TRANSFER_OUT"); else "Opening stock" for a reference
// starting "product-create:"; else "Adjustment".
QString stockMovementLabel(const QString& type, const QString& reason, const QString& reference);

// Why a stock count was changed by hand, in menu order.
struct StockAdjustReasons {
    static const QList<StockAdjustReason>& all();
    static QString value(StockAdjustReason reason);  // the wire value ("recount", ...)
    static QString label(StockAdjustReason reason);  // the menu label ("Recount", ...)
    static std::optional<StockAdjustReason> fromValue(const QString& value);
};

// The label of a ledger row: its reason's label; else by type; else "Opening stock" for a
// product's creation; else "Adjustment".
QString stockMovementLabel(const StockMovement& movement);

// What the adjustment dialog gives back.
struct StockAdjustmentResult {
    qint64 count = 0;
    StockAdjustReason reason = StockAdjustReason::recount;
    QString note;  // as typed

    // "stockReason", and "stockNote" (trimmed) only when the note holds more than blanks.
    QJsonObject toPayload() const;
};

}  // namespace kelvora::app
