/*
 * Draws the picture blocks of a receipt as columns of items. Each draw() turns its block into a
 * list of Item values, pairs of a measuring and a painting function; render() asks each for its
 * height, creates an image of the total and paints them from top to bottom. Text that is too wide
 * shrinks instead of being cut or wrapped, with the same scale used for measuring and for
 * painting. Items work in logical pixels, and only render() deals with image pixels. The font
 * families are looked up once and kept for the run.
 */
#include "receipts/receipt_blocks.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace kelvora::app::receipt_blocks {

namespace {

constexpr qreal kLogoMaxHeight = 80;

// Measures text in logical pixels, as the block surfaces draw it.
const QPaintDevice* measuringDevice() {
    // Built once, with the same pixel ratio as the images render() makes, so that measured widths
    // match the painted ones.
    static QImage device = [] {
        QImage image(1, 1, QImage::Format_RGB32);
        image.setDevicePixelRatio(kPixelRatio);
        return image;
    }();
    return &device;
}

qreal textWidth(const QFont& font, const QString& text) {
    return QFontMetricsF(font, measuringDevice()).horizontalAdvance(text);
}

qreal textHeight(const QFont& font) { return QFontMetricsF(font, measuringDevice()).height(); }

// One piece of a column: how tall it is at a width, and how it paints into its box.
struct Item {
    // render() calls this first and hands paint a box of exactly this height, so the two must
    // agree on how they scale.
    std::function<qreal(qreal width)> height;
    std::function<void(QPainter&, const QRectF&)> paint;
};

// Text on one line, scaled down to the width when it is wider, never up.
struct FittedText {
    QString text;
    QFont font;
    Qt::Alignment align = Qt::AlignHCenter;

    // A text 400 wide in a width of 276 gets 276 / 400 = 0.69. The check for natural > 0 keeps
    // empty text from dividing by zero.
    qreal scale(qreal width) const {
        const qreal natural = textWidth(font, text);
        return natural > width && natural > 0 ? width / natural : 1.0;
    }
    qreal height(qreal width) const { return textHeight(font) * scale(width); }
    void paint(QPainter& painter, const QRectF& box) const {
        const qreal s = scale(box.width());
        painter.save();
        painter.translate(box.topLeft());
        painter.scale(s, s);
        painter.setFont(font);
        painter.setPen(Qt::black);
        // The painter is already scaled, so the box is divided by the scale: 276 / 0.69 = 400
        // units, just wide enough for the natural text.
        const QRectF area(0, 0, box.width() / s, box.height() / s);
        painter.drawText(area, int(align | Qt::AlignVCenter) | Qt::TextSingleLine, text);
        painter.restore();
    }
};

Item textItem(const QString& text, const QFont& font, Qt::Alignment align = Qt::AlignHCenter) {
    FittedText t{text, font, align};
    return {[t](qreal w) { return t.height(w); }, [t](QPainter& p, const QRectF& r) { t.paint(p, r); }};
}

Item space(qreal height) {
    return {[height](qreal) { return height; }, [](QPainter&, const QRectF&) {}};
}

Item logoItem(const QImage& logo) {
    // The drawn size: no wider than the logo or the column, at most 80 high, proportions kept. A
    // 400 x 200 logo at width 276 comes to 276 x 138, is capped at 80 high and so drawn 160 wide.
    // The max(1, ...) terms prevent a division by zero.
    const auto size = [logo](qreal width) {
        const qreal w = std::min<qreal>(width, logo.width());
        qreal h = w * logo.height() / std::max(1, logo.width());
        if (h > kLogoMaxHeight) h = kLogoMaxHeight;
        return QSizeF(h * logo.width() / std::max(1, logo.height()), h);
    };
    return {[size](qreal w) { return size(w).height(); },
            [logo, size](QPainter& p, const QRectF& r) {
                const QSizeF s = size(r.width());
                p.setRenderHint(QPainter::SmoothPixmapTransform);
                p.drawImage(QRectF(r.left() + (r.width() - s.width()) / 2, r.top(), s.width(), s.height()), logo);
            }};
}

// A column of items, `margin` logical pixels in from the left and right, on white.
QImage render(const std::vector<Item>& items, qreal margin) {
    // Margins of 12 and 8 leave 276 and 284 of the 300 logical pixels.
    const qreal width = kLogicalWidth - 2 * margin;
    std::vector<qreal> heights;
    qreal total = 0;
    for (const Item& item : items) {
        heights.push_back(item.height(width));
        total += heights.back();
    }
    // Rounded up so that the last item is not cut. At least 1, because an empty column would
    // otherwise ask for a QImage of height 0, which is null and cannot be painted on.
    const int pixelHeight = std::max(1, int(std::ceil(total * kPixelRatio)));
    QImage image(kLogicalWidth * kPixelRatio, pixelHeight, QImage::Format_RGB32);
    image.setDevicePixelRatio(kPixelRatio);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    qreal y = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        items[i].paint(painter, QRectF(margin, y, width, heights[i]));
        y += heights[i];
    }
    painter.end();
    // The ratio of 2 matters only to the painter; the caller gets a plain image 600 pixels wide.
    image.setDevicePixelRatio(1);
    return image;
}

