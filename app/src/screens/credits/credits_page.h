#pragma once

#include <QCoroTask>
#include <QList>
#include <QWidget>
#include <optional>

#include "core/records/customer_model.h"
#include "screens/customers/customers_context.h"
#include "services/pos_customers.h"

class QBoxLayout;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace kelvora::app {

class Currency;
class GlossyButton;
class UpdateCreditDialog;

namespace wallet {
class EmptyState;
}

// The Wallet tab: every customer who holds wallet money or owes credit (searched, ordered and
// paged by 15 in memory), the wallet and credit totals with today's added and used amounts, and
// the ledger of balance entries (paged by the server, 30 a page, by kind and customer). It writes
// nothing itself: the update dialog makes the one change. Each opening starts afresh on the
// Balances tab. Only the newest load of each kind is applied; replies after the page has gone
// are dropped.
class CreditsPage : public QWidget {
    Q_OBJECT
  public:
    explicit CreditsPage(CustomersContext context, QWidget* parent = nullptr);
    ~CreditsPage() override;

    QCoro::Task<void> loadData();
    QCoro::Task<void> loadTransactions();
    // Customers and totals again, then the ledger when it is shown.
    QCoro::Task<void> refresh();
    void selectTab(bool transactions);
    void showHistory(const POSCustomer& customer);
    UpdateCreditDialog* showUpdateDialog(const POSCustomer& customer);
    // The customer picker; the picked (or added) customer's update dialog.
    void openAddCredit();
    void setKindFilter(const QString& kind);  // empty: every kind
    void clearHistoryCustomer();
    void nextPage();
    void previousPage();
    // The user's text scale factor (1 by default): the layout's breakpoints grow with it.
    void setTextScale(double scale);

    // State, for tests and reviews.
    bool isLoading() const { return loading_; }
    bool entriesLoading() const { return entriesLoading_; }
    bool transactionsShown() const { return transactionsShown_; }
    const std::optional<QString>& loadError() const { return loadError_; }
    const std::optional<QString>& entriesError() const { return entriesError_; }
    const std::optional<CustomerBalanceEntriesPage>& entries() const { return entries_; }
    const CustomerCreditSummary& summary() const { return summary_; }
    const std::optional<QString>& historyCustomerId() const { return historyId_; }
    std::optional<QString> historyChipText() const;
    const QString& kindFilter() const { return kind_; }
    int balancesPage() const;  // the page shown
    int transactionsPage() const { return transactionsPage_; }
    QList<POSCustomer> shownBalances() const;
    QStringList statTexts() const;  // "Wallet Total 5", ... as drawn
    QString bodyText() const;       // "loading", the error or empty text, or "rows"
    QString showingText() const;
    QString pageText() const;
    bool isWide() const { return wide_; }
    bool toolbarInOneRow() const { return toolbarOneRow_; }
    QLineEdit* searchField() const { return search_; }
    QComboBox* kindChoice() const { return kindChoice_; }
    QToolButton* previousButton() const { return previous_; }
    QToolButton* nextButton() const { return next_; }
    QToolButton* refreshButton() const { return refresh_; }
    GlossyButton* updateButton() const { return update_; }
    QPushButton* balancesTab() const { return balancesTab_; }
    QPushButton* transactionsTab() const { return transactionsTab_; }
    // The labels of the ledger rows shown.
    QStringList entryLabels() const;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void buildOverview(QVBoxLayout* column);
    void buildToolbar(QVBoxLayout* column);
    void buildTables(QVBoxLayout* column);
    void buildFooter(QVBoxLayout* column);
    void relayout();
    // The balance holders and those the search keeps, worked out when either input changes.
    void refilter();
    void redraw();
    void redrawOverview();
    void redrawBalances();
    void redrawTransactions();
    void redrawFooter();
    QWidget* balanceRow(const POSCustomer& customer, int index);
    QWidget* entryRow(const CustomerBalanceEntry& entry, int index);

    CustomersContext context_;
    double textScale_ = 1;
    QList<POSCustomer> customers_;
    QList<POSCustomer> holders_;
    QList<POSCustomer> found_;
    CustomerCreditSummary summary_;
    bool loading_ = true;
    std::optional<QString> loadError_;
    int balancesPage_ = 1;
    bool transactionsShown_ = false;
    std::optional<QString> historyId_;
    std::optional<QString> historyName_;
    QString kind_;
    std::optional<CustomerBalanceEntriesPage> entries_;
    bool entriesLoading_ = false;
    std::optional<QString> entriesError_;
    int transactionsPage_ = 1;
    int entriesRequest_ = 0;
    int dataRequest_ = 0;
    bool wide_ = false;
    bool toolbarOneRow_ = false;

    QScrollArea* scroll_;
    QWidget* overview_;
    QGridLayout* overviewGrid_;
    QList<QWidget*> cards_;
    QList<Currency*> cardValues_;
    QWidget* actions_;
    QToolButton* refresh_;
    GlossyButton* update_;
    QBoxLayout* toolbar_;
    QPushButton* balancesTab_;
    QPushButton* transactionsTab_;
    QStackedWidget* toolbarRight_;
    QLineEdit* search_;
    QComboBox* kindChoice_;
    QPushButton* historyChip_;
    QWidget* tablePane_;
    QStackedWidget* tables_;
    QStackedWidget* balancesBody_;
    QStackedWidget* entriesBody_;
    wallet::EmptyState* balancesEmpty_;
    wallet::EmptyState* entriesEmpty_;
    QWidget* balancesRows_;
    QVBoxLayout* balancesRowsLayout_;
    QWidget* entriesRows_;
    QVBoxLayout* entriesRowsLayout_;
    QLabel* showing_;
    QLabel* pageLabel_;
    QToolButton* previous_;
    QToolButton* next_;
};

}  // namespace kelvora::app
