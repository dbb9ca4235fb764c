#pragma once

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/records/order_model.h"
#include "services/order_list_stream.h"

class QLabel;
class QToolButton;

namespace kelvora::app {

struct OrdersDependencies;
class OrdersTableModel;
class OrdersTableView;

// One order list: its count, Refresh, the table and its loading, error and empty states. A
// press on a row (or View) opens the order's details; Edit hands the order to billing.
class OrdersListView : public QWidget {
    Q_OBJECT
public:
    // Yields the whole list; may hand it on a slice at a time meanwhile (the first rows then show
    // before the last have arrived).
    using FetchOrders = std::function<QCoro::Task<QList<OrderModel>>(OrderSlices onSlice)>;
    using EditOrder = std::function<void(const OrderModel&)>;
    // Opens the details of an order; `done` gets the changed order, or none when nothing changed.
    using OpenDetails = std::function<void(QWidget* from, const OrderModel&, std::function<void(std::optional<OrderModel>)> done)>;

    OrdersListView(OrdersDependencies& deps, QString emptyMessage, FetchOrders fetchOrders, EditOrder onEditOrder,
                   bool allowEdit, QWidget* parent = nullptr);

    // Where a row's details open; the order details dialog unless set.
    void setOpenDetails(OpenDetails open) { openDetails_ = std::move(open); }

    bool isLoading() const { return loading_; }
    std::optional<QString> errorText() const { return error_; }
    int reloadCounter() const { return reloadCounter_; }
    const QList<OrderModel>& orders() const;
    QString countText() const;
    // The message state shown in place of rows: its title, empty when rows (or the spinner) show.
    QString stateTitle() const;
    OrdersTableView* table() const { return table_; }
    QToolButton* refreshButton() const { return refresh_; }

    // Adds one to the reload counter, which loads the list again.
    void reload();
    // Loads the list now; a later load started meanwhile wins over this one.
    QCoro::Task<void> loadOrders();
    void openRow(int row);
    void editRow(int row);

signals:
    // A load has ended (its rows, error or empty state are shown).
    void loaded();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void render();
    void placeState();
    // Shows the next slice of the list that load `generation` is reading.
    void showSlice(int generation, QList<OrderModel> slice);

    OrdersDependencies& deps_;
    QString emptyMessage_;
    FetchOrders fetchOrders_;
    EditOrder onEditOrder_;
    bool allowEdit_;
    OpenDetails openDetails_;

    bool loading_ = true;
    std::optional<QString> error_;
    int reloadCounter_ = 0;
    int loadGeneration_ = 0;
    qsizetype streamed_ = 0;  // rows the newest load has shown so far
    bool started_ = false;

    QLabel* count_;
    QToolButton* refresh_;
    OrdersTableModel* model_;
    OrdersTableView* table_;
    QPointer<QWidget> state_;
    QString stateTitle_;
};

}  // namespace kelvora::app
