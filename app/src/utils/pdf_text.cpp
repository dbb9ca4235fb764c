/*
 * Rewrites the glyph-to-text maps inside a finished PDF so that Arabic presentation forms read
 * back as plain letters. mapPresentationFormsToLetters finds the streams holding such maps and
 * hands each to rewrittenMap, which reads the pairs with readMappings, converts their texts with
 * arabicLettersOf and writes a new map. A new map can differ in length and move everything behind
 * it, so the object offsets are rebuilt afterwards. The work is done on a copy, and the caller's
 * bytes are replaced only at the very end.
 */
#include "utils/pdf_text.h"

#include <QList>
#include <QMap>
#include <QRegularExpression>
#include <optional>
#include <utility>

namespace kelvora::app {

namespace {

bool isPresentationForm(char32_t c) { return (c >= 0xFB50 && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF); }

// "<0644>" or "<06440627>" as text; none for what is no UTF-16 hex string.
std::optional<QString> textOfHex(const QByteArray& hex) {
    // Each UTF-16 unit takes exactly four digits: "06440627" gives two characters, while "644" is
    // refused.
    if (hex.isEmpty() || hex.size() % 4 != 0) return std::nullopt;
    QString out;
    for (qsizetype at = 0; at < hex.size(); at += 4) {
        bool ok = false;
        const uint unit = hex.mid(at, 4).toUInt(&ok, 16);
        if (!ok) return std::nullopt;
        out += QChar(char16_t(unit));
    }
    return out;
}

QByteArray hexOf(const QString& text) {
    QByteArray out;
    // The padding keeps each unit at four digits, as textOfHex expects them: U+0644 becomes
    // "0644".
    for (const QChar c : text) out += QByteArray::number(c.unicode(), 16).rightJustified(4, '0').toUpper();
    return out;
}

// The glyph-to-text pairs of a ToUnicode map with codes of four hex digits, in their order;
// none when the map holds anything else.
std::optional<QList<std::pair<uint, QString>>> readMappings(const QByteArray& cmap) {
    // The closing word must repeat the opening one through \1, and the lazy body keeps each match
    // to a single block.
    static const QRegularExpression block(QStringLiteral("\\d+\\s+begin(bfrange|bfchar)\\s(.*?)end\\1"),
                                          QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression range(
        QStringLiteral("<([0-9A-Fa-f]{4})>\\s*<([0-9A-Fa-f]{4})>\\s*(?:\\[([^\\]]*)\\]|<([0-9A-Fa-f]+)>)"));
    static const QRegularExpression single(QStringLiteral("<([0-9A-Fa-f]{4})>\\s*<([0-9A-Fa-f]+)>"));
    static const QRegularExpression hexString(QStringLiteral("<([0-9A-Fa-f]+)>"));
    QList<std::pair<uint, QString>> out;
    const QString text = QString::fromLatin1(cmap);
    for (auto blocks = block.globalMatch(text); blocks.hasNext();) {
        const QRegularExpressionMatch b = blocks.next();
        const bool isRange = b.captured(1) == QLatin1String("bfrange");
        const QString body = b.captured(2);
        if (isRange) {
            for (auto it = range.globalMatch(body); it.hasNext();) {
                const QRegularExpressionMatch m = it.next();
                const uint first = m.captured(1).toUInt(nullptr, 16), last = m.captured(2).toUInt(nullptr, 16);
                if (last < first) return std::nullopt;
                // An empty array leaves the third capture empty too, so the bracket itself tells
                // "[]" apart from a range with a single start text.
                if (m.capturedLength(3) > 0 || m.captured(0).contains(QLatin1Char('['))) {
                    uint glyph = first;
                    for (auto each = hexString.globalMatch(m.captured(3)); each.hasNext(); ++glyph) {
                        const auto t = textOfHex(each.next().captured(1).toLatin1());
                        // An array with more texts than the range has codes refuses the whole map.
                        if (!t || glyph > last) return std::nullopt;
                        out.append({glyph, *t});
                    }
                } else {
                    const auto base = textOfHex(m.captured(4).toLatin1());
                    if (!base || base->isEmpty()) return std::nullopt;
                    // Only the last unit of the start text counts up: codes 0010 to 0012 from 0627
                    // give 0627, 0628 and 0629. Codes have four digits, so last is at most 0xFFFF
                    // and the counter cannot wrap.
                    for (uint glyph = first; glyph <= last; ++glyph) {
                        QString t = *base;
                        t[t.size() - 1] = QChar(char16_t(t.back().unicode() + (glyph - first)));
                        out.append({glyph, t});
                    }
                }
            }
        } else {
            for (auto it = single.globalMatch(body); it.hasNext();) {
                const QRegularExpressionMatch m = it.next();
                const auto t = textOfHex(m.captured(2).toLatin1());
                if (!t) return std::nullopt;
                out.append({m.captured(1).toUInt(nullptr, 16), *t});
            }
        }
    }
    return out;
}

// The map rewritten with the letters, or none when it names no presentation form.
std::optional<QByteArray> rewrittenMap(const QByteArray& stream) {
    const qsizetype mapsFrom = stream.indexOf("endcodespacerange");
    const qsizetype mapsTo = stream.indexOf("endcmap");
    if (mapsFrom < 0 || mapsTo < mapsFrom) return std::nullopt;
    const qsizetype bodyFrom = mapsFrom + qsizetype(qstrlen("endcodespacerange"));
    const auto mappings = readMappings(stream.mid(bodyFrom, mapsTo - bodyFrom));
    if (!mappings) return std::nullopt;
    bool changed = false;
    QList<std::pair<uint, QString>> letters;
    for (const auto& [glyph, text] : *mappings) {
        const QString read = arabicLettersOf(text);
        changed = changed || read != text;
        letters.append({glyph, read});
    }
    if (!changed) return std::nullopt;
    QByteArray body = "\n";
    // A CMap block holds at most 100 entries, so 250 pairs go out as blocks of 100, 100 and 50.
    for (qsizetype at = 0; at < letters.size(); at += 100) {
        const qsizetype n = std::min<qsizetype>(100, letters.size() - at);
        body += QByteArray::number(n) + " beginbfchar\n";
        for (qsizetype i = at; i < at + n; ++i) {
            body += '<' + QByteArray::number(letters[i].first, 16).rightJustified(4, '0').toUpper() + "> <" +
                    hexOf(letters[i].second) + ">\n";
        }
        body += "endbfchar\n";
    }
    // Ranges come back as single pairs; the bytes before the mappings and those from "endcmap" on
    // are kept as they were.
    return stream.left(bodyFrom) + body + stream.mid(mapsTo);
}

}  // namespace

QString arabicLettersOf(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        // Compatibility normalization is limited to these forms because it would change other
        // characters as well, such as the Latin "fi" ligature.
        if (isPresentationForm(c.unicode()))
            out += QString(c).normalized(QString::NormalizationForm_KC);
        else
            out += c;
    }
    return out;
}

void mapPresentationFormsToLetters(QByteArray& pdf) {
    // QPdfWriter writes each stream as "<< /Length n >>\nstream\n", its objects one after the
    // other, then one classic cross-reference table.
    static const QRegularExpression streamHead(QStringLiteral("\\n(\\d+) 0 obj\\n<< /Length (\\d+) >>\\nstream\\n"));
    QByteArray out;
    out.reserve(pdf.size() + 4096);
    qsizetype copied = 0;
    bool changed = false;
    // Latin-1 gives one character per byte, so match positions in this text are byte offsets in
    // the file.
    const QString text = QString::fromLatin1(pdf);
    for (auto it = streamHead.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const qsizetype start = m.capturedEnd();
        const qsizetype length = m.captured(2).toLongLong();
        if (start + length > pdf.size()) return;
        const QByteArray stream = pdf.mid(start, length);
        if (!stream.contains("begincmap") || !stream.contains("/Ordering (UCS)")) continue;
        const std::optional<QByteArray> rewritten = rewrittenMap(stream);
        if (!rewritten) continue;
        // Copies what lies between the last rewritten stream and the old length digits; the new
        // length, the stream's opening and the new map follow.
        out += pdf.mid(copied, m.capturedStart(2) - copied);
        out += QByteArray::number(rewritten->size()) + " >>\nstream\n";
        out += *rewritten;
        copied = start + length;
        changed = true;
    }
    if (!changed) return;
    out += pdf.mid(copied);

    // The objects' new places in the cross-reference table (its entries keep their width) and
    // the table's own.
    const qsizetype table = out.lastIndexOf("\nxref\n");
    if (table < 0) return;
    static const QRegularExpression objectHead(QStringLiteral("\\n(\\d+) 0 obj\\n"));
    QMap<qint64, qsizetype> placeOf;
    const QString written = QString::fromLatin1(out.left(table + 1));
    for (auto it = objectHead.globalMatch(written); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        // The offset is that of the object number itself, one past the line break the pattern
        // begins with.
        placeOf.insert(m.captured(1).toLongLong(), m.capturedStart(1));
    }
    static const QRegularExpression section(QStringLiteral("\\nxref\\n(\\d+) (\\d+)\\s*\\n"));
    const QRegularExpressionMatch head = section.match(QString::fromLatin1(out.mid(table, 64)));
    if (!head.hasMatch()) return;
    const qint64 firstObject = head.captured(1).toLongLong();
    const qint64 count = head.captured(2).toLongLong();
    qsizetype entry = table + head.capturedEnd();
    // An entry takes 20 bytes: ten digits of offset, a blank, five of generation, a blank, the
    // kind letter at index 17 and a two-byte line end. Replacing ten digits by ten leaves the
    // later entries where they are.
    for (qint64 object = firstObject; object < firstObject + count; ++object, entry += 20) {
        if (entry + 20 > out.size()) return;
        if (out.at(entry + 17) != 'n') continue;  // a free entry
        const auto place = placeOf.constFind(object);
        if (place == placeOf.constEnd()) return;
        out.replace(entry, 10, QByteArray::number(qint64(*place)).rightJustified(10, '0'));
    }
    const qsizetype startxref = out.lastIndexOf("startxref\n");
    if (startxref < 0) return;
    const qsizetype number = startxref + qsizetype(qstrlen("startxref\n"));
    qsizetype end = number;
    while (end < out.size() && out.at(end) >= '0' && out.at(end) <= '9') ++end;
    // The search for the table matched the line break before "xref", so the keyword stands one
    // byte further.
    out.replace(number, end - number, QByteArray::number(qint64(table + 1)));
    pdf = std::move(out);
}

}  // namespace kelvora::app
