#pragma once

// Reads an ESC/POS byte stream the way a receipt printer with a 12 × 24 dot font does: the
// commands in order, the printer state they leave, every printed line with where its pieces
// sit, and a picture of the paper for a look. It knows only the commands a receipt printer
// takes; anything else is reported as unknown, so a stray byte sequence shows up in tests.
#include <QByteArray>
#include <QFont>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <optional>

namespace kelvora::app::test {

struct EscPosPiece {
    int position = 0;      // dots from the left margin
    int widthDots = 0;     // as printed, with the character width
    QByteArray text;       // the bytes as sent
    bool bold = false;
    int height = 1;
};

struct EscPosLine {
    QList<EscPosPiece> pieces;
    int align = 0;          // justification in force when the line printed
    bool positioned = false;  // a piece was placed with ESC $
    // The pieces joined by single spaces, in position order.
    QString joined() const {
        QList<EscPosPiece> sorted = pieces;
        std::sort(sorted.begin(), sorted.end(), [](const EscPosPiece& a, const EscPosPiece& b) { return a.position < b.position; });
        QStringList parts;
        for (const EscPosPiece& p : sorted) parts << QString::fromLatin1(p.text);
        return parts.join(QLatin1Char(' '));
    }
};

struct EscPosJob {
    QStringList commands;             // "init", "codepage 16", "align 1", "text", "picture", "cut", ...
    QStringList unknown;              // command bytes the decoder does not know, as hex
    std::optional<int> codePage;      // the table selected last
    bool textBeforeCodePage = false;  // a printable byte came before any ESC t
    bool positionedOffLeft = false;   // ESC $ was used while the justification was not left
    bool overflow = false;            // a line's text runs past the printable width (the printer would wrap it)
    int alignAtEnd = 0;
    int pictureBands = 0;
    QList<EscPosLine> lines;          // printed text lines, pictures excluded
    QImage paper;                     // what the paper looks like
};

inline EscPosJob decodeEscPos(const QByteArray& bytes, int printableDots) {
    EscPosJob job;
    int align = 0, bold = 0, width = 1, height = 1;
    int position = -1;  // none set on this line
    int cursor = 0;     // where the next character goes when no position is set, in dots from the line start
    EscPosLine line;
    bool lineHasText = false;

    // The paper: drawn as we go, cropped at the end.
    QImage paper(printableDots, 20000, QImage::Format_Grayscale8);
    paper.fill(255);
    int y = 0;
    QFont mono(QStringLiteral("DejaVu Sans Mono"));
    mono.setPixelSize(20);
    mono.setStyleHint(QFont::Monospace);

    const auto drawLine = [&] {
        QPainter p(&paper);
        p.setPen(Qt::black);
        int tallest = 1;
        int lineWidth = 0;
        for (const EscPosPiece& piece : line.pieces) {
            tallest = std::max(tallest, piece.height);
            lineWidth = std::max(lineWidth, piece.position + piece.widthDots);
        }
        const int shift = line.positioned ? 0 : align == 1 ? (printableDots - lineWidth) / 2 : align == 2 ? printableDots - lineWidth : 0;
        for (const EscPosPiece& piece : line.pieces) {
            QFont f = mono;
            f.setBold(piece.bold);
            f.setPixelSize(20 * piece.height);
            f.setStretch(100 * std::max(1, piece.widthDots / std::max<int>(1, int(piece.text.size()) * 12)) / piece.height);
            p.setFont(f);
            for (int i = 0; i < piece.text.size(); ++i) {
                const int cell = piece.widthDots / std::max<int>(1, int(piece.text.size()));
                p.drawText(QRect(shift + piece.position + i * cell, y, cell, 24 * piece.height), Qt::AlignCenter,
                           QString(QChar(quint8(piece.text[i]))));
            }
        }
        y += 24 * tallest + 6;
    };
    const auto endLine = [&] {
        if (lineHasText) {
            line.align = align;
            for (const EscPosPiece& piece : line.pieces) {
                if (piece.position + piece.widthDots > printableDots) job.overflow = true;
            }
            drawLine();
            job.lines << line;
        } else {
            y += 30;
        }
        line = EscPosLine{};
        lineHasText = false;
        position = -1;
        cursor = 0;
    };
    const auto byteAt = [&](int i) { return i < bytes.size() ? int(quint8(bytes[i])) : -1; };

    for (int i = 0; i < bytes.size();) {
        const int b = byteAt(i);
        if (b == 0x0A) {
            endLine();
            ++i;
            continue;
        }
        if (b == 0x1B) {
            const int c = byteAt(i + 1);
            if (c == '@') {
                job.commands << QStringLiteral("init");
                align = bold = 0;
                width = height = 1;
                i += 2;
            } else if (c == 't') {
                job.codePage = byteAt(i + 2);
                job.commands << QStringLiteral("codepage %1").arg(*job.codePage);
                i += 3;
            } else if (c == 'a') {
                align = byteAt(i + 2);
                job.commands << QStringLiteral("align %1").arg(align);
                i += 3;
            } else if (c == 'E') {
                bold = byteAt(i + 2);
                i += 3;
            } else if (c == '-') {
                i += 3;
            } else if (c == '$') {
                position = byteAt(i + 2) | (byteAt(i + 3) << 8);
                if (align != 0) job.positionedOffLeft = true;
                i += 4;
            } else if (c == 'd') {
                job.commands << QStringLiteral("feed %1").arg(byteAt(i + 2));
                y += 30 * std::max(0, byteAt(i + 2));
                i += 3;
            } else if (c == '3') {
                i += 3;
            } else if (c == '2') {
                i += 2;
            } else if (c == 'p') {
                job.commands << QStringLiteral("drawer");
                i += 5;
            } else if (c == '*' && byteAt(i + 2) == 33) {
                const int w = byteAt(i + 3) | (byteAt(i + 4) << 8);
                const int left = align == 1 ? (printableDots - w) / 2 : align == 2 ? printableDots - w : 0;
                for (int x = 0; x < w; ++x) {
                    for (int slice = 0; slice < 3; ++slice) {
                        const int bits = byteAt(i + 5 + x * 3 + slice);
                        for (int bit = 0; bit < 8; ++bit) {
                            const int row = y + slice * 8 + bit;
                            if ((bits & (0x80 >> bit)) && left + x < printableDots && row < paper.height())
                                paper.scanLine(row)[left + x] = 0;
                        }
                    }
                }
                if (job.commands.isEmpty() || job.commands.last() != QLatin1String("picture")) job.commands << QStringLiteral("picture");
                ++job.pictureBands;
                i += 5 + w * 3;
                // The band's own LF moves the paper by the band.
                if (byteAt(i) == 0x0A) {
                    y += 24;
                    ++i;
                }
            } else {
                job.unknown << QString::fromLatin1(bytes.mid(i, 3).toHex(' '));
                i += 2;
            }
            continue;
        }
        if (b == 0x1D) {
            const int c = byteAt(i + 1);
            if (c == '!') {
                const int n = byteAt(i + 2);
                width = (n >> 4) + 1;
                height = (n & 0x0F) + 1;
                i += 3;
            } else if (c == 'H') {
                i += 3;
            } else if (c == 'k' && byteAt(i + 2) == 4) {
                int end = bytes.indexOf('\0', i + 3);
                if (end < 0) end = int(bytes.size());
                job.commands << QStringLiteral("barcode ") + QString::fromLatin1(bytes.mid(i + 3, end - i - 3));
                QPainter p(&paper);
                p.fillRect(QRect(printableDots / 4, y, printableDots / 2, 60), Qt::black);
                y += 90;
                i = end + 1;
            } else if (c == 'V') {
                job.commands << QStringLiteral("cut");
                i += 3;
            } else {
                job.unknown << QString::fromLatin1(bytes.mid(i, 3).toHex(' '));
                i += 2;
            }
            continue;
        }
        if (b < 0x20) {
            job.unknown << QString::fromLatin1(bytes.mid(i, 1).toHex());
            ++i;
            continue;
        }
        // Printable bytes up to the next command or line feed form one piece.
        int end = i;
        while (end < bytes.size() && byteAt(end) >= 0x20) ++end;
        if (!job.codePage) job.textBeforeCodePage = true;
        EscPosPiece piece;
        piece.text = bytes.mid(i, end - i);
        piece.position = position >= 0 ? position : cursor;
        piece.widthDots = int(piece.text.size()) * 12 * width;
        piece.bold = bold;
        piece.height = height;
        if (position >= 0) line.positioned = true;
        cursor = piece.position + piece.widthDots;
        position = -1;
        line.pieces << piece;
        lineHasText = true;
        if (job.commands.isEmpty() || job.commands.last() != QLatin1String("text")) job.commands << QStringLiteral("text");
        i = end;
    }
    if (lineHasText) endLine();
    job.alignAtEnd = align;
    job.paper = paper.copy(0, 0, printableDots, std::min(paper.height(), y + 24));
    return job;
}

}  // namespace kelvora::app::test
