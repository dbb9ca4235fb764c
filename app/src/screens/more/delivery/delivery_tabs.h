#pragma once

#include <QCoroTask>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "core/records/app_user.h"
#include "core/records/table_records.h"

class QLabel;
class QStackedLayout;

namespace kelvora::app {

class ActionDialog;
class AppUserDB;
class Box;
class CardGrid;
class ModalCard;
class OrderSubmissionService;
class TableOrderDB;

// What the delivery screens use: the held orders (the only orders they show), the delivery
// staff, the order submission that makes the sale and the currency settings.
struct DeliveryDeps {
    TableOrderDB& orders;
    AppUserDB& staff;
    OrderSubmissionService& submission;
    const Box& configs;
    std::function<QDateTime()> now = {};  // local clock; the system's when empty
};

// The open delivery and takeaway orders as cards: driver choice, details and "Mark as
// Delivered" / "Mark as Done", which makes the paid sale.
class ActiveOrdersTab : public QWidget {
    Q_OBJECT
  public:
    explicit ActiveOrdersTab(DeliveryDeps deps, QWidget* parent = nullptr);

    CardGrid* grid() const { return grid_; }
    QList<TableOrder> shownOrders() const { return shown_; }
    // The actions of a card, as its buttons run them.
    ActionDialog* markAsDelivered(const TableOrder& order);
    ModalCard* assignDriver(const TableOrder& order);
    ModalCard* showOrderDetails(const TableOrder& order);

  signals:
    // A confirmed submission finished (successfully or not).
    void submissionFinished(bool ok);

  private:
    void rebuild();
    QWidget* card(const TableOrder& order);
    QCoro::Task<void> confirm(TableOrder order, QPointer<ActionDialog> dialog);
    QCoro::Task<void> loadDrivers(QPointer<ModalCard> dialog, TableOrder order, QPointer<QWidget> area);

    DeliveryDeps deps_;
    QList<TableOrder> shown_;
    QStackedLayout* stack_;
    CardGrid* grid_;
    bool submitting_ = false;
};

// The staff who deliver, as cards (loaded when the tab opens).
class DeliveryPersonsTab : public QWidget {
    Q_OBJECT
  public:
    explicit DeliveryPersonsTab(DeliveryDeps deps, QWidget* parent = nullptr);
    QCoro::Task<void> loadDrivers();
    bool isLoading() const { return loading_; }
    const QList<AppUser>& drivers() const { return drivers_; }
    CardGrid* grid() const { return grid_; }

  signals:
    void loaded();

  private:
    void rebuild();
    DeliveryDeps deps_;
    QList<AppUser> drivers_;
    bool loading_ = true;
    QStackedLayout* stack_;
    CardGrid* grid_;
    QLabel* empty_;
};

// The delivery orders of one day with their settled marks and totals.
class DeliveryHistoryTab : public QWidget {
    Q_OBJECT
  public:
    explicit DeliveryHistoryTab(DeliveryDeps deps, QWidget* parent = nullptr);

    void setDate(const QDate& day);
    QDate date() const { return day_; }
    QList<TableOrder> shownOrders() const { return shown_; }
    CardGrid* grid() const { return grid_; }
    // "Total Orders", "Total Amount", "Settled", "Pending" as shown.
    QStringList statValues() const;
    void toggleSettled(const TableOrder& order);
    QCoro::Task<void> changeDate();

  private:
    QDateTime now() const;
    void rebuild();
    QWidget* card(const TableOrder& order);

    DeliveryDeps deps_;
    QDate day_;
    QList<TableOrder> shown_;
    QLabel* heading_;
    QStackedLayout* stack_;
    QList<QLabel*> stats_;
    CardGrid* grid_;
};

}  // namespace kelvora::app
