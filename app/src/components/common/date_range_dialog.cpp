/*
 * Lets the user pick a date range on a single calendar and hands it back to a waiting coroutine.
 * The chosen days live in start_ and end_, where an invalid QDate means not chosen yet. A click
 * goes through pickDay, which changes these two and calls refresh to redraw the highlights, the
 * summary and the Save button from them. showDateRangeDialog opens the dialog without blocking and
 * reads the range once it has finished.
 */
#include "components/common/date_range_dialog.h"

#include <QCalendarWidget>
#include <QCoroSignal>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QTextCharFormat>
#include <QVBoxLayout>

#include "theme/text_styles.h"
#include "theme/theme.h"

namespace kelvora::app {

namespace {

QString dayText(QDate day) {
    static const QLocale locale(QLocale::English, QLocale::UnitedStates);
    return locale.toString(day, QStringLiteral("MMM d, yyyy"));
}

}  // namespace

DateRangeDialog::DateRangeDialog(QDate firstDate, std::optional<DateRange> initialRange, QDate lastDate, const QString& helpText,
                                 QWidget* parent)
    : QDialog(parent), first_(firstDate), last_(lastDate) {
    setWindowTitle(helpText.isEmpty() ? QStringLiteral("Select range") : helpText);
    setModal(true);
    setMaximumSize(420, 600);
    setStyleSheet(QStringLiteral("QDialog { background: white; }"));
    if (initialRange && initialRange->start.isValid() && initialRange->end.isValid()) {
        // The end is clamped against the already clamped start, which keeps start_ <= end_. With
        // limits 1 to 31 January, an initial range of 20 December to 10 January becomes 1 to 10
        // January. This needs first_ <= last_, as std::clamp is undefined for reversed bounds.
        start_ = std::clamp(initialRange->start, first_, last_);
        end_ = std::clamp(initialRange->end, start_, last_);
    }
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(12);
    column->addWidget(text(helpText.isEmpty() ? QStringLiteral("Select range") : helpText,
                           TextStyle::of(theme::kGrey700, 13)));
    summary_ = title(QString(), theme::kInk, 700, 20, std::nullopt, this);
    column->addWidget(summary_);
    calendar_ = new QCalendarWidget(this);
    calendar_->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    calendar_->setMinimumDate(first_);
    calendar_->setMaximumDate(last_);
    calendar_->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    calendar_->setGridVisible(false);
    if (start_.isValid()) calendar_->setSelectedDate(start_);
    connect(calendar_, &QCalendarWidget::clicked, this, &DateRangeDialog::pickDay);
    column->addWidget(calendar_, 1);
    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    save_ = new QPushButton(QStringLiteral("Save"), this);
    for (auto* b : {cancel, save_}) {
        b->setFlat(true);
        b->setStyleSheet(QStringLiteral("QPushButton { color: #0D6646; font-weight: 600; padding: 6px 12px; border: none; }"
                                        "QPushButton:disabled { color: #9E9E9E; }"));
        footer->addWidget(b);
    }
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_, &QPushButton::clicked, this, [this] {
        if (range()) accept();
    });
    column->addLayout(footer);
    refresh();
}

// Clicks on 10 and then 15 give 10–15. A further click on 12 finds a complete range and starts
// over with 12 and no end; a click on 8 then moves the start to 8. Clicking the start day again
// gives a one-day range. Days outside the limits change nothing.
void DateRangeDialog::pickDay(QDate day) {
    if (!day.isValid() || day < first_ || day > last_) return;
    if (!start_.isValid() || end_.isValid() || day < start_) {
        start_ = day;
        end_ = QDate();
    } else {
        end_ = day;
    }
    refresh();
}

// A range exists only when both days are set, so a lone start yields none; Save depends on this.
std::optional<DateRange> DateRangeDialog::range() const {
    if (!start_.isValid() || !end_.isValid()) return std::nullopt;
    return DateRange{start_, end_};
}

void DateRangeDialog::refresh() {
    // A null date clears the format of every day, so highlights of the previous range do not
    // linger.
    calendar_->setDateTextFormat(QDate(), QTextCharFormat());
    if (start_.isValid()) {
        QTextCharFormat inRange;
        inRange.setBackground(theme::withOpacity(theme::kBrand, 0.15));
        QTextCharFormat edge;
        edge.setBackground(theme::kBrand);
        edge.setForeground(Qt::white);
        // Without an end, the loop covers just the start day, drawn as an edge. For 3 to 6, days 3
        // and 6 get the solid colour and 4 and 5 the tint.
        const QDate end = end_.isValid() ? end_ : start_;
        for (QDate d = start_; d <= end; d = d.addDays(1)) calendar_->setDateTextFormat(d, (d == start_ || d == end) ? edge : inRange);
    }
    const QString startText = start_.isValid() ? dayText(start_) : QStringLiteral("Start date");
    const QString endText = end_.isValid() ? dayText(end_) : QStringLiteral("End date");
    summary_->setText(startText + QStringLiteral(" – ") + endText);
    save_->setEnabled(range().has_value());
}

QCoro::Task<std::optional<DateRange>> showDateRangeDialog(QWidget* parent, QDate firstDate, std::optional<DateRange> initialRange,
                                                          QDate lastDate, const QString& helpText) {
    // The dialog deletes itself after closing, so the pointer is guarded and tested after the wait
    // before the range is read.
    QPointer<DateRangeDialog> dialog = new DateRangeDialog(firstDate, initialRange, lastDate, helpText, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    // Suspends until the dialog is finished while the event loop keeps running. Cancel and the
    // Escape key both end in a rejected result, which becomes no range.
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    if (!dialog || result != QDialog::Accepted) co_return std::nullopt;
    co_return dialog->range();
}

}  // namespace kelvora::app
