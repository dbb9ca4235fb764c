/*
 * Turns a list of names and barcode texts into a PDF, either as a grid of bordered labels with a
 * footer on A4 or as one label per page on rolls. The layout is first clamped and converted to
 * points, then all barcodes are encoded, the fonts registered and the pages painted. The finished
 * bytes are patched afterwards for exact page sizes and for Arabic text. The worker variant runs
 * the same builder on the work pool and turns its failures back into exceptions for the awaiting
 * caller.
 */
#include "screens/products/barcode_sheet_pdf.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <algorithm>
#include <cmath>

#include "core/formats/code128.h"
#include "core/errors/user_facing_error.h"
#include "core/async/work_pool.h"
#include "utils/arabic_forms.h"
#include "utils/pdf_text.h"

namespace kelvora::app {

namespace {

constexpr double kA4WidthPt = 595.275590551181;
constexpr double kA4HeightPt = 841.8897637795275;
constexpr double kMarginPt = 12 * kPointsPerMm;
// A4 is 297 mm high and its two 12 mm margins leave 273 mm. The grid takes 261 of them, which
// keeps 12 mm free for the footer.
constexpr double kGridHeightPt = 261 * kPointsPerMm;
constexpr double kGridWidthPt = 186 * kPointsPerMm;
constexpr double kInsetPt = 1.5 * kPointsPerMm;
constexpr double kCornerPt = 2 * kPointsPerMm;
constexpr double kOneMmPt = kPointsPerMm;
constexpr double kFooterSpacePt = 2 * kPointsPerMm;
constexpr double kLogoWidthPt = 27 * kPointsPerMm;

// Registers the request's font bytes for one build and removes them afterwards.
class SheetFonts {
  public:
    // The regular family comes first so that Qt prefers it, and the fallback serves characters it
    // lacks. The constructor throws only when neither font registered, so there is then no
    // registration left to remove.
    SheetFonts(const QByteArray& regular, const QByteArray& fallback) {
        families_ << add(regular);
        const QStringList second = add(fallback);
        for (const QString& f : second)
            if (!families_.contains(f)) families_ << f;
        if (families_.isEmpty()) throw UserFacingError(QStringLiteral("The label fonts could not be read"));
    }
    // Fonts made by font() depend on these registrations, so this object has to outlive all
    // painting and measuring with them.
    ~SheetFonts() {
        for (int id : ids_) QFontDatabase::removeApplicationFont(id);
    }
    QFont font(double pointSize, bool bold) const {
        QFont f;
        f.setFamilies(families_);
        f.setPointSizeF(pointSize);
        f.setBold(bold);
        f.setKerning(true);
        // Latin text goes out glyph for character: a ligature glyph ("ff", "fi") has no
        // character of its own in the file, so a reader's search and copy would lose it.
        f.setStyleStrategy(QFont::PreferNoShaping);
        return f;
    }

