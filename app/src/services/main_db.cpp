/*
 * Turns stored branch settings into typed values, each read anew from the configuration box. The
 * accessors all reach the box through one lookup that treats an absent key and a stored null
 * alike, so a setting's fallback, if it has one, covers both cases.
 */
#include "services/main_db.h"

#include "core/storage/box.h"
#include "core/formats/json_reader.h"

namespace kelvora::app {

std::optional<QString> MainDB::text(const char* key) const {
    const QJsonValue v = configs_.value(QString::fromLatin1(key));
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    return json::textOf(v);
}

// The comparison is case-sensitive: "TRUE" or "1" reads as false, and so does an absent key.
bool MainDB::exactlyTrue(const char* key) const { return text(key).value_or(QString()) == QLatin1String("true"); }

qint64 MainDB::priceMultiplier() const {
    const std::optional<QString> t = text("currency_multiplier");
    const std::optional<qint64> n = t ? json::parseInteger(*t) : std::nullopt;
    // A stored "1000" gives 1000; "0", "-5" and an absent key give 100, so the result is above
    // zero for every input.
    return n && *n > 0 ? *n : 100;
}

// The default replaces only an absent or null setting; other stored values are returned as their
// text.
QString MainDB::currency() const { return text("branch_currency").value_or(QStringLiteral("AED")); }

std::optional<qint64> MainDB::licenseNumber() const {
    const std::optional<QString> t = text("license_id");
    return t ? json::parseInteger(*t) : std::nullopt;
}

ReportCurrency MainDB::reportCurrency() const { return {priceMultiplier(), currency()}; }

bool MainDB::allowCreditSales() const { return exactlyTrue("allow_credit_sales"); }
bool MainDB::printBarcode() const { return exactlyTrue("show_barcode"); }
bool MainDB::showSecondaryLangInReceipt() const { return exactlyTrue("show_sec_lang_in_receipt"); }
QString MainDB::systemSecondaryLanguage() const { return text("secondary_language").value_or(QStringLiteral("ar")); }

std::optional<QString> MainDB::storeName() const { return text("branch_name"); }
std::optional<QString> MainDB::storeAddress() const { return text("branch_address1"); }
std::optional<QString> MainDB::address2() const { return text("branch_address2"); }
std::optional<QString> MainDB::storePhone() const { return text("branch_phone1"); }
std::optional<QString> MainDB::storeEmail() const { return text("branch_email"); }
std::optional<QString> MainDB::storeLogo() const { return text("branch_logo"); }

}  // namespace kelvora::app
