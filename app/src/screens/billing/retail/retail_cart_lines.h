#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QPixmap>
#include <QStringList>
#include <QStyledItemDelegate>
#include <functional>

class QGridLayout;

namespace kelvora::app {

// One cart line as the retail table shows it.
struct RetailCartRow {
    QString id;
    double quantity = 0;
    QStringList cells;  // "No", "Item", "Barcode", "Qty", "Price", "Tax", "Total"
    QString variant;    // "" when the line has none
    bool hasBarcode = false;
    bool taxed = false;

    bool operator==(const RetailCartRow&) const = default;
};

// The cart lines, one row each. A new list is applied as the few row changes it makes (a scan
// appends one row), so the view repaints only what changed.
class RetailCartLineModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(rows_.size()); }
    QVariant data(const QModelIndex& index, int role) const override;
    void setRows(QList<RetailCartRow> rows);
    const QList<RetailCartRow>& rows() const { return rows_; }
    const RetailCartRow* row(int i) const { return i >= 0 && i < rows_.size() ? &rows_.at(i) : nullptr; }

private:
    QList<RetailCartRow> rows_;
};

// Paints a cart line in the header's columns: the number badge, name and variant, barcode, the
// quantity stepper, price, tax, total and the remove mark; a click on the stepper or the mark
// asks for the matching action.
class RetailCartLineDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    enum class Part { None, Minus, Quantity, Plus, Remove };
    static constexpr int kRowHeight = 48;

    // `header` is the grid of the column titles, whose cells the lines follow.
    RetailCartLineDelegate(const QGridLayout* header, std::function<void(int row, Part part)> onPress, QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // Where a point of a line falls, for a line drawn in `rect`.
    Part partAt(const QRect& rect, const RetailCartRow& row, const QPoint& point) const;

private:
    QList<std::pair<int, int>> columns(const QRect& rect) const;  // left and right of each of the 8 columns
    QRect stepperRect(const QRect& rect, const RetailCartRow& row) const;
    QRect removeRect(const QRect& rect) const;

    const QGridLayout* header_;
    std::function<void(int, Part)> onPress_;
    QPixmap minus_, plus_, remove_;
};

}  // namespace kelvora::app
