// The PDF form of a printable report: a flow of text blocks and table rows laid out in points on
// the A4 body, set on pages in one pass and painted page by page onto a QPdfWriter with the page
// header and the "Page n of N" footer.

#include <QBuffer>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QTextLayout>
#include <algorithm>
#include <memory>
#include <optional>

#include "services/report_export_service.h"
#include "utils/arabic_forms.h"
#include "utils/pdf_text.h"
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

bool hasArabic(const QString& text) {
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() >= 0x0600 && c.unicode() <= 0x06ff; });
}

struct Style {
    int size = 12;
    bool bold = false;
    QColor color = Qt::black;
};

// A text in its faces by the Arabic rule: Arabic-first texts whole in the Arabic face, right to
// left; others left to right with their Arabic runs in the Arabic face, each run isolated so that
// it reads right to left inside the line.
struct StyledText {
    QString text;
    QList<QTextLayout::FormatRange> formats;
    bool rightToLeft = false;
};

// A text laid out in lines at a width, ready to paint.
struct LaidText {
    std::unique_ptr<QTextLayout> layout;
    qreal height = 0;
};

class PdfComposer {
  public:
    PdfComposer(const ReportExportInfo& info, Families families) : info_(info), families_(std::move(families)) {}

    QFont font(const Style& style, bool arabic = false) const {
        QFont f(arabic ? families_.arabic : (style.bold ? families_.bold : families_.regular));
        f.setFamilies({arabic ? families_.arabic : (style.bold ? families_.bold : families_.regular), families_.arabic});
        f.setPixelSize(style.size);
        f.setWeight(style.bold && !arabic ? QFont::Bold : QFont::Normal);
        f.setHintingPreference(QFont::PreferNoHinting);
        f.setKerning(true);
        // Latin text goes out glyph for character: a ligature glyph ("ff", "fi") has no
        // character of its own in the file, so a reader's search and copy would lose it.
        if (!arabic) f.setStyleStrategy(QFont::PreferNoShaping);
        return f;
    }

    // One format per style and face, made once: a long report asks for them per cell.
    const QTextCharFormat& charFormat(const Style& style, bool arabic = false) const {
        const QString key = styleKey(style, arabic);
        auto it = formats_.constFind(key);
        if (it == formats_.constEnd()) {
            QTextCharFormat format;
            format.setFont(font(style, arabic));
            format.setForeground(style.color);
            it = formats_.insert(key, format);
        }
        return *it;
    }

    // The height of the text laid out at the width: one line when it is Latin text that fits
    // (measured without a layout), else as layOut gives it.
    qreal heightAt(const QString& text, const Style& style, qreal width, Qt::Alignment align) const {
        if (oneLine(text, style, width)) return face(style).metrics.height();
        return layOut(text, style, width, align).height;
    }

    // The advance of a Latin text that fits the width on one line; none for any other text.
    std::optional<qreal> oneLine(const QString& text, const Style& style, qreal width) const {
        if (text.contains(u'\n') || hasArabic(text)) return std::nullopt;
        const qreal advance = face(style).metrics.horizontalAdvance(text);
        return advance <= width ? std::optional<qreal>(advance) : std::nullopt;
    }

    // Paints the text in the box's width from its top: a Latin line that fits is drawn as it is,
    // as heightAt measured it (a table of thousands of rows is mostly such cells); anything
    // else through its layout.
    void paintText(QPainter& painter, const QString& text, const Style& style, const QPointF& at, qreal width,
                   Qt::Alignment align) const {
        if (const auto advance = oneLine(text, style, width)) {
            const Face& f = face(style);
            const qreal x = align & Qt::AlignRight ? width - *advance : align & Qt::AlignHCenter ? (width - *advance) / 2 : 0;
            painter.setFont(f.font);
            painter.setPen(style.color);
            painter.drawText(QPointF(at.x() + x, at.y() + f.metrics.ascent()), text);
            return;
        }
        const LaidText laid = layOut(text, style, width, align);
        laid.layout->draw(&painter, at);
    }

    StyledText styled(const QString& text, const Style& style) const {
        StyledText out;
        // Arabic goes out in its presentation forms, whose glyphs a reader can turn back into text.
        const auto add = [&](const QString& text, bool arabic) {
            const QString piece = arabic ? toArabicPresentationForms(text) : text;
            out.formats.append({static_cast<int>(out.text.size()), static_cast<int>(piece.size()), charFormat(style, arabic)});
            out.text += piece;
        };
        if (!hasArabic(text)) {
            add(text, false);
        } else if (arabicFirst(text)) {
            out.rightToLeft = true;
            add(text, true);
        } else {
            qsizetype at = 0;
            auto it = arabicRun().globalMatch(text);
            while (it.hasNext()) {
                const auto match = it.next();
                if (match.capturedStart() > at) add(text.mid(at, match.capturedStart() - at), false);
                add(QString(QChar(0x2067)) + match.captured() + QChar(0x2069), true);
                at = match.capturedEnd();
            }
            if (at < text.size()) add(text.mid(at), false);
        }
        return out;
    }

