#include "core/records/product_model.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QThread>
#include <QTimeZone>
#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/formats/json_list_runs.h"
#include "core/formats/json_reader.h"
#include "core/formats/json_value.h"
#include "core/async/heap_trim.h"
#include "core/async/sliced_read.h"
#include "core/formats/strict_json_reader.h"

namespace kelvora::app {
namespace {

// From this size on, a product list is cut into runs parsed at once (below, one parse is quicker).
constexpr qsizetype kCutListFrom = 1024 * 1024;
// The size of a run of a cut list: its parsed document is a few times larger.
constexpr qsizetype kRunBytes = 1024 * 1024;

// The machine's offset from UTC on a local calendar day, asked of the zone once per day and
// thread: converting a local time through the C library reads the zone file's state each time,
// under a process-wide lock, and a list holds tens of thousands of times. None for a day on
// which the offset changes (a clock change), whose times are converted one by one.
std::optional<int> localOffsetOn(const QDate& date) {
    struct Slot {
        qint64 day = std::numeric_limits<qint64>::min();
        std::optional<int> offset;
    };
    thread_local std::array<Slot, 64> days;
    const qint64 day = date.toJulianDay();
    Slot& slot = days[static_cast<std::size_t>(day) % days.size()];
    if (slot.day != day) {
        const QDateTime first(date, QTime(0, 0), Qt::LocalTime);
        const QDateTime last(date, QTime(23, 59, 59, 999), Qt::LocalTime);
        slot.day = day;
        slot.offset = first.isValid() && last.isValid() && first.offsetFromUtc() == last.offsetFromUtc()
                          ? std::optional<int>(first.offsetFromUtc())
                          : std::nullopt;
    }
    return slot.offset;
}

// A time as the server writes it ("2026-01-01T10:00:00.000Z", "2026-01-01T10:00:00.5+04:00",
// or a stored local form "2026-01-01 10:00:00") read by hand: the general readers below cost
// more than the rest of a product together. The fraction may have 1 to 9 digits and is cut to
// milliseconds. A text without a zone is local time, held at the machine's offset of that day.
// Anything else gives none and goes to the general readers.
std::optional<QDateTime> fastRfc3339(const QString& text) {
    const qsizetype n = text.size();
    if (n < 19) return std::nullopt;
    const QChar* c = text.constData();
    const auto digit = [c](qsizetype at) { return c[at].unicode() >= u'0' && c[at].unicode() <= u'9'; };
    const auto digits = [c, &digit](qsizetype at, int count, int& out) {
        int v = 0;
        for (int i = 0; i < count; ++i) {
            if (!digit(at + i)) return false;
            v = v * 10 + (c[at + i].unicode() - u'0');
        }
        out = v;
        return true;
    };
    int y, mo, d, h, mi, sec, ms = 0;
    const char16_t sep = c[10].unicode();
    if (!digits(0, 4, y) || c[4] != u'-' || !digits(5, 2, mo) || c[7] != u'-' || !digits(8, 2, d) ||
        (sep != u'T' && sep != u't' && sep != u' ') || !digits(11, 2, h) || c[13] != u':' || !digits(14, 2, mi) ||
        c[16] != u':' || !digits(17, 2, sec))
        return std::nullopt;
    qsizetype at = 19;
    if (at < n && c[at] == u'.') {
        ++at;
        int places = 0;
        for (; at < n && digit(at); ++at, ++places) {
            if (places < 3) ms = ms * 10 + (c[at].unicode() - u'0');
        }
        if (places == 0 || places > 9) return std::nullopt;
        for (int p = places; p < 3; ++p) ms *= 10;
    }
    const QDate date(y, mo, d);
    const QTime time(h, mi, sec, ms);
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    if (n == at) {  // the stored form, in local time
        if (const auto offset = localOffsetOn(date)) return QDateTime(date, time, Qt::OffsetFromUTC, *offset);
        return QDateTime(date, time, Qt::LocalTime);
    }
    if (n == at + 1 && (c[at] == u'Z' || c[at] == u'z')) return QDateTime(date, time, Qt::UTC);
    int oh, om;
    if (n != at + 6 || (c[at] != u'+' && c[at] != u'-') || !digits(at + 1, 2, oh) || c[at + 3] != u':' ||
        !digits(at + 4, 2, om) || oh > 23 || om > 59)
        return std::nullopt;
    const int offset = (oh * 3600 + om * 60) * (c[at] == u'-' ? -1 : 1);
    return QDateTime(date, time, Qt::OffsetFromUTC, offset);
}

// Texts and times that recur from product to product (units, variant names, the inventory
// mode, category and tax group ids, the times of one import), held once while a list is read:
// each copy then shares the first one's block.
class SharedValues {
  public:
    QString text(const QString& t) {
        if (t.isEmpty() || t.size() > kLongestShared) return t;
        const auto it = texts_.constFind(t);
        if (it != texts_.constEnd()) return *it;
        if (texts_.size() < kMostTexts) texts_.insert(t);
        return t;
    }
    std::optional<QString> text(const std::optional<QString>& t) {
        return t ? std::optional<QString>(text(*t)) : std::nullopt;
    }
    // The time of `text` when it is one of the last few read; none otherwise.
    std::optional<QDateTime> timeOf(const QString& text) const {
        for (const auto& [seen, time] : times_) {
            if (seen == text && !seen.isEmpty()) return time;
        }
        return std::nullopt;
    }
    void keepTime(const QString& text, const QDateTime& time) {
        times_[next_] = {text, time};
        next_ = (next_ + 1) % times_.size();
    }

