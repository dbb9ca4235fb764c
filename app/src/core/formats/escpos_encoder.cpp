/*
 * Turns text, rows, barcodes and pictures into ESC/POS bytes. Text goes character by character
 * through substitute() and tableByte(); when the table lacks one, the text or the whole row is
 * drawn by pictureRow() and sent through image(). A row whose unbroken text is too wide goes to
 * stackedRow(), which calls row() again once per column. The style in current_ mirrors the state
 * the printer will be in after the bytes made so far, so the pieces must be sent in the order they
 * were made, and none may be left out.
 */
#include "core/formats/escpos_encoder.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <optional>

namespace kelvora::app {

namespace {

constexpr char ESC = 0x1B;
constexpr char GS = 0x1D;
constexpr char LF = 0x0A;
// The height of one band of a picture, three bytes to a column, and of one line of normal text.
constexpr int kBandDots = 24;

// GS ! has room for multipliers from 1 to 8, so others are brought to the nearer end.
int clampSize(int multiplier) { return std::clamp(multiplier, 1, 8); }

char alignCode(TextAlign align) {
    switch (align) {
        case TextAlign::Left: return 0;
        case TextAlign::Center: return 1;
        case TextAlign::Right: return 2;
    }
    return 0;
}

// Low byte first, as the printer expects its two-byte numbers: 300 goes out as 0x2C 0x01.
void appendLittleEndian16(QByteArray& out, int value) {
    out.append(static_cast<char>(value & 0xFF));
    out.append(static_cast<char>((value >> 8) & 0xFF));
}

// Splits printable text into lines of at most `capacity` characters: at spaces where it can,
// inside a word where the word alone is longer than a line.
QList<QByteArray> wrap(const QByteArray& text, int capacity) {
    // A narrow column with wide characters can have room for none. With a capacity of 0 the loop
    // that splits long words would never shorten the rest.
    capacity = std::max(1, capacity);
    QList<QByteArray> lines;
    // Text that fits is kept as it is, with its runs of spaces; text that is wrapped loses them.
    if (text.size() <= capacity) {
        lines << text;
        return lines;
    }
    QByteArray line;
    // With a capacity of 5, "ab cdefghij k" gives "ab", then "cdefg" cut from the long word, then
    // "hij k", as the rest of the word stays open for the next one.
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
        while (rest.size() > capacity) {
            lines << rest.left(capacity);
            rest = rest.mid(capacity);
        }
        line = rest;
    }
    // A long text of nothing but spaces has no words; it still gives one empty line, which row()
    // prints as a blank one.
    if (!line.isEmpty() || lines.isEmpty()) lines << line;
    return lines;
}

// The byte of a character in Windows-1252: Latin-1's printable range and the marks the table
// puts where Latin-1 has control codes. None when the table lacks it.
std::optional<char> tableByte(char32_t c) {
    if ((c >= 0x20 && c < 0x7F) || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
    static const QHash<char32_t, quint8> marks = {
        {0x20AC, 0x80}, {0x201A, 0x82}, {0x0192, 0x83}, {0x201E, 0x84}, {0x2026, 0x85}, {0x2020, 0x86},
        {0x2021, 0x87}, {0x02C6, 0x88}, {0x2030, 0x89}, {0x0160, 0x8A}, {0x2039, 0x8B}, {0x0152, 0x8C},
        {0x017D, 0x8E}, {0x2018, 0x91}, {0x201C, 0x93}, {0x201D, 0x94}, {0x2013, 0x96}, {0x2014, 0x97},
        {0x02DC, 0x98}, {0x2122, 0x99}, {0x0161, 0x9A}, {0x203A, 0x9B}, {0x0153, 0x9C}, {0x017E, 0x9E},
        {0x0178, 0x9F},
    };
    const auto it = marks.constFind(c);
    if (it == marks.constEnd()) return std::nullopt;
    return static_cast<char>(*it);
}

// What a character becomes before it is looked up: a space, a look-alike, nothing (a control
// code, which would reach the printer as a command) or itself.
std::optional<char32_t> substitute(char32_t c) {
    // The cases come before the range test below because 0x85 and 0xA0 must become spaces: 0x85
    // would otherwise be dropped with the control codes.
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
            return U' ';
        case 0x2019:  // right single quotation mark
        case 0xB4:    // acute accent
            return U'\'';
        case 0xBB: return U'"';
        case 0x2022: return U'.';
        default: break;
    }
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return std::nullopt;
    return c;
}

// The face of text drawn as a picture, about as wide per character as the printer's font.
QFont pictureFont(bool bold, int height) {
    // The family is looked up once and kept. Where the preferred one is not installed, the
    // system's general font takes its place.
    static const QString family = [] {
        if (QFontDatabase::families().contains(QStringLiteral("DejaVu Sans"))) return QStringLiteral("DejaVu Sans");
        return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    }();
    QFont font(family);
    font.setPixelSize(18 * height);
    font.setBold(bold);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

}  // namespace

EscPosEncoder::EscPosEncoder(EncoderSetup setup) : setup_(std::move(setup)) {
    // A negative spacing would make a column's usable width reach into the next column.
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

// The division drops what is left over: 512 dots hold 42 characters of 12 dots, and 8 dots stay
// unused.
int EscPosEncoder::charactersPerLine() const { return printableDots() / kCharDots; }

// Gives one byte for each character that is not dropped, so the size of the result is the number
// of characters printed; fits() and row() measure with it. Going through UCS-4 makes a character
// outside the 16-bit range one "?" instead of two.
QByteArray EscPosEncoder::printableText(const QString& text) {
    QByteArray out;
    out.reserve(text.size());
    for (const char32_t c : text.toUcs4()) {
        const std::optional<char32_t> printable = substitute(c);
        if (!printable) continue;
        out.append(tableByte(*printable).value_or('?'));
    }
    return out;
}

// A character that substitute() drops does not count as lacking, so a stray control code does not
// turn a line into a picture.
bool EscPosEncoder::carries(const QString& text) {
    for (const char32_t c : text.toUcs4()) {
        const std::optional<char32_t> printable = substitute(c);
        if (printable && !tableByte(*printable)) return false;
    }
    return true;
}

QByteArray EscPosEncoder::init() {
    QByteArray out;
    out.append(ESC).append('@');
    // ESC @ puts the printer back to its defaults, so the remembered style and the code table mark
    // must be reset with it. Otherwise later calls would leave out commands that are needed again.
    current_ = PrintStyle{};
    codePageSent_ = false;
    beginText(out);
    return out;
}

// Must come before the first text bytes of a job. Without a codePage nothing is sent, and the
// printer's current table stays in force.
void EscPosEncoder::beginText(QByteArray& out) {
    if (setup_.codePage && !codePageSent_) {
        out.append(ESC).append('t').append(static_cast<char>(*setup_.codePage));
        codePageSent_ = true;
    }
}

// Printers take ESC a only at the start of a line, so this is called before any text of the line
// is added.
void EscPosEncoder::setAlign(QByteArray& out, TextAlign align) {
    if (current_.align == align) return;
    out.append(ESC).append('a').append(alignCode(align));
    current_.align = align;
}

// The sizes are clamped before they are compared, so a width of 0 and one of 1 count as the same
// style. GS ! holds width less one in the high four bits and height less one in the low ones:
// width 2 and height 3 give 0x12.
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
        out.append(GS).append('!').append(static_cast<char>(((width - 1) << 4) | (height - 1)));
        current_.width = width;
        current_.height = height;
    }
}

