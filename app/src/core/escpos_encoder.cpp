/*
 * Turns text, column rows, barcodes and pictures into ESC/POS commands, returned as bytes for the
 * caller to send. The encoder remembers in current_ and codePageSent_ what its earlier output told
 * the printer, and setAlign(), setLook() and beginText() emit a command only where something
 * changes. The bytes must therefore reach one printer complete and in the order of the calls; a
 * dropped piece can leave later text in the wrong style. Text goes through printableText(), which
 * gives one byte per printed character, and row() relies on that to wrap and place its columns by
 * byte counts.
 */
#include "core/escpos_encoder.h"

#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace kelvora::app {

namespace {

constexpr char ESC = 0x1B;
constexpr char GS = 0x1D;
constexpr char LF = 0x0A;
constexpr int kBandDots = 24;

int clampSize(int multiplier) { return std::clamp(multiplier, 1, 8); }

char alignCode(TextAlign align) {
    switch (align) {
        case TextAlign::Left: return 0;
        case TextAlign::Center: return 1;
        case TextAlign::Right: return 2;
    }
    return 0;
}

void appendLittleEndian16(QByteArray& out, int value) {
    out.append(static_cast<char>(value & 0xFF));
    out.append(static_cast<char>((value >> 8) & 0xFF));
}

// Splits printable text into lines of at most `capacity` characters: at spaces where it can,
// inside a word where the word alone is longer than a line.
QList<QByteArray> wrap(const QByteArray& text, int capacity) {
    // A column narrower than one character arrives here as capacity 0; at least 1 is needed, or
    // the cutting loop below would never shorten the word.
    capacity = std::max(1, capacity);
    QList<QByteArray> lines;
    // Text that fits keeps its spaces as they are; longer text is rebuilt word by word and loses
    // leading, trailing and repeated ones.
    if (text.size() <= capacity) {
        lines << text;
        return lines;
    }
    QByteArray line;
    for (const QByteArray& word : text.split(' ')) {
        if (word.isEmpty()) continue;
        QByteArray rest = word;
        if (!line.isEmpty() && line.size() + 1 + rest.size() <= capacity) {
            line += ' ' + rest;
            continue;
        }
        if (!line.isEmpty()) {
            lines << line;
            line.clear();
        }
        // With capacity 5, "ab cdefghij" gives "ab", "cdefg" and "hij"; the last piece stays open
        // so that following words can join it.
        while (rest.size() > capacity) {
            lines << rest.left(capacity);
            rest = rest.mid(capacity);
        }
        line = rest;
    }
    // Text of nothing but spaces, longer than a line, still yields one empty line.
    if (!line.isEmpty() || lines.isEmpty()) lines << line;
    return lines;
}

}  // namespace

EscPosEncoder::EscPosEncoder(EncoderSetup setup) : setup_(std::move(setup)) {
    // A negative spacing would make a column's usable width reach into its neighbour in row().
    if (setup_.rowSpacingDots < 0) setup_.rowSpacingDots = 0;
}

int EscPosEncoder::printableDotsOf(PaperSize paper) {
    switch (paper) {
        case PaperSize::Mm58: return 384;
        case PaperSize::Mm72: return 512;
        case PaperSize::Mm80: return 576;
    }
    return 512;
}

int EscPosEncoder::printableDots() const { return printableDotsOf(setup_.paper); }

int EscPosEncoder::charactersPerLine() const { return printableDots() / kCharDots; }

QByteArray EscPosEncoder::printableText(const QString& text) {
    QByteArray out;
    out.reserve(text.size());
    // Going by code points makes a surrogate pair one character, so an emoji becomes a single '?'
    // and not two.
    for (const char32_t c : text.toUcs4()) {
        switch (c) {
            case U'\n':
            case U'\r':
            case U'\t':
            case U'\v':
            case U'\f':
            case 0x85:    // next line
            case 0x2028:  // line separator
            case 0x2029:  // paragraph separator
            case 0xA0:    // no-break space
                out.append(' ');
                continue;
            case 0x2019:  // right single quotation mark
            case 0xB4:    // acute accent
                out.append('\'');
                continue;
            case 0xBB: out.append('"'); continue;
            case 0x2022: out.append('.'); continue;
            default: break;
        }
        if (c < 0x20 || c == 0x7F) continue;  // controls would reach the printer as commands
        // 0x80 to 0xFF go out as they are, so what they print depends on the printer's code page.
        out.append(c <= 0xFF ? static_cast<char>(c) : '?');
    }
    return out;
}