  private:
    static constexpr qsizetype kLongestShared = 64;
    static constexpr qsizetype kMostTexts = 4096;
    QSet<QString> texts_;
    std::array<std::pair<QString, QDateTime>, 4> times_;
    std::size_t next_ = 0;
};

// A member read by the first of its keys that holds a value, with its JSON type checked. The
// keys are static texts, so a lookup allocates nothing.
struct Keys {
    using Names = std::initializer_list<QString>;
    const QJsonObject& map;
    QString record;
    SharedValues* shared = nullptr;

    std::optional<QJsonValue> value(Names keys) const {
        for (const QString& key : keys) {
            const auto it = map.constFind(key);
            if (it != map.constEnd() && !it->isNull() && !it->isUndefined()) return it.value();
        }
        return std::nullopt;
    }
    std::optional<QString> text(Names keys) const {
        const auto v = value(keys);
        if (!v) return std::nullopt;
        if (!v->isString()) throw JsonReadError(record, *keys.begin(), QStringLiteral("a text"));
        return v->toString();
    }
    std::optional<QString> anyText(Names keys) const {
        const auto v = value(keys);
        return v ? std::optional<QString>(json::textOf(*v)) : std::nullopt;
    }
    std::optional<qint64> integer(Names keys) const {
        const auto v = value(keys);
        if (!v) return std::nullopt;
        const double d = v->toDouble();
        if (!v->isDouble() || d != std::trunc(d) || std::fabs(d) > 9.0e15)
            throw JsonReadError(record, *keys.begin(), QStringLiteral("a whole number"));
        return static_cast<qint64>(d);
    }
    std::optional<double> number(Names keys) const {
        const auto v = value(keys);
        if (!v) return std::nullopt;
        if (!v->isDouble()) throw JsonReadError(record, *keys.begin(), QStringLiteral("a number"));
        return v->toDouble();
    }
    bool boolean(Names keys, bool fallback) const {
        const auto v = value(keys);
        if (!v) return fallback;
        if (!v->isBool()) throw JsonReadError(record, *keys.begin(), QStringLiteral("true or false"));
        return v->toBool();
    }
    // A text that recurs from record to record.
    std::optional<QString> sharedText(Names keys) const {
        return shared ? shared->text(text(keys)) : text(keys);
    }
    std::optional<QString> sharedAnyText(Names keys) const {
        return shared ? shared->text(anyText(keys)) : anyText(keys);
    }
    QDateTime dateOrNow(Names keys) const {
        const auto v = value(keys);
        if (v && v->isString()) {
            const QString text = v->toString();
            if (shared) {
                if (auto seen = shared->timeOf(text)) return *seen;
            }
            if (auto t = parseKeepingZone(text)) {
                if (shared) shared->keepTime(text, *t);
                return *t;
            }
        }
        return QDateTime::currentDateTime();
    }
    std::optional<QDateTime> optionalDate(Names keys) const {
        const auto v = value(keys);
        if (v && v->isString()) return parseKeepingZone(v->toString());
        return std::nullopt;
    }
    // Date-times keep the zone of their text.
    static std::optional<QDateTime> parseKeepingZone(const QString& text) {
        if (auto fast = fastRfc3339(text)) return fast;
        QDateTime t = QDateTime::fromString(text.trimmed(), Qt::ISODateWithMs);
        if (!t.isValid()) t = QDateTime::fromString(text.trimmed(), Qt::ISODate);
        if (t.isValid()) return t;
        return json::parseIsoDateTime(text);
    }
};

QString isoText(const QDateTime& t) { return t.toString(Qt::ISODateWithMs); }

QJsonValue optionalValue(const std::optional<QString>& v) { return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null); }
QJsonValue optionalValue(const std::optional<double>& v) { return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null); }
QJsonValue optionalValue(const std::optional<qint64>& v) { return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null); }

