#pragma once

#include <QColor>
#include <QCoroTask>
#include <QDateTime>
#include <QString>

#include "components/common/line_icons.h"

class QLabel;
class QPushButton;
class QWidget;

namespace kelvora::app {

class TableOrderDB;

// Small pieces the delivery tabs share.
namespace delivery_ui {

inline const QColor kRed700{0xD3, 0x2F, 0x2F};
inline const QColor kGreen700{0x38, 0x8E, 0x3C};
inline const QColor kOrange700{0xF5, 0x7C, 0x00};

QString timeText(qint64 startMs);      // "05:08 PM"
QString longTimeText(qint64 startMs);  // "Mar 1, 2025 05:08 PM"
QLabel* label(const QString& text, int size, int weight, const QColor& colour);
// A centred icon line and text for an empty tab.
QWidget* emptyState(LineIcon glyph, const QString& text);
// A white card with a faint border; its layout is the caller's.
QWidget* card(const QString& objectName);
// An outlined button in the colour given.
QPushButton* outlinedButton(const QString& text, const QColor& colour);
void failureToast(QWidget* from, const QString& message);
void successToast(QWidget* from, const QString& message);
// The held orders read again; a failure is only logged (the store keeps what it can).
QCoro::Task<void> refreshQuietly(TableOrderDB& orders);

}  // namespace delivery_ui
}  // namespace kelvora::app
