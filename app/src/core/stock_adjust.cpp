#include "core/stock_adjust.h"

namespace kelvora::app {

const QList<StockAdjustReason>& StockAdjustReasons::all() {
    static const QList<StockAdjustReason> list{StockAdjustReason::recount, StockAdjustReason::damaged,
                                               StockAdjustReason::lost, StockAdjustReason::received,
                                               StockAdjustReason::correction};
    return list;
}

QString StockAdjustReasons::value(StockAdjustReason reason) { return stockAdjustReasonValue(reason); }

QString StockAdjustReasons::label(StockAdjustReason reason) { return stockAdjustReasonLabel(reason); }

std::optional<StockAdjustReason> StockAdjustReasons::fromValue(const QString& value) {
    return stockAdjustReasonFromValue(value);
}

QString stockMovementLabel(const StockMovement& m) {
    return stockMovementLabel(m.type, m.reason.value_or(QString()), m.reference.value_or(QString()));
}

QJsonObject StockAdjustmentResult::toPayload() const {
    QJsonObject out{{QStringLiteral("stockReason"), StockAdjustReasons::value(reason)}};
    const QString trimmed = note.trimmed();
    if (!trimmed.isEmpty()) out.insert(QStringLiteral("stockNote"), trimmed);
    return out;
}

}  // namespace kelvora::app
