#pragma once

#include <QString>
#include <QWidget>

#include "components/common/modal_card.h"
#include "core/records/expense_model.h"

class QLabel;
class QVBoxLayout;

namespace kelvora::app {

class Box;
class Spinner;

// Texts of one ledger row, as the expenses ledger shows them.
namespace expense_texts {
QString category(const ExpenseModel& row);  // "Drawer Withdrawal" for a withdrawal
QString staff(const ExpenseModel& row);     // the payer's name, else paidBy, else "Unknown staff"
QString shift(const ExpenseModel& row);     // the shift's staff, else its id, else "No shift"
QString shiftTooltip(const ExpenseModel& row);
QString date(const QDateTime& t);           // "05 Mar 2025"
QString time(const QDateTime& t);           // the locale's short time, "5:08 PM"
QString countLine(qsizetype rows);          // "1 entry", "0 entries"
}  // namespace expense_texts

// The ledger table: a fixed header and the rows below it (or one message), at least 1040 wide,
// scrolling sideways when the screen is narrower.
class ExpenseLedger : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kMinWidth = 1040;
    ExpenseLedger(const Box& configs, QWidget* parent = nullptr);

    // Loading: a spinner and no rows. An error: its text and "Try again". Else the rows, or the
    // empty message.
    void showLoading();
    void showError(const QString& message);
    void showRows(const QList<ExpenseModel>& rows);

    int rowCount() const { return rows_; }
    QString messageText() const;  // empty while rows or the spinner show

  signals:
    void retryRequested();

  private:
    void clearBody();
    const Box& configs_;
    QVBoxLayout* body_;
    int rows_ = 0;
    QLabel* message_ = nullptr;
};

// "Expense breakdown": the buckets by flow, category, staff and shift, five at most each.
class ExpenseBreakdownDialog : public ModalCard {
    Q_OBJECT
  public:
    ExpenseBreakdownDialog(QWidget* anyWidgetOfWindow, const Box& configs, const ExpenseReportSummary& summary);
};

}  // namespace kelvora::app
