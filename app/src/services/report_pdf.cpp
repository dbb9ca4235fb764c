// The PDF form of a printable report: one flowing QTextDocument laid out in points on the A4
// body, painted page by page onto a QPdfWriter with the page header and the "Page n of N" footer.

#include <QBuffer>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>
#include <QAbstractTextDocumentLayout>

#include "services/report_export_service.h"
#include "utils/price.h"

namespace kelvora::app {

namespace {

// Page geometry in points.
constexpr qreal kPageWidth = 595.28;
constexpr qreal kPageHeight = 841.89;
constexpr qreal kMargin = 36;
constexpr qreal kBodyWidth = kPageWidth - 2 * kMargin;
constexpr int kResolution = 1200;  // device units per inch of the writer

const QColor kTitleGreen(0x10, 0x68, 0x4D);
const QColor kNoteGrey(97, 97, 97);
const QColor kHeaderGrey(117, 117, 117);
const QColor kRowLine(238, 238, 238);
const QColor kHeadingFill(245, 245, 245);
const QColor kLowStockFill(255, 243, 224);
const QColor kBoldFill(232, 245, 233);

struct Families {
    QString regular;
    QString bold;
    QString arabic;
};

QString registerFont(const QByteArray& data, const char* which) {
    const int id = QFontDatabase::addApplicationFontFromData(data);
    const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty())
        throw ReportExportError(QStringLiteral("The ") + QLatin1String(which) + QStringLiteral(" font cannot be used"));
    return families.front();
}

// Application fonts stay registered for the process; the same bytes are registered once.
Families registerFonts(const ReportFonts& fonts) {
    static QHash<QByteArray, QString> known;
    const auto family = [](const QByteArray& data, const char* which) {
        const QByteArray key = QByteArray::number(qHash(data)) + ':' + QByteArray::number(data.size());
        if (auto it = known.constFind(key); it != known.constEnd()) return *it;
        const QString name = registerFont(data, which);
        known.insert(key, name);
        return name;
    };
    return {family(fonts.regular, "regular"), family(fonts.bold, "bold"), family(fonts.arabic, "Arabic")};
}

const QRegularExpression& arabicRun() {
    static const QRegularExpression re(QStringLiteral("[\\x{0600}-\\x{06ff}]+(?:\\s+[\\x{0600}-\\x{06ff}]+)*"));
    return re;
}

bool arabicFirst(const QString& text) {
    static const QRegularExpression re(QStringLiteral("^[^A-Za-z\\x{0600}-\\x{06ff}]*[\\x{0600}-\\x{06ff}]"));
    return re.match(text).hasMatch();
}

bool hasArabic(const QString& text) { return arabicRun().match(text).hasMatch(); }

struct Style {
    int size = 12;
    bool bold = false;
    QColor color = Qt::black;
};

class PdfComposer {
  public:
    PdfComposer(const ReportExportInfo& info, Families families) : info_(info), families_(std::move(families)) {
        doc_.setUseDesignMetrics(true);
        doc_.setDocumentMargin(0);
        doc_.setDefaultFont(font({}));
        cursor_ = QTextCursor(&doc_);
    }

    QFont font(const Style& style, bool arabic = false) const {
        QFont f(arabic ? families_.arabic : (style.bold ? families_.bold : families_.regular));
        f.setFamilies({arabic ? families_.arabic : (style.bold ? families_.bold : families_.regular), families_.arabic});
        f.setPixelSize(style.size);
        f.setWeight(style.bold && !arabic ? QFont::Bold : QFont::Normal);
        f.setHintingPreference(QFont::PreferNoHinting);
        f.setKerning(true);
        return f;
    }

    QTextCharFormat charFormat(const Style& style, bool arabic = false) const {
        QTextCharFormat format;
        format.setFont(font(style, arabic));
        format.setForeground(style.color);
        return format;
    }

    // Writes the text at the cursor by the Arabic rule: Arabic-first texts whole in the Arabic face,
    // right to left; others left to right with their Arabic runs in the Arabic face.
    void write(QTextCursor& cursor, const QString& text, const Style& style) const {
        if (!hasArabic(text)) {
            cursor.insertText(text, charFormat(style));
            return;
        }
        if (arabicFirst(text)) {
            QTextBlockFormat block = cursor.blockFormat();
            block.setLayoutDirection(Qt::RightToLeft);
            cursor.setBlockFormat(block);
            cursor.insertText(text, charFormat(style, true));
            return;
        }
        qsizetype at = 0;
        auto it = arabicRun().globalMatch(text);
        while (it.hasNext()) {
            const auto match = it.next();
            if (match.capturedStart() > at) cursor.insertText(text.mid(at, match.capturedStart() - at), charFormat(style));
            // Isolated, so the run reads right to left inside the left-to-right line.
            cursor.insertText(QString(QChar(0x2067)) + match.captured() + QChar(0x2069), charFormat(style, true));
            at = match.capturedEnd();
        }
        if (at < text.size()) cursor.insertText(text.mid(at), charFormat(style));
    }

