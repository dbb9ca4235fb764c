/*
 * Describes the label papers, supplies a default layout for each, and remembers the user's layouts
 * as one JSON object in a Box. Reading is forgiving: stored values are checked one at a time
 * against the limits, and whatever fails leaves the paper's default in place, so a damaged entry
 * still gives a usable layout. Saving merges one paper's layout into the stored object and marks
 * that paper as the last used.
 */
#include "screens/products/barcode_layout.h"

#include <QJsonValue>
#include <cmath>

#include "core/storage/box.h"

namespace kelvora::app {

QList<BarcodePaperSize> barcodePaperSizes() {
    return {BarcodePaperSize::a4, BarcodePaperSize::roll58, BarcodePaperSize::roll80, BarcodePaperSize::custom};
}

QString paperLabel(BarcodePaperSize paper) {
    switch (paper) {
        case BarcodePaperSize::a4: return QStringLiteral("A4");
        case BarcodePaperSize::roll58: return QStringLiteral("58 mm");
        case BarcodePaperSize::roll80: return QStringLiteral("80 mm");
        case BarcodePaperSize::custom: return QStringLiteral("Custom");
    }
    return {};
}

// These strings are the keys of the stored layouts and the stored value of the last paper.
// Changing one would orphan what users have already saved under it.
QString paperIdentifier(BarcodePaperSize paper) {
    switch (paper) {
        case BarcodePaperSize::a4: return QStringLiteral("a4");
        case BarcodePaperSize::roll58: return QStringLiteral("58mm");
        case BarcodePaperSize::roll80: return QStringLiteral("80mm");
        case BarcodePaperSize::custom: return QStringLiteral("custom");
    }
    return {};
}

bool isRollPaper(BarcodePaperSize paper) { return paper != BarcodePaperSize::a4; }

std::optional<double> fixedPageWidthMm(BarcodePaperSize paper) {
    if (paper == BarcodePaperSize::roll58) return 58.0;
    if (paper == BarcodePaperSize::roll80) return 80.0;
    return std::nullopt;
}

// The values follow the member order: paper, page width, label width, label height, gap. On the
// two fixed rolls the label starts as wide as the page.
BarcodeSheetLayout BarcodeSheetLayout::defaultsFor(BarcodePaperSize paper) {
    switch (paper) {
        case BarcodePaperSize::a4: return {paper, 50, 60, 33, 2};
        case BarcodePaperSize::roll58: return {paper, 58, 58, 30, 3};
        case BarcodePaperSize::roll80: return {paper, 80, 80, 30, 3};
        case BarcodePaperSize::custom: return {paper, 50, 50, 30, 3};
    }
    return {};
}

double BarcodeSheetLayout::maxLabelWidthMm(BarcodePaperSize paper, double pageWidthMm) {
    return paper == BarcodePaperSize::a4 ? kA4LabelWidth : pageWidthMm;
}

namespace {

// A member as a real number, from a number or from its text.
std::optional<double> numberOf(const QJsonValue& v) {
    // Text such as "nan" or "inf" can parse as a double, so both branches insist on a finite
    // value. Text is read with a decimal point: " 33.5 " gives 33.5, while "33,5" is refused.
    if (v.isDouble()) return std::isfinite(v.toDouble()) ? std::optional<double>(v.toDouble()) : std::nullopt;
    if (v.isString()) {
        bool ok = false;
        const double d = v.toString().trimmed().toDouble(&ok);
        if (ok && std::isfinite(d)) return d;
    }
    return std::nullopt;
}

// Both bounds are inclusive. A refused value leaves the field untouched, which is how the default
// set by the caller survives.
void takeInRange(const QJsonObject& map, const char* key, double low, double high, double& field) {
    const auto v = numberOf(map.value(QLatin1String(key)));
    if (v && *v >= low && *v <= high) field = *v;
}

}  // namespace

BarcodeSheetLayout BarcodeSheetLayout::fromJson(BarcodePaperSize paper, const QJsonObject& map) {
    BarcodeSheetLayout out = defaultsFor(paper);
    // The page is read before the width because it limits the width. On custom paper a stored page
    // of 100 admits a width of 90; without it the page stays 50, so 90 is refused and the width
    // stays 50. A fixed roll is limited by its own 58 or 80, whatever page was stored.
    takeInRange(map, "page", kMinPage, kMaxPage, out.pageWidthMm);
    const double page = fixedPageWidthMm(paper).value_or(out.pageWidthMm);
    takeInRange(map, "width", kMinWidth, maxLabelWidthMm(paper, page), out.labelWidthMm);
    takeInRange(map, "height", kMinHeight, kMaxHeight, out.labelHeightMm);
    takeInRange(map, "gap", kMinGap, kMaxGap, out.gapMm);
    return out;
}

QJsonObject BarcodeSheetLayout::toJson() const {
    return {{QStringLiteral("page"), pageWidthMm},
            {QStringLiteral("width"), labelWidthMm},
            {QStringLiteral("height"), labelHeightMm},
            {QStringLiteral("gap"), gapMm}};
}

QString formatMm(double value) {
    // The limit of 1e15 keeps the cast to qint64 in range. Other values get 15 significant digits,
    // which hides binary rounding noise: 0.1 + 0.2 prints as "0.3".
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15)
        return QString::number(qint64(value));
    return QString::number(value, 'g', 15);
}

// A failed read, a missing value and a value of the wrong type all come back as an empty object,
// so callers handle one case only and fall back to defaults.
QJsonObject BarcodeLayoutDB::read() const {
    try {
        const QJsonValue v = main_.value(QLatin1String(kKey));
        return v.isObject() ? v.toObject() : QJsonObject{};
    } catch (const std::exception&) {
        return {};
    }
}

BarcodeSheetLayout BarcodeLayoutDB::layoutFor(BarcodePaperSize paper) const {
    const QJsonValue layouts = read().value(QStringLiteral("layouts"));
    if (layouts.isObject()) {
        const QJsonValue entry = layouts.toObject().value(paperIdentifier(paper));
        if (entry.isObject()) return BarcodeSheetLayout::fromJson(paper, entry.toObject());
    }
    return BarcodeSheetLayout::defaultsFor(paper);
}

// An identifier that matches no known paper is treated like a missing one and gives A4.
BarcodePaperSize BarcodeLayoutDB::lastPaper() const {
    const QJsonValue stored = read().value(QStringLiteral("paper"));
    if (stored.isString()) {
        for (BarcodePaperSize p : barcodePaperSizes())
            if (paperIdentifier(p) == stored.toString()) return p;
    }
    return BarcodePaperSize::a4;
}

void BarcodeLayoutDB::save(const BarcodeSheetLayout& layout) {
    try {
        // The other papers' layouts are carried over, because put replaces the whole stored value.
        // Saving 58 mm after A4 leaves both "a4" and "58mm" under "layouts", with "paper" set to
        // "58mm".
        const QJsonValue old = read().value(QStringLiteral("layouts"));
        QJsonObject layouts = old.isObject() ? old.toObject() : QJsonObject{};
        layouts.insert(paperIdentifier(layout.paper), layout.toJson());
        main_.put(QLatin1String(kKey), QJsonObject{{QStringLiteral("paper"), paperIdentifier(layout.paper)},
                                                   {QStringLiteral("layouts"), layouts}});
    } catch (const std::exception&) {
        // A layout that could not be remembered only costs the user retyping it next time.
    }
}

}  // namespace kelvora::app
