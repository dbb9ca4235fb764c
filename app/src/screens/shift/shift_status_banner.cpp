/*
 * Paints the shift strip as one button and keeps it in step with the shift service. Each
 * currentShiftChanged signal runs follow(), which stores the open flag and the subtitle that
 * sizing and painting read afterwards. A click starts the openSheet() coroutine, which refreshes
 * the shift before the sheet appears.
 */
#include "screens/shift/shift_status_banner.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include "screens/shift/shift_rows.h"
#include "services/shift_service.h"
#include "theme/theme.h"

namespace kelvora::app {

namespace {

constexpr int kHeight = 48;

}  // namespace

// deps_ holds the service by reference, so the service must outlive the banner. The direct
// follow() call sets the first state, since the signal reports only later changes.
ShiftStatusBanner::ShiftStatusBanner(ShiftViewDeps deps, QWidget* parent) : QAbstractButton(parent), deps_(std::move(deps)) {
    setObjectName(QStringLiteral("shiftStatusBanner"));
    setCursor(Qt::PointingHandCursor);
    connect(&deps_.shifts, &ShiftService::currentShiftChanged, this, &ShiftStatusBanner::follow);
    connect(this, &QAbstractButton::clicked, this, [this] { openSheet(); });
    follow();
}

QString ShiftStatusBanner::title() const { return open_ ? QStringLiteral("Shift Open") : QStringLiteral("No Open Shift"); }
QString ShiftStatusBanner::subtitle() const { return subtitle_; }

// An empty staff name counts as a missing one, so the fallbacks apply to both. Without a name but
// with an opening time of five past nine, the result is "Cashier • 09:05 AM".
QString ShiftStatusBanner::compactSummary(const ShiftModel& shift) const {
    QString name = shift.staffName.value_or(QString());
    if (name.isEmpty()) name = currentUserName(deps_).value_or(QString());
    if (name.isEmpty()) name = QStringLiteral("Cashier");
    if (shift.openedAt) name += QStringLiteral(" • ") + shift_rows::formatTime(*shift.openedAt, QStringLiteral("hh:mm AP"));
    return name;
}

// A current shift that is no longer open is treated like none at all. open_ implies that the
// optional holds a value, which makes the dereference valid.
void ShiftStatusBanner::follow() {
    const std::optional<ShiftModel>& shift = deps_.shifts.currentShift();
    open_ = shift && shift->isOpen();
    subtitle_ = open_ ? compactSummary(*shift) : QStringLiteral("Tap to open shift");
    setText(title());
    setAccessibleName(title());
    setAccessibleDescription(subtitle_);
    updateGeometry();
    update();
}

// busy_ drops further taps until the sheet has closed. The banner may be destroyed during either
// wait, so self is tested before members are touched again.
QCoro::Task<void> ShiftStatusBanner::openSheet() {
    if (busy_) co_return;
    busy_ = true;
    QPointer<ShiftStatusBanner> self(this);
    try {
        // A failed read is only logged; the sheet still opens with the shift the service holds.
        co_await deps_.shifts.refreshActiveShiftForCurrentUser();
    } catch (const std::exception& e) {
        qDebug().noquote() << "Reading the active shift failed:" << e.what();
    }
    if (!self) co_return;
    if (isVisible()) co_await showShiftSheet(this, deps_);
    if (!self) co_return;
    busy_ = false;
    emit sheetClosed();
}

QSize ShiftStatusBanner::sizeHint() const {
    const QFontMetrics title(theme::appFont(14, QFont::Bold));
    const QFontMetrics sub(theme::appFont(12));
    const int text = std::max(title.horizontalAdvance(this->title()), sub.horizontalAdvance(subtitle_));
    // The width is the wider text plus 82, kept within 200 to 360: 150 gives 232, 100 gives 200,
    // and 300 gives 360 with the subtitle elided.
    return {std::clamp(text + 12 + 30 + 12 + 28, 200, 360), kHeight};
}

void ShiftStatusBanner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor colour = open_ ? shades::kGreen700 : shades::kRed700;
    // The half-pixel inset keeps the 1-pixel outline inside the widget.
    QRectF body = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(body, 14, 14);
    p.fillPath(path, theme::withOpacity(colour, isDown() ? 0.18 : (underMouse() ? 0.14 : 0.10)));
    p.setPen(QPen(theme::withOpacity(colour, 0.35), 1));
    p.drawPath(path);
    const int iconSize = 22;
    p.drawPixmap(QPointF(12, (height() - iconSize) / 2.0),
                 lineIconPixmap(open_ ? LineIcon::Badge : LineIcon::Lock, colour, iconSize));
    const int textLeft = 12 + iconSize + 10;
    const int textRight = width() - 34;
    p.setPen(colour);
    p.setFont(theme::appFont(14, QFont::Bold));
    p.drawText(QRect(textLeft, 6, textRight - textLeft, 20), Qt::AlignLeft | Qt::AlignVCenter, title());
    p.setPen(theme::kGrey700);
    p.setFont(theme::appFont(12));
    const QString sub = QFontMetrics(p.font()).elidedText(subtitle_, Qt::ElideRight, textRight - textLeft);
    p.drawText(QRect(textLeft, 25, textRight - textLeft, 18), Qt::AlignLeft | Qt::AlignVCenter, sub);
    p.drawPixmap(QPointF(width() - 30, (height() - 20) / 2.0), lineIconPixmap(LineIcon::ArrowDown, colour, 20));
}

}  // namespace kelvora::app
