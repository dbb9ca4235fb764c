#include "theme/theme.h"

#include <QApplication>
#include <QFont>
#include <QPalette>

namespace kelvora::app::theme {

namespace {

// Kept out of headers and moc'd files: moc 6.4 misreads some string literals holding colours.
constexpr const char* kStyleSheet =
    "QPushButton[variant=\"primary\"] { background: #0D6646; color: white; border: none;"
    " border-radius: 10px; padding: 10px 24px; font-weight: 600; }"
    "QPushButton[variant=\"primary\"]:disabled { background: #8FB5A6; }"
    "QLineEdit:focus { border: 2px solid #0D6646; border-radius: 6px; }"
    "QProgressBar { border: none; background: #DCE9E3; max-height: 4px; }"
    "QProgressBar::chunk { background: #0D6646; }";

}  // namespace

void apply(QApplication& app) {
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0xF6, 0xF8, 0xF7));
    palette.setColor(QPalette::WindowText, QColor(0x1A, 0x1C, 0x1B));
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::AlternateBase, QColor(0xEE, 0xF3, 0xF0));
    palette.setColor(QPalette::Text, QColor(0x1A, 0x1C, 0x1B));
    palette.setColor(QPalette::Button, QColor(0xEE, 0xF3, 0xF0));
    palette.setColor(QPalette::ButtonText, QColor(0x1A, 0x1C, 0x1B));
    palette.setColor(QPalette::Highlight, kBrand);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, kBrand);
    app.setPalette(palette);

    QFont font = app.font();
    font.setFamilies({QStringLiteral("Manrope"), font.family()});
    app.setFont(font);
    app.setStyleSheet(QString::fromLatin1(kStyleSheet));
}

}  // namespace kelvora::app::theme
