#pragma once

#include <QCoroTask>
#include <QDate>
#include <QDialog>
#include <optional>

class QCalendarWidget;
class QLabel;
class QPushButton;

namespace kelvora::app {

struct DateRange {
    QDate start;
    QDate end;
    bool operator==(const DateRange&) const = default;
};

// A calendar for choosing a date range between a first and a last date, centred in a box of at
// most 420 × 600: the first click picks the start, the second the end (a click before the start
// starts over); "Save" accepts the range, "Cancel" rejects.
class DateRangeDialog : public QDialog {
    Q_OBJECT
public:
    DateRangeDialog(QDate firstDate, std::optional<DateRange> initialRange, QDate lastDate, const QString& helpText = {},
                    QWidget* parent = nullptr);

    // A click on a day, as the calendar reports it.
    void pickDay(QDate day);
    std::optional<DateRange> range() const;
    QCalendarWidget* calendar() const { return calendar_; }
    QPushButton* saveButton() const { return save_; }

private:
    void refresh();
    QDate first_;
    QDate last_;
    QDate start_;
    QDate end_;
    QCalendarWidget* calendar_;
    QLabel* summary_;
    QPushButton* save_;
};

// Opens the range dialog and completes with the chosen range, or none when cancelled.
QCoro::Task<std::optional<DateRange>> showDateRangeDialog(QWidget* parent, QDate firstDate, std::optional<DateRange> initialRange,
                                                          QDate lastDate, const QString& helpText = {});

}  // namespace kelvora::app
