/*
 * Requests expense reports and creates expenses, passing the reply through one shared payload step
 * before it becomes a record. A refusal or a payload that is no object throws an exception.
 */
#include "services/pos_expenses.h"

#include "core/net/api_reply.h"

namespace kelvora::app {
namespace {

QString utcText(const QDateTime& t) { return t.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")); }

}  // namespace

// Empty filters are left out of the query. After encoding, the blanks are rewritten: a category "a
// b+c" becomes "a%20b%2Bc" and then "a+b%2Bc".
QString PosExpenses::reportPath(const QDateTime& start, const QDateTime& end, const std::optional<QString>& category,
                                const std::optional<QString>& paymentSource) {
    QList<std::pair<QString, QString>> query;
    if (category && !category->isEmpty()) query.append({QStringLiteral("category"), *category});
    if (paymentSource && !paymentSource->isEmpty()) query.append({QStringLiteral("paymentSource"), *paymentSource});
    query.append({QStringLiteral("startDate"), utcText(start)});
    query.append({QStringLiteral("endDate"), utcText(end)});
    // A literal "+" is already "%2B" here, so every "+" left means a blank.
    return apiPath({QStringLiteral("expenses"), QStringLiteral("report")}, query).replace(QStringLiteral("%20"), QStringLiteral("+"));
}

// Turning a refusal into an empty value lets callers cover refusals and wrong shapes with one
// object check.
JsonReply PosExpenses::payload(const JsonReply& r) {
    if (reply::isRefusal(r)) return std::nullopt;
    return reply::payload(r);
}

QCoro::Task<ExpenseReport> PosExpenses::getExpenseReport(QDateTime start, QDateTime end, std::optional<QString> category,
                                                         std::optional<QString> paymentSource) {
    const JsonReply r = co_await server_.get(reportPath(start, end, category, paymentSource));
    const JsonReply data = payload(r);
    // The message is taken from the whole reply, because data is empty after a refusal.
    if (!data || !data->isObject()) throw PosExpensesException(reply::errorMessage(r, QStringLiteral("Loading expense report failed")));
    co_return ExpenseReport::fromMap(data->toObject());
}

QCoro::Task<ExpenseModel> PosExpenses::createExpense(QJsonObject body) {
    const JsonReply r = co_await server_.post(QStringLiteral("expenses"), body);
    const JsonReply data = payload(r);
    if (!data || !data->isObject()) throw PosExpensesException(reply::errorMessage(r, QStringLiteral("Creating expense failed")));
    co_return ExpenseModel::fromMap(data->toObject());
}

}  // namespace kelvora::app
