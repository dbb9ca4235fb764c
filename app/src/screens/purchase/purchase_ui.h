#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

class QLabel;
class QScrollArea;
class QToolButton;

namespace kelvora::app::purchase_ui {

inline const QColor kFailureToast{0xD3, 0x2F, 0x2F};  // red shade 700
inline const QColor kSuccessToast{0x38, 0x8E, 0x3C};  // green shade 700
inline const QColor kWarningToast{0xF5, 0x7C, 0x00};  // orange shade 700
inline const QColor kStockOut{0xE5, 0x39, 0x35};
inline const QColor kStockLow{0xFB, 0x8C, 0x00};
inline const QColor kStockFine{0x43, 0xA0, 0x47};

// A tax rate as typed text: a whole rate without decimals ("5"), any other in its shortest
// decimal form ("7.5").
QString formatRate(double rate);

// The text of a failure for a toast: its message with a leading "Exception: " removed, or the
// fallback when it carries none.
QString failureText(const std::exception& e, const QString& fallback);

// Lets the scroll area's content show what lies below it (no filled viewport).
void transparentScroll(QScrollArea* scroll);

// A circle in a faint brand tint holding the first character of the name in capitals (nothing
// for an empty name).
class NameAvatar : public QWidget {
    Q_OBJECT
  public:
    NameAvatar(const QString& name, int diameter, QWidget* parent = nullptr);
    QString letter() const { return letter_; }
    QSize sizeHint() const override { return {diameter_, diameter_}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString letter_;
    int diameter_;
};

// Small symbols drawn with the painter.
enum class Symbol { Search, Plus, Delete, Business, Back, Box, Scanner, Tag, Barcode, Close, Check };
QIcon symbolIcon(Symbol symbol, const QColor& color, int size = 18);

// A flat round icon button with a tooltip (also its accessible name).
QToolButton* iconButton(Symbol symbol, const QString& tooltip, const QColor& color, QWidget* parent = nullptr);

}  // namespace kelvora::app::purchase_ui