    // Wraps the text at word boundaries (anywhere in a word longer than the width).
    LaidText layOut(const QString& text, const Style& style, qreal width, Qt::Alignment align) const {
        const StyledText s = styled(text, style);
        LaidText out;
        out.layout = std::make_unique<QTextLayout>(s.text, font(style));
        QTextOption option(align);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        option.setTextDirection(s.rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
        option.setUseDesignMetrics(true);
        out.layout->setTextOption(option);
        out.layout->setFormats(s.formats);
        out.layout->beginLayout();
        for (QTextLine line = out.layout->createLine(); line.isValid(); line = out.layout->createLine()) {
            line.setLineWidth(width);
            line.setPosition(QPointF(0, out.height));
            out.height += line.height();
        }
        out.layout->endLayout();
        return out;
    }

    const ReportExportInfo& info() const { return info_; }

  private:
    static QString styleKey(const Style& style, bool arabic) {
        return QString::number(style.size) + (style.bold ? u'b' : u'r') + (arabic ? u'a' : u'l') + style.color.name();
    }

    struct Face {
        QFont font;
        QFontMetricsF metrics;
    };
    const Face& face(const Style& style) const {
        const QString key = styleKey(style, false);
        auto it = faces_.constFind(key);
        if (it == faces_.constEnd()) {
            const QFont f = font(style);
            it = faces_.insert(key, Face{f, QFontMetricsF(f)});
        }
        return *it;
    }

    const ReportExportInfo& info_;
    Families families_;
    mutable QHash<QString, QTextCharFormat> formats_;
    mutable QHash<QString, Face> faces_;
};

// The body of the report as a flow of blocks, each of one height, set on pages one after the
// other: a block never splits, a table's heading row comes again at the top of each page the
// table goes on to, and a block marked to keep with the next goes to the next page with it.
class ReportFlow {
  public:
    struct Block {
        enum Kind { Text, Rule, Row } kind = Text;
        qreal spaceBefore = 0;  // dropped at the top of a page
        qreal height = 0;
        bool keepWithNext = false;
        // Text
        QString text;
        Style style;
        Qt::Alignment align = Qt::AlignLeft;
        int line = 0;  // which line of the text
        // Row: the table's section, the row (-1 for the heading row)
        const PrintableReportSection* section = nullptr;
        int row = -1;
    };
    struct Placed {
        qsizetype block;
        qreal y;
    };

    explicit ReportFlow(const PdfComposer& composer) : composer_(composer) {}

    void gap(qreal points) { pendingGap_ += points; }

    // One block per line, so that a long text goes on over the page; its first two lines stay
    // together.
    void paragraph(const QString& text, const Style& style, qreal spaceBefore = 0, Qt::Alignment align = Qt::AlignLeft,
                   bool keepWithNext = false) {
        const LaidText laid = composer_.layOut(text, style, kBodyWidth, align);
        const int lines = laid.layout->lineCount();
        const qreal space = spaceBefore + takeGap();
        for (int i = 0; i < lines; ++i) {
            Block b;
            b.kind = Block::Text;
            b.spaceBefore = i == 0 ? space : 0;
            b.text = text;
            b.style = style;
            b.align = align;
            b.line = i;
            b.height = laid.layout->lineAt(i).height();
            b.keepWithNext = (i == 0 && lines > 1) || (i == lines - 1 && keepWithNext);
            blocks_.push_back(std::move(b));
        }
    }

