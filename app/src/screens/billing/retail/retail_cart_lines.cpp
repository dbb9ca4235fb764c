/*
 * Draws the cart's lines in a list view and turns clicks on them into row and part, without a
 * widget per line. The model keeps the rows and tells the view just what changed; the delegate
 * paints them and passes presses to onPress_, leaving the change itself to that handler. Painting,
 * clicks and tooltips share one geometry: columns() follows the header's grid, and stepperRect and
 * removeRect build on it, so a change there moves the picture and the hit areas together.
 */
#include "screens/billing/retail/retail_cart_lines.h"

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <algorithm>

#include "components/common/line_icons.h"
#include "theme/theme.h"

namespace kelvora::app {

namespace {

constexpr int kMargin = 12;      // left and right, as the header's
constexpr int kStepButton = 35;  // the minus and plus squares
constexpr int kRemove = 24;

// Fixed widths of the first and last columns, shares of the rest: the header's grid, for a
// line drawn before the header was laid out.
QList<std::pair<int, int>> fallbackColumns(const QRect& rect) {
    const int fixed[] = {32, 0, 0, 0, 0, 0, 0, 24};
    const int shares[] = {0, 5, 3, 3, 2, 2, 3, 0};
    constexpr int kSpacing = 6;
    const int inner = rect.width() - 2 * kMargin - 7 * kSpacing - fixed[0] - fixed[7];
    QList<std::pair<int, int>> out;
    int x = rect.left() + kMargin;
    for (int i = 0; i < 8; ++i) {
        const int w = fixed[i] > 0 ? fixed[i] : std::max(0, inner * shares[i] / 18);
        // The second number is the last pixel inside the column, as QRect::right() gives it, so
        // both sources of columns agree.
        out << std::pair{x, x + w - 1};
        x += w + kSpacing;
    }
    return out;
}

void drawText(QPainter* p, const QRect& r, const QString& text, const QFont& font, const QColor& colour, Qt::Alignment align) {
    p->setFont(font);
    p->setPen(colour);
    p->drawText(r, int(align | Qt::AlignVCenter), QFontMetrics(font).elidedText(text, Qt::ElideRight, r.width()));
}

}  // namespace

// Offers the name as the line's text to the view; the delegate paints from row() instead.
QVariant RetailCartLineModel::data(const QModelIndex& index, int role) const {
    const RetailCartRow* r = row(index.row());
    if (!r) return {};
    if (role == Qt::DisplayRole) return r->cells.value(1);
    return {};
}

// Compares by position instead of resetting the model, so the view can keep its scroll position
// and selection. Surplus rows go from the end first, then the common part is compared, then new
// rows are appended. Taking A out of A, B, C thus removes row 2 and reports rows 0 and 1 as
// changed.
void RetailCartLineModel::setRows(QList<RetailCartRow> rows) {
    const int had = int(rows_.size()), has = int(rows.size());
    if (has < had) {
        beginRemoveRows({}, has, had - 1);
        rows_.resize(has);
        endRemoveRows();
    }
    int first = -1, last = -1;
    for (int i = 0; i < std::min(had, has); ++i) {
        if (rows_.at(i) == rows.at(i)) continue;
        rows_[i] = rows.at(i);
        if (first < 0) first = i;
        last = i;
    }
    // One signal spans the first to the last changed row, so equal rows between them may be
    // repainted too.
    if (first >= 0) emit dataChanged(index(first), index(last));
    if (has > had) {
        beginInsertRows({}, had, has - 1);
        for (int i = had; i < has; ++i) rows_ << rows.at(i);
        endInsertRows();
    }
}

RetailCartLineDelegate::RetailCartLineDelegate(const QGridLayout* header, std::function<void(int, Part)> onPress, QObject* parent)
    : QStyledItemDelegate(parent),
      header_(header),
      onPress_(std::move(onPress)),
      minus_(lineIconPixmap(LineIcon::Minus, theme::kInk, 16)),
      plus_(lineIconPixmap(LineIcon::Plus, theme::kInk, 16)),
      remove_(lineIconPixmap(LineIcon::Close, theme::kGrey700, 14)) {}

QList<std::pair<int, int>> RetailCartLineDelegate::columns(const QRect& rect) const {
    const int headerWidth = header_ ? header_->geometry().width() : 0;
    if (headerWidth <= 0) return fallbackColumns(rect);
    // The header's cells, narrowed in proportion when a scroll bar takes part of the width.
    const double scale = double(rect.width()) / headerWidth;
    QList<std::pair<int, int>> out;
    for (int i = 0; i < 8; ++i) {
        const QRect cell = header_->cellRect(0, i);
        // One missing cell discards the header's grid as a whole, so that a line does not mix
        // columns from two layouts.
        if (!cell.isValid()) return fallbackColumns(rect);
        out << std::pair{rect.left() + int(cell.left() * scale), rect.left() + int(cell.right() * scale)};
    }
    return out;
}

// The pill grows with the quantity: a text 20 pixels wide gives max(28, 32) = 32 and a total of 35
// + 32 + 35 = 102. The font here must stay the one paint() uses for the quantity, or the text
// would no longer fit its space.
QRect RetailCartLineDelegate::stepperRect(const QRect& rect, const RetailCartRow& row) const {
    const auto cols = columns(rect);
    const QFontMetrics fm(theme::appFont(14, QFont::Bold));
    const int quantityWidth = std::max(28, fm.horizontalAdvance(row.cells.value(3)) + 12);
    const int width = 2 * kStepButton + quantityWidth;
    const int centre = (cols[3].first + cols[3].second) / 2;
    return QRect(centre - width / 2, rect.center().y() - kStepButton / 2, width, kStepButton);
}

QRect RetailCartLineDelegate::removeRect(const QRect& rect) const {
    const auto cols = columns(rect);
    const int centre = (cols[7].first + cols[7].second) / 2;
    return QRect(centre - kRemove / 2, rect.center().y() - kRemove / 2, kRemove, kRemove);
}

// Remove is tested first and wins if the two areas overlap. For a stepper from x = 100 to 201,
// minus covers 100 to 134, the quantity 135 to 166 and plus 167 to 201.
RetailCartLineDelegate::Part RetailCartLineDelegate::partAt(const QRect& rect, const RetailCartRow& row, const QPoint& point) const {
    if (removeRect(rect).contains(point)) return Part::Remove;
    const QRect stepper = stepperRect(rect, row);
    if (!stepper.contains(point)) return Part::None;
    if (point.x() < stepper.left() + kStepButton) return Part::Minus;
    if (point.x() > stepper.right() - kStepButton) return Part::Plus;
    return Part::Quantity;
}

void RetailCartLineDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* model = dynamic_cast<const RetailCartLineModel*>(index.model());
    const RetailCartRow* row = model ? model->row(index.row()) : nullptr;
    // Cells 0 to 6 are indexed directly below, so a shorter row is left unpainted; column 7 holds
    // just the remove icon.
    if (!row || row->cells.size() < 7) return;
    const QRect r = option.rect;
    const auto cols = columns(r);
    // The 1 is added because a column's second number is its last pixel, not the one after it.
    const auto cell = [&](int c) { return QRect(cols[c].first, r.top() + 6, cols[c].second - cols[c].first + 1, r.height() - 12); };
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->fillRect(r, Qt::white);
    p->setPen(QColor(0xEE, 0xEE, 0xEE));
    p->drawLine(r.left(), r.bottom(), r.right(), r.bottom());

