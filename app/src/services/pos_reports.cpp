/*
 * Fetches the server's reports, one GET per call, and turns each reply into its own record type. A
 * call formats its dates and numbers into an encoded query, waits for the reply, and passes it
 * through one shared check that hands back the "data" object or throws. The record's fromMap runs
 * only after that check, so it gets an object in every case. No state is kept between calls, and
 * nothing is cached here.
 */
#include "services/pos_reports.h"

#include "core/net/api_reply.h"

namespace kelvora::app {
namespace {

// The name becomes a single path step, so a report that lies deeper than reports/<name> has to
// call apiPath itself with its steps listed.
QString reportPath(const QString& name, const QList<std::pair<QString, QString>>& query) {
    return apiPath({QStringLiteral("reports"), name}, query);
}

// Capital MM is the month in Qt's date formats, while mm would give minutes. 5 March 2024 becomes
// "2024-03-05"; an invalid date becomes an empty string.
QString dayText(const QDate& d) { return d.toString(QStringLiteral("yyyy-MM-dd")); }
// Leaves the day out, so 5 March and 31 March 2024 both give "2024-03".
QString monthText(const QDate& d) { return d.toString(QStringLiteral("yyyy-MM")); }

// The staff filter only when one is given; percent-encoded like every value, so that an id
// such as "1&staffId=2" stays one value.
QList<std::pair<QString, QString>> withStaff(QList<std::pair<QString, QString>> query, const QString& staffId) {
    if (!staffId.isEmpty()) query.append({QStringLiteral("staffId"), staffId});
    return query;
}

}  // namespace

// Decides by the shape of "data" alone and does not look at a success flag. {"data": {}} passes,
// and the empty object goes on to the record's fromMap; a missing, null or list "data" throws with
// the reply's message or the fallback.
QJsonObject PosReports::requiredDataMap(const JsonReply& r, const QString& fallback) {
    const auto root = reply::object(r);
    if (root && root->value(QStringLiteral("data")).isObject()) return root->value(QStringLiteral("data")).toObject();
    throw PosReportsException(reply::errorMessage(r, fallback));
}

QCoro::Task<VATReportSnapshot> PosReports::getMonthlyVATReport(int year, int month) {
    // Year and month go as two plain numbers without padding: March 2024 is year=2024 and month=3,
    // unlike the reports that take one "2024-03" value.
    const QString path = reportPath(QStringLiteral("vat"), {{QStringLiteral("year"), QString::number(year)},
                                                            {QStringLiteral("month"), QString::number(month)}});
    const JsonReply r = co_await server_.get(path);
    co_return VATReportSnapshot::fromMap(requiredDataMap(r, QStringLiteral("Loading VAT report failed")));
}

QCoro::Task<ProductSalesReportSnapshot> PosReports::getProductSalesReport(QDate dayInMonth) {
    // Any day of the wanted month will do, since only its year and month are sent.
    const QString path = reportPath(QStringLiteral("products"), {{QStringLiteral("month"), dayInMonth.toString(QStringLiteral("yyyy-MM"))}});
    const JsonReply r = co_await server_.get(path);
    co_return ProductSalesReportSnapshot::fromMap(requiredDataMap(r, QStringLiteral("Loading product report failed")));
}

QCoro::Task<SalesDashboard> PosReports::getSalesDashboard(QDate from, QDate to) {
    // Both dates are sent as given; their order is not checked or swapped here.
    const QString path = reportPath(QStringLiteral("dashboard"), {{QStringLiteral("from"), dayText(from)}, {QStringLiteral("to"), dayText(to)}});
    const JsonReply r = co_await server_.get(path);
    co_return SalesDashboard::fromMap(requiredDataMap(r, QStringLiteral("Unable to load the sales dashboard. Try again.")));
}

QCoro::Task<MonthlySalesReportSnapshot> PosReports::getMonthlySalesReport(QDate dayInMonth, QString staffId) {
    // With an empty staffId the query holds the month alone, which asks for the whole branch.
    const QString path = reportPath(QStringLiteral("monthly"), withStaff({{QStringLiteral("month"), monthText(dayInMonth)}}, staffId));
    const JsonReply r = co_await server_.get(path);
    co_return MonthlySalesReportSnapshot::fromMap(requiredDataMap(r, QStringLiteral("Loading monthly report failed")));
}

QCoro::Task<WeeklyCurrentUserReportSnapshot> PosReports::getWeeklyCurrentUserReport(QDate day) {
    // Built with apiPath directly because "weekly" and "current-user" are two path steps. No staff
    // id is sent, so the server has to work out the user from the request itself.
    const QString path = apiPath({QStringLiteral("reports"), QStringLiteral("weekly"), QStringLiteral("current-user")},
                                 {{QStringLiteral("date"), dayText(day)}});
    const JsonReply r = co_await server_.get(path);
    co_return WeeklyCurrentUserReportSnapshot::fromMap(requiredDataMap(r, QStringLiteral("Loading weekly report failed")));
}

QCoro::Task<ShiftExpenseReportSnapshot> PosReports::getShiftExpenseReport(QDate day, QString staffId) {
    const QString path = reportPath(QStringLiteral("shift-expenses"), withStaff({{QStringLiteral("date"), dayText(day)}}, staffId));
    const JsonReply r = co_await server_.get(path);
    co_return ShiftExpenseReportSnapshot::fromMap(requiredDataMap(r, QStringLiteral("Loading shift expense report failed")));
}

QCoro::Task<ShiftSalesReportSnapshot> PosReports::getShiftReport(QDate day, QString staffId) {
    // Takes the same date and optional staff filter as the shift expense report; only the report
    // name differs.
    const QString path = reportPath(QStringLiteral("shift"), withStaff({{QStringLiteral("date"), dayText(day)}}, staffId));
    const JsonReply r = co_await server_.get(path);
    co_return ShiftSalesReportSnapshot::fromMap(requiredDataMap(r, QStringLiteral("Loading shift report failed")));
}

QCoro::Task<ProfitLoss> PosReports::getProfitLoss(QDate from, QDate to) {
    const QString path = reportPath(QStringLiteral("profit-loss"), {{QStringLiteral("from"), dayText(from)}, {QStringLiteral("to"), dayText(to)}});
    const JsonReply r = co_await server_.get(path);
    co_return ProfitLoss::fromMap(requiredDataMap(r, QStringLiteral("Unable to load profit and loss. Try again.")));
}

QCoro::Task<ProductStatsReport> PosReports::getProductStats(QString productId, std::optional<QDate> from, std::optional<QDate> to) {
    QList<std::pair<QString, QString>> query;
    // Without a start date the query is just range=all, and a given end date is ignored. With from
    // = 1 March 2024 and no end, it is from=2024-03-01 and to=<today by this device's clock>.
    if (!from) query.append({QStringLiteral("range"), QStringLiteral("all")});
    else query = {{QStringLiteral("from"), dayText(*from)}, {QStringLiteral("to"), dayText(to.value_or(QDate::currentDate()))}};
    // The product id sits in the middle of the path as its own encoded step, so a slash inside it
    // cannot shift "stats" to another place.
    const QString path = apiPath({QStringLiteral("reports"), QStringLiteral("products"), productId, QStringLiteral("stats")}, query);
    const JsonReply r = co_await server_.get(path);
    co_return ProductStatsReport::fromMap(
        requiredDataMap(r, QStringLiteral("Unable to load product statistics. Check the POS server and try again.")));
}

QCoro::Task<StockReport> PosReports::getStockReport(int days, int coverDays) {
    // The second value travels under the shorter name "cover"; the default arguments give days=30
    // and cover=14.
    const QString path = reportPath(QStringLiteral("stock"), {{QStringLiteral("days"), QString::number(days)},
                                                              {QStringLiteral("cover"), QString::number(coverDays)}});
    const JsonReply r = co_await server_.get(path);
    co_return StockReport::fromMap(requiredDataMap(r, QStringLiteral("Unable to load the stock report. Try again.")));
}

}  // namespace kelvora::app
