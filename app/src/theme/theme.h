#pragma once

#include <QColor>

class QApplication;

namespace kelvora::app::theme {

inline const QColor kBrand{0x0D, 0x66, 0x46};  // the seed colour of the app's theme

// The app's one palette and style sheet, set once on the application (light and dark system
// modes look the same). Text uses "Manrope" where it is installed.
void apply(QApplication& app);

}  // namespace kelvora::app::theme