    // The number badge.
    const QRect badge(cols[0].first, r.center().y() - 13, 26, 26);
    p->setPen(theme::kBrand);
    p->setBrush(theme::withOpacity(theme::kBrand, 0.08));
    // The half-pixel inset puts the one-pixel outline on pixel centres, which keeps it sharp under
    // antialiasing.
    p->drawRoundedRect(QRectF(badge).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    drawText(p, badge, row->cells[0], theme::appFont(12, QFont::Bold), theme::kBrand, Qt::AlignHCenter);

    // The name, and the variant under it.
    const QRect names = cell(1);
    const QFont nameFont = theme::appFont(14, QFont::DemiBold);
    if (row->variant.isEmpty()) {
        drawText(p, names, row->cells[1], nameFont, theme::kInk, Qt::AlignLeft);
    } else {
        const QFont variantFont = theme::appFont(11, QFont::Normal);
        const int nameHeight = QFontMetrics(nameFont).height(), variantHeight = QFontMetrics(variantFont).height();
        // Centres name and variant as one block: heights of 20 and 14 start it 17 above the
        // middle.
        const int top = names.center().y() - (nameHeight + variantHeight) / 2;
        drawText(p, QRect(names.left(), top, names.width(), nameHeight), row->cells[1], nameFont, theme::kInk, Qt::AlignLeft);
        drawText(p, QRect(names.left(), top + nameHeight, names.width(), variantHeight), row->variant, variantFont, theme::kGrey500,
                 Qt::AlignLeft);
    }
    drawText(p, cell(2), row->cells[2], theme::appFont(13, QFont::Normal), row->hasBarcode ? theme::kGrey700 : theme::kGrey500,
             Qt::AlignLeft);

    // The stepper: a grey pill with minus, the quantity and plus.
    const QRect stepper = stepperRect(r, *row);
    p->setPen(Qt::NoPen);
    p->setBrush(QColor(0xF1, 0xF3, 0xF2));
    p->drawRoundedRect(stepper, 17, 17);
    const auto icon = [&](const QPixmap& pm, const QRect& area) {
        // The logical size, so that a pixmap made for a high-density screen is not drawn too
        // large.
        const QSize s = pm.deviceIndependentSize().toSize();
        p->drawPixmap(QRect(area.center() - QPoint(s.width() / 2, s.height() / 2), s), pm);
    };
    icon(minus_, QRect(stepper.left(), stepper.top(), kStepButton, kStepButton));
    // right() is the last pixel, so the 1 makes the square end exactly at the pill's edge and
    // match the plus area in partAt.
    icon(plus_, QRect(stepper.right() - kStepButton + 1, stepper.top(), kStepButton, kStepButton));
    drawText(p, stepper.adjusted(kStepButton, 0, -kStepButton, 0), row->cells[3], theme::appFont(14, QFont::Bold), theme::kInk,
             Qt::AlignHCenter);

    drawText(p, cell(4), row->cells[4], theme::appFont(13, QFont::Normal), theme::kInk, Qt::AlignRight);
    drawText(p, cell(5), row->cells[5], theme::appFont(13, QFont::Normal), row->taxed ? theme::kWarning : theme::kGrey500,
             Qt::AlignRight);
    drawText(p, cell(6), row->cells[6], theme::appFont(14, QFont::Bold), theme::kInk, Qt::AlignRight);
    icon(remove_, removeRect(r));
    p->restore();
}

QSize RetailCartLineDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return QSize(option.rect.width(), kRowHeight);
}

