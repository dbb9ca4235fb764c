/*
 * Gives the application its palette, font and style sheet in one call, and offers font and colour
 * helpers for code that styles things itself. The brand button's sheet is built from the shared
 * colour constants, while the global sheet spells its colours out as text, so a new brand colour
 * has to be entered in both places. The colour helpers return new values and leave their arguments
 * alone.
 */
#include "theme/theme.h"

#include <QApplication>
#include <QFont>
#include <QPalette>
#include <algorithm>

namespace kelvora::app::theme {

namespace {

// Kept out of headers and moc'd files: moc 6.4 misreads some string literals holding colours.
constexpr const char* kStyleSheet =
    "QPushButton[variant=\"primary\"] { background: #0D6646; color: white; border: none;"
    " border-radius: 10px; padding: 10px 24px; font-weight: 600; }"
    "QPushButton[variant=\"primary\"]:disabled { background: #8FB5A6; }"
    "QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox, QDoubleSpinBox, QDateEdit, QComboBox {"
    " background: #FAFAFA; border: 1px solid #E0E0E0; border-radius: 12px; padding: 8px 12px; }"
    "QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QSpinBox:focus, QDoubleSpinBox:focus,"
    " QDateEdit:focus, QComboBox:focus { border: 1px solid #0D6646; }"
    "QLineEdit[error=\"true\"], QPlainTextEdit[error=\"true\"] { border: 1px solid #D32F2F; }"
    "QLineEdit[error=\"true\"]:focus, QPlainTextEdit[error=\"true\"]:focus { border: 1px solid #D32F2F; }"
    "QLabel[role=\"fieldLabel\"] { color: #616161; font-size: 13px; }"
    "QProgressBar { border: none; background: #DCE9E3; max-height: 4px; }"
    "QProgressBar::chunk { background: #0D6646; }";

}  // namespace

QString styleSheet() { return QString::fromLatin1(kStyleSheet); }

QString brandButtonStyle() {
    // The faded fill is written as #AARRGGBB, since the plain name() drops the alpha: 0.45 of 255
    // is about 115, hex 73, which gives #730d6646.
    return QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 14px; }"
                          "QPushButton:hover { background: %2; }"
                          "QPushButton:disabled { background: %3; color: white; }")
        .arg(kBrand.name(), kBrand.lighter(115).name(), withOpacity(kBrand, 0.45).name(QColor::HexArgb));
}

void apply(QApplication& app) {
    // setColor without a colour group sets active, inactive and disabled alike, so this palette
    // does not grey out disabled text.
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0xF6, 0xF8, 0xF7));
    palette.setColor(QPalette::WindowText, kInk);
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::AlternateBase, QColor(0xEE, 0xF3, 0xF0));
    palette.setColor(QPalette::Text, kInk);
    palette.setColor(QPalette::Button, QColor(0xEE, 0xF3, 0xF0));
    palette.setColor(QPalette::ButtonText, kInk);
    palette.setColor(QPalette::Highlight, kBrand);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, kBrand);
    palette.setColor(QPalette::PlaceholderText, kGrey500);
    app.setPalette(palette);

    QFont font = app.font();
    // The family in use so far is read before the list replaces it, and stays as the fallback.
    font.setFamilies({QLatin1String(kFontFamily), font.family()});
    app.setFont(font);
    app.setStyleSheet(styleSheet());
}

QFont appFont(int pixelSize, int weight) {
    QFont font = QApplication::font();
    font.setFamilies({QLatin1String(kFontFamily), QApplication::font().family()});
    // setPixelSize refuses sizes below 1, so zero and negative sizes become 1.
    font.setPixelSize(std::max(1, pixelSize));
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

QColor mix(const QColor& from, const QColor& to, double t) {
    // Keeps the blend between the two colours; a channel going from 0.2 to 0.6 at t = 0.25 becomes
    // 0.3.
    t = std::clamp(t, 0.0, 1.0);
    const auto blend = [t](double a, double b) { return a + (b - a) * t; };
    return QColor::fromRgbF(static_cast<float>(blend(from.redF(), to.redF())), static_cast<float>(blend(from.greenF(), to.greenF())),
                            static_cast<float>(blend(from.blueF(), to.blueF())), static_cast<float>(blend(from.alphaF(), to.alphaF())));
}

QColor withOpacity(const QColor& colour, double opacity) {
    QColor c = colour;
    // Replaces the alpha and does not scale it: a colour at 0.5 given 0.4 ends at 0.4, not 0.2.
    c.setAlphaF(static_cast<float>(std::clamp(opacity, 0.0, 1.0)));
    return c;
}

}  // namespace kelvora::app::theme