// Integer from a value's text form ("7" and 7 give 7; "5.0" and absent give 0).
qint64 integerText(const QJsonValue& v) {
    if (v.isNull() || v.isUndefined()) return 0;
    return json::parseInteger(json::textOf(v)).value_or(0);
}

}  // namespace

std::optional<QJsonObject> parseProductMetadata(const QJsonValue& value) {
    if (value.isObject()) return value.toObject();
    if (!value.isString()) return std::nullopt;
    const QString text = value.toString();
    // Only an object is kept, so the text is read as a document at once (every product of a list
    // carries one).
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error == QJsonParseError::NoError && document.isObject()) return document.object();
    return std::nullopt;
}

QJsonObject withInventoryMetadata(const std::optional<QJsonObject>& metadata, const QList<POSProductVariant>& variants) {
    QJsonObject out = metadata.value_or(QJsonObject{});
    const POSProductVariant* chosen = nullptr;
    for (const auto& v : variants) {
        if (v.isDefault) {
            chosen = &v;
            break;
        }
    }
    if (!chosen && !variants.isEmpty()) chosen = &variants.first();

    const QString own = json::holds(out, QStringLiteral("barcode")) ? json::textOf(out.value(QStringLiteral("barcode"))).trimmed() : QString();
    const QString fromVariant = chosen && chosen->barcode ? chosen->barcode->trimmed() : QString();
    if (own.isEmpty() && !fromVariant.isEmpty()) out.insert(QStringLiteral("barcode"), fromVariant);

    if (!chosen || !chosen->inventory) return out;
    for (const QString& key : {QStringLiteral("stock"), QStringLiteral("minStockAlert")}) {
        QJsonValue v = chosen->inventory->value(key);
        if (v.isNull() || v.isUndefined()) v = out.value(key);
        if (v.isNull() || v.isUndefined()) v = 0;
        out.insert(key, v);
    }
    return out;
}

