#include "screens/orders/orders_list_view.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtDebug>
#include <QCoroFuture>
#include <algorithm>

#include "components/common/spinner.h"
#include "core/async/background_release.h"
#include "core/async/work_pool.h"
#include "screens/orders/order_details_dialog.h"
#include "screens/orders/order_rules.h"
#include "screens/orders/order_widgets.h"
#include "screens/orders/orders_dependencies.h"
#include "screens/orders/orders_table.h"
#include "services/main_db.h"
#include "services/pos_orders.h"
#include "theme/theme.h"

namespace kelvora::app {

OrdersListView::OrdersListView(OrdersDependencies& deps, QString emptyMessage, FetchOrders fetchOrders,
                               EditOrder onEditOrder, bool allowEdit, QWidget* parent)
    : QWidget(parent),
      deps_(deps),
      emptyMessage_(std::move(emptyMessage)),
      fetchOrders_(std::move(fetchOrders)),
      onEditOrder_(std::move(onEditOrder)),
      allowEdit_(allowEdit) {
    openDetails_ = [this](QWidget* from, const OrderModel& order, std::function<void(std::optional<OrderModel>)> done) {
        showOrderDetailsDialog(from, deps_, order, std::move(done));
    };
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(10);
    auto* top = new QHBoxLayout;
    count_ = new QLabel(this);
    count_->setFont(theme::appFont(15, QFont::Bold));
    refresh_ = new QToolButton(this);
    refresh_->setText(QStringLiteral("\u21BB"));
    refresh_->setToolTip(QStringLiteral("Refresh orders"));
    refresh_->setAccessibleName(QStringLiteral("Refresh orders"));
    refresh_->setFixedSize(36, 36);
    refresh_->setStyleSheet(QStringLiteral(
        "QToolButton { border: 1px solid #E0E0E0; border-radius: 18px; background: white; font-size: 18px; color: #0D6646; }"));
    connect(refresh_, &QToolButton::clicked, this, &OrdersListView::reload);
    top->addWidget(count_);
    top->addStretch();
    top->addWidget(refresh_);
    v->addLayout(top);

    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("ordersPanel"));
    panel->setStyleSheet(QStringLiteral("QFrame#ordersPanel { background: white; border: 1px solid #E0E0E0; border-radius: 12px; }"));
    auto* pv = new QVBoxLayout(panel);
    pv->setContentsMargins(1, 1, 1, 1);
    model_ = new OrdersTableModel(deps_.shopType(), deps_.priceMultiplier(), MainDB(deps_.configs).currency(), allowEdit_, this);
    table_ = new OrdersTableView(model_, panel);
    table_->installEventFilter(this);
    pv->addWidget(table_);
    v->addWidget(panel, 1);
    connect(table_, &OrdersTableView::viewRequested, this, &OrdersListView::openRow);
    connect(table_, &OrdersTableView::editRequested, this, &OrdersListView::editRow);
    render();
}

const QList<OrderModel>& OrdersListView::orders() const { return model_->orders(); }

QString OrdersListView::countText() const { return count_->text(); }

QString OrdersListView::stateTitle() const { return state_ ? stateTitle_ : QString(); }

void OrdersListView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (started_) return;
    started_ = true;
    loadOrders();
}

void OrdersListView::reload() {
    ++reloadCounter_;
    loadOrders();
}

