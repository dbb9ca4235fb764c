/*
 * Builds labels and spacer boxes from optional style values. The text builder picks a wrapping,
 * single-line or eliding label, then lays the given values over the font, palette and alignment
 * that label already has. The title builder fills in a style and takes the same path. A parent
 * passed in owns the result; without one the caller does.
 */
#include "theme/text_styles.h"

#include <QFontMetrics>
#include <QLabel>
#include <QResizeEvent>

#include "theme/theme.h"

namespace kelvora::app {

namespace {

// A one-line label that cuts its text to the width it is given.
class ElidedLabel : public QLabel {
public:
    ElidedLabel(QString full, Qt::TextElideMode mode, QWidget* parent) : QLabel(parent), full_(std::move(full)), mode_(mode) {
        setToolTip(full_);
        // An explicit minimum overrides the one QLabel derives from its text, so a layout can
        // squeeze the label and make it elide.
        setMinimumWidth(1);
        refresh();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        refresh();
    }
    // Measures the full text, not the cut one on show; otherwise a label once cut would ask for
    // its cut width and not grow back.
    QSize sizeHint() const override {
        return {fontMetrics().horizontalAdvance(full_) + 2, QLabel::sizeHint().height()};
    }

private:
    void refresh() { setText(fontMetrics().elidedText(full_, mode_, std::max(1, width()))); }
    QString full_;
    Qt::TextElideMode mode_;
};

}  // namespace

QLabel* text(const QString& content, const TextStyle& style, QWidget* parent) {
    const bool elide = style.overflow && *style.overflow != Qt::ElideNone;
    QLabel* label = elide ? new ElidedLabel(content, *style.overflow, parent) : new QLabel(content, parent);
    label->setTextFormat(Qt::PlainText);
    if (!elide) label->setWordWrap(style.overflow.has_value());
    QFont font = label->font();
    // The inherited family stays second, as the fallback where the wanted one is missing.
    if (style.fontFamily) font.setFamilies({*style.fontFamily, font.family()});
    if (style.fontWeight) font.setWeight(static_cast<QFont::Weight>(*style.fontWeight));
    if (style.size) font.setPixelSize(*style.size);
    if (style.letterSpacing) font.setLetterSpacing(QFont::AbsoluteSpacing, *style.letterSpacing);
    label->setFont(font);
    if (style.color) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, *style.color);
        label->setPalette(palette);
    }
    if (style.textAlign) label->setAlignment(*style.textAlign);
    if (style.height) {
        // A lower bound for the whole label, not the spacing of wrapped lines: a font 20 pixels
        // high with factor 1.5 gives 30.
        const int line = static_cast<int>(QFontMetrics(font).height() * *style.height);
        label->setMinimumHeight(line);
    }
    return label;
}

QLabel* title(const QString& content, std::optional<QColor> color, int fontWeight, std::optional<int> size,
              std::optional<Qt::Alignment> textAlign, QWidget* parent) {
    TextStyle style;
    style.color = color;
    style.fontFamily = QLatin1String(theme::kFontFamily);
    style.fontWeight = fontWeight;
    style.size = size;
    style.textAlign = textAlign;
    return text(content, style, parent);
}

QWidget* br(int height, QWidget* parent) {
    auto* gap = new QWidget(parent);
    gap->setFixedHeight(height);
    gap->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    return gap;
}

QWidget* brw(int width, QWidget* parent) {
    auto* gap = new QWidget(parent);
    gap->setFixedWidth(width);
    gap->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Minimum);
    return gap;
}

}  // namespace kelvora::app
