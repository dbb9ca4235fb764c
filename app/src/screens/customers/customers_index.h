#pragma once

#include <QCoroTask>
#include <QList>
#include <QTimer>
#include <QWidget>
#include <optional>

#include "core/records/customer_model.h"
#include "screens/customers/customers_context.h"

class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class QAction;

namespace kelvora::app {

class GlossyButton;

// The Customers tab: the store's customers as a table the server filters and pages (search,
// type and balance filters, 10/25/50 rows a page), with the details, add, edit and import
// dialogs. Every visit starts on page 1 with 25 rows and no filters; the first load runs after
// the first frame. Only the newest load's reply is applied; replies after the close are dropped.
class CustomersIndex : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSearchDebounceMs = 300;
    static constexpr int kSearchMaxLength = 200;
    static constexpr int kWideLayoutWidth = 1156;
    static constexpr int kTableMinWidth = 940;

    explicit CustomersIndex(CustomersContext context, QWidget* parent = nullptr);
    ~CustomersIndex() override;

    QCoro::Task<void> fetchPage();
    void resetFilters();
    void setTypeFilter(std::optional<CustomerType> type);
    void setBalanceFilter(std::optional<QString> balance);
    void setRowsPerPage(int rows);
    void nextPage();
    void previousPage();
    // The edit dialog of the row's customer; the details dialog of the row's customer.
    QDialog* editCustomer(int row);
    QCoro::Task<void> openDetails(int row);
    QCoro::Task<void> addCustomer();
    QCoro::Task<void> importCustomers();
    // The saved customer of the add dialog: filters cleared, page 1.
    void onCustomerAdded(const POSCustomer& customer);

    // State, for tests and reviews.
    const QList<POSCustomer>& rows() const { return rows_; }
    qint64 total() const { return total_; }
    int page() const { return page_; }
    int pages() const;
    int rowsPerPage() const { return rowsPerPage_; }
    const QString& searchTerm() const { return searchTerm_; }
    std::optional<CustomerType> typeFilter() const { return type_; }
    const std::optional<QString>& balanceFilter() const { return balance_; }
    const std::optional<QString>& error() const { return error_; }
    bool isLoading() const { return loading_; }
    bool hasFilters() const;
    bool isWideLayout() const { return wide_; }

    QLineEdit* searchField() const { return search_; }
    QComboBox* typeChoice() const { return typeChoice_; }
    QComboBox* balanceChoice() const { return balanceChoice_; }
    QComboBox* rowsChoice() const { return rowsChoice_; }
    QToolButton* previousButton() const { return previous_; }
    QToolButton* nextButton() const { return next_; }
    QString showingText() const;
    QString pageText() const;
    // "loading", the error text, the empty text, or "rows".
    QString bodyText() const;
    bool clearFiltersShown() const;
    void clickClearFilters();
    QWidget* rowWidget(int row) const;
    // The cells of a shown row as they read: badge, name, code, phone, email, type, balance
    // lines (joined with "\n").
    QStringList rowTexts(int row) const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildHeader(QVBoxLayout* column);
    void buildTable(QVBoxLayout* column);
    void buildFooter(QVBoxLayout* column);
    void onSearchChanged(const QString& text);
    void applySearch();
    void clearSearch();
    void refresh();
    void rebuildRows();
    void arrangeHeader();
    QWidget* customerRow(int index);

    CustomersContext context_;
    QTimer searchTimer_;
    int requests_ = 0;
    bool closed_ = false;
    QList<POSCustomer> rows_;
    qint64 total_ = 0;
    int page_ = 1;
    int rowsPerPage_ = 25;
    QString searchTerm_;
    std::optional<CustomerType> type_;
    std::optional<QString> balance_;
    std::optional<QString> error_;
    bool loading_ = true;
    bool wide_ = true;

    QWidget* filters_ = nullptr;
    QWidget* actions_ = nullptr;
    QGridLayout* headerGrid_ = nullptr;
    QLineEdit* search_ = nullptr;
    QAction* clearAction_ = nullptr;
    QComboBox* typeChoice_ = nullptr;
    QComboBox* balanceChoice_ = nullptr;
    QStackedWidget* body_ = nullptr;
    QLabel* errorText_ = nullptr;
    QLabel* emptyText_ = nullptr;
    QWidget* clearFilters_ = nullptr;
    QWidget* rowsHost_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    QList<QWidget*> rowWidgets_;
    QLabel* showing_ = nullptr;
    QComboBox* rowsChoice_ = nullptr;
    QToolButton* previous_ = nullptr;
    QLabel* pageLabel_ = nullptr;
    QToolButton* next_ = nullptr;
};

}  // namespace kelvora::app
