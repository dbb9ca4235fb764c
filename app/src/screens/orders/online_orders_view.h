#pragma once

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/records/online_order_model.h"
#include "core/records/order_model.h"
#include "screens/orders/online_order_rules.h"

class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace kelvora::app {

class GlossyButton;
class OnlineOrderNotificationService;
class PosOnlineOrders;
class PosOrders;

struct OnlineOrdersViewDeps {
    // The online-orders client (accept needs its staff and shift) and the orders client for the
    // linked POS orders; the view keeps the online client alive.
    std::shared_ptr<PosOnlineOrders> online;
    PosOrders& orders;
    // Watched for `revision`; none: the view reloads only on demand.
    OnlineOrderNotificationService* notifier = nullptr;
    // The quiet time after the last `revision` change before the silent reload.
    std::chrono::milliseconds reloadDelay{200};
};

// The body of the Orders tab's "Online" chip: the online orders relayed by the local server, by
// status tab, each with the action the server allows next (accept, decline, mark ready, bill in
// the billing screen, mark completed). Reloads quietly after the notifier counts a change.
class OnlineOrdersView : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kMinTableWidth = 1240;
    static constexpr int kActionsWidth = 230;

    // `onBillOrder` takes an unpaid linked POS order to the billing screen (required).
    OnlineOrdersView(OnlineOrdersViewDeps deps, std::function<void(const OrderModel&)> onBillOrder, QWidget* parent = nullptr);
    ~OnlineOrdersView() override;

    // One status tab ("all", "inbox", "accepted", "ready", "completed", "rejected"): empties the
    // list and loads it with the spinner, also when it is the tab shown.
    void selectTab(const QString& status);
    void refresh();

    QString tab() const { return tab_; }
    const QList<OnlineOrder>& orders() const { return orders_; }
    std::optional<OrderModel> linkedOrder(const QString& onlineOrderId) const;
    std::optional<QString> errorText() const { return error_; }
    bool isLoading() const { return loading_; }
    std::optional<QString> busyOrderId() const { return busy_; }
    QString countText() const;
    // The title of the message state under the header; empty when rows (or the spinner) show.
    QString stateTitle() const { return stateTitle_; }
    QLabel* errorLabel() const { return errorLabel_; }
    GlossyButton* tabChip(const QString& status) const;
    QToolButton* refreshButton() const { return refresh_; }
    QScrollArea* horizontalScroller() const { return hscroll_; }
    const QTimer& reloadTimer() const { return reloadTimer_; }
    // Loads started and answers dropped because a newer load or another tab came first.
    int loadsStarted() const { return loadNumber_; }
    int droppedAnswers() const { return dropped_; }

    // The widgets of the row of an online order (null when it is not listed).
    struct RowParts {
        QWidget* row = nullptr;
        GlossyButton* decline = nullptr;
        GlossyButton* main = nullptr;
        QLabel* idle = nullptr;
        QLabel* items = nullptr;
        QString statusChip, paymentChip, total;
    };
    RowParts rowParts(const QString& onlineOrderId) const;
    // The details popup of a listed order (as a tap on its row opens it).
    QWidget* openDetails(const QString& onlineOrderId);
    // Acts as the row's buttons do ("accept", "reject", "ready", "complete", "bill").
    QCoro::Task<void> act(OnlineOrder order, online_order_rules::Action action);

  signals:
    // After every load that changed the view (its answer or its failure was shown).
    void loaded();
    void actionFinished();

  private:
    QCoro::Task<void> load(bool silent);
    void onOrderChange();
    void render();
    void renderRows();
    QWidget* buildRow(const OnlineOrder& order, int index, QWidget* parent);
    void styleChips();

    OnlineOrdersViewDeps deps_;
    std::function<void(const OrderModel&)> onBillOrder_;
    QString tab_ = QStringLiteral("all");
    QList<OnlineOrder> orders_;
    QHash<QString, OrderModel> linked_;
    std::optional<QString> error_;
    bool loading_ = true;
    std::optional<QString> busy_;
    int loadNumber_ = 0;
    int dropped_ = 0;
    QTimer reloadTimer_;
    QString stateTitle_;

    QLabel* count_;
    QList<std::pair<QString, GlossyButton*>> chips_;
    QToolButton* refresh_;
    QLabel* errorLabel_;
    QScrollArea* hscroll_;
    QVBoxLayout* body_;
    QPointer<QWidget> bodyContent_;
    QHash<QString, RowParts> rows_;
};

}  // namespace kelvora::app
