#pragma once

#include <QColor>
#include <QString>
#include <Qt>
#include <optional>

class QLabel;
class QWidget;

namespace kelvora::app {

// A text's look; every field left empty keeps the label's inherited value.
struct TextStyle {
    std::optional<QColor> color;
    std::optional<QString> fontFamily;
    std::optional<int> fontWeight;       // QFont::Weight values (400 normal, 700 bold)
    std::optional<double> height;        // line height as a multiple of the font size
    std::optional<double> letterSpacing; // extra pixels between letters
    std::optional<Qt::TextElideMode> overflow;  // ElideNone wraps; others cut the line
    std::optional<int> size;             // pixels
    std::optional<Qt::Alignment> textAlign;

    // The common case: a colour and a size.
    static TextStyle of(std::optional<QColor> color, std::optional<int> size = std::nullopt) {
        TextStyle style;
        style.color = color;
        style.size = size;
        return style;
    }
};

// A label whose style carries exactly the given values.
QLabel* text(const QString& content, const TextStyle& style = {}, QWidget* parent = nullptr);

// `text` in "Manrope", weight 700 unless given.
QLabel* title(const QString& content, std::optional<QColor> color = std::nullopt, int fontWeight = 700,
              std::optional<int> size = std::nullopt, std::optional<Qt::Alignment> textAlign = std::nullopt,
              QWidget* parent = nullptr);

// Empty boxes: a vertical gap of a height, a horizontal gap of a width.
QWidget* br(int height, QWidget* parent = nullptr);
QWidget* brw(int width, QWidget* parent = nullptr);

}  // namespace kelvora::app
