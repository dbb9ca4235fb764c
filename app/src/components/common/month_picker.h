#pragma once

#include <QCoroTask>
#include <QDate>
#include <QDialog>
#include <optional>

class QLabel;
class QPushButton;
class QToolButton;

namespace kelvora::app {

// A year page of the twelve months ("MMM", 4 across, 3 down) between a first and a last date.
// The chevrons page the year within those dates' years; months outside the range are disabled;
// the initially chosen month is marked. Choosing a month accepts with the first day of it;
// "Cancel" rejects.
class MonthPickerDialog : public QDialog {
    Q_OBJECT
public:
    MonthPickerDialog(QDate initialMonth, QDate firstDate, QDate lastDate, QWidget* parent = nullptr);

    int yearOnShow() const { return year_; }
    void changeYear(int step);

    QToolButton* previousYearButton() const { return previous_; }
    QToolButton* nextYearButton() const { return next_; }
    QPushButton* monthButton(int month) const;  // 1..12
    QPushButton* cancelButton() const { return cancel_; }
    bool isMonthSelected(int month) const;
    bool isMonthDisabled(int month) const;

    // The chosen month's first day once accepted.
    std::optional<QDate> chosenMonth() const { return chosen_; }

signals:
    void monthChosen(const QDate& firstDay);

private:
    void onMonthSelected(int month);
    void refresh();

    QDate initial_;
    QDate first_;
    QDate last_;
    int year_;
    std::optional<QDate> chosen_;
    QLabel* yearLabel_;
    QToolButton* previous_;
    QToolButton* next_;
    QList<QPushButton*> months_;
    QPushButton* cancel_;
};

// Opens the month picker and completes with the chosen month's first day, or none when
// cancelled or dismissed.
QCoro::Task<std::optional<QDate>> showMonthPicker(QWidget* parent, QDate earliest, QDate initialMonth, QDate latest);

}  // namespace kelvora::app
