#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

#include "core/report_forms/report_builders.h"

namespace kelvora::app {

class Box;

// The branch settings the receipts and other printed pieces read from the configuration box
// (bConfigs). Every call reads the box, so a stored configuration takes effect at once.
class MainDB {
public:
    explicit MainDB(const Box& configs) : configs_(configs) {}

    // "currency_multiplier" as a whole number; 100 when absent, not a number or not above 0.
    qint64 priceMultiplier() const;
    // The same of a box that may be missing (100 then).
    static qint64 priceMultiplierOf(const Box* configs) { return configs ? MainDB(*configs).priceMultiplier() : 100; }
    QString currency() const;  // "branch_currency", default "AED"
    // How the report builders write money: the multiplier and the currency above, read now.
    ReportCurrency reportCurrency() const;
    // "license_id" read as a whole number; none when absent or not one.
    std::optional<qint64> licenseNumber() const;
    bool allowCreditSales() const;            // "allow_credit_sales" is "true"
    bool printBarcode() const;                // "show_barcode" is exactly "true"
    bool showSecondaryLangInReceipt() const;  // "show_sec_lang_in_receipt" is exactly "true"
    QString systemSecondaryLanguage() const;  // "secondary_language", default "ar"

    // "branch_name", "branch_address1", "branch_address2", "branch_phone1", "branch_email",
    // "branch_logo"; none when absent or null.
    std::optional<QString> storeName() const;
    std::optional<QString> storeAddress() const;
    std::optional<QString> address2() const;
    std::optional<QString> storePhone() const;
    std::optional<QString> storeEmail() const;
    std::optional<QString> storeLogo() const;

private:
    std::optional<QString> text(const char* key) const;
    bool exactlyTrue(const char* key) const;

    const Box& configs_;
};

}  // namespace kelvora::app