namespace {

POSProductVariant variantFromJson(const QJsonObject& map, std::optional<qint64> licenseFallback, SharedValues* shared) {
    const Keys k{map, QStringLiteral("product variant"), shared};
    // A copy of one blank record: a fresh one reads the clock (and the zone files) for its times,
    // which are set below all the same.
    static const POSProductVariant kBlank;
    POSProductVariant v = kBlank;
    v.id = k.text({QStringLiteral("id")});
    v.licenseId = k.integer({QStringLiteral("licenseId"), QStringLiteral("license_id")});
    if (!v.licenseId) v.licenseId = licenseFallback;
    v.productId = k.text({QStringLiteral("productId"), QStringLiteral("product_id")});
    v.name = k.sharedText({QStringLiteral("name")}).value_or(QString());
    v.barcode = k.anyText({QStringLiteral("barcode")});
    v.sku = k.anyText({QStringLiteral("sku")});
    v.sellingPrice = k.number({QStringLiteral("sellingPrice"), QStringLiteral("selling_price")});
    v.costPrice = k.number({QStringLiteral("costPrice"), QStringLiteral("cost_price")});
    v.wholesalePrice = k.number({QStringLiteral("wholesalePrice"), QStringLiteral("wholesale_price")});
    v.discountPrice = k.number({QStringLiteral("discountPrice"), QStringLiteral("discount_price")});
    v.isActive = k.boolean({QStringLiteral("isActive"), QStringLiteral("is_active")}, true);
    v.isDefault = k.boolean({QStringLiteral("isDefault"), QStringLiteral("is_default")}, false);
    v.unit = k.sharedText({QStringLiteral("unit")});
    v.inventory = parseProductMetadata(map.value(QStringLiteral("inventory")));
    v.createdAt = k.dateOrNow({QStringLiteral("createdAt"), QStringLiteral("created_at")});
    v.updatedAt = k.dateOrNow({QStringLiteral("updatedAt"), QStringLiteral("updated_at")});
    return v;
}

}  // namespace

POSProductVariant POSProductVariant::fromJson(const QJsonObject& map, std::optional<qint64> licenseFallback) {
    return variantFromJson(map, licenseFallback, nullptr);
}

QJsonObject POSProductVariant::toJson() const {
    QJsonObject out{{QStringLiteral("id"), optionalValue(id)},
            {QStringLiteral("licenseId"), optionalValue(licenseId)},
            {QStringLiteral("productId"), optionalValue(productId)},
            {QStringLiteral("name"), name},
            {QStringLiteral("barcode"), optionalValue(barcode)},
            {QStringLiteral("sellingPrice"), optionalValue(sellingPrice)},
            {QStringLiteral("costPrice"), optionalValue(costPrice)},
            {QStringLiteral("wholesalePrice"), optionalValue(wholesalePrice)},
            {QStringLiteral("discountPrice"), optionalValue(discountPrice)},
            {QStringLiteral("isActive"), isActive},
            {QStringLiteral("isDefault"), isDefault},
            {QStringLiteral("unit"), optionalValue(unit)},
            {QStringLiteral("inventory"), inventory ? QJsonValue(inventory->toObject()) : QJsonValue(QJsonValue::Null)},
            {QStringLiteral("createdAt"), isoText(createdAt)},
            {QStringLiteral("updatedAt"), isoText(updatedAt)}};
    if (sku) out.insert(QStringLiteral("sku"), *sku);
    return out;
}

