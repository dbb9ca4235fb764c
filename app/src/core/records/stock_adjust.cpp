/*
 * Translates stock adjustment reasons between enum, wire value and label, and picks the text shown
 * for a stock movement. The wire values are spelled in one switch, which the reverse lookup, the
 * enum text and the payload reuse, so they cannot drift apart. The StockAdjustReasons members
 * forward to the free functions and add the menu list.
 */
#include "core/records/stock_adjust.h"

namespace kelvora::app {

QString stockAdjustReasonValue(StockAdjustReason reason) {
    switch (reason) {
        case StockAdjustReason::recount: return QStringLiteral("recount");
        case StockAdjustReason::damaged: return QStringLiteral("damaged");
        case StockAdjustReason::lost: return QStringLiteral("lost");
        case StockAdjustReason::received: return QStringLiteral("received");
        case StockAdjustReason::correction: return QStringLiteral("correction");
    }
    // Reached only by a value outside the enumerators, such as a bad cast; the result is then a
    // null string.
    return {};
}

QString stockAdjustReasonLabel(StockAdjustReason reason) {
    switch (reason) {
        case StockAdjustReason::recount: return QStringLiteral("Recount");
        case StockAdjustReason::damaged: return QStringLiteral("Damaged");
        case StockAdjustReason::lost: return QStringLiteral("Lost / theft");
        case StockAdjustReason::received: return QStringLiteral("Received");
        case StockAdjustReason::correction: return QStringLiteral("Correction");
    }
    return {};
}

std::optional<StockAdjustReason> stockAdjustReasonFromValue(const QString& value) {
    // Compares against the wire value of each listed reason, case included, so "Lost" gives none.
    // A new reason must be added to this list as well as to the switches and all(), or it cannot
    // be read back.
    for (auto reason : {StockAdjustReason::recount, StockAdjustReason::damaged, StockAdjustReason::lost,
                        StockAdjustReason::received, StockAdjustReason::correction}) {
        if (stockAdjustReasonValue(reason) == value) return reason;
    }
    return std::nullopt;
}

QString enumText(StockAdjustReason reason) {
    return QStringLiteral("StockAdjustReason.") + stockAdjustReasonValue(reason);
}

QString stockMovementLabel(const QString& type, const QString& reason, const QString& reference) {
    // A known reason wins over the type: type "SALE" with reason "damaged" shows "Damaged". An
    // unknown reason falls through to the type.
    if (const auto adjust = stockAdjustReasonFromValue(reason)) return stockAdjustReasonLabel(*adjust);
    if (type == QLatin1String("SALE")) return QStringLiteral("Sale");
    if (type == QLatin1String("RETURN")) return QStringLiteral("Return");
    if (type == QLatin1String("PURCHASE")) return QStringLiteral("Purchase");
    if (type == QLatin1String("TRANSFER_IN")) return QStringLiteral("Transfer in");
    if (type == QLatin1String("TRANSFER_OUT")) return QStringLiteral("Transfer out");
    if (reference.startsWith(QLatin1String("product-create:"))) return QStringLiteral("Opening stock");
    return QStringLiteral("Adjustment");
}

const QList<StockAdjustReason>& StockAdjustReasons::all() {
    // Built on the first call and kept until the program ends, so callers may hold the reference.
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
    // An absent reason or reference becomes empty text, which matches no wire value and no prefix.
    return stockMovementLabel(m.type, m.reason.value_or(QString()), m.reference.value_or(QString()));
}

QJsonObject StockAdjustmentResult::toPayload() const {
    QJsonObject out{{QStringLiteral("stockReason"), StockAdjustReasons::value(reason)}};
    const QString trimmed = note.trimmed();
    if (!trimmed.isEmpty()) out.insert(QStringLiteral("stockNote"), trimmed);
    return out;
}

}  // namespace kelvora::app
