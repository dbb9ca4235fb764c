#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QApplication;

namespace kelvora::app::theme {

inline const QColor kBrand{0x0D, 0x66, 0x46};  // the seed colour of the app's theme

// Outcome colours of toasts: success, failure, a warning that does not stop the flow.
inline const QColor kSuccess{0x43, 0xA0, 0x47};  // green shade 600, the toast's default
inline const QColor kFailure{0xE5, 0x39, 0x35};  // red shade 600
inline const QColor kWarning{0xFB, 0x8C, 0x00};  // orange shade 600

// Greys of fields, outlines and faint fills.
inline const QColor kGrey50{0xFA, 0xFA, 0xFA};
inline const QColor kGrey100{0xF5, 0xF5, 0xF5};
inline const QColor kGrey300{0xE0, 0xE0, 0xE0};
inline const QColor kGrey500{0x9E, 0x9E, 0x9E};
inline const QColor kGrey700{0x61, 0x61, 0x61};
inline const QColor kInk{0x1A, 0x1C, 0x1B};     // body text
inline const QColor kErrorBorder{0xD3, 0x2F, 0x2F};

inline constexpr const char* kFontFamily = "Manrope";

// The app's one palette and style sheet, set once on the application (light and dark system
// modes look the same). Text uses "Manrope" where it is installed.
void apply(QApplication& app);

// The style sheet apply() sets: buttons, the input look (filled light grey, rounded 12, grey
// outline; brand colour when focused; red with the property error=true), progress bars.
QString styleSheet();

// The style sheet of a large brand-filled button (sign-in, retry, sign-out): white text, rounded 14,
// lighter when hovered, faded when disabled.
QString brandButtonStyle();

// "Manrope" at a pixel size and weight, falling back to the application's font.
QFont appFont(int pixelSize, int weight = QFont::Normal);

// A linear blend: t = 0 gives `from`, t = 1 gives `to` (alpha blended too).
QColor mix(const QColor& from, const QColor& to, double t);
// The colour at an opacity (0..1) of its own.
QColor withOpacity(const QColor& colour, double opacity);

}  // namespace kelvora::app::theme
