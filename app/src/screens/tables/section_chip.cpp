/*
 * Draws a section chip and turns mouse and key input into two signals, tapped and editRequested. A
 * left press starts a timer; if it fires before the release, held_ is set and the release then
 * emits nothing, so one press never leads to both signals. The name, selection and editing state
 * are fixed at construction, so TableManagement builds new chips when they change.
 */
#include "screens/tables/section_chip.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include "screens/tables/table_icons.h"
#include "theme/theme.h"

namespace kelvora::app {
namespace {

constexpr int kHeight = 40;
constexpr int kInset = 18;
constexpr int kPencil = 16;

QFont chipFont() { return theme::appFont(14, QFont::DemiBold); }

}  // namespace

SectionChip::SectionChip(QString sectionId, QString name, bool selected, bool editing, QWidget* parent)
    : QWidget(parent), id_(std::move(sectionId)), name_(std::move(name)), selected_(selected), editing_(editing),
      hold_(new QTimer(this)) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(name_);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    hold_->setSingleShot(true);
    hold_->setTimerType(Qt::PreciseTimer);
    hold_->setInterval(kHoldDuration);
    // held_ is set outside editing mode too, so a long press there ends without a tap as well.
    connect(hold_, &QTimer::timeout, this, [this] {
        held_ = true;
        if (editing_) emit editRequested();
    });
}

// A name 60 pixels wide gives 18 * 2 + 60 = 96, or 120 in editing mode with the pencil's 16 and a
// gap of 8. It must measure with the font that paintEvent draws with, or the name may not fit.
QSize SectionChip::sizeHint() const {
    const int text = QFontMetrics(chipFont()).horizontalAdvance(name_);
    return {kInset * 2 + text + (editing_ ? kPencil + 8 : 0), kHeight};
}

QRect SectionChip::pencilRect() const {
    if (!editing_) return {};
    return QRect(width() - kInset - kPencil, (height() - kPencil) / 2, kPencil, kPencil);
}

void SectionChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor fill = selected_ ? theme::kBrand : QColor(0xE0, 0xE0, 0xE0);
    const QColor ink = selected_ ? Qt::white : Qt::black;
    const QRectF body = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.setPen(editing_ ? QPen(theme::kBrand, 2) : Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(body, body.height() / 2, body.height() / 2);
    p.setFont(chipFont());
    p.setPen(ink);
    QRect text = rect().adjusted(kInset, 0, -kInset, 0);
    // Ends the name at the gap that sizeHint reserved before the pencil.
    if (editing_) text.setRight(pencilRect().left() - 8);
    p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft, name_);
    if (editing_) tables::paintFloorIcon(p, tables::FloorIcon::Pencil, pencilRect(), ink);
    if (hasFocus()) {
        p.setPen(QPen(selected_ ? Qt::white : theme::kBrand, 1, Qt::DashLine));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(body.adjusted(3, 3, -3, -3), body.height() / 2 - 3, body.height() / 2 - 3);
    }
}

void SectionChip::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        held_ = false;
        hold_->start();
    }
    QWidget::mousePressEvent(event);
}

void SectionChip::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    // Stopped before anything else, so that a short press can't turn into a hold after the
    // release.
    hold_->stop();
    if (held_ || !rect().contains(event->position().toPoint())) return;
    // The pencil's target is larger than its drawing: 16 + 6 * 2 = 28 wide and 16 + 10 * 2 = 36
    // high.
    if (editing_ && pencilRect().adjusted(-6, -10, 6, 10).contains(event->position().toPoint())) {
        emit editRequested();
        return;
    }
    emit tapped();
}

void SectionChip::contextMenuEvent(QContextMenuEvent* event) {
    if (!editing_) return;
    if (menu_) menu_->close();
    auto* menu = new QMenu(this);
    // popup() returns at once, so the menu lives on the heap and deletes itself on closing; the
    // QPointer menu_ then becomes null.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(QStringLiteral("Edit"), this, [this] { emit editRequested(); });
    menu_ = menu;
    menu->popup(event->globalPos());
}

void SectionChip::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        emit tapped();
        return;
    }
    if (event->key() == Qt::Key_Menu && editing_) {
        emit editRequested();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace kelvora::app
