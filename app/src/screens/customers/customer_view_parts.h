#pragma once

#include <QCoroTask>
#include <QColor>
#include <QIcon>
#include <QLabel>
#include <QString>
#include <QWidget>

class QDialog;
class QToolButton;

namespace kelvora::app {

struct POSCustomer;

// The small pieces the customers screen and its dialogs share.
namespace customers_ui {

inline const QColor kFailureToast{0xD3, 0x2F, 0x2F};  // red shade 700
inline const QColor kSuccessToast{0x38, 0x8E, 0x3C};  // green shade 700

// "—" for a text that is empty after trimming, else the text as stored.
QString orDash(const QString& text);
// "Business" or "Individual".
QString typeLabel(const POSCustomer& customer);
// The first character of the trimmed name in upper case, "?" when it is empty.
QString badgeLetter(const QString& name);

// An icon drawn from a symbol of the text font, in the colour given.
enum class Glyph { Edit, ChevronLeft, ChevronRight, Close, Search, Upload, AddPerson, People, File, Download, Delete, Error };
QIcon glyphIcon(Glyph glyph, const QColor& color, int size = 18);

// A flat round icon button with a tooltip (also its accessible name).
QToolButton* iconButton(Glyph glyph, const QString& tooltip, QWidget* parent = nullptr, const QColor& color = {});

// Completes with the dialog's result once it has finished. The dialog is not deleted.
QCoro::Task<int> waitForClose(QDialog* dialog);

// One line of text that ends with an ellipsis when cut; it takes the width its layout gives it.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr);
    void setFullText(const QString& text);
    QString fullText() const { return full_; }
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();
    QString full_;
};

// A circle in a faint brand tint holding the name's badge letter.
class CustomerBadge : public QWidget {
    Q_OBJECT
public:
    CustomerBadge(const QString& name, int diameter, QWidget* parent = nullptr);
    QString letter() const { return letter_; }
    QSize sizeHint() const override { return {diameter_, diameter_}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString letter_;
    int diameter_;
};

}  // namespace customers_ui
}  // namespace kelvora::app