namespace {

// A product; a variant that is not an object is a JsonReadError, or is left out when
// skipNonObjectVariants (as the list reader does).
POSProduct productFromJson(const QJsonObject& map, std::optional<qint64> licenseFallback, bool skipNonObjectVariants,
                           SharedValues* shared = nullptr) {
    const Keys k{map, QStringLiteral("product"), shared};
    static const POSProduct kBlank;  // as for a variant: its times are set below
    POSProduct p = kBlank;
    const auto variants = k.value({QStringLiteral("productVariants"), QStringLiteral("product_variants")});
    if (variants && variants->isArray()) {
        const QJsonArray list = variants->toArray();
        p.productVariants.reserve(list.size());
        for (const QJsonValue& e : list) {
            if (!e.isObject() && skipNonObjectVariants) continue;
            if (!e.isObject()) throw JsonReadError(p.name.isEmpty() ? QStringLiteral("product") : p.name, QStringLiteral("productVariants"), QStringLiteral("a list of objects"));
            p.productVariants << variantFromJson(e.toObject(), licenseFallback, shared);
        }
    } else if (map.contains(QStringLiteral("price")) || map.contains(QStringLiteral("selling_price"))) {
        POSProductVariant v;
        v.name = QStringLiteral("Default");
        v.isDefault = true;
        v.licenseId = licenseFallback;
        std::optional<double> price;
        for (const QString key : {QStringLiteral("price"), QStringLiteral("selling_price")}) {
            if (!price && json::holds(map, key)) price = json::parseReal(json::textOf(map.value(key)));
        }
        v.sellingPrice = price.value_or(0);
        p.productVariants << v;
    }
    p.metadata = withInventoryMetadata(parseProductMetadata(map.value(QStringLiteral("metadata"))), p.productVariants);
    p.id = k.text({QStringLiteral("id")});
    // The variants name their product by the same id: they share its text.
    if (p.id) {
        for (POSProductVariant& v : p.productVariants) {
            if (v.productId == p.id) v.productId = p.id;
        }
    }
    p.licenseId = k.integer({QStringLiteral("licenseId"), QStringLiteral("license_id")});
    if (!p.licenseId) p.licenseId = licenseFallback;
    p.categoryId = k.sharedText({QStringLiteral("categoryId"), QStringLiteral("category_id")});
    p.name = k.text({QStringLiteral("name")}).value_or(QString());
    p.imageUrl = k.text({QStringLiteral("imageUrl"), QStringLiteral("image_url")});
    p.inventoryMode = k.sharedAnyText({QStringLiteral("inventoryMode")}).value_or(QStringLiteral("inherit"));
    p.isActive = k.boolean({QStringLiteral("isActive"), QStringLiteral("is_active")}, true);
    p.isFavorite = k.boolean({QStringLiteral("isFavorite"), QStringLiteral("is_favorite")}, false);
    p.usageCount = k.integer({QStringLiteral("usageCount"), QStringLiteral("usage_count")}).value_or(0);
    p.isVeg = k.boolean({QStringLiteral("isVeg"), QStringLiteral("is_veg")}, false);
    p.taxGroupId = k.sharedAnyText({QStringLiteral("taxGroupId"), QStringLiteral("tax_group_id")});
    p.createdAt = k.dateOrNow({QStringLiteral("createdAt"), QStringLiteral("created_at")});
    p.updatedAt = k.dateOrNow({QStringLiteral("updatedAt"), QStringLiteral("updated_at")});
    const auto addons = k.value({QStringLiteral("productAddons"), QStringLiteral("product_addons")});
    if (addons) {
        if (!addons->isArray()) throw JsonReadError(QStringLiteral("product"), QStringLiteral("productAddons"), QStringLiteral("a list"));
        for (const QJsonValue& e : addons->toArray()) {
            if (!e.isObject()) throw JsonReadError(QStringLiteral("product"), QStringLiteral("productAddons"), QStringLiteral("a list of objects"));
            p.productAddons << POSProductAddon::fromJson(e.toObject());
        }
    }
    return p;
}

}  // namespace

POSProduct POSProduct::fromJson(const QJsonObject& map, std::optional<qint64> licenseFallback) {
    return productFromJson(map, licenseFallback, false);
}

std::optional<POSProductVariant> POSProduct::defaultVariant() const {
    for (const auto& v : productVariants) {
        if (v.isDefault) return v;
    }
    if (!productVariants.isEmpty()) return productVariants.first();
    return std::nullopt;
}

QString POSProduct::resolvedBarcode() const {
    return metadata.holds(u"barcode") ? json::textOf(metadata.value(QStringLiteral("barcode"))).trimmed() : QString();
}
qint64 POSProduct::resolvedStockQuantity() const { return integerText(metadata.value(QStringLiteral("stock"))); }
qint64 POSProduct::resolvedMinStockAlert() const { return integerText(metadata.value(QStringLiteral("minStockAlert"))); }

