/*
 * Checks and encodes Code 128 text with the zint library and paints the result with its text below
 * the bars. encodeCode128() keeps bar positions in the symbol's own units, so paintCode128() can
 * stretch one encoded symbol to any area without encoding it again.
 */
#include "core/formats/code128.h"

#include <zint.h>

#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <memory>

namespace kelvora::app {

bool isValidCode128(const QString& text) {
    if (text.isEmpty() || text.size() > 1000) return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() <= 127; });
}

Code128Bars encodeCode128(const QString& text) {
    if (text.isEmpty()) throw Code128Error(QStringLiteral("Barcode text is empty"));
    // Only the characters are checked here; the limit of 1000 in isValidCode128() is not, so
    // overlong text is left for zint to refuse.
    if (!std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() <= 127; }))
        throw Code128Error(QStringLiteral("This barcode cannot be encoded as Code 128"));
    std::unique_ptr<zint_symbol, void (*)(zint_symbol*)> symbol(ZBarcode_Create(), ZBarcode_Delete);
    if (!symbol) throw Code128Error(QStringLiteral("The barcode encoder could not start"));
    symbol->symbology = BARCODE_CODE128;
    symbol->input_mode = DATA_MODE;
    symbol->show_hrt = 0;
    // Scanners need the quiet zones (10 modules each side); they are part of the symbol's width.
    symbol->output_options |= BARCODE_QUIET_ZONES;
    // Every character is at most 127, so this gives one byte for each. The length is passed along,
    // so a zero character does not end the text.
    const QByteArray bytes = text.toLatin1();
    const int rc = ZBarcode_Encode_and_Buffer_Vector(symbol.get(), reinterpret_cast<const unsigned char*>(bytes.constData()),
                                                     int(bytes.size()), 0);
    // Codes below ZINT_ERROR are warnings, and the symbol is still used.
    if (rc >= ZINT_ERROR || !symbol->vector) {
        const QString why = QString::fromLatin1(symbol->errtxt).trimmed();
        throw Code128Error(why.isEmpty() ? QStringLiteral("The barcode could not be encoded") : why);
    }
    Code128Bars out;
    out.text = text;
    for (const zint_vector_rect* r = symbol->vector->rectangles; r; r = r->next) out.bars.append({r->x, r->width});
    std::sort(out.bars.begin(), out.bars.end(), [](const auto& a, const auto& b) { return a.x < b.x; });
    out.modules = symbol->vector->width;
    return out;
}

void paintCode128(QPainter& painter, const QRectF& area, const Code128Bars& bars, const Code128Style& style) {
    if (area.width() <= 0 || area.height() <= 0 || bars.modules <= 0) return;
    painter.save();
    const QFontMetricsF metrics(style.textFont, painter.device());
    const qreal textHeight = metrics.height();
    // An area too low for the text line and the gap leaves bars of height 0, not a negative one.
    const qreal barsHeight = std::max<qreal>(0, area.height() - textHeight - style.textGap);
    // A symbol 200 units wide on an area of 100 gets scale 0.5. The width includes the quiet
    // zones, so the caller need not add margins.
    const qreal scale = area.width() / bars.modules;
    painter.setPen(Qt::NoPen);
    painter.setBrush(style.color);
    // Smoothed edges would blur the bar widths that a scanner measures.
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (const Code128Bars::Bar& b : bars.bars)
        painter.drawRect(QRectF(area.left() + b.x * scale, area.top(), b.width * scale, barsHeight));
    QString shown = bars.text;
    // Control characters are blanked only in this copy for reading; the bars still carry them.
    for (QChar& c : shown)
        if (c.unicode() < 32 || c.unicode() == 127) c = QLatin1Char(' ');
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setFont(style.textFont);
    painter.setPen(style.color);
    const QRectF textBox(area.left(), area.top() + barsHeight + style.textGap, area.width(), textHeight);
    // The text is not shortened, so one wider than the area is cut at its edges. Intersecting
    // keeps a clip the caller has set.
    painter.setClipRect(area, Qt::IntersectClip);
    painter.drawText(textBox, Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine,
                     metrics.elidedText(shown, Qt::ElideNone, area.width()));
    painter.restore();
}

}  // namespace kelvora::app