// The text is not wrapped here, so a line longer than the paper is left to the printer; only the
// picture path wraps it.
QByteArray EscPosEncoder::text(const QString& text, const PrintStyle& style) {
    if (!carries(text)) {
        return pictureRow({RowColumn{text, kRowUnits, style.align, style.bold, style.underline, style.width, style.height}});
    }
    QByteArray out;
    beginText(out);
    setAlign(out, style.align);
    setLook(out, style.bold, style.underline, style.width, style.height);
    out += printableText(text);
    out.append(LF);
    return out;
}

// Rounds from the sum of the units, not column by column, so neighbours meet exactly and the error
// never adds up. On 512 dots, 1 unit ends at 43 and 2 units at 85, so the second column is 42 dots
// wide.
int EscPosEncoder::columnStart(int unitsBefore) const {
    return static_cast<int>(std::lround(double(unitsBefore) / kRowUnits * printableDots()));
}

bool EscPosEncoder::fits(const QList<RowColumn>& columns) const {
    int unitsBefore = 0;
    for (const RowColumn& c : columns) {
        // A first column of 2 units on 512 dots has 85 less 5, so 80 dots: 6 normal characters
        // take 72 and fit, 7 take 84 and do not.
        const int usable = std::max(0, columnStart(unitsBefore + c.units) - columnStart(unitsBefore) - setup_.rowSpacingDots);
        unitsBefore += c.units;
        if (c.unbroken && printableText(c.text).size() * kCharDots * clampSize(c.width) > usable) return false;
    }
    return true;
}

