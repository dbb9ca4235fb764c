#include "screens/orders/orders_table.h"

#include <QHeaderView>
#include <algorithm>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include "core/async/background_release.h"
#include "screens/orders/order_rules.h"
#include "screens/orders/order_widgets.h"
#include "theme/theme.h"
#include "utils/price.h"

namespace kelvora::app {
namespace {

constexpr int kWeights[] = {2, 3, 2, 2, 2, 3, 2, 2};
constexpr int kWeightSum = 18;
constexpr int kCellPad = 14;
const QColor kGreyText{0x75, 0x75, 0x75};

QLocale appLocale() { return QLocale(QLocale::English, QLocale::UnitedStates); }

QString dateLine(const QDateTime& t) { return appLocale().toString(t, QStringLiteral("dd MMM yyyy")); }
QString timeLine(const QDateTime& t) { return appLocale().toString(t, QStringLiteral("hh:mm AP")); }

}  // namespace

OrdersTableModel::OrdersTableModel(QString shopType, qint64 multiplier, QString currency, bool allowEdit, QObject* parent)
    : QAbstractTableModel(parent),
      shopType_(std::move(shopType)),
      multiplier_(multiplier),
      currency_(std::move(currency)),
      allowEdit_(allowEdit) {}

OrdersTableModel::~OrdersTableModel() {
    releaseInBackground(std::move(slices_));
    releaseInBackground(std::move(joined_));
}

void OrdersTableModel::setOrders(QList<OrderModel> orders) {
    beginResetModel();
    // The rows shown until now may be a long list: they go on a worker.
    releaseInBackground(std::exchange(slices_, {}));
    releaseInBackground(std::exchange(joined_, std::nullopt));
    starts_.clear();
    count_ = orders.size();
    if (!orders.isEmpty()) {
        starts_ << 0;
        slices_ << std::move(orders);
    }
    endResetModel();
}

void OrdersTableModel::appendOrders(QList<OrderModel> orders) {
    if (orders.isEmpty()) return;
    const int first = static_cast<int>(count_);
    beginInsertRows({}, first, first + static_cast<int>(orders.size()) - 1);
    releaseInBackground(std::exchange(joined_, std::nullopt));
    starts_ << count_;
    count_ += orders.size();
    slices_ << std::move(orders);
    endInsertRows();
}

const OrderModel& OrdersTableModel::orderAt(int row) const {
    Q_ASSERT(row >= 0 && row < count_);
    // The last slice that starts at or before the row.
    const auto slice = std::upper_bound(starts_.cbegin(), starts_.cend(), qsizetype(row)) - 1;
    const qsizetype at = slice - starts_.cbegin();
    return slices_.at(at).at(row - *slice);
}

const QList<OrderModel>& OrdersTableModel::orders() const {
    static const QList<OrderModel> none;
    if (slices_.isEmpty()) return none;
    if (slices_.size() == 1) return slices_.first();
    if (!joined_) {
        QList<OrderModel> all;
        all.reserve(count_);
        for (const QList<OrderModel>& slice : slices_) all.append(slice);
        joined_ = std::move(all);
    }
    return *joined_;
}

int OrdersTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : static_cast<int>(count_); }
int OrdersTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QString OrdersTableModel::customerText(const OrderModel& order) const {
    if (order.customerName && !order.customerName->trimmed().isEmpty()) return order_rules::customerLabel(order);
    if (order.customerId) {
        const QString name = customerNames_.value(*order.customerId).trimmed();
        if (!name.isEmpty()) return name;
    }
    return order_rules::customerLabel(order);
}

void OrdersTableModel::setCustomerNames(QHash<QString, QString> names) {
    customerNames_ = std::move(names);
    if (count_ > 0) emit dataChanged(index(0, CustomerCol), index(int(count_) - 1, CustomerCol));
}

QString OrdersTableModel::totalText(const OrderModel& order) const {
    return currency_ + QStringLiteral(" ") + displayAmount(order.grandTotal(), multiplier_);
}

