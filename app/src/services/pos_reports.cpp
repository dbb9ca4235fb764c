#include "services/pos_reports.h"

#include "core/api_reply.h"

namespace kelvora::app {
namespace {

QString reportPath(const QString& name, const QList<std::pair<QString, QString>>& query) {
    return apiPath({QStringLiteral("reports"), name}, query);
}

QString dayText(const QDate& d) { return d.toString(QStringLiteral("yyyy-MM-dd")); }

}  // namespace

QJsonObject PosReports::requiredDataMap(const JsonReply& r, const QString& fallback) {
    const auto root = reply::object(r);
    if (root && root->value(QStringLiteral("data")).isObject()) return root->value(QStringLiteral("data")).toObject();
    throw PosReportsException(reply::errorMessage(r, fallback));
}

QCoro::Task<VATReportSnapshot> PosReports::getMonthlyVATReport(int year, int month) {
    const QString path = reportPath(QStringLiteral("vat"), {{QStringLiteral("year"), QString::number(year)},
                                                            {QStringLiteral("month"), QString::number(month)}});
    const JsonReply r = co_await server_.get(path);
    co_return VATReportSnapshot::fromMap(requiredDataMap(r, QStringLiteral("Loading VAT report failed")));
}

QCoro::Task<ProductSalesReportSnapshot> PosReports::getProductSalesReport(QDate dayInMonth) {
    const QString path = reportPath(QStringLiteral("products"), {{QStringLiteral("month"), dayInMonth.toString(QStringLiteral("yyyy-MM"))}});
    const JsonReply r = co_await server_.get(path);
    co_return ProductSalesReportSnapshot::fromMap(requiredDataMap(r, QStringLiteral("Loading product report failed")));
}

QCoro::Task<SalesDashboard> PosReports::getSalesDashboard(QDate from, QDate to) {
    const QString path = reportPath(QStringLiteral("dashboard"), {{QStringLiteral("from"), dayText(from)}, {QStringLiteral("to"), dayText(to)}});
    const JsonReply r = co_await server_.get(path);
    co_return SalesDashboard::fromMap(requiredDataMap(r, QStringLiteral("Unable to load the sales dashboard. Try again.")));
}

}  // namespace kelvora::app