  private:
    // Empty or unreadable data gives an empty list rather than an error, so one usable font is
    // enough for a sheet.
    QStringList add(const QByteArray& data) {
        if (data.isEmpty()) return {};
        const int id = QFontDatabase::addApplicationFontFromData(data);
        if (id < 0) return {};
        ids_ << id;
        return QStringList{QFontDatabase::applicationFontFamilies(id).value(0)};
    }
    QList<int> ids_;
    QStringList families_;
};

// Qt writes page boxes in whole points; the sheet's pages are fractional (A4, rolls in mm).
// Each "/MediaBox [0 0 W H]" is rewritten in place to the exact size, padded to the same length
// so that no object offset moves.
void setExactMediaBoxes(QByteArray& pdf, double widthPt, double heightPt) {
    static const QByteArray kOpen("/MediaBox [0 0 ");
    qsizetype at = 0;
    while ((at = pdf.indexOf(kOpen, at)) >= 0) {
        const qsizetype numbers = at + kOpen.size();
        const qsizetype close = pdf.indexOf(']', numbers);
        if (close < 0) break;
        const qsizetype oldLength = close - numbers;
        // Six decimals turn A4 into "595.275591 841.889764", 21 characters. Shorter text is padded
        // with spaces, which PDF treats as plain separators. Text longer than the old numbers is
        // not written, as it would shift the offsets of the objects behind it.
        QByteArray exact = QByteArray::number(widthPt, 'f', 6) + ' ' + QByteArray::number(heightPt, 'f', 6);
        if (exact.size() <= oldLength) {
            exact.append(QByteArray(oldLength - exact.size(), ' '));
            pdf.replace(numbers, oldLength, exact);
        }
        // The replacement has the same length as the text it replaces, so this position is still
        // the closing bracket and the search goes on behind it.
        at = close;
    }
}

struct PreparedItem {
    QString name;
    Code128Bars bars;
};

// Paints one label from the top down: the optional border, the name on a single line, a gap of 1
// mm, then the barcode in all the height that is left. The painter's state is saved and restored
// around the border and the name, so their pens and the clip do not reach the barcode or the next
// label.
void paintLabel(QPainter& p, const QRectF& box, const PreparedItem& item, bool bordered, const QFont& nameFont,
                const Code128Style& barcodeStyle) {
    if (bordered) {
        p.save();
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(QPen(QColor(0xE0, 0xE0, 0xE0), 0.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box, kCornerPt, kCornerPt);
        p.restore();
    }
    const QRectF inner = box.adjusted(kInsetPt, kInsetPt, -kInsetPt, -kInsetPt);
    if (inner.width() <= 0 || inner.height() <= 0) return;
    // Measured against the painter's own device, so that the height is in the PDF's units and not
    // in those of the screen.
    const QFontMetricsF nameMetrics(nameFont, p.device());
    const QRectF nameBox(inner.left(), inner.top(), inner.width(), nameMetrics.height());
    p.save();
    // A name wider than the label is cut off at the edge instead of running into the neighbouring
    // label.
    p.setClipRect(nameBox);
    p.setFont(nameFont);
    p.setPen(Qt::black);
    p.drawText(nameBox, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, item.name);
    p.restore();
    const QRectF codeBox(inner.left(), nameBox.bottom() + kOneMmPt, inner.width(),
                         inner.bottom() - nameBox.bottom() - kOneMmPt);
    paintCode128(p, codeBox, item.bars, barcodeStyle);
}

}  // namespace

// Clamps again even though stored layouts were checked on reading, because a layout can also be
// filled in directly. The page width is settled first, since it limits the label width on rolls;
// A4 uses its fixed 186 mm.
BarcodeSheetGeometry BarcodeSheetGeometry::of(const BarcodeSheetLayout& layout) {
    BarcodeSheetGeometry g;
    const BarcodePaperSize paper = layout.paper;
    const double heightMm = std::clamp(layout.labelHeightMm, BarcodeSheetLayout::kMinHeight, BarcodeSheetLayout::kMaxHeight);
    const double gapMm = std::clamp(layout.gapMm, BarcodeSheetLayout::kMinGap, BarcodeSheetLayout::kMaxGap);
    const double pageMm = fixedPageWidthMm(paper).value_or(
        std::clamp(layout.pageWidthMm, 40.0, paper == BarcodePaperSize::a4 ? 210.0 : BarcodeSheetLayout::kMaxPage));
    // std::clamp requires its lower bound not to exceed the upper one, which the inner max
    // guarantees.
    const double widthMm = std::clamp(layout.labelWidthMm, BarcodeSheetLayout::kMinWidth,
                                      std::max(BarcodeSheetLayout::kMinWidth, BarcodeSheetLayout::maxLabelWidthMm(paper, pageMm)));
    g.labelHeightPt = heightMm * kPointsPerMm;
    g.labelWidthPt = widthMm * kPointsPerMm;
    g.gapPt = gapMm * kPointsPerMm;
    g.grid = paper == BarcodePaperSize::a4;
    if (g.grid) {
        g.pageWidthPt = kA4WidthPt;
        g.pageHeightPt = kA4HeightPt;
        // The last label in a row or column needs no gap after it, so one gap is added to the
        // available length. The default A4 layout gives (261 + 2) / (33 + 2) = 7.5, so 7 rows, and
        // (186 + 2) / (60 + 2) = 3.03, so 3 columns. The tiny addition keeps an exact fit, such as
        // two 92 mm labels with a 2 mm gap, from being rounded down to one.
        g.rows = std::clamp(int(std::floor((kGridHeightPt + g.gapPt) / (g.labelHeightPt + g.gapPt) + 1e-9)), 1, 100);
        g.cols = std::clamp(int(std::floor((kGridWidthPt + g.gapPt) / (g.labelWidthPt + g.gapPt) + 1e-9)), 1, 100);
    } else {
        g.pageWidthPt = pageMm * kPointsPerMm;
        // On a roll the gap belongs to the page: each page is one label high plus the blank strip
        // that separates it from the next.
        g.pageHeightPt = g.labelHeightPt + g.gapPt;
    }
    return g;
}

QByteArray buildBarcodeSheetPdf(const BarcodeSheetRequest& request) {
    if (request.items.isEmpty()) throw UserFacingError(QStringLiteral("Select at least one product"));
    const BarcodeSheetGeometry g = BarcodeSheetGeometry::of(request.layout);

    // Every barcode is encoded before a page is drawn: a refused text fails the whole sheet.
    QList<PreparedItem> items;
    items.reserve(request.items.size());
    // Arabic names go out in their presentation forms, whose glyphs a reader can turn back into
    // text (and, once the file is written, into the letters).
    for (const BarcodeSheetItem& item : request.items)
        items.append({toArabicPresentationForms(item.name), encodeCode128(item.barcode)});

    // Registered outside the writer's block below, so the fonts are still there until the writer
    // has been destroyed.
    const SheetFonts fonts(request.regularFont, request.fallbackFont);
    const QFont nameFont = fonts.font(8, true);
    Code128Style barcodeStyle;
    barcodeStyle.textFont = fonts.font(7, false);
    barcodeStyle.textGap = kOneMmPt;
    const QFont footerFont = fonts.font(8, false);
    QImage logo;
    // A logo that cannot be decoded leaves the image null, and the sheet is then printed without
    // one.
    if (!request.logoPng.isEmpty()) logo.loadFromData(request.logoPng, "PNG");
    QString storeName = request.storeName.trimmed();
    if (storeName.isEmpty()) storeName = QStringLiteral("Shop");

    QBuffer out;
    out.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&out);
        writer.setTitle(QStringLiteral("Product barcodes"));
        writer.setCreator(QStringLiteral("Kelvora POS"));
        writer.setResolution(72);  // one unit is one point
        if (g.grid)
            writer.setPageSize(QPageSize(QPageSize::A4));
        else
            writer.setPageSize(QPageSize(QSizeF(g.pageWidthPt / kPointsPerMm, g.pageHeightPt / kPointsPerMm), QPageSize::Millimeter));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter p(&writer);
        if (!p.isActive()) throw UserFacingError(QStringLiteral("The PDF could not be started"));