QVariant OrdersTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= count_) return {};
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole) return {};
    const OrderModel& o = orderAt(index.row());
    switch (index.column()) {
        case OrderCol: {
            QString text = QStringLiteral("#") + o.orderLabel();
            if (const auto table = o.tableLabel()) text += QStringLiteral("\nTable ") + *table;
            return text;
        }
        case CustomerCol:
            return customerText(o);
        case TypeCol:
            return order_rules::deliveryTypeToString(o.deliveryType, shopType_).toUpper();
        case StatusCol:
            return order_rules::statusLabel(o).toUpper();
        case PaymentCol:
            return order_rules::listPaymentLabel(o).toUpper();
        case DateCol:
            return dateLine(o.createdAt) + QStringLiteral("\n") + timeLine(o.createdAt);
        case StaffCol:
            return order_rules::staffLabel(o);
        case TotalCol:
            return totalText(o);
        case ActionsCol:
            return order_rules::canEdit(o, allowEdit_) ? QStringLiteral("View\nEdit") : QStringLiteral("View");
        default:
            return {};
    }
}

QVariant OrdersTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const char* const kTitles[] = {"Order", "Customer", "Type", "Status", "Payment", "Date & time", "Staff", "Total", "Actions"};
    if (section < 0 || section >= ColumnCount) return {};
    return QString::fromLatin1(kTitles[section]);
}

OrdersRowDelegate::OrdersRowDelegate(const OrdersTableModel& model, QObject* parent)
    : QStyledItemDelegate(parent), model_(model) {}

QSize OrdersRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    return {100, OrdersTableView::kRowHeight};
}

OrdersRowDelegate::ActionRects OrdersRowDelegate::actionRects(const QRect& cell, bool editOffered) {
    const int h = 32;
    const int y = cell.center().y() - h / 2 + 1;
    ActionRects r;
    r.view = QRect(cell.left() + kCellPad, y, 72, h);
    if (editOffered) r.edit = QRect(r.view.right() + 9, y, 72, h);
    return r;
}

void OrdersRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const OrderModel& o = model_.orderAt(index.row());
    const QRect cell = option.rect;
    p->save();
    p->fillRect(cell, index.row() % 2 == 1 ? QColor(0xF7, 0xF9, 0xF8) : QColor(Qt::white));
    if (option.state & QStyle::State_MouseOver) p->fillRect(cell, theme::withOpacity(theme::kBrand, 0.04));
    p->setPen(QColor(0xEE, 0xEE, 0xEE));
    p->drawLine(cell.bottomLeft(), cell.bottomRight());
    const QRect inner = cell.adjusted(kCellPad, 0, -kCellPad, 0);
    auto twoLines = [&](const QString& top, const QString& bottom, const QFont& topFont) {
        p->setFont(topFont);
        p->setPen(theme::kInk);
        if (bottom.isEmpty()) {
            p->drawText(inner, Qt::AlignVCenter | Qt::AlignLeft, p->fontMetrics().elidedText(top, Qt::ElideRight, inner.width()));
            return;
        }
        const QRect upper(inner.left(), cell.top() + 8, inner.width(), 22);
        const QRect lower(inner.left(), cell.top() + 29, inner.width(), 18);
        p->drawText(upper, Qt::AlignVCenter | Qt::AlignLeft, p->fontMetrics().elidedText(top, Qt::ElideRight, inner.width()));
        p->setFont(theme::appFont(11));
        p->setPen(kGreyText);
        p->drawText(lower, Qt::AlignVCenter | Qt::AlignLeft, p->fontMetrics().elidedText(bottom, Qt::ElideRight, inner.width()));
    };
    switch (index.column()) {
        case OrdersTableModel::OrderCol: {
            const auto table = o.tableLabel();
            twoLines(QStringLiteral("#") + o.orderLabel(), table ? QStringLiteral("Table ") + *table : QString(),
                     theme::appFont(13, QFont::Bold));
            break;
        }
        case OrdersTableModel::CustomerCol:
            twoLines(model_.customerText(o), {}, theme::appFont(13));
            break;
        case OrdersTableModel::TypeCol:
            OrderChip::paint(*p, inner.left(), cell, order_rules::deliveryTypeToString(o.deliveryType, model_.shopType()),
                             order_rules::deliveryTypeColor(o.deliveryType));
            break;
        case OrdersTableModel::StatusCol:
            OrderChip::paint(*p, inner.left(), cell, order_rules::statusLabel(o), order_rules::statusChipColor(o.status));
            break;
        case OrdersTableModel::PaymentCol: {
            const QString derived = order_rules::derivedPaymentLabel(o.paidAmount, o.grandTotal());
            OrderChip::paint(*p, inner.left(), cell, order_rules::listPaymentLabel(o),
                             order_rules::paymentStatusColor(o.paymentStatus, derived));
            break;
        }
        case OrdersTableModel::DateCol:
            twoLines(dateLine(o.createdAt), timeLine(o.createdAt), theme::appFont(13));
            break;
        case OrdersTableModel::StaffCol:
            twoLines(order_rules::staffLabel(o), {}, theme::appFont(13));
            break;
        case OrdersTableModel::TotalCol:
            twoLines(model_.totalText(o), {}, theme::appFont(13, QFont::DemiBold));
            break;
        case OrdersTableModel::ActionsCol: {
            const bool edit = order_rules::canEdit(o, model_.allowEdit());
            const ActionRects r = actionRects(cell, edit);
            p->setRenderHint(QPainter::Antialiasing);
            p->setFont(theme::appFont(12, QFont::DemiBold));
            p->setPen(QPen(theme::kBrand, 1));
            p->setBrush(Qt::white);
            p->drawRoundedRect(r.view, 8, 8);
            p->drawText(r.view, Qt::AlignCenter, QStringLiteral("View"));
            if (edit) {
                p->setPen(Qt::NoPen);
                p->setBrush(theme::kBrand);
                p->drawRoundedRect(r.edit, 8, 8);
                p->setPen(Qt::white);
                p->drawText(r.edit, Qt::AlignCenter, QStringLiteral("Edit"));
            }
            break;
        }
        default:
            break;
    }
    p->restore();
}

