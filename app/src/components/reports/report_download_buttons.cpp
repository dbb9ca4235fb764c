/*
 * Offers a report for download as PDF or Excel through two buttons, with room for a trailing
 * widget. A press starts run(), a coroutine that marks the format as running, awaits the export
 * service, tells the outcome in a toast and then frees the buttons. running_ and disabled_ decide
 * in refresh() whether the buttons have an action. slotsFor() holds the layout rules, and both the
 * height calculation and the placing read it, so they cannot drift apart.
 */
#include "components/reports/report_download_buttons.h"

#include <QDebug>
#include <QResizeEvent>
#include <exception>

#include "components/common/glossy_button.h"
#include "components/common/line_icons.h"
#include "components/common/toast.h"
#include "theme/theme.h"

namespace kelvora::app {

namespace {

// Red enough for toastKindOf() to count as a failure, so the toast gets the exclamation mark
// without an icon being passed.
const QColor kFailureRed{0xD3, 0x2F, 0x2F};
const QColor kSuccessGreen{0x38, 0x8E, 0x3C};

GlossyButton* makeButton(ReportExportFormat format, QWidget* parent) {
    auto* button = new GlossyButton(QStringLiteral("Download ") + reportExportFormatLabel(format), parent);
    button->setVariant(GlossyButtonVariant::secondary);
    button->setBackgroundColor(Qt::white);
    button->setForegroundColor(theme::kBrand);
    button->setButtonHeight(ReportDownloadButtons::kButtonHeight);
    button->setExpand(true);
    button->setIcon(lineIcon(format == ReportExportFormat::pdf ? LineIcon::Checklist : LineIcon::TableChart,
                             theme::kBrand, 20));
    return button;
}

}  // namespace

ReportDownloadButtons::ReportDownloadButtons(ReportExportService service, PrintableReportData report, QWidget* parent)
    : QWidget(parent), service_(std::move(service)), report_(std::move(report)) {
    pdf_ = makeButton(ReportExportFormat::pdf, this);
    excel_ = makeButton(ReportExportFormat::excel, this);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    refresh();
}

// The previous trailing widget is deleted, so a caller must not keep using it; null leaves just
// the two buttons.
void ReportDownloadButtons::setTrailing(QWidget* trailing) {
    if (trailing_ == trailing) return;
    if (trailing_) trailing_->deleteLater();
    trailing_ = trailing;
    if (trailing_) {
        trailing_->setParent(this);
        // setParent() hides a widget, so it has to be shown again.
        trailing_->show();
    }
    updateGeometry();
    arrange(width());
}

void ReportDownloadButtons::setButtonsDisabled(bool disabled) {
    if (disabled_ == disabled) return;
    disabled_ = disabled;
    refresh();
}

// Refuses a second export while one runs, so run() starts with running_ empty.
void ReportDownloadButtons::press(ReportExportFormat format) {
    if (disabled_ || running_) return;
    run(format);
}

QCoro::Task<void> ReportDownloadButtons::run(ReportExportFormat format) {
    // The widget may be destroyed during the await; self tells afterwards whether members may
    // still be touched.
    QPointer<ReportDownloadButtons> self(this);
    running_ = format;
    refresh();
    if (onBusyChanged_) onBusyChanged_(true);
    // A copy, since the member goes with the widget. With no busyOwner_ it stays empty, and nobody
    // is told once the buttons are gone.
    const std::function<void(bool)> tellOwner = busyOwner_ ? onBusyChanged_ : std::function<void(bool)>();
    const QPointer<QObject> owner = busyOwner_;
    // Held here, so that the export completes even when the buttons go away meanwhile.
    const ReportExportService service = service_;
    const PrintableReportData report = report_;
    const QString label = reportExportFormatLabel(format);
    QWidget* from = window();
    std::optional<QString> saved;
    QString failure;
    // A separate flag, as the exception's text may be empty.
    bool failed = false;
    try {
        auto task = service.download(report, format, from);
        saved = co_await std::move(task);
    } catch (const std::exception& e) {
        failed = true;
        failure = QString::fromUtf8(e.what());
    }
    if (failed) qDebug().noquote() << QStringLiteral("Report export failed: ") + failure;
    // With the widget gone, members are off limits: only local copies are used, and the owner is
    // told only if it still exists.
    if (!self) {
        if (tellOwner && owner) tellOwner(false);
        co_return;
    }
    // A result with neither a failure nor a path ends without a toast.
    if (failed) {
        snack(QStringLiteral("Unable to save ") + label + QStringLiteral(" report. Try again."), kFailureRed,
              std::nullopt, this);
    } else if (saved) {
        snack(label + QStringLiteral(" report saved to ") + *saved, kSuccessGreen, std::nullopt, this);
    }
    // Cleared before refresh(), which would otherwise leave both buttons without an action.
    running_.reset();
    refresh();
    if (onBusyChanged_) onBusyChanged_(false);
    // The callback may have destroyed this widget, so self is tested again.
    if (self) emit exportFinished();
}

void ReportDownloadButtons::refresh() {
    for (auto [button, format] : {std::pair{pdf_, ReportExportFormat::pdf}, std::pair{excel_, ReportExportFormat::excel}}) {
        const bool active = !disabled_ && !running_;
        // An empty running_ equals no format, so only the button being exported shows loading,
        // while both lose their action.
        button->setLoading(running_ == format);
        if (active) {
            button->setAction([this, format] { press(format); });
        } else {
            button->setAction({});
        }
    }
}

QList<QRect> ReportDownloadButtons::slotsFor(int width) const {
    QList<QRect> cells;
    const int h = kButtonHeight + 2 * GlossyButton::kMargin;
    const bool trailing = trailing_ != nullptr;
    if (trailing && width >= kOneRowWidth) {
        // Whole-number division can leave up to 2 px unused at the right.
        const int column = (width - 2 * kSpacing) / 3;
        for (int i = 0; i < 3; ++i) cells << QRect(i * (column + kSpacing), 0, column, h);
        return cells;
    }
    if (width >= kSideBySideWidth) {
        // The second button is placed from the right edge, so rounding ends up in the gap: if the
        // spacing were 10, a width of 301 would give two halves of 145 and a gap of 11.
        const int half = width / 2 - kSpacing / 2;
        cells << QRect(0, 0, half, h) << QRect(width - half, 0, half, h);
        if (trailing) cells << QRect(0, h + kSpacing, width, trailing_->sizeHint().height());
        return cells;
    }
    int y = 0;
    cells << QRect(0, y, width, h);
    y += h + kSpacing;
    cells << QRect(0, y, width, h);
    y += h + kSpacing;
    if (trailing) cells << QRect(0, y, width, trailing_->sizeHint().height());
    return cells;
}

int ReportDownloadButtons::heightForWidth(int width) const {
    int bottom = 0;
    // bottom() is y + height - 1, hence the + 1.
    for (const QRect& r : slotsFor(width)) bottom = std::max(bottom, r.bottom() + 1);
    return bottom;
}

QSize ReportDownloadButtons::sizeHint() const { return {kOneRowWidth, heightForWidth(kOneRowWidth)}; }

// The height follows the width (heightForWidth); the minimum is one line, so a scrolling parent
// never reserves the stacked height for a wide slot.
QSize ReportDownloadButtons::minimumSizeHint() const { return {160, kButtonHeight + 2 * GlossyButton::kMargin}; }

void ReportDownloadButtons::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrange(event->size().width());
    // Asks for a new layout only when the height does not match the width, so a settled size does
    // not trigger another pass.
    if (height() != heightForWidth(width())) updateGeometry();
}

void ReportDownloadButtons::arrange(int width) {
    const QList<QRect> cells = slotsFor(width);
    pdf_->setGeometry(cells.value(0));
    excel_->setGeometry(cells.value(1));
    if (trailing_ && cells.size() > 2) trailing_->setGeometry(cells.value(2));
}

}  // namespace kelvora::app