// A cell of stacked texts: a heading and, when there is one, its secondary word under it.
struct Stack {
    std::vector<FittedText> texts;
    // Taken off the left side only, before the texts are fitted: the item column's 138 less 20
    // leaves 118.
    qreal indent = 0;

    qreal height(qreal width) const {
        qreal h = 0;
        for (const FittedText& t : texts) h += t.height(width - indent);
        return h;
    }
    void paint(QPainter& p, const QRectF& box) const {
        qreal y = box.top();
        for (const FittedText& t : texts) {
            const qreal h = t.height(box.width() - indent);
            t.paint(p, QRectF(box.left() + indent, y, box.width() - indent, h));
            y += h;
        }
    }
};

}  // namespace

QHash<QString, QString> languageValues(const QString& language) {
    // For any other language the table is empty, and look-ups in it return empty strings, which
    // the draw functions take as no word.
    if (language != QLatin1String("ar")) return {};
    return {
        {QStringLiteral("taxInvoice"), QStringLiteral("فاتورة ضريبية")},
        {QStringLiteral("item"), QStringLiteral("الصنف")},
        {QStringLiteral("price"), QStringLiteral("السعر")},
        {QStringLiteral("qty"), QStringLiteral("الكمية")},
        {QStringLiteral("amount"), QStringLiteral("المبلغ")},
        {QStringLiteral("subTotal"), QStringLiteral("المجموع")},
        {QStringLiteral("discount"), QStringLiteral("الخصم")},
        {QStringLiteral("tax"), QStringLiteral("ضريبة")},
        {QStringLiteral("netTotal"), QStringLiteral("المجموع الكلي")},
    };
}

QString primaryFamily() {
    // Worked out on the first call and kept, so a font added to the database after that is not
    // considered.
    static const QString family = [] {
        const QStringList installed = QFontDatabase::families();
        for (const char* name : {"Manrope", "DejaVu Sans"}) {
            if (installed.contains(QLatin1String(name))) return QString::fromLatin1(name);
        }
        return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    }();
    return family;
}

QString secondaryFamily() {
    // Order of choice: Zain, the primary family if it writes Arabic, the first Arabic family that
    // is not fixed pitch, the first Arabic family at all, and the primary family when there is
    // none.
    static const QString family = [] {
        if (QFontDatabase::families().contains(QLatin1String("Zain"))) return QStringLiteral("Zain");
        const QStringList arabic = QFontDatabase::families(QFontDatabase::Arabic);
        if (arabic.contains(primaryFamily())) return primaryFamily();
        for (const QString& name : arabic) {
            if (!QFontDatabase::isFixedPitch(name)) return name;
        }
        return arabic.isEmpty() ? primaryFamily() : arabic.first();
    }();
    return family;
}

