#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QStyledItemDelegate>
#include <QTableView>
#include <optional>

#include "core/records/order_model.h"

namespace kelvora::app {

// The orders of one list as table rows; the painting delegate reads the records themselves.
class OrdersTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { OrderCol, CustomerCol, TypeCol, StatusCol, PaymentCol, DateCol, StaffCol, TotalCol, ActionsCol, ColumnCount };

    OrdersTableModel(QString shopType, qint64 multiplier, QString currency, bool allowEdit, QObject* parent = nullptr);
    // The rows it holds are let go on a worker.
    ~OrdersTableModel() override;

    void setOrders(QList<OrderModel> orders);
    // Adds rows after the last one (a list arriving a slice at a time).
    void appendOrders(QList<OrderModel> orders);
    // All the rows as one list, joined when first asked for after rows were added (for tests and
    // tools: the table reads them a row at a time).
    const QList<OrderModel>& orders() const;
    const OrderModel& orderAt(int row) const;
    bool allowEdit() const { return allowEdit_; }
    const QString& shopType() const { return shopType_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    // The cell's text as it is painted (lines joined by "\n"), for assistive technologies and tests.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    QString totalText(const OrderModel& order) const;
    // The customer as the row names them: the order's own name for them, else the name the
    // store's customer list gives their id, else "Walk-in customer" (customerLabel).
    QString customerText(const OrderModel& order) const;
    // The store's customers by id (the server's orders carry the id alone).
    void setCustomerNames(QHash<QString, QString> names);

private:
    // The rows in the slices they arrived in. A slice is never moved or copied once here, so a
    // list of tens of thousands of orders does not move about on the UI thread as it grows.
    QList<QList<OrderModel>> slices_;
    QList<qsizetype> starts_;  // the first row of each slice
    qsizetype count_ = 0;
    mutable std::optional<QList<OrderModel>> joined_;  // orders() of several slices
    QString shopType_;
    qint64 multiplier_;
    QString currency_;
    bool allowEdit_;
    QHash<QString, QString> customerNames_;
};

// Paints one cell of an order row: bold labels, chips, two-line dates, the total and the
// View / Edit buttons.
class OrdersRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit OrdersRowDelegate(const OrdersTableModel& model, QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Where the buttons of an Actions cell lie; edit is empty when Edit is not offered.
    struct ActionRects {
        QRect view;
        QRect edit;
    };
    static ActionRects actionRects(const QRect& cell, bool editOffered);

private:
    const OrdersTableModel& model_;
};

// The table: 48 px header, fixed 56 px rows, the first eight columns sharing the width as
// 2:3:2:2:2:3:2:2 and Actions 190 px, at least 1180 px wide, so that in a 1366 px window beside
// the side menu the whole row shows, its actions beside its order (wider tabs take the full
// width, narrower ones scroll sideways). Emits what a row press asks for.
class OrdersTableView : public QTableView {
    Q_OBJECT
public:
    static constexpr int kMinimumWidth = 1180;
    static constexpr int kRowHeight = 56;
    static constexpr int kHeaderHeight = 48;
    static constexpr int kActionsWidth = 190;

    explicit OrdersTableView(OrdersTableModel* model, QWidget* parent = nullptr);

    // The centre of a row's View or Edit button in viewport coordinates (for tests and tools).
    QPoint viewButtonCentre(int row) const;
    QPoint editButtonCentre(int row) const;

signals:
    void viewRequested(int row);
    void editRequested(int row);

protected:
    bool viewportEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void layoutColumns();
    OrdersTableModel* model_;
};

}  // namespace kelvora::app
