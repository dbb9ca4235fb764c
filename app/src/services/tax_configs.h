#pragma once

#include <QJsonValue>
#include <QList>
#include <QString>
#include <optional>

#include "core/records/tax_records.h"

namespace kelvora::app {

class Box;

// The branch's tax settings as the app reads them: each under its configuration key in the
// configs box, and only when that key is absent there under its legacy key in the main box.
// Also the resolution of a product's taxes, the same way the server prices a line.
class TaxConfigs {
  public:
    static constexpr const char* kTaxesCacheKey = "taxes_cache";
    static constexpr const char* kTaxGroupsCacheKey = "tax_groups_cache";

    TaxConfigs(Box& configs, const Box& main) : configs_(configs), main_(main) {}

    // "enable_tax": a bool as it is, else the trimmed lower-cased text is "true", "1" or
    // "yes"; absent: false.
    bool taxEnabled() const;
    // "tax_method", default "inclusive"; any other text means exclusive.
    QString taxCalculationMethod() const;
    bool isInclusive() const { return taxCalculationMethod() == QStringLiteral("inclusive"); }
    QString taxLabel() const;             // "tax_name", default "VAT"
    double defaultTaxRate() const;        // "tax_rate", 0 when absent or not a number
    QString taxNumberLabel() const;       // "tax_number_label", default "TRN"
    QString businessTaxNumber() const;    // "tax_number", default ""
    bool hasTaxNumber() const { return !businessTaxNumber().isEmpty(); }
    std::optional<QString> defaultTaxGroupId() const;  // trimmed; none when blank

    // The last known catalogue. JsonReadError when the stored text is not JSON or a record
    // cannot be read.
    QList<Tax> cachedTaxes() const;
    QList<TaxGroup> cachedTaxGroups() const;
    void setCachedTaxes(const QList<Tax>& taxes);
    void setCachedTaxGroups(const QList<TaxGroup>& groups);

    // The product's group when it exists and is active (even with no active tax), else the
    // default group when it has active taxes, else the default rate as one tax, else none.
    // Empty while tax is off.
    QList<Tax> resolveTaxesForProduct(const std::optional<QString>& taxGroupId) const;
    // The tax in (inclusive) or on (exclusive) a price; not rounded.
    double calculateTaxForProduct(const std::optional<QString>& taxGroupId, double price) const;
    // "VAT (5%)", "VAT (7.50%)"; the label alone without a default rate; "Tax" for a blank label.
    QString taxDisplayLabel() const;

  private:
    // The configs-box value, else the legacy main-box value; undefined when neither is present.
    QJsonValue setting(const char* key, const char* legacyKey) const;
    QString textSetting(const char* key, const char* legacyKey, const QString& fallback) const;
    QJsonValue cachedList(const char* key) const;

    Box& configs_;
    const Box& main_;
};

}  // namespace kelvora::app