QString POSProduct::resolvedImageUrl() const {
    if (imageUrl && !imageUrl->trimmed().isEmpty()) return imageUrl->trimmed();
    for (const QString key : {QStringLiteral("image_url"), QStringLiteral("imageUrl")}) {
        const QString v = metadata.holds(key) ? json::textOf(metadata.value(key)).trimmed() : QString();
        if (!v.isEmpty()) return v;
    }
    return {};
}

bool POSProduct::isLowStock() const {
    if (inventoryMode == QStringLiteral("ignore")) return false;
    const qint64 min = resolvedMinStockAlert();
    return min > 0 && resolvedStockQuantity() <= min;
}

QJsonObject POSProduct::toJson() const {
    const POSProductVariant* marked = nullptr;
    for (const auto& v : productVariants) {
        if (v.isDefault) {
            marked = &v;
            break;
        }
    }
    QJsonArray variants;
    for (const auto& v : productVariants) variants.append(v.toJson());
    QJsonArray addons;
    for (const auto& a : productAddons) addons.append(a.map.toObject());
    return {{QStringLiteral("id"), optionalValue(id)},
            {QStringLiteral("licenseId"), optionalValue(licenseId)},
            {QStringLiteral("categoryId"), optionalValue(categoryId)},
            {QStringLiteral("name"), name},
            {QStringLiteral("imageUrl"), optionalValue(imageUrl)},
            {QStringLiteral("inventoryMode"), inventoryMode},
            {QStringLiteral("isActive"), isActive},
            {QStringLiteral("isFavorite"), isFavorite},
            {QStringLiteral("usageCount"), usageCount},
            {QStringLiteral("isVeg"), isVeg},
            {QStringLiteral("taxGroupId"), optionalValue(taxGroupId)},
            {QStringLiteral("metadata"), metadata.toObject()},
            {QStringLiteral("price"), marked ? optionalValue(marked->sellingPrice) : QJsonValue(QJsonValue::Null)},
            {QStringLiteral("stock"), resolvedStockQuantity()},
            {QStringLiteral("minStockAlert"), resolvedMinStockAlert()},
            {QStringLiteral("barcode"), resolvedBarcode()},
            {QStringLiteral("costPrice"), marked ? optionalValue(marked->costPrice) : QJsonValue(QJsonValue::Null)},
            {QStringLiteral("unit"), marked ? optionalValue(marked->unit) : QJsonValue(QJsonValue::Null)},
            {QStringLiteral("createdAt"), isoText(createdAt)},
            {QStringLiteral("updatedAt"), isoText(updatedAt)},
            {QStringLiteral("productVariants"), variants},
            {QStringLiteral("productAddons"), addons}};
}

