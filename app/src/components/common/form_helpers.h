#pragma once

#include <QString>
#include <QWidget>
#include <optional>

class QLineEdit;

namespace kelvora::app {

// The wide-window test: layouts switch at a window wider than 1420 logical pixels.
inline constexpr int kRectangularPosWidth = 1420;
bool isRectangularPos(int windowWidth);
bool isRectangularPos(const QWidget* anyWidgetOfTheWindow);

// A form row: the view in a box of the given width (30 % of its window's width when none,
// following the window as it resizes), followed by a gap of 20 below.
class FormItem : public QWidget {
    Q_OBJECT
public:
    static constexpr int kGapBelow = 20;
    explicit FormItem(QWidget* view, std::optional<int> width = std::nullopt, QWidget* parent = nullptr);

    QWidget* view() const { return view_; }
    int boxWidth() const;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow();
    QWidget* view_;
    std::optional<int> width_;
    QWidget* watched_ = nullptr;
};

FormItem* formItem(QWidget* view, std::optional<int> width = std::nullopt);

// The app's input field look with a label above the field and a hint inside it. The field keeps
// its own text handling; the wrapper only adds the label (also the field's accessible name).
// setFieldError shows or clears the red error look and the error text below the field.
QWidget* inputFieldDecoration(QLineEdit* field, const QString& label, const QString& hint = {});
void setFieldError(QLineEdit* field, const QString& error);

}  // namespace kelvora::app