namespace {

QFont makeFont(const QString& family, qreal pixelSize, bool bold) {
    QFont font(family);
    // Qt needs a pixel size above 0, so a size of 0.4 becomes 1 rather than 0.
    font.setPixelSize(std::max(1, int(std::lround(pixelSize))));
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

}  // namespace

QFont primaryFont(qreal pixelSize, bool bold) { return makeFont(primaryFamily(), pixelSize, bold); }
QFont secondaryFont(qreal pixelSize, bool bold) { return makeFont(secondaryFamily(), pixelSize, bold); }

QImage draw(const StoreHeader& block) {
    std::vector<Item> items;
    if (!block.logo.isNull()) items.push_back(logoItem(block.logo));
    // The name keeps its line even when empty, unlike the address and contact lines below.
    items.push_back(textItem(block.name, primaryFont(25, true)));
    for (const QString* line : {&block.address1, &block.address2, &block.phone, &block.email}) {
        if (!line->isEmpty()) items.push_back(textItem(*line, primaryFont(12, true)));
    }
    items.push_back(space(10));
    return render(items, 12);
}

QImage draw(const TaxHeader& block) {
    std::vector<Item> items;
    items.push_back(textItem(QStringLiteral("TAX INVOICE"), primaryFont(14, true)));
    if (!block.secondaryInvoice.isEmpty()) items.push_back(textItem(block.secondaryInvoice, secondaryFont(12, true)));
    items.push_back(space(5));
    items.push_back(textItem(block.numberLine, primaryFont(12)));
    return render(items, 12);
}

QImage draw(const ColumnTitles& block) {
    struct Cell {
        Stack stack;
        int flex;
    };
    const auto word = [&](const char* key) { return block.words.value(QString::fromLatin1(key)); };
    const auto cell = [&](const QString& title, int titleSize, const char* key, int wordSize, Qt::Alignment align,
                          int flex, qreal indent) {
        Cell c{{{}, indent}, flex};
        c.stack.texts.push_back({title, primaryFont(titleSize), align});
        const QString w = word(key);
        if (!w.isEmpty()) c.stack.texts.push_back({w, secondaryFont(wordSize), align});
        return c;
    };
    // The shares add up to 12, giving 138, 46, 46 and 46 of the 276 logical pixels. singleRowItem
    // prints its columns in the same 6, 2, 2, 2 split, so a change here has to be made there too.
    const std::vector<Cell> cells = {
        cell(QStringLiteral("Item"), 12, "item", 10, Qt::AlignLeft, 6, 20),
        cell(QStringLiteral("Price"), 12, "price", 9, Qt::AlignHCenter, 2, 0),
        cell(QStringLiteral("Qty"), 12, "qty", 8, Qt::AlignHCenter, 2, 0),
        cell(QStringLiteral("Amount"), 11, "amount", 9, Qt::AlignHCenter, 2, 0),
    };
    const auto widths = [cells](qreal width) {
        std::vector<qreal> w;
        for (const Cell& c : cells) w.push_back(width * c.flex / 12.0);
        return w;
    };
    Item row{[cells, widths](qreal width) {
                 const std::vector<qreal> w = widths(width);
                 qreal h = 0;
                 for (size_t i = 0; i < cells.size(); ++i) h = std::max(h, cells[i].stack.height(w[i]));
                 return h;
             },
             [cells, widths](QPainter& p, const QRectF& box) {
                 const std::vector<qreal> w = widths(box.width());
                 qreal x = box.left();
                 for (size_t i = 0; i < cells.size(); ++i) {
                     cells[i].stack.paint(p, QRectF(x, box.top(), w[i], box.height()));
                     x += w[i];
                 }
             }};
    return render({row}, 12);
}

QImage draw(const Totals& block) {
    std::vector<Item> items;
    constexpr qreal kGap = 10;     // between a label and its secondary word
    constexpr qreal kValueGap = 8;  // least space before the value
    constexpr qreal kRowSpacing = 2;
    for (const TotalsEntry& entry : block.entries) {
        const FittedText label{entry.label, primaryFont(entry.emphasized ? 14 : 12, entry.emphasized), Qt::AlignLeft};
        const QString wordText = entry.wordKey.isEmpty() ? QString() : block.words.value(entry.wordKey);
        const FittedText word{wordText, secondaryFont(10, entry.emphasized), Qt::AlignLeft};
        const FittedText value{entry.value, primaryFont(14, entry.emphasized), Qt::AlignRight};
        // The label group at its natural size, or scaled down to the room the value leaves.
        const auto groupScale = [=](qreal width) {
            // At width 284 a value 90 wide leaves 284 - 90 - 8 = 186, and a label group of 248 is
            // then scaled by 186 / 248 = 0.75. The floor of 1 keeps the scale positive when the
            // value fills the row.
            const qreal room = std::max<qreal>(1, width - textWidth(value.font, value.text) - kValueGap);
            qreal natural = textWidth(label.font, label.text);
            if (!wordText.isEmpty()) natural += kGap + textWidth(word.font, word.text);
            return natural > room ? room / natural : 1.0;
        };
        const auto height = [=](qreal width) {
            // The label side shrinks with its scale while the value counts with its full font
            // height, so a long label cannot make the row lower than its value.
            qreal h = std::max(textHeight(label.font), wordText.isEmpty() ? 0.0 : textHeight(word.font)) * groupScale(width);
            return std::max(h, textHeight(value.font)) + kRowSpacing;
        };
        items.push_back({height, [=](QPainter& p, const QRectF& box) {
                             const QRectF row(box.left(), box.top(), box.width(), box.height() - kRowSpacing);
                             value.paint(p, row);
                             const qreal s = groupScale(box.width());
                             p.save();
                             // Once scaled, the group fills only row.height() * s, so half of the
                             // rest is added above it to keep it level with the middle of the
                             // value.
                             p.translate(row.left(), row.top() + (row.height() - row.height() * s) / 2);
                             p.scale(s, s);
                             const qreal h = row.height();
                             const qreal lw = textWidth(label.font, label.text);
                             // The extra pixel keeps FittedText from finding its own width too
                             // narrow and scaling a second time.
                             label.paint(p, QRectF(0, 0, lw + 1, h));
                             if (!wordText.isEmpty()) word.paint(p, QRectF(lw + kGap, 0, textWidth(word.font, wordText) + 1, h));
                             p.restore();
                         }});
    }
    return render(items, 8);
}

}  // namespace kelvora::app::receipt_blocks