    void paragraph(const QString& text, const Style& style, qreal spaceBefore = 0, Qt::Alignment align = Qt::AlignLeft) {
        QTextBlockFormat block;
        block.setTopMargin(spaceBefore);
        block.setAlignment(align);
        block.setLayoutDirection(Qt::LeftToRight);
        startBlock(block, charFormat(style));
        write(cursor_, text, style);
    }

    void gap(qreal points) { pendingGap_ += points; }

    void section(const PrintableReportSection& section) {
        // Heading: 3 mm above, a 0.2 pt black rule under it across the body, 5 mm below the rule.
        QTextBlockFormat heading;
        heading.setHeadingLevel(1);
        heading.setTopMargin(3 * 72 / 25.4);
        const Style headingStyle{14, true, kTitleGreen};
        startBlock(heading, charFormat(headingStyle));
        write(cursor_, section.title, headingStyle);
        rule();
        pendingGap_ += 5 * 72 / 25.4;

        if (!section.rows.isEmpty()) table(section);
        const bool hasNote = section.note && !section.note->trimmed().isEmpty();
        if (hasNote) {
            paragraph(*section.note, Style{10, false, kNoteGrey}, 6);
        } else if (section.rows.isEmpty()) {
            paragraph(QStringLiteral("No data available"), Style{10, false, Qt::black});
        }
        gap(12);
    }

    QTextDocument& document() { return doc_; }

  private:
    void startBlock(QTextBlockFormat block, const QTextCharFormat& chars) {
        block.setTopMargin(block.topMargin() + pendingGap_);
        pendingGap_ = 0;
        if (first_) {
            cursor_.setBlockFormat(block);
            cursor_.setBlockCharFormat(chars);
            first_ = false;
        } else {
            cursor_.movePosition(QTextCursor::End);
            cursor_.insertBlock(block, chars);
        }
    }

    void rule() {
        // A one-cell table whose only border is its 0.2 pt black bottom edge.
        cursor_.movePosition(QTextCursor::End);
        QTextTableFormat format;
        format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
        format.setBorder(0);
        format.setBorderCollapse(true);
        format.setCellSpacing(0);
        format.setCellPadding(0);
        format.setMargin(0);
        format.setTopMargin(2);
        QTextTable* table = cursor_.insertTable(1, 1, format);
        QTextTableCellFormat cell;
        cell.setTopBorder(0);
        cell.setLeftBorder(0);
        cell.setRightBorder(0);
        cell.setBottomBorder(0.2);
        cell.setBottomBorderBrush(Qt::black);
        cell.setBottomBorderStyle(QTextFrameFormat::BorderStyle_Solid);
        cell.setPadding(0);
        QTextTableCell only = table->cellAt(0, 0);
        QTextCursor inside = only.firstCursorPosition();
        QTextBlockFormat flat;
        flat.setLineHeight(0.5, QTextBlockFormat::FixedHeight);
        inside.setBlockFormat(flat);
        const QTextCharFormat tiny = charFormat(Style{1, false, Qt::black});
        cell.setFont(tiny.font());
        only.setFormat(cell);
        cursor_.movePosition(QTextCursor::End);
    }

