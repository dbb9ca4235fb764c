#pragma once

#include <QColor>
#include <QString>
#include <optional>

#include "components/common/line_icons.h"

class QWidget;
class QLabel;
class QPlainTextEdit;
class QDateTime;

namespace kelvora::app {

class Box;

// The rows and cards of the shift views. Amounts with the currency sign read the sign and the
// price multiplier from the configuration box (defaults without one).
namespace shift_rows {

// A 146-wide card: the label small, semi-bold and grey above the amount with its sign.
QWidget* statCard(const QString& label, double amount, const QColor& background, const Box* configs);
// The label on the left, the amount with its sign on the right; a thin divider below unless last.
QWidget* infoRow(const QString& label, double amount, bool last, const Box* configs);
// The label grey on the left, the value bold on the right; a divider below unless last.
QWidget* detailRow(const QString& label, const QString& value, bool last);
// Upper case, small, bold, grey, wide letter spacing.
QLabel* sectionTitle(const QString& title);
// A label and a value text; emphasised rows darker and bolder; an optional value colour.
QWidget* summaryRow(const QString& label, const QString& value, bool emphasised = false,
                    std::optional<QColor> valueColor = std::nullopt);
// A 72-wide small grey label column and the value.
QWidget* metaRow(const QString& label, const QString& value);
// A rounded box with a faint fill holding the given rows.
QWidget* box(const QList<QWidget*>& rows, const QColor& fill = QColor(0xF7, 0xF8, 0xF7));
// The icon on a round tinted badge, 44 across.
QWidget* iconBadge(LineIcon icon, const QColor& color);
// A title line with an icon badge, the title and a subtitle under it.
QWidget* header(QWidget* icon, const QString& title, const QString& subtitle, QWidget* trailing = nullptr);

// A note field of up to 3 lines with its label above and the hint inside.
QWidget* notesField(QPlainTextEdit* field, const QString& label, const QString& hint = {});
// A moment in the app's locale with a Qt pattern ("dd MMM, hh:mm AP").
QString formatTime(const QDateTime& moment, const QString& pattern);

}  // namespace shift_rows

// Material shades used by the shift views.
namespace shades {
inline const QColor kGreen700{0x38, 0x8E, 0x3C};
inline const QColor kRed700{0xD3, 0x2F, 0x2F};
inline const QColor kBlue700{0x19, 0x76, 0xD2};
}  // namespace shades

}  // namespace kelvora::app
