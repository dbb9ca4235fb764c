/*
 * Answers two receipt settings by asking the configuration box first and then two keys of the main
 * box, reading the boxes anew on each call.
 */
#include "services/invoice_configs.h"

#include "core/storage/box.h"
#include "core/formats/json_reader.h"

namespace kelvora::app {

namespace {

// A stored null counts as absent and lets the search go on; an empty text or a false counts as
// held and ends it.
bool holds(const Box& box, const QString& key) {
    const QJsonValue v = box.value(key);
    return !v.isUndefined() && !v.isNull();
}

}  // namespace

// The first key held decides alone: "show_pay_method" of "false" wins over "showPaymentMethod" of
// "true".
bool InvoiceConfigs::showPaymentMethod() const {
    QJsonValue found;
    if (holds(configs_, QStringLiteral("show_pay_method"))) {
        found = configs_.value(QStringLiteral("show_pay_method"));
    } else if (holds(main_, QStringLiteral("showPaymentMethod"))) {
        found = main_.value(QStringLiteral("showPaymentMethod"));
    } else if (holds(main_, QStringLiteral("licenseShowPayMethod"))) {
        found = main_.value(QStringLiteral("licenseShowPayMethod"));
    } else {
        return false;
    }
    return json::textOf(found).toLower() == QLatin1String("true");
}

std::optional<QString> InvoiceConfigs::invoiceFooterText() const {
    if (holds(configs_, QStringLiteral("invoice_footer"))) return json::textOf(configs_.value(QStringLiteral("invoice_footer")));
    // The order of this list is the order of precedence.
    for (const char* key : {"invoiceFooterText", "licenseFooterText"}) {
        const QString k = QString::fromLatin1(key);
        if (holds(main_, k)) return json::textOf(main_.value(k));
    }
    return std::nullopt;
}

}  // namespace kelvora::app
