#include "components/common/month_picker.h"

#include <QCoroSignal>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "theme/text_styles.h"
#include "theme/theme.h"

namespace kelvora::app {

namespace {

const QLocale& appLocale() {
    static const QLocale locale(QLocale::English, QLocale::UnitedStates);
    return locale;
}

QToolButton* chevron(const QString& name, Qt::ArrowType arrow, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setArrowType(arrow);
    button->setAutoRaise(true);
    button->setIconSize(QSize(18, 18));
    button->setAccessibleName(arrow == Qt::LeftArrow ? QStringLiteral("Previous year") : QStringLiteral("Next year"));
    return button;
}

}  // namespace

MonthPickerDialog::MonthPickerDialog(QDate initialMonth, QDate firstDate, QDate lastDate, QWidget* parent)
    : QDialog(parent), initial_(initialMonth), first_(firstDate), last_(lastDate), year_(initialMonth.year()) {
    setWindowTitle(QStringLiteral("Select month"));
    setModal(true);
    setStyleSheet(QStringLiteral("QDialog { background: white; }"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(14);

    auto* header = new QHBoxLayout;
    previous_ = chevron(QStringLiteral("previousYear"), Qt::LeftArrow, this);
    next_ = chevron(QStringLiteral("nextYear"), Qt::RightArrow, this);
    yearLabel_ = title(QString(), theme::kInk, 700, 18, Qt::AlignCenter, this);
    header->addWidget(previous_);
    header->addWidget(yearLabel_, 1);
    header->addWidget(next_);
    column->addLayout(header);
    connect(previous_, &QToolButton::clicked, this, [this] { changeYear(-1); });
    connect(next_, &QToolButton::clicked, this, [this] { changeYear(+1); });

    auto* grid = new QGridLayout;
    grid->setSpacing(10);
    for (int month = 1; month <= 12; ++month) {
        auto* button = new QPushButton(appLocale().toString(QDate(2000, month, 1), QStringLiteral("MMM")), this);
        button->setObjectName(QStringLiteral("month_%1").arg(month));
        button->setFixedSize(76, 40);
        button->setFont(theme::appFont(14, 600));
        button->setCursor(Qt::PointingHandCursor);
        connect(button, &QPushButton::clicked, this, [this, month] { onMonthSelected(month); });
        grid->addWidget(button, (month - 1) / 4, (month - 1) % 4);
        months_.append(button);
    }
    column->addLayout(grid);

    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setFlat(true);
    cancel_->setStyleSheet(QStringLiteral("QPushButton { color: #0D6646; font-weight: 600; padding: 6px 12px; border: none; }"));
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    footer->addWidget(cancel_);
    column->addLayout(footer);
    refresh();
}

void MonthPickerDialog::changeYear(int step) {
    year_ = std::clamp(year_ + step, first_.year(), std::max(first_.year(), last_.year()));
    refresh();
}

QPushButton* MonthPickerDialog::monthButton(int month) const {
    return month >= 1 && month <= 12 ? months_[month - 1] : nullptr;
}

bool MonthPickerDialog::isMonthSelected(int month) const { return year_ == initial_.year() && month == initial_.month(); }

bool MonthPickerDialog::isMonthDisabled(int month) const {
    return (year_ == last_.year() && month > last_.month()) || (year_ == first_.year() && month < first_.month());
}

void MonthPickerDialog::onMonthSelected(int month) {
    if (isMonthDisabled(month)) return;
    chosen_ = QDate(year_, month, 1);
    emit monthChosen(*chosen_);
    accept();
}

void MonthPickerDialog::refresh() {
    yearLabel_->setText(QString::number(year_));
    previous_->setEnabled(year_ > first_.year());
    next_->setEnabled(year_ < last_.year());
    for (int month = 1; month <= 12; ++month) {
        QPushButton* button = months_[month - 1];
        const bool disabled = isMonthDisabled(month);
        button->setEnabled(!disabled);
        if (isMonthSelected(month)) {
            button->setStyleSheet(QStringLiteral("QPushButton { background: #0D6646; color: white; border: none; border-radius: 10px; }"));
        } else if (disabled) {
            button->setStyleSheet(QStringLiteral("QPushButton { background: #F5F5F5; color: #9E9E9E; border: none; border-radius: 10px; }"));
        } else {
            button->setStyleSheet(QStringLiteral(
                "QPushButton { background: white; color: #1A1C1B; border: 1px solid #E0E0E0; border-radius: 10px; }"
                "QPushButton:hover { border-color: #0D6646; }"));
        }
    }
}

QCoro::Task<std::optional<QDate>> showMonthPicker(QWidget* parent, QDate earliest, QDate initialMonth, QDate latest) {
    QPointer<MonthPickerDialog> dialog = new MonthPickerDialog(initialMonth, earliest, latest, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    if (!dialog || result != QDialog::Accepted) co_return std::nullopt;
    co_return dialog->chosenMonth();
}

}  // namespace kelvora::app
