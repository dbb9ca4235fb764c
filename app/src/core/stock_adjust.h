#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

#include "core/product_model.h"
#include "utils/business_terms.h"

namespace kelvora::app {

// Why a stock count was changed by hand (StockAdjustReason, with its wire values and labels, is
// one of the business terms), in menu order.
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