OrdersTableView::OrdersTableView(OrdersTableModel* model, QWidget* parent) : QTableView(parent), model_(model) {
    setModel(model);
    setItemDelegate(new OrdersRowDelegate(*model, this));
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
    setShowGrid(false);
    setMouseTracking(true);
    setWordWrap(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(kRowHeight);
    verticalHeader()->setMinimumSectionSize(kRowHeight);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setFixedHeight(kHeaderHeight);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setStyleSheet(QStringLiteral(
        "QHeaderView::section { background: #EEF4F1; color: #424242; font-weight: 700; border: none;"
        " border-bottom: 1px solid #E0E0E0; padding-left: 14px; }"));
    setFrameShape(QFrame::NoFrame);
    setStyleSheet(QStringLiteral("QTableView { background: white; }"));
    layoutColumns();
}

bool OrdersTableView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::Resize) layoutColumns();
    return QTableView::viewportEvent(event);
}

void OrdersTableView::layoutColumns() {
    const int total = std::max(kMinimumWidth, viewport()->width());
    const int shared = total - kActionsWidth;
    int used = 0;
    for (int c = 0; c < 8; ++c) {
        // The last shared column takes the rounding remainder, so the row fills the width exactly.
        const int w = c == 7 ? shared - used : shared * kWeights[c] / kWeightSum;
        horizontalHeader()->resizeSection(c, w);
        used += w;
    }
    horizontalHeader()->resizeSection(OrdersTableModel::ActionsCol, kActionsWidth);
}

QPoint OrdersTableView::viewButtonCentre(int row) const {
    const QRect cell = visualRect(model_->index(row, OrdersTableModel::ActionsCol));
    return OrdersRowDelegate::actionRects(cell, false).view.center();
}

QPoint OrdersTableView::editButtonCentre(int row) const {
    const QRect cell = visualRect(model_->index(row, OrdersTableModel::ActionsCol));
    return OrdersRowDelegate::actionRects(cell, true).edit.center();
}

void OrdersTableView::mouseReleaseEvent(QMouseEvent* event) {
    QTableView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton) return;
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid()) return;
    const int row = index.row();
    if (index.column() == OrdersTableModel::ActionsCol) {
        const bool edit = order_rules::canEdit(model_->orderAt(row), model_->allowEdit());
        const auto rects = OrdersRowDelegate::actionRects(visualRect(index), edit);
        if (edit && rects.edit.contains(event->position().toPoint())) {
            emit editRequested(row);
            return;
        }
    }
    // A press anywhere else on the row opens it.
    emit viewRequested(row);
}

}  // namespace kelvora::app
