/*
 * Reads the tax settings from two boxes and works out which taxes apply to a price and how much
 * they come to. The getters tell an absent key from a stored value, so defaults stand in for
 * absence. The tax catalogue is written to the configs box as JSON text and parsed afresh on each
 * read. Resolving a product's taxes joins settings and catalogue, and the calculation adds up the
 * resolved rates. No setting is held between calls, so a changed box takes effect on the next one.
 */
#include "services/tax_configs.h"

#include <QJsonArray>
#include <cmath>

#include "core/storage/box.h"
#include "core/formats/json_reader.h"
#include "core/formats/json_value.h"
#include "utils/number_format.h"

namespace kelvora::app {

QJsonValue TaxConfigs::setting(const char* key, const char* legacyKey) const {
    const QString k = QString::fromLatin1(key);
    // Presence decides, not content: an empty value stored here still hides the legacy one.
    if (configs_.contains(k)) return configs_.value(k);
    if (legacyKey) {
        const QString legacy = QString::fromLatin1(legacyKey);
        if (main_.contains(legacy)) return main_.value(legacy);
    }
    // Undefined is the mark for "absent" that the getters test before applying their defaults.
    return QJsonValue(QJsonValue::Undefined);
}

QString TaxConfigs::textSetting(const char* key, const char* legacyKey, const QString& fallback) const {
    const QJsonValue v = setting(key, legacyKey);
    // The fallback covers absence only; a stored empty text is not replaced by it.
    if (v.isUndefined()) return fallback;
    return json::textOf(v);
}

bool TaxConfigs::taxEnabled() const {
    const QJsonValue v = setting("enable_tax", "branchEnableTax");
    if (v.isUndefined()) return false;
    if (v.isBool()) return v.toBool();
    const QString t = json::textOf(v).trimmed().toLower();
    // So " YES " turns tax on, while "on" leaves it off.
    return t == QStringLiteral("true") || t == QStringLiteral("1") || t == QStringLiteral("yes");
}

QString TaxConfigs::taxCalculationMethod() const {
    return textSetting("tax_method", "branchTaxMethod", QStringLiteral("inclusive"));
}

QString TaxConfigs::taxLabel() const { return textSetting("tax_name", "branchTaxName", QStringLiteral("VAT")); }

double TaxConfigs::defaultTaxRate() const {
    const QJsonValue v = setting("tax_rate", "branchTaxRate");
    if (v.isUndefined()) return 0;
    // Text that does not parse counts as 0, which the callers below treat as no default rate.
    return json::parseReal(json::textOf(v)).value_or(0);
}

QString TaxConfigs::taxNumberLabel() const {
    return textSetting("tax_number_label", "branchTaxNumberLabel", QStringLiteral("TRN"));
}

QString TaxConfigs::businessTaxNumber() const { return textSetting("tax_number", "branchTaxNumber", QString()); }

std::optional<QString> TaxConfigs::defaultTaxGroupId() const {
    // No legacy key is given, so the main box is not consulted for this setting.
    const QJsonValue v = setting("default_tax_group_id", nullptr);
    if (v.isUndefined()) return std::nullopt;
    const QString id = json::textOf(v).trimmed();
    if (id.isEmpty()) return std::nullopt;
    return id;
}

QJsonValue TaxConfigs::cachedList(const char* key) const {
    const QString k = QString::fromLatin1(key);
    QJsonValue v = configs_.value(k);
    // The list may be stored as JSON text, as the setters write it, or directly as a JSON value;
    // both leave here in the same form. Callers turn anything but an array into an empty list.
    if (v.isString()) {
        const auto decoded = decodeJsonValue(v.toString().toUtf8());
        if (!decoded) throw JsonReadError(QStringLiteral("tax catalogue"), k, QStringLiteral("JSON text"));
        v = *decoded;
    }
    return v;
}

QList<Tax> TaxConfigs::cachedTaxes() const {
    QList<Tax> out;
    const QJsonValue list = cachedList(kTaxesCacheKey);
    if (!list.isArray()) return out;
    for (const QJsonValue& entry : list.toArray()) {
        // Entries that are not objects are skipped without an error.
        if (entry.isObject()) out << Tax::fromJson(entry.toObject());
    }
    return out;
}

QList<TaxGroup> TaxConfigs::cachedTaxGroups() const {
    QList<TaxGroup> out;
    const QJsonValue list = cachedList(kTaxGroupsCacheKey);
    if (!list.isArray()) return out;
    for (const QJsonValue& entry : list.toArray()) {
        if (entry.isObject()) out << TaxGroup::fromJson(entry.toObject());
    }
    return out;
}

void TaxConfigs::setCachedTaxes(const QList<Tax>& taxes) {
    QJsonArray list;
    for (const Tax& t : taxes) list.append(t.toJson());
    configs_.put(QString::fromLatin1(kTaxesCacheKey), QString::fromUtf8(encodeJsonValue(list)));
}

void TaxConfigs::setCachedTaxGroups(const QList<TaxGroup>& groups) {
    QJsonArray list;
    for (const TaxGroup& g : groups) list.append(g.toJson());
    configs_.put(QString::fromLatin1(kTaxGroupsCacheKey), QString::fromUtf8(encodeJsonValue(list)));
}

QList<Tax> TaxConfigs::resolveTaxesForProduct(const std::optional<QString>& taxGroupId) const {
    if (!taxEnabled()) return {};
    const QList<TaxGroup> groups = cachedTaxGroups();
    const QList<Tax> taxes = cachedTaxes();

    // The pointer returned refers into the local groups list, so it must not outlive this call.
    auto activeGroup = [&groups](const QString& id) -> const TaxGroup* {
        for (const TaxGroup& g : groups) {
            if (g.id == id && g.isActive) return &g;
        }
        return nullptr;
    };
    // Members in their stored order; an embedded tax first, else the cached one by id.
    auto taxesOf = [&taxes](const TaxGroup& group) {
        QList<Tax> out;
        for (const TaxGroupMember& m : group.taxes) {
            std::optional<Tax> tax = m.tax;
            if (!tax) {
                for (const Tax& t : taxes) {
                    if (t.id == m.taxId) {
                        tax = t;
                        break;
                    }
                }
            }
            // An embedded tax is used even when inactive, so the member is dropped here without
            // trying the cached tax of the same id. A member whose id matches no cached tax is
            // dropped too.
            if (tax && tax->isActive) out << *tax;
        }
        return out;
    };

    if (taxGroupId && !taxGroupId->isEmpty()) {
        // Returning even an empty result lets an active group without active taxes make a product
        // untaxed; falling through would charge the default instead.
        if (const TaxGroup* g = activeGroup(*taxGroupId)) return taxesOf(*g);
    }
    // Reached when the product names no group, or one that is unknown or inactive.
    if (const auto defaultId = defaultTaxGroupId()) {
        if (const TaxGroup* g = activeGroup(*defaultId)) {
            QList<Tax> out = taxesOf(*g);
            // Unlike the product's own group, an empty default group falls through to the default
            // rate.
            if (!out.isEmpty()) return out;
        }
    }
    const double rate = defaultTaxRate();
    if (rate > 0) {
        // This tax is built from the settings alone and matches no catalogue entry, so its id is
        // not set.
        Tax t;
        const QString label = taxLabel();
        t.name = label.isEmpty() ? QStringLiteral("Tax") : label;
        t.rate = rate;
        t.isActive = true;
        return {t};
    }
    return {};
}

double TaxConfigs::calculateTaxForProduct(const std::optional<QString>& taxGroupId, double price) const {
    if (!taxEnabled()) return 0;
    double rate = 0;
    // Rates are summed before being applied, so taxes do not compound: 5 and 2.5 act as a single
    // 7.5.
    for (const Tax& t : resolveTaxesForProduct(taxGroupId)) rate += t.rate;
    // Written as a negation so that a NaN rate also gives 0.
    if (!(rate > 0)) return 0;
    // An inclusive price already holds the tax: 105 at 5 gives 105 * 5 / 105 = 5. Exclusive, 100
    // at 5 gives 100 * 5 / 100 = 5 to add on top.
    if (taxCalculationMethod() == QStringLiteral("inclusive")) return price * rate / (rate + 100);
    return price * rate / 100;
}

QString TaxConfigs::taxDisplayLabel() const {
    QString label = taxLabel().trimmed();
    if (label.isEmpty()) label = QStringLiteral("Tax");
    // The rate shown is the default one, whatever group a product uses.
    const double rate = defaultTaxRate();
    if (!(rate > 0)) return label;
    return taxRowLabel(label, rate);
}

}  // namespace kelvora::app