void EscPosEncoder::beginText(QByteArray& out) {
    if (setup_.codePage && !codePageSent_) {
        out.append(ESC).append('t').append(static_cast<char>(*setup_.codePage));
        codePageSent_ = true;
    }
}

void EscPosEncoder::setAlign(QByteArray& out, TextAlign align) {
    if (current_.align == align) return;
    out.append(ESC).append('a').append(alignCode(align));
    current_.align = align;
}

void EscPosEncoder::setLook(QByteArray& out, bool bold, bool underline, int width, int height) {
    width = clampSize(width);
    height = clampSize(height);
    if (current_.bold != bold) {
        out.append(ESC).append('E').append(static_cast<char>(bold ? 1 : 0));
        current_.bold = bold;
    }
    if (current_.underline != underline) {
        out.append(ESC).append('-').append(static_cast<char>(underline ? 1 : 0));
        current_.underline = underline;
    }
    if (current_.width != width || current_.height != height) {
        // Both multipliers share one byte, each stored less one: width in the high half, height in
        // the low. Width 2 and height 3 give 0x12.
        out.append(GS).append('!').append(static_cast<char>(((width - 1) << 4) | (height - 1)));
        current_.width = width;
        current_.height = height;
    }
}

QByteArray EscPosEncoder::text(const QString& text, const TextStyle& style) {
    QByteArray out;
    beginText(out);
    setAlign(out, style.align);
    setLook(out, style.bold, style.underline, style.width, style.height);
    out += printableText(text);
    out.append(LF);
    return out;
}

QByteArray EscPosEncoder::row(const QList<RowColumn>& columns) {
    // The units are checked before anything is encoded, so a refused row leaves the remembered
    // printer state untouched.
    int totalUnits = 0;
    for (const RowColumn& c : columns) {
        if (c.units < 1 || c.units > kRowUnits) throw EncoderError("A row column takes 1 to 12 units");
        totalUnits += c.units;
    }
    if (totalUnits > kRowUnits) throw EncoderError("A row's columns take more than 12 units");

    struct Laid {
        int start = 0;
        int usable = 0;
        int charDots = kCharDots;
        QList<QByteArray> lines;
    };
    const int dots = printableDots();
    QList<Laid> laid;
    int unitsBefore = 0;
    int lineCount = 0;
    for (const RowColumn& c : columns) {
        Laid l;
        // Both edges are rounded from the running total, not from the column's own width, so
        // rounding errors do not add up and each column starts where the one before ends. On 512
        // dots, three columns of 1 unit start at 0, 43 and 85, and the last ends at 128.
        l.start = static_cast<int>(std::lround(double(unitsBefore) / kRowUnits * dots));
        const int end = static_cast<int>(std::lround(double(unitsBefore + c.units) / kRowUnits * dots));
        l.usable = std::max(0, end - l.start - setup_.rowSpacingDots);
        l.charDots = kCharDots * clampSize(c.width);
        const QByteArray text = printableText(c.text);
        if (!text.isEmpty()) l.lines = wrap(text, l.usable / l.charDots);
        lineCount = std::max(lineCount, int(l.lines.size()));
        laid << l;
        unitsBefore += c.units;
    }

    QByteArray out;
    beginText(out);
    setAlign(out, TextAlign::Left);  // positions are absolute from the left margin
    // No column has text, yet the row still takes up one line on paper.
    if (lineCount == 0) {
        out.append(LF);
        return out;
    }
    // The paper only moves forward, so the first lines of all columns go out together, then the
    // second ones. A column that has run out is simply skipped: each piece carries its own
    // absolute position and needs no padding before it.
    for (int line = 0; line < lineCount; ++line) {
        for (int i = 0; i < columns.size(); ++i) {
            const Laid& l = laid[i];
            if (line >= l.lines.size() || l.lines[line].isEmpty()) continue;
            const RowColumn& c = columns[i];
            const QByteArray& piece = l.lines[line];
            // At 12 dots a character, 5 characters in 100 usable dots leave 40 free: right-aligned
            // text moves by 40, centred by 20. A piece wider than its column leaves 0 and starts
            // at the column's left edge.
            const int free = std::max(0, l.usable - int(piece.size()) * l.charDots);
            int position = l.start;
            if (c.align == TextAlign::Right) position += free;
            if (c.align == TextAlign::Center) position += free / 2;
            setLook(out, c.bold, c.underline, c.width, c.height);
            out.append(ESC).append('$');
            appendLittleEndian16(out, position);
            out += piece;
        }
        out.append(LF);
    }
    return out;
}