    void table(const PrintableReportSection& section) {
        const bool inventory = section.isInventory();
        const QList<qreal> ratios = inventory ? QList<qreal>{2.7, 1.1, 1.1, 1.0, 1.4, 1.4} : QList<qreal>{3, 2};
        qreal sum = 0;
        for (qreal r : ratios) sum += r;
        QTextTableFormat format;
        format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
        QList<QTextLength> widths;
        for (qreal r : ratios) widths << QTextLength(QTextLength::PercentageLength, 100 * r / sum);
        format.setColumnWidthConstraints(widths);
        format.setHeaderRowCount(1);
        format.setBorder(0);
        format.setBorderCollapse(true);
        format.setCellSpacing(0);
        format.setCellPadding(0);
        format.setMargin(0);
        format.setTopMargin(pendingGap_);
        pendingGap_ = 0;
        cursor_.movePosition(QTextCursor::End);
        QTextTable* t = cursor_.insertTable(static_cast<int>(section.rows.size()) + 1, static_cast<int>(ratios.size()), format);

        const QStringList headings = inventory
            ? QStringList{QStringLiteral("Product"), QStringLiteral("Opening stock"), QStringLiteral("Closing stock"),
                          QStringLiteral("Units sold"), QStringLiteral("Sales"), QStringLiteral("Low-stock alert")}
            : QStringList{QStringLiteral("Description"), QStringLiteral("Value")};
        const QList<Qt::Alignment> aligns = inventory
            ? QList<Qt::Alignment>{Qt::AlignLeft, Qt::AlignRight, Qt::AlignRight, Qt::AlignRight, Qt::AlignRight, Qt::AlignLeft}
            : QList<Qt::Alignment>{Qt::AlignLeft, Qt::AlignRight};
        for (int c = 0; c < headings.size(); ++c)
            fillCell(t, 0, c, headings[c], Style{10, true, Qt::black}, aligns[c], kHeadingFill);

        const auto stock = [](const std::optional<qint64>& v) {
            return v ? QString::number(*v) : QStringLiteral("Unavailable");
        };
        for (int r = 0; r < section.rows.size(); ++r) {
            const PrintableReportRow& row = section.rows[r];
            const QColor fill = row.lowStock ? kLowStockFill : row.bold ? kBoldFill : QColor();
            const int at = r + 1;
            if (inventory) {
                const Style plain{10, false, Qt::black};
                fillCell(t, at, 0, row.label, Style{10, row.bold, Qt::black}, aligns[0], fill);
                fillCell(t, at, 1, stock(row.openingStock), plain, aligns[1], fill);
                fillCell(t, at, 2, stock(row.closingStock), plain, aligns[2], fill);
                fillCell(t, at, 3, QString::number(row.count.value_or(0)), plain, aligns[3], fill);
                fillCell(t, at, 4,
                         displayAmount(row.amount.value_or(0), info_.priceMultiplier) + QStringLiteral(" ") + info_.currencyCode,
                         plain, aligns[4], fill);
                fillCell(t, at, 5, row.lowStock ? QStringLiteral("Low stock alert") : QString(), plain, aligns[5], fill);
            } else {
                const Style style{10, row.bold, Qt::black};
                fillCell(t, at, 0, row.label, style, aligns[0], fill);
                fillCell(t, at, 1, row.value, style, aligns[1], fill);
            }
        }
        cursor_.movePosition(QTextCursor::End);
    }

    void fillCell(QTextTable* table, int row, int column, const QString& text, const Style& style, Qt::Alignment align,
                  const QColor& fill) const {
        QTextTableCell cell = table->cellAt(row, column);
        QTextTableCellFormat format;
        format.setLeftPadding(10);
        format.setRightPadding(10);
        format.setTopPadding(8);
        format.setBottomPadding(8);
        format.setVerticalAlignment(QTextCharFormat::AlignTop);
        format.setTopBorder(0);
        format.setLeftBorder(0);
        format.setRightBorder(0);
        format.setBottomBorder(1);
        format.setBottomBorderBrush(kRowLine);
        format.setBottomBorderStyle(QTextFrameFormat::BorderStyle_Solid);
        if (fill.isValid()) format.setBackground(fill);
        QTextCursor inside = cell.firstCursorPosition();
        QTextBlockFormat block;
        block.setAlignment(align);
        block.setLayoutDirection(Qt::LeftToRight);
        inside.setBlockFormat(block);
        if (!text.isEmpty()) write(inside, text, style);
        // Last: the cell's format lives on its first block's character format.
        cell.setFormat(format);
    }

    const ReportExportInfo& info_;
    Families families_;
    QTextDocument doc_;
    QTextCursor cursor_;
    bool first_ = true;
    qreal pendingGap_ = 0;
};

QByteArray xmlEscaped(const QString& text) { return text.toHtmlEscaped().toUtf8(); }

// Title and author (the store name) as XMP: the writer's document information has no author.
QByteArray xmpMetadata(const QString& title, const QString& author) {
    QByteArray xmp;
    xmp += "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
           " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
           "  <rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
           " xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\">\n"
           "   <dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">";
    xmp += xmlEscaped(title);
    xmp += "</rdf:li></rdf:Alt></dc:title>\n";
    if (!author.isEmpty()) {
        xmp += "   <dc:creator><rdf:Seq><rdf:li>";
        xmp += xmlEscaped(author);
        xmp += "</rdf:li></rdf:Seq></dc:creator>\n";
    }
    xmp += "   <pdf:Producer>Kelvora POS</pdf:Producer>\n"
           "  </rdf:Description>\n"
           " </rdf:RDF>\n"
           "</x:xmpmeta>\n"
           "<?xpacket end=\"w\"?>";
    return xmp;
}

// One line of the page header or footer, by the Arabic rule.
void paintLine(QPainter& painter, const PdfComposer& composer, const QRectF& rect, const QString& text,
               const Style& style, Qt::Alignment align) {
    QTextDocument line;
    line.setUseDesignMetrics(true);
    line.setDocumentMargin(0);
    line.setTextWidth(rect.width());
    QTextCursor cursor(&line);
    QTextBlockFormat block;
    block.setAlignment(align);
    cursor.setBlockFormat(block);
    composer.write(cursor, text, style);
    const qreal y = rect.top() + (rect.height() - line.size().height()) / 2;
    painter.save();
    painter.translate(rect.left(), y);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette.setColor(QPalette::Text, style.color);
    line.documentLayout()->draw(&painter, context);
    painter.restore();
}

}  // namespace

