#pragma once

#include <QCoroTask>
#include <QDialog>
#include <QList>
#include <optional>

#include "core/records/customer_model.h"
#include "screens/customers/customer_order_period.h"
#include "screens/customers/customers_context.h"
#include "services/customer_orders_api.h"

class QComboBox;
class QLabel;
class QStackedWidget;
class QTabWidget;
class QToolButton;
class QVBoxLayout;

namespace kelvora::app {

// One customer in a dialog with two tabs: "Details" (balance and contact data, as given) and
// "Orders" (the customer's orders by period, ten a page, first loaded when the tab is first
// chosen). Replies that are not the newest load's, or come after the close, are dropped.
class CustomerDetailsDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kOrdersPageSize = 10;

    CustomerDetailsDialog(CustomersContext context, POSCustomer customer, QWidget* parent = nullptr);
    ~CustomerDetailsDialog() override;

    QCoro::Task<void> fetchOrders();
    void choosePeriod(CustomerOrderPeriod period);
    void nextPage();
    void previousPage();
    // Opens the order at that position of the list, then loads the page again once it closes.
    QCoro::Task<void> openOrder(int index);

    QTabWidget* tabs() const { return tabs_; }
    CustomerOrderPeriod period() const { return period_; }
    int page() const { return page_; }
    int pages() const;
    qint64 total() const { return total_; }
    const QList<CustomerOrderSummary>& orders() const { return orders_; }
    bool isLoading() const { return loading_; }
    const std::optional<QString>& error() const { return error_; }
    bool ordersRequested() const { return ordersRequested_; }

    // The Orders tab's visible texts (body state, footer) for tests and reviews.
    QString ordersBodyText() const;
    QString pageText() const;
    QToolButton* previousButton() const { return previous_; }
    QToolButton* nextButton() const { return next_; }
    QComboBox* periodChoice() const { return periodChoice_; }
    QStringList orderTitles() const;
    QStringList orderSubtitles() const;

protected:
    void done(int result) override;

private:
    QWidget* buildDetailsTab();
    QWidget* buildOrdersTab();
    void refreshOrders();

    CustomersContext context_;
    POSCustomer customer_;
    CustomerOrdersApi api_;
    CustomerOrderPeriod period_ = CustomerOrderPeriod::all;
    QList<CustomerOrderSummary> orders_;
    int page_ = 1;
    qint64 total_ = 0;
    int requests_ = 0;
    bool ordersRequested_ = false;
    bool loading_ = false;
    bool closed_ = false;
    std::optional<QString> error_;

    QTabWidget* tabs_;
    QComboBox* periodChoice_ = nullptr;
    QStackedWidget* body_ = nullptr;
    QLabel* errorText_ = nullptr;
    QWidget* listHost_ = nullptr;
    QVBoxLayout* list_ = nullptr;
    QLabel* totalText_ = nullptr;
    QLabel* pageText_ = nullptr;
    QToolButton* previous_ = nullptr;
    QToolButton* next_ = nullptr;
};

// Opens the details of the customer over `parent` and completes when the dialog closes.
QCoro::Task<void> showCustomerDetailsDialog(QWidget* parent, CustomersContext context, POSCustomer customer);

}  // namespace kelvora::app