    void section(const PrintableReportSection& section) {
        // Heading: 3 mm above, a 0.2 pt black rule under it across the body, 5 mm below the rule;
        // it stays on the page of what follows it.
        paragraph(section.title, Style{14, true, kTitleGreen}, 3 * 72 / 25.4, Qt::AlignLeft, true);
        Block rule;
        rule.kind = Block::Rule;
        rule.spaceBefore = 2;
        rule.height = kRuleHeight;
        rule.keepWithNext = true;
        blocks_.push_back(rule);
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

    // Sets the blocks on pages of the given body height.
    QList<QList<Placed>> paginate(qreal bodyHeight) const {
        QList<QList<Placed>> pages(1);
        qreal y = 0;
        const auto spaceOf = [&](const Block& b, bool atTop) { return atTop ? 0 : b.spaceBefore; };
        for (qsizetype i = 0; i < blocks_.size(); ++i) {
            const Block& b = blocks_[i];
            // The block with those it keeps with: they go to a new page together when they do not
            // fit on this one (unless they are too tall for any page).
            qreal group = spaceOf(b, y == 0) + b.height;
            for (qsizetype j = i; j + 1 < blocks_.size() && blocks_[j].keepWithNext; ++j)
                group += blocks_[j + 1].spaceBefore + blocks_[j + 1].height;
            if (y > 0 && y + group > bodyHeight) {
                pages.append(QList<Placed>());
                y = 0;
                if (b.kind == Block::Row && b.row >= 0) {
                    pages.last().append({headingRowOf(i), 0});
                    y = blocks_[headingRowOf(i)].height;
                }
            }
            y += spaceOf(b, y == 0);
            pages.last().append({i, y});
            y += b.height;
        }
        return pages;
    }

    void paint(QPainter& painter, const Placed& placed) const {
        const Block& b = blocks_[placed.block];
        switch (b.kind) {
            case Block::Text: {
                const LaidText laid = composer_.layOut(b.text, b.style, kBodyWidth, b.align);
                const QTextLine line = laid.layout->lineAt(b.line);
                line.draw(&painter, QPointF(0, placed.y - line.y()));
                break;
            }
            case Block::Rule:
                painter.fillRect(QRectF(0, placed.y + kRuleHeight - 0.2, kBodyWidth, 0.2), Qt::black);
                break;
            case Block::Row:
                paintRow(painter, *b.section, b.row, placed.y, b.height);
                break;
        }
    }

    const QList<Block>& blocks() const { return blocks_; }

  private:
    static constexpr qreal kRuleHeight = 0.7;
    static constexpr qreal kPadX = 10;
    static constexpr qreal kPadY = 8;
    static constexpr qreal kRowBorder = 1;

    qreal takeGap() {
        const qreal g = pendingGap_;
        pendingGap_ = 0;
        return g;
    }

    // The cells of a row: text, style, alignment and fill.
    struct Cell {
        QString text;
        Style style;
        Qt::Alignment align;
    };
    static QList<qreal> ratiosOf(const PrintableReportSection& section) {
        return section.isInventory() ? QList<qreal>{2.7, 1.1, 1.1, 1.0, 1.4, 1.4} : QList<qreal>{3, 2};
    }
    QList<Cell> cellsOf(const PrintableReportSection& section, int row) const {
        const bool inventory = section.isInventory();
        const QList<Qt::Alignment> aligns = inventory
            ? QList<Qt::Alignment>{Qt::AlignLeft, Qt::AlignRight, Qt::AlignRight, Qt::AlignRight, Qt::AlignRight, Qt::AlignLeft}
            : QList<Qt::Alignment>{Qt::AlignLeft, Qt::AlignRight};
        QStringList texts;
        QList<Style> styles;
        if (row < 0) {
            texts = inventory
                ? QStringList{QStringLiteral("Product"), QStringLiteral("Opening stock"), QStringLiteral("Closing stock"),
                              QStringLiteral("Units sold"), QStringLiteral("Sales"), QStringLiteral("Low-stock alert")}
                : QStringList{QStringLiteral("Description"), QStringLiteral("Value")};
            styles = QList<Style>(texts.size(), Style{10, true, Qt::black});
        } else {
            const PrintableReportRow& r = section.rows[row];
            const auto stock = [](const std::optional<qint64>& v) { return v ? QString::number(*v) : QStringLiteral("Unavailable"); };
            if (inventory) {
                const Style plain{10, false, Qt::black};
                texts = {r.label, stock(r.openingStock), stock(r.closingStock), QString::number(r.count.value_or(0)),
                         displayAmount(r.amount.value_or(0), composer_.info().priceMultiplier) + QStringLiteral(" ") +
                             composer_.info().currencyCode,
                         r.lowStock ? QStringLiteral("Low stock alert") : QString()};
                styles = {Style{10, r.bold, Qt::black}, plain, plain, plain, plain, plain};
            } else {
                texts = {r.label, r.value};
                styles = {Style{10, r.bold, Qt::black}, Style{10, r.bold, Qt::black}};
            }
        }
        QList<Cell> out;
        for (qsizetype c = 0; c < texts.size(); ++c) out.append({texts[c], styles[c], aligns[c]});
        return out;
    }
    static QColor fillOf(const PrintableReportSection& section, int row) {
        if (row < 0) return kHeadingFill;
        const PrintableReportRow& r = section.rows[row];
        return r.lowStock ? kLowStockFill : r.bold ? kBoldFill : QColor();
    }
    QList<qreal> columnWidths(const PrintableReportSection& section) const {
        const QList<qreal> ratios = ratiosOf(section);
        qreal sum = 0;
        for (qreal r : ratios) sum += r;
        QList<qreal> widths;
        for (qreal r : ratios) widths << kBodyWidth * r / sum;
        return widths;
    }
    qreal rowHeight(const PrintableReportSection& section, int row) const {
        const QList<qreal> widths = columnWidths(section);
        const QList<Cell> cells = cellsOf(section, row);
        qreal tallest = 0;
        for (qsizetype c = 0; c < cells.size(); ++c)
            tallest = std::max(tallest, composer_.heightAt(cells[c].text, cells[c].style, widths[c] - 2 * kPadX, cells[c].align));
        return tallest + 2 * kPadY + kRowBorder;
    }
    void paintRow(QPainter& painter, const PrintableReportSection& section, int row, qreal y, qreal height) const {
        const QList<qreal> widths = columnWidths(section);
        const QList<Cell> cells = cellsOf(section, row);
        const QColor fill = fillOf(section, row);
        if (fill.isValid()) painter.fillRect(QRectF(0, y, kBodyWidth, height - kRowBorder), fill);
        painter.fillRect(QRectF(0, y + height - kRowBorder, kBodyWidth, kRowBorder), kRowLine);
        qreal x = 0;
        for (qsizetype c = 0; c < cells.size(); ++c) {
            if (!cells[c].text.isEmpty())
                composer_.paintText(painter, cells[c].text, cells[c].style, QPointF(x + kPadX, y + kPadY), widths[c] - 2 * kPadX,
                                    cells[c].align);
            x += widths[c];
        }
    }

    void table(const PrintableReportSection& section) {
        heading_.append(blocks_.size());
        Block head;
        head.kind = Block::Row;
        head.spaceBefore = takeGap();
        head.section = &section;
        head.row = -1;
        head.keepWithNext = true;  // never alone at the foot of a page
        head.height = rowHeight(section, -1);
        blocks_.push_back(head);
        for (int r = 0; r < section.rows.size(); ++r) {
            Block b;
            b.kind = Block::Row;
            b.section = &section;
            b.row = r;
            b.height = rowHeight(section, r);
            blocks_.push_back(b);
        }
    }

    // The heading row of the table that the row block at `at` belongs to.
    qsizetype headingRowOf(qsizetype at) const {
        const auto it = std::upper_bound(heading_.begin(), heading_.end(), at);
        return *(it - 1);
    }

    const PdfComposer& composer_;
    QList<Block> blocks_;
    QList<qsizetype> heading_;  // where each table's heading row is, in order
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
    const LaidText line = composer.layOut(text, style, rect.width(), align);
    line.layout->draw(&painter, QPointF(rect.left(), rect.top() + (rect.height() - line.height) / 2));
}

}  // namespace

QByteArray buildReportPdf(const PrintableReportData& report, const ReportExportInfo& info, const ReportFonts& fonts) {
    const Families families = registerFonts(fonts);
    const PdfComposer composer(info, families);
    ReportFlow flow(composer);

    if (!info.storeName.trimmed().isEmpty()) flow.paragraph(info.storeName, Style{12, true, Qt::black});
    if (!info.storeAddress.trimmed().isEmpty()) flow.paragraph(info.storeAddress, Style{10, false, Qt::black});
    flow.gap(14);
    flow.paragraph(report.title, Style{24, true, kTitleGreen});
    flow.gap(6);
    flow.paragraph(report.subtitle, Style{12, false, Qt::black});
    for (const QString& line : report.headerLines) {
        if (line.trimmed().isEmpty()) continue;
        flow.gap(4);
        flow.paragraph(line, Style{10, false, Qt::black});
    }
    flow.gap(12);
    for (const PrintableReportSection& section : report.sections) flow.section(section);

    // Header and footer bands, then the body pages between them.
    const Style bandStyle{9, false, kHeaderGrey};
    const qreal bandLine = QFontMetricsF(composer.font(bandStyle)).height();
    const qreal headerHeight = bandLine + 12;
    const qreal footerHeight = bandLine + 12;
    const qreal bodyHeight = kPageHeight - 2 * kMargin - headerHeight - footerHeight;
    const auto layout = flow.paginate(bodyHeight);
    const int pages = static_cast<int>(layout.size());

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
            painter.translate(kMargin, kMargin + headerHeight);
            for (const ReportFlow::Placed& placed : layout[page]) flow.paint(painter, placed);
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
    mapPresentationFormsToLetters(bytes);  // Arabic reads back as its letters
    return bytes;
}

}  // namespace kelvora::app
