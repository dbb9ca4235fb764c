#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/records/expense_model.h"
#include "screens/more/expenses/expense_range.h"

class QComboBox;
class QGridLayout;
class QLabel;
class QPushButton;
class QToolButton;

namespace kelvora::app {

class AuthRepository;
class Box;
class Currency;
class ExpenseLedger;
class POSServerService;
class ShiftService;
class Spinner;

// What the expenses screen and its form use.
struct ExpensesDeps {
    POSServerService& server;  // the expense routes
    ShiftService& shifts;      // cash expenses go on the open shift
    AuthRepository& auth;      // the paying staff member
    const Box& configs;        // currency and multiplier
    std::function<QDateTime()> now = {};  // local clock; the system's when empty
};

// The expense report of a date range, filtered by payment source and category: four figure
// cards, the breakdown, the ledger and the form that records an expense. Only the answer to the
// newest request reaches the screen.
class ExpensesIndex : public QWidget {
    Q_OBJECT
  public:
    explicit ExpensesIndex(ExpensesDeps deps, QWidget* parent = nullptr);

    void applyPreset(ExpenseRangePreset preset);
    void setPaymentFilter(const QString& value);   // "all", "cash", "credit"
    void setCategoryFilter(const QString& value);  // "all" or a category key
    QCoro::Task<void> selectCustomDateRange();
    QCoro::Task<void> createExpense();
    void openBreakdown();
    QCoro::Task<void> loadReport();

    ExpenseRangePreset preset() const { return preset_; }
    ExpenseRange range() const { return range_; }
    QString paymentFilter() const { return payment_; }
    QString categoryFilter() const { return category_; }
    bool isLoading() const { return loading_; }
    const std::optional<QString>& error() const { return error_; }
    const ExpenseReport& report() const { return report_; }
    ExpenseLedger* ledger() const { return ledger_; }
    QString countText() const;  // empty while hidden
    QPushButton* presetChip(ExpenseRangePreset preset) const;
    QComboBox* paymentBox() const { return paymentBox_; }
    QComboBox* categoryBox() const { return categoryBox_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    QDateTime now() const;
    void setRange(ExpenseRangePreset preset, const ExpenseRange& range);
    void reloadIfChanged(const ExpenseRange& range, const QString& payment, const QString& category);
    void render();
    void placeCards();
    QWidget* buildOverview();
    QWidget* buildFilterBar();

    ExpensesDeps deps_;
    bool loading_ = true;
    ExpenseReport report_;
    ExpenseRangePreset preset_ = ExpenseRangePreset::today;
    ExpenseRange range_;
    QString payment_ = QStringLiteral("all");
    QString category_ = QStringLiteral("all");
    int refreshCounter_ = 0;
    std::optional<QString> error_;
    int generation_ = 0;

    QList<QWidget*> cards_;
    QList<Currency*> figures_;
    QGridLayout* cardGrid_ = nullptr;
    QWidget* actions_ = nullptr;
    QToolButton* refresh_ = nullptr;
    Spinner* refreshSpinner_ = nullptr;
    QList<QPushButton*> chips_;
    QComboBox* paymentBox_ = nullptr;
    QComboBox* categoryBox_ = nullptr;
    ExpenseLedger* ledger_ = nullptr;
    QLabel* count_ = nullptr;
};

}  // namespace kelvora::app