QByteArray EscPosEncoder::stackedRow(const QList<RowColumn>& columns) {
    QByteArray out;
    bool any = false;
    for (const RowColumn& c : columns) {
        if (printableText(c.text).trimmed().isEmpty()) continue;
        RowColumn whole = c;
        whole.units = kRowUnits;
        // Without this a figure wider than the whole paper would fail fits() again, and row() and
        // stackedRow() would call each other without end.
        whole.unbroken = false;
        out += row({whole});
        any = true;
    }
    // When no column has visible text the row still takes up one blank line.
    if (!any) out += row({});
    return out;
}

// Lays the columns out at the same dots as row(), measures the wrapped text to find the picture's
// height, then draws all of it at once. The height starts at one band, so a row without visible
// text still prints as a blank line.
QByteArray EscPosEncoder::pictureRow(const QList<RowColumn>& columns) {
    const int dots = printableDots();
    struct Cell {
        QRectF box;
        QFont font;
        int flags;
        QString text;
        bool underline;
    };
    QList<Cell> cells;
    qreal height = kBandDots;
    int unitsBefore = 0;
    for (const RowColumn& c : columns) {
        const int start = columnStart(unitsBefore);
        const int usable = std::max(1, columnStart(unitsBefore + c.units) - start - setup_.rowSpacingDots);
        unitsBefore += c.units;
        QString text = c.text;
        // Works on UTF-16 units in place, so a control code becomes a space here instead of
        // vanishing. The halves of a surrogate pair pass unchanged.
        for (QChar& ch : text) {
            if (const std::optional<char32_t> s = substitute(ch.unicode()); !s) ch = QLatin1Char(' ');
            else if (*s < 0x10000) ch = QChar(char16_t(*s));
        }
        if (text.trimmed().isEmpty()) continue;
        QFont font = pictureFont(c.bold, clampSize(c.height));
        font.setUnderline(c.underline);
        // The pixel size already grows with the height multiplier in both directions, so the
        // stretch corrects the width: width 1 with height 2 gives 50 percent.
        font.setStretch(100 * clampSize(c.width) / clampSize(c.height));
        const int align = c.align == TextAlign::Right ? Qt::AlignRight : c.align == TextAlign::Center ? Qt::AlignHCenter : Qt::AlignLeft;
        const int flags = align | Qt::AlignTop | (c.unbroken ? Qt::TextSingleLine : Qt::TextWordWrap);
        const QRectF box(start, 0, usable, 4096);
        const qreal lineHeight = kBandDots * clampSize(c.height);
        const QRectF used = QFontMetricsF(font).boundingRect(box, flags, text);
        // Taking off 0.01 keeps a rounding remainder from adding a line: a ratio of 2.004 counts
        // as 2 lines, not 3. Three lines at height 1 then need 72 dots.
        const qreal lines = std::max<qreal>(1, std::ceil(used.height() / QFontMetricsF(font).lineSpacing() - 0.01));
        height = std::max(height, lines * lineHeight);
        cells << Cell{box, font, flags, text, c.underline};
    }
    QImage picture(dots, int(std::ceil(height)), QImage::Format_RGB32);
    picture.fill(Qt::white);
    {
        // The inner scope ends the painter before the picture is read.
        QPainter painter(&picture);
        painter.setPen(Qt::black);
        for (const Cell& cell : cells) {
            painter.setFont(cell.font);
            painter.drawText(cell.box, cell.flags, cell.text);
        }
    }
    // The picture is exactly as wide as the paper, so image() neither scales nor shifts it. The
    // alignment is centred afterwards.
    return image(picture);
}