QList<POSProduct> parseProductListBody(const QByteArray& body, std::optional<qint64> licenseNumber) {
    const auto missing = [] { return std::runtime_error("Product list missing from response"); };
    // An entry that names no account number takes the branch's, which must then be known.
    const auto needLicense = [&](const QJsonObject& m) {
        if (!licenseNumber && !json::holds(m, QStringLiteral("licenseId")) && !json::holds(m, QStringLiteral("license_id")))
            throw std::runtime_error("The account number is not available off the UI thread");
    };
    const auto convert = [&](const QJsonArray& entries, qsizetype from, qsizetype to, QList<POSProduct>& out,
                             SharedValues& shared) {
        // Grown by at least half at a time: a thread's list takes the entries of many runs.
        const qsizetype wanted = out.size() + (to - from);
        if (out.capacity() < wanted) out.reserve(std::max(wanted, out.capacity() + out.capacity() / 2));
        for (qsizetype i = from; i < to; ++i) {
            const QJsonValue e = entries.at(i);
            if (!e.isObject()) continue;
            const QJsonObject m = e.toObject();
            needLicense(m);
            for (const QString& key : {QStringLiteral("productVariants"), QStringLiteral("product_variants")}) {
                const QJsonValue variants = m.value(key);
                if (!variants.isArray()) continue;
                for (const QJsonValue& v : variants.toArray()) {
                    if (v.isObject()) needLicense(v.toObject());
                }
            }
            out << productFromJson(m, licenseNumber, /*skipNonObjectVariants=*/true, &shared);
        }
    };
    const int threads = std::clamp(QThread::idealThreadCount(), 1, 8);

    // A store's catalogue is cut into short runs of whole entries; each thread parses a run and
    // reads its entries before it parses the next, so that the parsed documents, of many small
    // blocks, take turns in the same memory instead of lying between the records that stay. The
    // envelope left over is parsed too, so that a body is taken exactly when it parses whole.
    if (body.size() >= kCutListFrom && threads > 1) {
        const int runCount = static_cast<int>(std::max<qsizetype>(threads, body.size() / kRunBytes));
        if (const std::optional<JsonListRuns> cut = cutJsonList(body, "data", runCount)) {
            QJsonParseError error{};
            const QJsonDocument envelope = QJsonDocument::fromJson(cut->envelope, &error);
            if (error.error != QJsonParseError::NoError || !envelope.object().value(QStringLiteral("data")).isArray())
                throw missing();
            const QList<QByteArrayView>& runs = cut->runs;
            // A run that does not parse fails the body as a whole, whatever an entry before it
            // held: once an entry fails, the runs after it are only parsed.
            std::atomic<bool> unreadable{false};
            QList<POSProduct> out;
            try {
                out = readInSlices<POSProduct>(
                    runs.size(),
                    [&](qsizetype from, qsizetype to) {
                        QList<POSProduct> part;
                        SharedValues shared;
                        std::exception_ptr failed;
                        for (qsizetype r = from; r < to; ++r) {
                            QByteArray text;
                            text.reserve(runs[r].size() + 2);
                            text.append('[').append(runs[r]).append(']');
                            QJsonParseError runError{};
                            const QJsonDocument run = QJsonDocument::fromJson(text, &runError);
                            if (runError.error != QJsonParseError::NoError || !run.isArray()) {
                                unreadable = true;
                                throw missing();
                            }
                            text = QByteArray();
                            if (failed) continue;
                            try {
                                const QJsonArray entries = run.array();
                                convert(entries, 0, entries.size(), part, shared);
                            } catch (...) {
                                failed = std::current_exception();
                                part = QList<POSProduct>();
                            }
                        }
                        if (failed) std::rethrow_exception(failed);
                        return part;
                    },
                    /*slicedFrom=*/2);
            } catch (...) {
                if (unreadable) throw missing();
                throw;
            }
            // The runs were parsed on the workers: the pages their documents left free there go back.
            returnFreedHeap();
            return out;
        }
    }

    // Read in place: no copy of the body, of the document or of its entries is made.
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    const QJsonValue data = document.object().value(QStringLiteral("data"));
    if (error.error != QJsonParseError::NoError || !data.isArray()) throw missing();
    const QJsonArray entries = data.toArray();
    // The document is only read, and each entry stands alone: a long list is read in slices at
    // once.
    return readInSlices<POSProduct>(entries.size(), [&](qsizetype from, qsizetype to) {
        QList<POSProduct> part;
        SharedValues shared;
        convert(entries, from, to, part, shared);
        return part;
    });
}