QCoro::Task<void> OrdersListView::loadOrders() {
    QPointer<OrdersListView> self(this);
    // Loads are not serialised, but only the one started last may show its answer: an older
    // answer arriving after a newer Refresh would put stale rows on screen.
    const int generation = ++loadGeneration_;
    loading_ = true;
    streamed_ = 0;
    error_.reset();
    render();
    std::optional<QList<OrderModel>> result;
    std::optional<QString> failure;
    try {
        OrderSlices onSlice = [self, generation](QList<OrderModel> slice) {
            if (self) self->showSlice(generation, std::move(slice));
        };
        QCoro::Task<QList<OrderModel>> fetching = fetchOrders_(std::move(onSlice));
        QList<OrderModel> orders = co_await std::move(fetching);
        if (!self) co_return;
        // Newest first. The server sends its lists in that order already; either way tens of
        // thousands of orders are checked (and moved about) on a worker, not on the UI thread.
        auto sort = [orders = std::move(orders)]() mutable {
            const auto newerFirst = [](const OrderModel& a, const OrderModel& b) { return a.createdAt > b.createdAt; };
            if (!std::is_sorted(orders.cbegin(), orders.cend(), newerFirst)) std::stable_sort(orders.begin(), orders.end(), newerFirst);
            return std::move(orders);
        };
        auto sorting = onWorkPool(std::move(sort));
        result = co_await std::move(sorting);
    } catch (const PosApiException& e) {
        failure = e.message();
    } catch (const UserFacingError& e) {
        failure = e.message();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self || generation != self->loadGeneration_) co_return;
    // Slices shown while the list arrived are its rows already when they were all of it (they are
    // handed on only while they stand newest first); else the whole sorted list replaces them.
    if (result && streamed_ > 0 && streamed_ == result->size()) {
        // The rows stand already; tens of thousands of records are let go on a worker.
        releaseInBackground(std::move(*result));
    } else if (result) {
        model_->setOrders(std::move(*result));
    }
    // A list that failed after its first slices showed is no list: they go with it.
    if (!result && streamed_ > 0) model_->setOrders({});
    error_ = failure;
    loading_ = false;
    render();
    // The customers the orders name by id alone, from the store's list (kept for a while).
    if (result && deps_.customerNames) {
        try {
            QHash<QString, QString> names = co_await deps_.customerNames();
            if (!self || generation != self->loadGeneration_) co_return;
            model_->setCustomerNames(std::move(names));
        } catch (const std::exception& e) {
            qDebug().noquote() << "The customers' names could not be read:" << e.what();
            if (!self || generation != self->loadGeneration_) co_return;
        }
    }
    emit loaded();
}

void OrdersListView::showSlice(int generation, QList<OrderModel> slice) {
    if (generation != loadGeneration_ || slice.isEmpty()) return;
    const bool first = streamed_ == 0;
    streamed_ += slice.size();
    if (first) {
        // The newest load's first rows replace what an earlier load showed, and the spinner.
        model_->setOrders(std::move(slice));
        render();
    } else {
        model_->appendOrders(std::move(slice));
        count_->setText(order_rules::orderCountText(model_->rowCount()));
    }
}

void OrdersListView::render() {
    count_->setText(order_rules::orderCountText(model_->rowCount()));
    if (state_) {
        // Hidden at once: a deferred delete waits for the loop the load was started from.
        state_->hide();
        state_->deleteLater();
    }
    state_ = nullptr;
    stateTitle_.clear();
    QWidget* state = nullptr;
    if (loading_ && streamed_ == 0) {
        auto* holder = new QWidget(table_);
        auto* h = new QVBoxLayout(holder);
        auto* spinner = new Spinner(28, 3, holder);
        spinner->setColor(theme::kBrand);
        h->addWidget(spinner, 0, Qt::AlignCenter);
        state = holder;
    } else if (error_) {
        stateTitle_ = QStringLiteral("Failed to load orders");
        state = new OrdersMessageState(errorIcon(), stateTitle_, *error_, QStringLiteral("Retry"), [this] { reload(); }, table_);
    } else if (!loading_ && model_->rowCount() == 0) {
        stateTitle_ = emptyMessage_;
        state = new OrdersMessageState(inboxIcon(), emptyMessage_, QStringLiteral("There is nothing to show for this section."),
                                       {}, {}, table_);
    }
    if (state) {
        state->setAutoFillBackground(true);
        state_ = state;
        placeState();
        state->show();
    }
}

void OrdersListView::placeState() {
    if (!state_) return;
    const QRect area(table_->viewport()->geometry());
    state_->setGeometry(QRect(0, area.top(), table_->width(), table_->height() - area.top()));
}

bool OrdersListView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == table_ && event->type() == QEvent::Resize) placeState();
    return QWidget::eventFilter(watched, event);
}

void OrdersListView::openRow(int row) {
    if (row < 0 || row >= model_->rowCount()) return;
    QPointer<OrdersListView> self(this);
    openDetails_(this, model_->orderAt(row), [self](std::optional<OrderModel> changed) {
        if (self && changed) self->reload();
    });
}

void OrdersListView::editRow(int row) {
    if (row < 0 || row >= model_->rowCount() || !onEditOrder_) return;
    onEditOrder_(model_->orderAt(row));
}

}  // namespace kelvora::app