QByteArray buildReportPdf(const PrintableReportData& report, const ReportExportInfo& info, const ReportFonts& fonts) {
    const Families families = registerFonts(fonts);
    PdfComposer composer(info, families);

    if (!info.storeName.trimmed().isEmpty()) composer.paragraph(info.storeName, Style{12, true, Qt::black});
    if (!info.storeAddress.trimmed().isEmpty()) composer.paragraph(info.storeAddress, Style{10, false, Qt::black});
    composer.gap(14);
    composer.paragraph(report.title, Style{24, true, kTitleGreen});
    composer.gap(6);
    composer.paragraph(report.subtitle, Style{12, false, Qt::black});
    for (const QString& line : report.headerLines) {
        if (line.trimmed().isEmpty()) continue;
        composer.gap(4);
        composer.paragraph(line, Style{10, false, Qt::black});
    }
    composer.gap(12);
    for (const PrintableReportSection& section : report.sections) composer.section(section);

    // Header and footer bands, then the body pages between them.
    const Style bandStyle{9, false, kHeaderGrey};
    const qreal bandLine = QFontMetricsF(composer.font(bandStyle)).height();
    const qreal headerHeight = bandLine + 12;
    const qreal footerHeight = bandLine + 12;
    const qreal bodyHeight = kPageHeight - 2 * kMargin - headerHeight - footerHeight;
    QTextDocument& doc = composer.document();
    doc.setPageSize(QSizeF(kBodyWidth, bodyHeight));
    const int pages = std::max(1, doc.pageCount());

    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setResolution(kResolution);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0),
                                         QPageLayout::Point));
        writer.setTitle(report.title);
        writer.setCreator(QStringLiteral("Kelvora POS"));
        writer.setDocumentXmpMetadata(xmpMetadata(report.title, info.storeName));
        QPainter painter;
        if (!painter.begin(&writer)) throw ReportExportError(QStringLiteral("The PDF writer could not start"));
        const qreal scale = kResolution / 72.0;
        painter.scale(scale, scale);
        const QString headerText = report.title + QStringLiteral(" | ") + report.subtitle;
        const Style footerStyle{9, false, Qt::black};
        for (int page = 0; page < pages; ++page) {
            if (page > 0 && !writer.newPage()) throw ReportExportError(QStringLiteral("The PDF writer could not add a page"));
            paintLine(painter, composer, QRectF(kMargin, kMargin, kBodyWidth, bandLine), headerText, bandStyle, Qt::AlignLeft);
            painter.save();
            painter.translate(kMargin, kMargin + headerHeight - page * bodyHeight);
            QAbstractTextDocumentLayout::PaintContext context;
            context.clip = QRectF(0, page * bodyHeight, kBodyWidth, bodyHeight);
            context.palette.setColor(QPalette::Text, Qt::black);
            painter.setClipRect(context.clip);
            doc.documentLayout()->draw(&painter, context);
            painter.restore();
            const QRectF footer(kMargin, kPageHeight - kMargin - bandLine, kBodyWidth, bandLine);
            paintLine(painter, composer, footer, info.currencyCode, footerStyle, Qt::AlignLeft);
            paintLine(painter, composer, footer,
                      QStringLiteral("Page ") + QString::number(page + 1) + QStringLiteral(" of ") + QString::number(pages),
                      footerStyle, Qt::AlignRight);
        }
        if (!painter.end()) throw ReportExportError(QStringLiteral("The PDF writer could not finish"));
    }
    QByteArray bytes = buffer.data();
    if (bytes.isEmpty()) throw ReportExportError(QStringLiteral("The PDF writer produced nothing"));
    return bytes;
}

}  // namespace kelvora::app