QByteArray EscPosEncoder::centerText(const QString& text, bool bold, bool underline, int width, int height) {
    // The empty first column holds back one unit, so the text is centred in the other 11: on 80 mm
    // paper, between dots 48 and 576, less the row spacing.
    return row({RowColumn{QString(), 1},
                RowColumn{text, 11, TextAlign::Center, bold, underline, width, height}});
}

QByteArray EscPosEncoder::hr() { return this->text(QString(charactersPerLine(), QLatin1Char('-')), {current_.align}); }

QByteArray EscPosEncoder::emptyLines(int count) { return QByteArray(std::max(0, count), LF); }

QByteArray EscPosEncoder::feed(int lines) {
    QByteArray out;
    // The count travels in one byte: 300 lines become 255, a negative count 0.
    out.append(ESC).append('d').append(static_cast<char>(std::clamp(lines, 0, 255)));
    return out;
}

QByteArray EscPosEncoder::barcode39(const QString& value) {
    // An empty value and lower-case letters are refused, not converted, and before setAlign()
    // records a change that would never be sent.
    static const QRegularExpression kCode39(QStringLiteral("^[0-9A-Z $%*+\\-./]+$"));
    if (!kCode39.match(value).hasMatch() || value.size() > 255) {
        throw EncoderError("CODE39 cannot carry this value");
    }
    QByteArray out;
    setAlign(out, TextAlign::Center);
    out.append(GS).append('H').append(char(2));
    // This form of the command carries no length; the printer reads the value up to the zero byte
    // appended below.
    out.append(GS).append('k').append(char(4));
    out += value.toLatin1();
    out.append('\0');
    return out;
}

QByteArray EscPosEncoder::image(const QImage& picture) {
    QByteArray out;
    if (picture.isNull()) return out;
    // Flattened onto white so that transparent parts print blank.
    QImage flat(picture.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    {
        QPainter painter(&flat);
        painter.drawImage(0, 0, picture);
    }
    const int dots = printableDots();
    // Wider pictures shrink to the paper, keeping their proportions; narrower ones are not
    // enlarged.
    if (flat.width() > dots) flat = flat.scaledToWidth(dots, Qt::SmoothTransformation);
    const QImage gray = flat.convertToFormat(QImage::Format_Grayscale8);
    const int width = gray.width();
    const int height = gray.height();

    setAlign(out, TextAlign::Center);
    // Line spacing 0 makes the bands meet; otherwise white stripes would run through the picture.
    out.append(ESC).append('3').append('\0');
    for (int top = 0; top < height; top += kBandDots) {
        out.append(ESC).append('*').append(char(33));
        appendLittleEndian16(out, width);
        for (int x = 0; x < width; ++x) {
            for (int slice = 0; slice < 3; ++slice) {
                unsigned char bits = 0;
                for (int bit = 0; bit < 8; ++bit) {
                    const int y = top + slice * 8 + bit;
                    // The top bit is the uppermost dot: row top + 9 is bit 0x40 of the second
                    // byte. Gray below 128 prints black. Rows past the picture's end stay blank,
                    // so a height of 30 takes two bands, the second with 6 rows filled.
                    if (y < height && gray.constScanLine(y)[x] < 128) bits |= static_cast<unsigned char>(0x80 >> bit);
                }
                out.append(static_cast<char>(bits));
            }
        }
        out.append(LF);
    }
    // Back to the default line spacing, or the text that follows would print with its lines packed
    // together.
    out.append(ESC).append('2');
    return out;
}

QByteArray EscPosEncoder::cut() {
    // The blank lines move the last print past the blade before the cut.
    QByteArray out(5, LF);
    out.append(GS).append('V').append('0');
    return out;
}

QByteArray EscPosEncoder::drawerPulse() const { return QByteArray("\x1b\x70\x30\x33\x30", 5); }

}  // namespace kelvora::app