// Acts on the release of the left button and works out the part from the same rectangle that was
// painted. False leaves other events to the view. The row pointer is not read after onPress_ runs,
// so the handler may call setRows.
bool RetailCartLineDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                         const QModelIndex& index) {
    if (event->type() != QEvent::MouseButtonRelease) return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const auto* lines = dynamic_cast<const RetailCartLineModel*>(model);
    const RetailCartRow* row = lines ? lines->row(index.row()) : nullptr;
    if (mouse->button() != Qt::LeftButton || !row) return false;
    const Part part = partAt(option.rect, *row, mouse->position().toPoint());
    if (part == Part::None) return false;
    if (onPress_) onPress_(index.row(), part);
    return true;
}

// The hint belongs to the quantity alone, since plus, minus and remove show what they do; the rest
// goes to the base class.
bool RetailCartLineDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                       const QModelIndex& index) {
    const auto* lines = dynamic_cast<const RetailCartLineModel*>(index.model());
    const RetailCartRow* row = lines ? lines->row(index.row()) : nullptr;
    if (event->type() == QEvent::ToolTip && row && partAt(option.rect, *row, event->pos()) == Part::Quantity) {
        QToolTip::showText(event->globalPos(), QStringLiteral("Tap to edit quantity"), view);
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

}  // namespace kelvora::app
