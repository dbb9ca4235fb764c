/*
 * Loads a customer's orders page by page and copes with servers that lack the page route. loadPage
 * asks for one page; if the route is missing, loadFallback fetches the whole order list into
 * fallback_, and localPage filters, sorts and cuts it in memory. Once fallback_ is filled,
 * loadPage answers from it for whichever customer is asked. Other refusals and replies of the
 * wrong shape raise CustomerOrdersError, while a malformed order in a list raises a read error.
 */
#include "services/customer_orders_api.h"

#include <QJsonArray>
#include <algorithm>

#include "core/net/api_reply.h"
#include "core/formats/json_reader.h"
#include "core/formats/strict_json_reader.h"

namespace kelvora::app {
namespace {

const QString kLoadFailed = QStringLiteral("Unable to load orders.");

// The time is converted to UTC before the literal Z is written: 14:30:05.007 at two hours ahead of
// UTC becomes 12:30:05.007Z.
QString utcText(const QDateTime& t) { return t.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")); }

// The text form of "error"."message"; none when there is none.
std::optional<QString> refusalMessage(const QJsonObject& root) {
    const QJsonValue error = root.value(QStringLiteral("error"));
    if (!error.isObject() || !json::holds(error.toObject(), QStringLiteral("message"))) return std::nullopt;
    return json::textOf(error.toObject().value(QStringLiteral("message")));
}

// The server lacks the page route: its plain-text 404 (wrapped by the client with the status),
// or that text in any other form.
bool isMissingRoute(const QJsonObject& root) {
    const QJsonValue error = root.value(QStringLiteral("error"));
    if (!error.isObject()) return false;
    const QJsonObject e = error.toObject();
    // This compares with the JSON number 404, so a status sent as text does not match and the
    // message decides.
    if (e.value(QStringLiteral("statusCode")) == QJsonValue(404)) return true;
    return json::textOf(e.value(QStringLiteral("message"))).startsWith(QStringLiteral("Cannot GET"));
}

QList<CustomerOrderSummary> summariesOf(const QJsonArray& list) {
    QList<CustomerOrderSummary> out;
    for (const QJsonValue& e : list) {
        // One entry that is not an object fails the whole list, so a page is not shown with orders
        // silently left out.
        if (!e.isObject()) throw JsonReadError(QStringLiteral("customer order list"), QStringLiteral("items"), QStringLiteral("a list of objects"));
        out << CustomerOrderSummary::fromMap(e.toObject());
    }
    return out;
}

}  // namespace

CustomerOrderSummary CustomerOrderSummary::fromMap(const QJsonObject& map) {
    const JsonReader r(map, QStringLiteral("customer order"));
    CustomerOrderSummary s;
    s.id = r.textForm(QStringLiteral("id"));
    if (r.has(QStringLiteral("customerId"))) s.customerId = r.textForm(QStringLiteral("customerId"));
    s.orderNumber = r.truncated(QStringLiteral("orderNumber"));
    s.createdAt = r.requiredDateTime(QStringLiteral("createdAt")).toLocalTime();
    s.status = r.textForm(QStringLiteral("status"));
    s.paymentStatus = r.textForm(QStringLiteral("paymentStatus"));
    s.grandTotal = r.truncated(QStringLiteral("grandTotal"));
    return s;
}

// Builds the order through the same map reader as other orders. The customer id comes from the
// caller, not from the summary, whose own may be absent.
OrderModel CustomerOrderSummary::asOrder(const QString& customer) const {
    return OrderModel::fromMap({{QStringLiteral("id"), id},
                                {QStringLiteral("orderNumber"), orderNumber},
                                {QStringLiteral("createdAt"), json::localIsoText(createdAt)},
                                {QStringLiteral("status"), status},
                                {QStringLiteral("paymentStatus"), paymentStatus},
                                {QStringLiteral("grandTotal"), grandTotal},
                                {QStringLiteral("customerId"), customer}});
}

CustomerOrdersPage CustomerOrdersApi::localPage(const QList<CustomerOrderSummary>& all, const QString& customerId, int page,
                                                int pageSize, const std::optional<QDateTime>& from,
                                                const std::optional<QDateTime>& to) {
    QList<CustomerOrderSummary> kept;
    for (const auto& s : all) {
        if (s.customerId != customerId) continue;
        if (from && s.createdAt < *from) continue;
        // The range includes from and excludes to, so adjoining ranges don't count an order twice.
        if (to && !(s.createdAt < *to)) continue;
        kept << s;
    }
    std::stable_sort(kept.begin(), kept.end(), [](const CustomerOrderSummary& a, const CustomerOrderSummary& b) {
        if (a.createdAt != b.createdAt) return a.createdAt > b.createdAt;
        // Newest first, with the higher id first when times are equal, which keeps the order fixed
        // from one page to the next.
        return a.id > b.id;
    });
    CustomerOrdersPage out;
    // The total counts the matches before the page is cut out, so the caller can work out how many
    // pages there are.
    out.total = kept.size();
    // Page 3 of size 20 starts at 40, so 45 matches give 5 items and a total of 45. Page 0 or
    // below is read as page 1, and a page past the end has no items. The cast comes before the
    // multiplication so that large values don't overflow int.
    const qsizetype start = static_cast<qsizetype>(std::max(0, pageSize)) * std::max(0, page - 1);
    if (pageSize > 0 && start < kept.size()) out.items = kept.mid(start, pageSize);
    return out;
}

QCoro::Task<void> CustomerOrdersApi::loadFallback() {
    const GetOptions options;
    const OwnerAlive self = scope_.watch();
    const JsonReply r = co_await get_(QStringLiteral("orders"), options);
    // When the owner has gone during the wait, fallback_ has gone too and must not be written.
    if (!self) co_return;
    const auto root = reply::object(r);
    if (reply::isRefusal(r)) throw CustomerOrdersError(refusalMessage(*root).value_or(kLoadFailed));
    // An explicit null means there are no orders, and the empty list is kept as a valid result. A
    // missing "data" is not null to Qt and fails below.
    if (reply::isSuccess(r) && root->value(QStringLiteral("data")).isNull()) {
        fallback_ = QList<CustomerOrderSummary>{};
        co_return;
    }
    if (!root || !root->value(QStringLiteral("data")).isArray()) throw CustomerOrdersError(kLoadFailed);
    // Assigned after the list has been read in full, so a bad entry leaves fallback_ unset and the
    // next loadPage tries again.
    fallback_ = summariesOf(root->value(QStringLiteral("data")).toArray());
}

QCoro::Task<CustomerOrdersPage> CustomerOrdersApi::loadPage(QString customerId, int page, int pageSize,
                                                            std::optional<QDateTime> from, std::optional<QDateTime> to) {
    if (fallback_) co_return localPage(*fallback_, customerId, page, pageSize, from, to);

    QList<std::pair<QString, QString>> query{{QStringLiteral("page"), QString::number(page)},
                                             {QStringLiteral("pageSize"), QString::number(pageSize)}};
    if (from) query.append({QStringLiteral("from"), utcText(*from)});
    if (to) query.append({QStringLiteral("to"), utcText(*to)});
    GetOptions options;
    // A 404 is an expected answer here, since it leads to the fallback below.
    options.silentStatusCodes.insert(404);
    const QString path = apiPath({QStringLiteral("orders"), QStringLiteral("customer"), customerId, QStringLiteral("page")}, query);
    // The watch is taken before the wait, while the owner is known to exist.
    const OwnerAlive self = scope_.watch();
    const JsonReply r = co_await get_(path, options);
    const auto root = reply::object(r);

    if (reply::isRefusal(r)) {
        if (!isMissingRoute(*root)) throw CustomerOrdersError(refusalMessage(*root).value_or(kLoadFailed));
        if (!self) co_return CustomerOrdersPage{};
        co_await loadFallback();
        // Checked again because loadFallback returns without filling fallback_ when the owner has
        // gone.
        if (!self) co_return CustomerOrdersPage{};
        co_return localPage(*fallback_, customerId, page, pageSize, from, to);
    }
    const QJsonValue data = root ? root->value(QStringLiteral("data")) : QJsonValue();
    if (!data.isObject()) throw CustomerOrdersError(kLoadFailed);
    const QJsonObject m = data.toObject();
    if (!m.value(QStringLiteral("items")).isArray() || !m.value(QStringLiteral("total")).isDouble()) throw CustomerOrdersError(kLoadFailed);
    // These two may be absent, but when present they must be numbers. Their values are not used.
    for (const char* key : {"page", "pageSize"}) {
        const QString k = QString::fromLatin1(key);
        if (m.contains(k) && !m.value(k).isDouble()) throw CustomerOrdersError(kLoadFailed);
    }
    CustomerOrdersPage out;
    out.items = summariesOf(m.value(QStringLiteral("items")).toArray());
    out.total = static_cast<qint64>(m.value(QStringLiteral("total")).toDouble());
    co_return out;
}

}  // namespace kelvora::app