POSCategory POSCategory::fromJson(const QJsonObject& map, std::optional<qint64> licenseFallback) {
    const Keys k{map, QStringLiteral("category")};
    POSCategory c;
    c.id = k.text({QStringLiteral("id")});
    c.licenseId = k.integer({QStringLiteral("license_id"), QStringLiteral("licenseId")});
    if (!c.licenseId) c.licenseId = licenseFallback;
    c.parentId = k.text({QStringLiteral("parent_id"), QStringLiteral("parentId")});
    const auto name = k.text({QStringLiteral("name")});
    if (!name) throw JsonReadError(QStringLiteral("category"), QStringLiteral("name"), QStringLiteral("a text"));
    c.name = *name;
    c.imageUrl = k.text({QStringLiteral("image_url"), QStringLiteral("imageUrl")});
    c.description = k.text({QStringLiteral("description")});
    c.isActive = k.boolean({QStringLiteral("is_active"), QStringLiteral("isActive")}, false);
    c.displayOrder = k.integer({QStringLiteral("display_order"), QStringLiteral("displayOrder")}).value_or(0);
    c.usageCount = k.integer({QStringLiteral("usage_count"), QStringLiteral("usageCount")}).value_or(0);
    c.productsCount = k.integer({QStringLiteral("products_count"), QStringLiteral("productsCount")}).value_or(0);
    c.printer = k.text({QStringLiteral("printer")});
    const auto metadata = k.value({QStringLiteral("metadata")});
    if (metadata) {
        if (!metadata->isObject()) throw JsonReadError(QStringLiteral("category"), QStringLiteral("metadata"), QStringLiteral("an object"));
        c.metadata = metadata->toObject();
    }
    c.createdAt = k.dateOrNow({QStringLiteral("created_at"), QStringLiteral("createdAt")});
    c.updatedAt = k.dateOrNow({QStringLiteral("updated_at"), QStringLiteral("updatedAt")});
    c.deletedAt = k.optionalDate({QStringLiteral("deleted_at"), QStringLiteral("deletedAt")});
    return c;
}

QJsonObject POSCategory::toJson() const {
    return {{QStringLiteral("id"), optionalValue(id)},
            {QStringLiteral("licenseId"), optionalValue(licenseId)},
            {QStringLiteral("parentId"), optionalValue(parentId)},
            {QStringLiteral("name"), name},
            {QStringLiteral("imageUrl"), optionalValue(imageUrl)},
            {QStringLiteral("description"), optionalValue(description)},
            {QStringLiteral("isActive"), isActive},
            {QStringLiteral("displayOrder"), displayOrder},
            {QStringLiteral("usageCount"), usageCount},
            {QStringLiteral("productsCount"), productsCount},
            {QStringLiteral("printer"), optionalValue(printer)},
            {QStringLiteral("metadata"), metadata},
            {QStringLiteral("createdAt"), isoText(createdAt)},
            {QStringLiteral("updatedAt"), isoText(updatedAt)},
            {QStringLiteral("deletedAt"), deletedAt ? QJsonValue(isoText(*deletedAt)) : QJsonValue(QJsonValue::Null)}};
}

POSCategory POSCategory::copyWith(const QString& newName, const std::optional<QString>& newImageUrl,
                                  const std::optional<QString>& newPrinter, bool clearPrinter) const {
    POSCategory c = *this;
    c.name = newName;
    c.imageUrl = newImageUrl;
    c.printer = clearPrinter ? std::nullopt : (newPrinter ? newPrinter : printer);
    return c;
}

StockMovement StockMovement::fromJson(const QJsonObject& map) {
    StockMovement m;
    m.type = json::textOr(map, {QStringLiteral("type")});
    m.quantity = integerText(map.value(QStringLiteral("quantity")));
    m.stockAfter = integerText(map.value(QStringLiteral("stockAfter")));
    m.createdAt = json::parseIsoDateTime(json::textOf(map.value(QStringLiteral("createdAt"))))
                      .value_or(QDateTime::fromMSecsSinceEpoch(0).toLocalTime());
    auto opt = [&](const char* key) { return json::nonBlankText(map, {QString::fromLatin1(key)}); };
    m.reason = opt("reason");
    m.note = opt("note");
    m.reference = opt("reference");
    m.staffName = opt("staffName");
    m.variantName = opt("variantName");
    return m;
}

}  // namespace kelvora::app
