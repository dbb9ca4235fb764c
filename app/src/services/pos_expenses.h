#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <optional>

#include "core/records/expense_model.h"
#include "core/net/server_client.h"
#include "core/errors/user_facing_error.h"

namespace kelvora::app {

class PosExpensesException : public UserFacingError {
  public:
    using UserFacingError::UserFacingError;
};

// The client of the server's expense routes. Stateless; failures are PosExpensesException
// with the server's message or the call's own, and a malformed entry is a JsonReadError.
class PosExpenses {
  public:
    explicit PosExpenses(POSServerService& server) : server_(server) {}

    // The ledger of [start, end] with its summary; an empty category or payment source means all.
    QCoro::Task<ExpenseReport> getExpenseReport(QDateTime start, QDateTime end, std::optional<QString> category = std::nullopt,
                                                std::optional<QString> paymentSource = std::nullopt);
    QCoro::Task<ExpenseModel> createExpense(QJsonObject body);

    // "expenses/report?..." with every value percent-encoded (a blank as "+") and the two
    // bounds as UTC instants.
    static QString reportPath(const QDateTime& start, const QDateTime& end, const std::optional<QString>& category,
                              const std::optional<QString>& paymentSource);
    // A refusal has none; "data" when present; otherwise the reply itself.
    static JsonReply payload(const JsonReply& reply);

  private:
    POSServerService& server_;
};

}  // namespace kelvora::app