        if (g.grid) {
            // The taller of the text line and the scaled logo decides the height. The logo is
            // always 27 mm wide, so one of 270 x 90 pixels is 9 mm high.
            const double footerRowHeight = [&] {
                const double text = QFontMetricsF(footerFont, &writer).height();
                const double logoHeight = logo.isNull() ? 0 : kLogoWidthPt * logo.height() / std::max(1, logo.width());
                return std::max(text, logoHeight);
            }();
            const double contentBottom = g.pageHeightPt - kMarginPt;
            const double contentWidth = g.pageWidthPt - 2 * kMarginPt;
            const double footerTop = contentBottom - footerRowHeight - kFooterSpacePt - 1;
            const int perPage = g.labelsPerPage();
            for (qsizetype first = 0; first < items.size(); first += perPage) {
                // The writer begins with a page already open, so a new one is requested only
                // before the second and later pages. With 21 labels per page, 50 items start pages
                // at 0, 21 and 42.
                if (first > 0) writer.newPage();
                for (int slot = 0; slot < perPage && first + slot < items.size(); ++slot) {
                    // Fills the grid row by row: with 3 columns, slot 7 lands in row 2, column 1,
                    // both counted from 0.
                    const int row = slot / g.cols, col = slot % g.cols;
                    const QRectF box(kMarginPt + col * (g.labelWidthPt + g.gapPt), kMarginPt + row * (g.labelHeightPt + g.gapPt),
                                     g.labelWidthPt, g.labelHeightPt);
                    paintLabel(p, box, items[first + slot], true, nameFont, barcodeStyle);
                }
                p.fillRect(QRectF(kMarginPt, footerTop, contentWidth, 1), QColor(0xE0, 0xE0, 0xE0));
                const QRectF row(kMarginPt, footerTop + 1 + kFooterSpacePt, contentWidth, footerRowHeight);
                p.setFont(footerFont);
                p.setPen(QColor(0x75, 0x75, 0x75));
                p.drawText(row, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, storeName);
                if (!logo.isNull()) {
                    const double h = kLogoWidthPt * logo.height() / std::max(1, logo.width());
                    // The opacity would otherwise stay on the painter and fade the labels of the
                    // following pages.
                    p.save();
                    p.setOpacity(0.28);
                    p.drawImage(QRectF(row.right() - kLogoWidthPt, row.center().y() - h / 2, kLogoWidthPt, h), logo);
                    p.restore();
                }
            }
        } else {
            // Centres the label across the roll: a 50 mm label on a 100 mm page leaves 25 mm on
            // each side.
            const double side = (g.pageWidthPt - g.labelWidthPt) / 2;
            for (qsizetype i = 0; i < items.size(); ++i) {
                if (i > 0) writer.newPage();
                paintLabel(p, QRectF(side, 0, g.labelWidthPt, g.labelHeightPt), items[i], false, nameFont, barcodeStyle);
            }
        }
        p.end();
    }
    // Read only after the block has closed, when the painter has ended and the writer is gone, so
    // the buffer holds the complete file.
    QByteArray pdf = out.data();
    setExactMediaBoxes(pdf, g.pageWidthPt, g.pageHeightPt);
    mapPresentationFormsToLetters(pdf);
    return pdf;
}

QCoro::Task<QByteArray> buildBarcodeSheetPdfOnWorker(BarcodeSheetRequest request) {
    // The worker answers bytes or the failure's text; exceptions do not cross the thread.
    struct Outcome {
        QByteArray pdf;
        std::optional<QString> error;
    };
    // The request is moved into the function, so the worker owns its data and does not depend on
    // the caller's objects while it runs.
    auto build = [request = std::move(request)]() -> Outcome {
        try {
            return {buildBarcodeSheetPdf(request), std::nullopt};
        } catch (const UserFacingError& e) {
            return {{}, e.message()};
        } catch (const std::exception& e) {
            return {{}, QString::fromUtf8(e.what())};
        }
    };
    auto building = onWorkPool(std::move(build));
    Outcome outcome = co_await std::move(building);
    // Thrown here, after the await, so the awaiting code can catch it like an error of the direct
    // call. Other standard exceptions also arrive as a UserFacingError carrying their text.
    if (outcome.error) throw UserFacingError(*outcome.error);
    co_return outcome.pdf;
}

}  // namespace kelvora::app
