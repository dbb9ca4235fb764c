#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>
#include <stdexcept>

class QImage;

namespace kelvora::app {

// Thermal paper widths the receipt printers take.
enum class PaperSize { Mm58, Mm72, Mm80 };

enum class TextAlign { Left, Center, Right };

// What one piece of text looks like. Width and height are character size multipliers (1..8).
struct PrintStyle {
    TextAlign align = TextAlign::Left;
    bool bold = false;
    bool underline = false;
    int width = 1;
    int height = 1;

    bool operator==(const PrintStyle&) const = default;
};

// One column of a row: its share of the 12 units the paper is split into, its text and how the
// text sits inside the column.
struct RowColumn {
    QString text;
    int units = 12;
    TextAlign align = TextAlign::Left;
    bool bold = false;
    bool underline = false;
    int width = 1;
    int height = 1;
    // A figure (an amount, a quantity, a date) that is never split across lines: when it does
    // not fit its column, the row prints its columns one under the other instead.
    bool unbroken = false;
};

// The character table of the bytes the encoder sends: Windows-1252 (ESC t 16), whose printable
// range is Latin-1's plus a few typographic marks.
inline constexpr quint8 kCodePageWpc1252 = 16;

// How an encoder is set up. The text goes out as Windows-1252 bytes; with codePage set (the
// print jobs set kCodePageWpc1252), init() selects that table with ESC t n, or the first text
// does when a job does not start with init().
struct EncoderSetup {
    PaperSize paper = PaperSize::Mm72;
    QString profile = QStringLiteral("default");
    std::optional<quint8> codePage;
    int rowSpacingDots = 5;  // each column's text fits its column less these dots
};

// Input the encoder cannot turn into printer commands (a bad row, an unprintable barcode value).
class EncoderError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// ESC/POS for receipt printers with a 12 × 24 dot font. Every call returns the bytes of one
// piece of the document; the encoder remembers the printer's current style (alignment, bold,
// underline, character size) across calls and sends a style command only when it changes.
// A job starts with init(), so that nothing a previous job left behind carries over.
//
// Text is made printable first: line breaks and tabs become spaces, other control characters
// are dropped (so no text can carry printer commands), a few typographic marks become their
// look-alikes. A line or row holding a character the code table lacks (Arabic, say) is drawn
// and printed as a picture of the same layout; only barcode values are plain bytes always.
class EscPosEncoder {
public:
    static constexpr int kCharDots = 12;
    static constexpr int kRowUnits = 12;

    explicit EscPosEncoder(EncoderSetup setup = {});

    const EncoderSetup& setup() const { return setup_; }
    int printableDots() const;      // 384, 512, 576
    int charactersPerLine() const;  // 32, 42, 48

    // ESC @ (the printer's power-on state: left aligned, plain, normal size) and the code table
    // (ESC t n). The first bytes of every job.
    QByteArray init();
    // One line of text in the given style, ending with LF.
    QByteArray text(const QString& text, const PrintStyle& style = {});
    // Columns whose units add up to 12 at most. Column i starts at dot
    // round(units before / 12 × width) and holds floor((column dots − row spacing) / (12 × width
    // multiplier)) characters; longer text wraps onto following lines inside its column.
    // An unbroken column's text never wraps: when one does not fit, each column with text is
    // printed on lines of its own, in order, aligned as in the row.
    QByteArray row(const QList<RowColumn>& columns);
    // Whether every unbroken column's text fits its column on one line.
    bool fits(const QList<RowColumn>& columns) const;
    // A row of an empty 1-unit column and the text centred in the other 11 units.
    QByteArray centerText(const QString& text, bool bold = false, bool underline = false, int width = 1,
                          int height = 1);
    // One line of "-" across the paper, in the normal size.
    QByteArray hr();
    // Bare line feeds.
    QByteArray emptyLines(int count = 1);
    // ESC d n: the printer feeds n lines.
    QByteArray feed(int lines);
    // CODE39 with its text below, centred: GS H 2, GS k 4, the value, NUL. EncoderError unless
    // the value holds only digits, capital letters, space and $ % * + - . /.
    QByteArray barcode39(const QString& value);
    // The picture centred, in 24-dot bands of double-density column bit images (ESC * 33);
    // pictures wider than the paper are scaled down to it. Dark pixels (and opaque ones on a
    // transparent background) print as dots.
    QByteArray image(const QImage& picture);
    // Five line feeds, then a full cut (GS V 48).
    QByteArray cut();
    // The drawer kick on connector pin 2: ESC p 0, 102 ms on, 96 ms off. Nothing else.
    QByteArray drawerPulse() const;

    // Bytes made elsewhere (a cached picture) left the printer in this alignment: later text
    // sends its own alignment when it differs from it. Sends nothing.
    void assumeAlign(TextAlign align) { current_.align = align; }

    // The printable Windows-1252 bytes of a text (see above); what the table lacks is "?".
    static QByteArray printableText(const QString& text);
    // Whether the code table carries every character of the text (after the substitutions).
    static bool carries(const QString& text);

    static int printableDotsOf(PaperSize paper);

private:
    void setAlign(QByteArray& out, TextAlign align);
    void setLook(QByteArray& out, bool bold, bool underline, int width, int height);
    void beginText(QByteArray& out);
    QByteArray stackedRow(const QList<RowColumn>& columns);
    QByteArray pictureRow(const QList<RowColumn>& columns);
    int columnStart(int unitsBefore) const;

    EncoderSetup setup_;
    PrintStyle current_;
    bool codePageSent_ = false;
};

}  // namespace kelvora::app
