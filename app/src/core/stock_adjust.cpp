#include "core/stock_adjust.h"

namespace kelvora::app {

const QList<StockAdjustReason>& StockAdjustReasons::all() {
    static const QList<StockAdjustReason> list{StockAdjustReason::recount, StockAdjustReason::damaged,
                                               StockAdjustReason::lost, StockAdjustReason::received,
                                               StockAdjustReason::correction};
    return list;
}

QString StockAdjustReasons::value(StockAdjustReason reason) {
    switch (reason) {
        case StockAdjustReason::recount: return QStringLiteral("recount");
        case StockAdjustReason::damaged: return QStringLiteral("damaged");
        case StockAdjustReason::lost: return QStringLiteral("lost");
        case StockAdjustReason::received: return QStringLiteral("received");
        case StockAdjustReason::correction: return QStringLiteral("correction");
    }
    return {};
}

QString StockAdjustReasons::label(StockAdjustReason reason) {
    switch (reason) {
        case StockAdjustReason::recount: return QStringLiteral("Recount");
        case StockAdjustReason::damaged: return QStringLiteral("Damaged");
        case StockAdjustReason::lost: return QStringLiteral("Lost / theft");
        case StockAdjustReason::received: return QStringLiteral("Received");
        case StockAdjustReason::correction: return QStringLiteral("Correction");
    }
    return {};
}

std::optional<StockAdjustReason> StockAdjustReasons::fromValue(const QString& value) {
    for (StockAdjustReason r : all()) {
        if (StockAdjustReasons::value(r) == value) return r;
    }
    return std::nullopt;
}

QString stockMovementLabel(const StockMovement& m) {
    if (m.reason) {
        if (const auto r = StockAdjustReasons::fromValue(*m.reason)) return StockAdjustReasons::label(*r);
    }
    static const QList<std::pair<QString, QString>> byType{{"SALE", "Sale"},
                                                           {"RETURN", "Return"},
                                                           {"PURCHASE", "Purchase"},
                                                           {"TRANSFER_IN", "Transfer in"},
                                                           {"TRANSFER_OUT", "Transfer out"}};
    for (const auto& [type, label] : byType) {
        if (m.type == type) return label;
    }
    if (m.reference && m.reference->startsWith(QStringLiteral("product-create:"))) return QStringLiteral("Opening stock");
    return QStringLiteral("Adjustment");
}

QJsonObject StockAdjustmentResult::toPayload() const {
    QJsonObject out{{QStringLiteral("stockReason"), StockAdjustReasons::value(reason)}};
    const QString trimmed = note.trimmed();
    if (!trimmed.isEmpty()) out.insert(QStringLiteral("stockNote"), trimmed);
    return out;
}

}  // namespace kelvora::app
