#pragma once

#include <QFont>
#include <QHash>
#include <QImage>
#include <QList>
#include <QString>

namespace kelvora::app::receipt_blocks {

// The receipt's picture blocks, drawn off screen with QPainter: 300 logical pixels wide at a
// pixel ratio of 2 (so 600 pixels), on white, as tall as the content needs. The print path
// scales them to the paper and turns dark pixels into dots.
inline constexpr int kLogicalWidth = 300;
inline constexpr int kPixelRatio = 2;

// Secondary-language words by word key ("taxInvoice", "item", "price", "qty", "amount",
// "subTotal", "discount", "tax", "netTotal"); empty for a language without words.
QHash<QString, QString> languageValues(const QString& language);

// The face of the receipt text ("Manrope") and of the secondary-language words ("Zain"). Where
// a family is not installed, an installed face stands in: for "Manrope" the application's sans
// face, for "Zain" the first installed family that writes Arabic.
QString primaryFamily();
QString secondaryFamily();
QFont primaryFont(qreal pixelSize, bool bold = false);
QFont secondaryFont(qreal pixelSize, bool bold = false);

struct StoreHeader {
    QImage logo;  // null for none
    QString name;
    QString address1;
    QString address2;
    QString phone;
    QString email;
};

struct TaxHeader {
    QString numberLine;        // label + " : " + number
    QString secondaryInvoice;  // the word "taxInvoice"; empty when secondary words are off
};

// The item column titles; `words` empty when secondary words are off.
struct ColumnTitles {
    QHash<QString, QString> words;
};

// One entry of the totals block: the label, the key of its secondary word (empty for none),
// the value text, and whether it is the emphasised net total.
struct TotalsEntry {
    QString label;
    QString wordKey;
    QString value;
    bool emphasized = false;

    bool operator==(const TotalsEntry&) const = default;
};

struct Totals {
    QList<TotalsEntry> entries;
    QHash<QString, QString> words;
};

QImage draw(const StoreHeader& block);
QImage draw(const TaxHeader& block);
QImage draw(const ColumnTitles& block);
QImage draw(const Totals& block);

}  // namespace kelvora::app::receipt_blocks