// The checks throw before any bytes are made or the style changes, so the encoder can still be
// used after an error.
QByteArray EscPosEncoder::row(const QList<RowColumn>& columns) {
    int totalUnits = 0;
    for (const RowColumn& c : columns) {
        if (c.units < 1 || c.units > kRowUnits) throw EncoderError("A row column takes 1 to 12 units");
        totalUnits += c.units;
    }
    if (totalUnits > kRowUnits) throw EncoderError("A row's columns take more than 12 units");
    // Tested before the characters are: once stacked, each column is sent as text or as a picture
    // on its own account.
    if (!fits(columns)) return stackedRow(columns);
    // One character outside the table turns the whole row into a picture, because the columns
    // share their lines.
    for (const RowColumn& c : columns) {
        if (!carries(c.text)) return pictureRow(columns);
    }

    struct Laid {
        int start = 0;
        int usable = 0;
        int charDots = kCharDots;
        QList<QByteArray> lines;
    };
    QList<Laid> laid;
    int unitsBefore = 0;
    int lineCount = 0;
    for (const RowColumn& c : columns) {
        Laid l;
        l.start = columnStart(unitsBefore);
        const int end = columnStart(unitsBefore + c.units);
        l.usable = std::max(0, end - l.start - setup_.rowSpacingDots);
        l.charDots = kCharDots * clampSize(c.width);
        const QByteArray text = printableText(c.text);
        // On 512 dots a first column of 3 units has 128 less 5, so 123 dots: 10 characters at
        // width 1, or 5 at width 2. Unbroken text has passed fits() and stays on one line.
        if (!text.isEmpty()) l.lines = wrap(text, l.usable / l.charDots);
        lineCount = std::max(lineCount, int(l.lines.size()));
        laid << l;
        unitsBefore += c.units;
    }

    QByteArray out;
    beginText(out);
    setAlign(out, TextAlign::Left);  // positions are absolute from the left margin
    if (lineCount == 0) {
        out.append(LF);
        return out;
    }
    for (int line = 0; line < lineCount; ++line) {
        for (int i = 0; i < columns.size(); ++i) {
            const Laid& l = laid[i];
            // A column that has run out of lines needs no padding, since the next one is placed by
            // its own position.
            if (line >= l.lines.size() || l.lines[line].isEmpty()) continue;
            const RowColumn& c = columns[i];
            const QByteArray& piece = l.lines[line];
            // With 123 usable dots, a piece of 4 normal characters leaves 75 free: right-aligned
            // it moves by 75, centred by 37. The lower bound matters when a single wide character
            // exceeds the column.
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

// On 512 dots the text column starts at 43 and has 464 usable dots. Ten normal characters leave
// 344 free, so they start at 43 + 172 = 215, a little right of the paper's middle.
QByteArray EscPosEncoder::centerText(const QString& text, bool bold, bool underline, int width, int height) {
    return row({RowColumn{QString(), 1},
                RowColumn{text, 11, TextAlign::Center, bold, underline, width, height}});
}

// Passing the current alignment avoids an alignment command; bold, underline and size go back to
// plain where they were set.
QByteArray EscPosEncoder::hr() { return this->text(QString(charactersPerLine(), QLatin1Char('-')), {current_.align}); }

// A negative count gives no bytes.
QByteArray EscPosEncoder::emptyLines(int count) { return QByteArray(std::max(0, count), LF); }

QByteArray EscPosEncoder::feed(int lines) {
    QByteArray out;
    // The count is a single byte, so 300 lines become 255.
    out.append(ESC).append('d').append(static_cast<char>(std::clamp(lines, 0, 255)));
    return out;
}

QByteArray EscPosEncoder::barcode39(const QString& value) {
    static const QRegularExpression kCode39(QStringLiteral("^[0-9A-Z $%*+\\-./]+$"));
    if (!kCode39.match(value).hasMatch() || value.size() > 255) {
        throw EncoderError("CODE39 cannot carry this value");
    }
    QByteArray out;
    setAlign(out, TextAlign::Center);
    // This form of GS k has no length: the printer reads the value up to the NUL that closes it.
    out.append(GS).append('H').append(char(2));
    out.append(GS).append('k').append(char(4));
    out += value.toLatin1();
    out.append('\0');
    return out;
}

QByteArray EscPosEncoder::image(const QImage& picture) {
    QByteArray out;
    // A null picture gives no bytes and leaves the alignment as it was.
    if (picture.isNull()) return out;
    // Flattened onto white so that transparent parts print blank.
    QImage flat(picture.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    {
        QPainter painter(&flat);
        painter.drawImage(0, 0, picture);
    }
    const int dots = printableDots();
    // Only larger pictures are resized. The greys that smoothing brings in are settled by the
    // threshold below.
    if (flat.width() > dots) flat = flat.scaledToWidth(dots, Qt::SmoothTransformation);
    const QImage gray = flat.convertToFormat(QImage::Format_Grayscale8);
    const int width = gray.width();
    const int height = gray.height();

    setAlign(out, TextAlign::Center);
    // With a line spacing of 0 the line feed after a band moves the paper by the band alone;
    // otherwise white stripes would show between the bands.
    out.append(ESC).append('3').append('\0');
    // A picture 50 dots high takes bands at 0, 24 and 48. The last one has 2 rows of picture, and
    // the test on y leaves its other 22 blank.
    for (int top = 0; top < height; top += kBandDots) {
        out.append(ESC).append('*').append(char(33));
        appendLittleEndian16(out, width);
        for (int x = 0; x < width; ++x) {
            for (int slice = 0; slice < 3; ++slice) {
                unsigned char bits = 0;
                for (int bit = 0; bit < 8; ++bit) {
                    const int y = top + slice * 8 + bit;
                    // The highest bit is the topmost dot of its byte: the row 9 below the band's
                    // top falls in slice 1, bit 1, and sets 0x40.
                    if (y < height && gray.constScanLine(y)[x] < 128) bits |= static_cast<unsigned char>(0x80 >> bit);
                }
                out.append(static_cast<char>(bits));
            }
        }
        out.append(LF);
    }
    // Restores the default line spacing; with it still at 0, the text lines that follow would not
    // get their normal distance.
    out.append(ESC).append('2');
    return out;
}

QByteArray EscPosEncoder::cut() {
    // The blade sits beyond the print head, so the last printed lines must be fed past it before
    // the cut.
    QByteArray out(5, LF);
    out.append(GS).append('V').append('0');
    return out;
}

// The times count in steps of 2 ms: 0x33 is 51, so 102 ms, and 0x30 is 48, so 96 ms. No style is
// involved, so the remembered one stays true.
QByteArray EscPosEncoder::drawerPulse() const { return QByteArray("\x1b\x70\x30\x33\x30", 5); }

}  // namespace kelvora::app
